// Splitting message text on fence lines into paragraphs, code blocks and suggestion blocks.
#include "apply/MessageContentParser.h"

#include <QHash>
#include <QSet>

#include <array>
#include <optional>

namespace tandro {

namespace {

// Cuts a message text into lines and feeds them in order to a small state machine that fence lines
// switch between prose and code. Each mode gathers its lines in its own buffer, which is turned
// into an element when a fence or the end of the text ends that mode. The opening fence's header
// sets the language and, with one of three prefixes, the file path and kind. finish() must come
// last, since it emits what is still buffered and moves the elements out.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Every line-break character ends a line: "\r\n" gives an empty line between.
QList<QStringView> splitLines(const QString &text)
{
    // The views point into text, so the string must outlive the list.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest is added even when empty: an empty text gives one empty line, and "a\n" gives "a"
    // and "".
    lines.append(QStringView(text).mid(start));
    return lines;
}

template <typename Predicate>
QStringView trimmedBy(QStringView text, Predicate drop)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && drop(text[begin]))
        ++begin;
    // Stopping at begin keeps the length from going negative when every character is dropped; the
    // result is then empty.
    while (end > begin && drop(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Indentation and trailing spaces stay: "\n  a \n" gives "  a ". The result is a copy, so the
// caller may clear its buffer afterwards.
QString trimLineBreaks(const QString &text)
{
    return trimmedBy(QStringView(text), isLineBreak).toString();
}

const QString editPrefix = QStringLiteral("edit:");
const QString createPrefix = QStringLiteral("create:");
const QString previewPrefix = QStringLiteral("preview:");

struct Suggestion {
    QString filePath;
    QString type;
};

// The file and kind a suggestion header names; nothing for other headers.
std::optional<Suggestion> suggestionOf(const QString &header)
{
    const std::array<std::pair<const QString *, QString>, 3> kinds{
        {{&editPrefix, QStringLiteral("edit")},
         {&createPrefix, QStringLiteral("create")},
         {&previewPrefix, QStringLiteral("preview")}}};
    for (const auto &[prefix, type] : kinds) {
        // The prefix must stand at the very start, in lower case: "edit:src/a.py" gives the path
        // "src/a.py" and type "edit", while "Edit:src/a.py" gives nothing.
        if (header.startsWith(*prefix))
            return Suggestion{header.mid(prefix->size()), type};
    }
    return std::nullopt;
}

// The languages of file extensions.
const QHash<QString, QString> &languageTable()
{
    // Keys must be lower case, because normalizeLanguage lowers the extension before the look-up.
    // The values also serve as the known names in languageForFenceHeader.
    static const QHash<QString, QString> languages{
        {QStringLiteral("swift"), QStringLiteral("swift")},
        {QStringLiteral("py"), QStringLiteral("python")},
        {QStringLiteral("js"), QStringLiteral("javascript")},
        {QStringLiteral("jsx"), QStringLiteral("javascript")},
        {QStringLiteral("ts"), QStringLiteral("typescript")},
        {QStringLiteral("tsx"), QStringLiteral("typescript")},
        {QStringLiteral("java"), QStringLiteral("java")},
        {QStringLiteral("kt"), QStringLiteral("kotlin")},
        {QStringLiteral("kts"), QStringLiteral("kotlin")},
        {QStringLiteral("go"), QStringLiteral("go")},
        {QStringLiteral("rs"), QStringLiteral("rust")},
        {QStringLiteral("c"), QStringLiteral("c")},
        {QStringLiteral("cpp"), QStringLiteral("cpp")},
        {QStringLiteral("cc"), QStringLiteral("cpp")},
        {QStringLiteral("cxx"), QStringLiteral("cpp")},
        {QStringLiteral("h"), QStringLiteral("cpp")},
        {QStringLiteral("hpp"), QStringLiteral("cpp")},
        {QStringLiteral("m"), QStringLiteral("objective-c")},
        {QStringLiteral("mm"), QStringLiteral("objective-c++")},
        {QStringLiteral("sh"), QStringLiteral("bash")},
        {QStringLiteral("bash"), QStringLiteral("bash")},
        {QStringLiteral("md"), QStringLiteral("markdown")},
        {QStringLiteral("json"), QStringLiteral("json")},
        {QStringLiteral("xml"), QStringLiteral("xml")},
        {QStringLiteral("html"), QStringLiteral("html")},
        {QStringLiteral("css"), QStringLiteral("css")},
    };
    return languages;
}

QString languageOfPath(QStringView path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // Only what follows the last dot counts: "src/a.test.ts" gives "ts", so "typescript".
    return dot < 0 ? QStringLiteral("swift") : MessageContentParser::normalizeLanguage(path.mid(dot + 1).toString());
}

class Splitter {
public:
    void line(QStringView line)
    {
        // Indented fences count too. Inside a block any fence line closes it, even one with a
        // header, so blocks do not nest. Other lines are kept untrimmed, and each ends in a line
        // feed whatever break it had.
        if (!trimmedBy(line, isSpaceOrTab).startsWith(QStringLiteral("```"))) {
            (m_inside ? m_code : m_text).append(line).append(u'\n');
        } else if (!m_inside) {
            open(trimmedBy(line, isSpaceOrTab));
        } else {
            close();
        }
    }

    QList<MessageContentParser::ContentElement> finish()
    {
        flushText();
        // The text ended inside a block. Without a suggestion prefix it becomes a CodeBlock here,
        // whereas close() makes a SuggestBlock of the same header.
        if (m_inside && !m_code.isEmpty()) {
            QString code = trimLineBreaks(m_code);
            if (auto suggestion = suggestionOf(m_header))
                m_elements.append(MessageContentParser::SuggestBlock{std::move(code), std::move(suggestion->filePath),
                                                                     m_language, std::move(suggestion->type)});
            else
                m_elements.append(MessageContentParser::CodeBlock{std::move(code), m_language});
        }
        return std::move(m_elements);
    }

private:
    void open(QStringView fence)
    {
        // The prose before the fence goes out first, which keeps the elements in text order.
        flushText();
        // A bare fence is three characters long and has no header; "```py" has five and gives the
        // header "py".
        if (fence.size() < 4) {
            m_header.clear();
            m_language.clear();
        } else {
            m_header = fence.mid(3).toString();
            m_language = suggestionOf(m_header) ? MessageContentParser::languageForSuggestHeader(m_header)
                                                : MessageContentParser::languageForFenceHeader(m_header);
        }
        m_inside = true;
    }

    // A block closed without code adds nothing; its header and language stay
    // until the next opening fence replaces them.
    void close()
    {
        m_inside = false;
        // Each code line adds at least its line feed, so only a fence directly followed by another
        // stops here. A block of one blank line still gives an element, with empty code.
        if (m_code.isEmpty())
            return;
        // A header without a prefix, such as "swift", gives an empty path and the type "preview".
        Suggestion suggestion = suggestionOf(m_header).value_or(Suggestion{QString(), QStringLiteral("preview")});
        m_elements.append(MessageContentParser::SuggestBlock{trimLineBreaks(m_code), std::move(suggestion.filePath),
                                                             m_language, std::move(suggestion.type)});
        m_code.clear();
        m_header.clear();
        m_language.clear();
    }

    void flushText()
    {
        if (m_text.isEmpty())
            return;
        QString text = trimLineBreaks(m_text);
        // Blank lines between two blocks trim to nothing and add no element.
        if (!text.isEmpty())
            m_elements.append(MessageContentParser::Text{std::move(text)});
        m_text.clear();
    }

    QString m_text;
    QString m_code;
    // Kept until the block ends, when its prefix is read again for the path and type.
    QString m_header;
    QString m_language;
    bool m_inside = false;
    QList<MessageContentParser::ContentElement> m_elements;
};

} // namespace

QList<MessageContentParser::ContentElement> MessageContentParser::parse(const QString &text)
{
    Splitter splitter;
    for (QStringView line : splitLines(text))
        splitter.line(line);
    return splitter.finish();
}

QString MessageContentParser::normalizeLanguage(const QString &extension)
{
    return languageTable().value(extension.toLower(), QStringLiteral("swift"));
}

QString MessageContentParser::languageForSuggestHeader(const QString &header)
{
    const std::optional<Suggestion> suggestion = suggestionOf(header);
    // A header without a prefix is taken as the path itself. "create:Makefile" has no dot and
    // gives "swift".
    const QString path = suggestion ? suggestion->filePath : header;
    if (trimmedBy(QStringView(path), isSpaceOrTab).isEmpty() || !path.contains(u'.'))
        return QStringLiteral("swift");
    return languageOfPath(path);
}

QString MessageContentParser::languageForFenceHeader(const QString &header)
{
    const QString trimmed = header.trimmed();
    if (trimmed.contains(u':') || trimmed.contains(u'/'))
        return languageOfPath(trimmed);
    // A name the table knows is handed out as the table's own string: an
    // answer of thousands of small blocks then holds no copy of it per block.
    static const QSet<QString> known = [] {
        // The set holds the table's values, not its extensions: "python" is found, while "py" or
        // "Python" is returned as written.
        QSet<QString> names;
        for (const QString &name : languageTable())
            names.insert(name);
        return names;
    }();
    if (const auto it = known.constFind(trimmed); it != known.cend())
        return *it;
    return trimmed;
}

} // namespace tandro
