#include "platform/markdown/InlineMarkdown.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <vector>

namespace tandro {

namespace {

bool isAsciiPunctuation(char16_t c)
{
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
}

bool isPunctuation(QChar c)
{
    return isAsciiPunctuation(c.unicode()) || c.isPunct() || c.isSymbol();
}

// One piece of the output, or a delimiter run or bracket still to be matched.
struct Node {
    enum class Kind { text, delimiter, bracket };
    Kind kind = Kind::text;
    QString text;
    InlineStyles styles;
    QString link;
    // Delimiter runs: the character, what is left of the run, its first length.
    char16_t character = 0;
    qsizetype count = 0;
    qsizetype original = 0;
    bool canOpen = false;
    bool canClose = false;
    // Brackets: "![" opens an image; an inactive bracket cannot open a link
    // (links do not nest).
    bool image = false;
    bool active = true;
};

class Renderer {
public:
    explicit Renderer(const QString &source) : m_source(source) {}

    AttributedString render()
    {
        qsizetype i = 0;
        while (i < m_source.size())
            i = step(i);
        flushPlain();
        processEmphasis(0);
        return output();
    }

private:
    QChar at(qsizetype i) const { return i >= 0 && i < m_source.size() ? m_source[i] : QChar(u'\n'); }

    qsizetype step(qsizetype i)
    {
        const char16_t c = m_source[i].unicode();
        switch (c) {
        case u'\\':
            if (i + 1 < m_source.size() && isAsciiPunctuation(m_source[i + 1].unicode())) {
                m_plain.append(m_source[i + 1]);
                return i + 2;
            }
            if (i + 1 < m_source.size() && m_source[i + 1] == u'\n') {
                m_plain.append(u'\n'); // a hard line break
                return i + 2;
            }
            break;
        case u'`':
            return codeSpan(i);
        case u'*':
        case u'_':
        case u'~':
            return delimiterRun(i);
        case u'[':
            pushBracket(QStringLiteral("["), false);
            return i + 1;
        case u'!':
            if (at(i + 1) == u'[') {
                pushBracket(QStringLiteral("!["), true);
                return i + 2;
            }
            break;
        case u']':
            return closeBracket(i);
        case u'<':
            if (const auto end = autolink(i))
                return *end;
            break;
        case u'&':
            if (const auto end = characterReference(i))
                return *end;
            break;
        case 0:
            m_plain.append(QChar(0xFFFD));
            return i + 1;
        default:
            break;
        }
        m_plain.append(m_source[i]);
        return i + 1;
    }

    void flushPlain()
    {
        if (m_plain.isEmpty())
            return;
        Node node;
        node.text = std::exchange(m_plain, QString());
        m_nodes.push_back(std::move(node));
    }

    void push(Node node)
    {
        flushPlain();
        m_nodes.push_back(std::move(node));
    }

    qsizetype runLength(qsizetype i, QChar c) const
    {
        qsizetype end = i;
        while (end < m_source.size() && m_source[end] == c)
            ++end;
        return end - i;
    }

    qsizetype codeSpan(qsizetype i)
    {
        const qsizetype length = runLength(i, u'`');
        for (qsizetype j = m_source.indexOf(u'`', i + length); j >= 0; j = m_source.indexOf(u'`', j)) {
            const qsizetype closing = runLength(j, u'`');
            if (closing == length) {
                QString code = m_source.mid(i + length, j - i - length);
                const bool allSpaces = code.count(u' ') == code.size();
                if (code.size() >= 2 && code.startsWith(u' ') && code.endsWith(u' ') && !allSpaces)
                    code = code.mid(1, code.size() - 2);
                Node node;
                node.text = std::move(code);
                node.styles = InlineStyle::code;
                push(std::move(node));
                return j + closing;
            }
            j += closing;
        }
        m_plain.append(m_source.mid(i, length));
        return i + length;
    }

    qsizetype delimiterRun(qsizetype i)
    {
        const QChar c = m_source[i];
        const qsizetype length = runLength(i, c);
        if (c == u'~' && length > 2) {
            m_plain.append(m_source.mid(i, length));
            return i + length;
        }
        const QChar before = at(i - 1);
        const QChar after = at(i + length);
        const bool leftFlanking =
            !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking =
            !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        Node node;
        node.kind = Node::Kind::delimiter;
        node.character = c.unicode();
        node.count = node.original = length;
        if (c == u'_') {
            node.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            node.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        } else {
            node.canOpen = leftFlanking;
            node.canClose = rightFlanking;
        }
        push(std::move(node));
        return i + length;
    }

    void pushBracket(QString text, bool image)
    {
        Node node;
        node.kind = Node::Kind::bracket;
        node.text = std::move(text);
        node.image = image;
        push(std::move(node));
    }

    qsizetype closeBracket(qsizetype i)
    {
        flushPlain();
        qsizetype opener = static_cast<qsizetype>(m_nodes.size()) - 1;
        while (opener >= 0 && m_nodes[opener].kind != Node::Kind::bracket)
            --opener;
        if (opener < 0) {
            m_plain.append(u']');
            return i + 1;
        }
        Node &bracket = m_nodes[opener];
        std::optional<std::pair<QString, qsizetype>> target;
        if (bracket.active)
            target = inlineLinkTarget(i + 1);
        if (!target) {
            bracket.kind = Node::Kind::text; // stays as written
            m_plain.append(u']');
            return i + 1;
        }
        const bool image = bracket.image;
        bracket.kind = Node::Kind::text;
        bracket.text.clear();
        processEmphasis(opener + 1);
        for (qsizetype k = opener + 1; k < static_cast<qsizetype>(m_nodes.size()); ++k)
            m_nodes[k].link = target->first;
        if (!image) {
            for (qsizetype k = 0; k < opener; ++k) {
                if (m_nodes[k].kind == Node::Kind::bracket && !m_nodes[k].image)
                    m_nodes[k].active = false;
            }
        }
        return target->second;
    }

    // "(destination "title")" at i: the destination and the index after ")".
    std::optional<std::pair<QString, qsizetype>> inlineLinkTarget(qsizetype i) const
    {
        if (at(i) != u'(')
            return std::nullopt;
        qsizetype j = skipSpace(i + 1);
        QString destination;
        if (at(j) == u'<') {
            ++j;
            while (j < m_source.size() && m_source[j] != u'>' && m_source[j] != u'\n' && m_source[j] != u'<')
                destination.append(escapedAt(j));
            if (at(j) != u'>')
                return std::nullopt;
            ++j;
        } else {
            int depth = 0;
            while (j < m_source.size() && !m_source[j].isSpace() && m_source[j].unicode() >= 0x20) {
                if (m_source[j] == u'(')
                    ++depth;
                if (m_source[j] == u')' && depth-- == 0)
                    break;
                destination.append(escapedAt(j));
            }
        }
        const qsizetype afterDestination = j;
        j = skipSpace(j);
        const QChar quote = at(j);
        if (j > afterDestination && (quote == u'"' || quote == u'\'' || quote == u'(')) {
            const QChar closing = quote == u'(' ? QChar(u')') : quote;
            for (++j; j < m_source.size() && m_source[j] != closing; ++j) {
                if (m_source[j] == u'\\')
                    ++j;
            }
            if (j >= m_source.size())
                return std::nullopt;
            j = skipSpace(j + 1);
        }
        if (at(j) != u')')
            return std::nullopt;
        return std::pair{destination, j + 1};
    }

    // The character at j (a backslash escape counts as the escaped one); advances j.
    QChar escapedAt(qsizetype &j) const
    {
        if (m_source[j] == u'\\' && j + 1 < m_source.size() && isAsciiPunctuation(m_source[j + 1].unicode()))
            ++j;
        return m_source[j++];
    }

    qsizetype skipSpace(qsizetype j) const
    {
        while (j < m_source.size() && (m_source[j] == u' ' || m_source[j] == u'\t' || m_source[j] == u'\n'))
            ++j;
        return j;
    }

    std::optional<qsizetype> autolink(qsizetype i)
    {
        const qsizetype end = m_source.indexOf(u'>', i + 1);
        if (end < 0)
            return std::nullopt;
        const QString inner = m_source.mid(i + 1, end - i - 1);
        if (inner.isEmpty() || inner.contains(u'<') ||
            std::any_of(inner.cbegin(), inner.cend(), [](QChar c) { return c.isSpace() || c.unicode() < 0x20; }))
            return std::nullopt;
        QString link;
        const qsizetype colon = inner.indexOf(u':');
        if (colon >= 2 && colon <= 32 && inner[0].isLetter() && inner[0].unicode() < 0x80 &&
            std::all_of(inner.cbegin(), inner.cbegin() + colon, [](QChar c) {
                return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'.' || c == u'-');
            })) {
            link = inner;
        } else if (const qsizetype atSign = inner.indexOf(u'@');
                   atSign > 0 && atSign == inner.lastIndexOf(u'@') && inner.indexOf(u'.', atSign) > atSign + 1 &&
                   !inner.endsWith(u'.')) {
            link = QStringLiteral("mailto:") + inner;
        } else {
            return std::nullopt;
        }
        Node node;
        node.text = inner;
        node.link = link;
        push(std::move(node));
        return end + 1;
    }

    std::optional<qsizetype> characterReference(qsizetype i)
    {
        static const QHash<QString, char32_t> named{
            {QStringLiteral("amp"), U'&'},     {QStringLiteral("lt"), U'<'},     {QStringLiteral("gt"), U'>'},
            {QStringLiteral("quot"), U'"'},    {QStringLiteral("apos"), U'\''},  {QStringLiteral("nbsp"), U'\u00A0'},
            {QStringLiteral("copy"), U'\u00A9'}, {QStringLiteral("reg"), U'\u00AE'}, {QStringLiteral("mdash"), U'\u2014'},
            {QStringLiteral("ndash"), U'\u2013'}, {QStringLiteral("hellip"), U'\u2026'},
        };
        const qsizetype semicolon = m_source.indexOf(u';', i + 1);
        if (semicolon < 0 || semicolon - i > 33)
            return std::nullopt;
        const QString name = m_source.mid(i + 1, semicolon - i - 1);
        std::optional<char32_t> value;
        if (name.startsWith(u'#')) {
            const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
            const QString digits = name.mid(hex ? 2 : 1);
            bool ok = false;
            const uint code = digits.toUInt(&ok, hex ? 16 : 10);
            if (ok && !digits.isEmpty() && digits.size() <= (hex ? 6 : 7))
                value = (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) ? U'\uFFFD'
                                                                                     : static_cast<char32_t>(code);
        } else if (const auto it = named.constFind(name); it != named.cend()) {
            value = it.value();
        }
        if (!value)
            return std::nullopt;
        m_plain.append(QString::fromUcs4(&*value, 1));
        return semicolon + 1;
    }

    bool isOpenDelimiter(const Node &node) const { return node.kind == Node::Kind::delimiter && node.count > 0; }

    // Matches delimiter runs from index bottom on, innermost first, and turns
    // what is left of them into plain text.
    void processEmphasis(qsizetype bottom)
    {
        QHash<int, qsizetype> openersBottom;
        const auto end = static_cast<qsizetype>(m_nodes.size());
        for (qsizetype closer = bottom; closer < end; ++closer) {
            while (isOpenDelimiter(m_nodes[closer]) && m_nodes[closer].canClose) {
                Node &close = m_nodes[closer];
                const int key = close.character == u'~'
                                    ? static_cast<int>(close.character) * 100 + static_cast<int>(close.count)
                                    : static_cast<int>(close.character) * 100 + (close.canOpen ? 10 : 0) +
                                          static_cast<int>(close.original % 3);
                const qsizetype floor = std::max(bottom, openersBottom.value(key, bottom));
                qsizetype opener = closer - 1;
                for (; opener >= floor; --opener) {
                    const Node &open = m_nodes[opener];
                    if (!isOpenDelimiter(open) || !open.canOpen || open.character != close.character)
                        continue;
                    if (close.character == u'~') {
                        if (open.count == close.count)
                            break;
                        continue;
                    }
                    // A run that can both open and close pairs only with a
                    // partner whose lengths add up to no multiple of 3.
                    const bool forbidden = (open.canClose || close.canOpen) &&
                                           (open.original + close.original) % 3 == 0 &&
                                           !(open.original % 3 == 0 && close.original % 3 == 0);
                    if (!forbidden)
                        break;
                }
                if (opener < floor) {
                    openersBottom.insert(key, closer);
                    break;
                }
                Node &open = m_nodes[opener];
                const qsizetype use = close.character == u'~' ? close.count : (open.count >= 2 && close.count >= 2 ? 2 : 1);
                const InlineStyle style = close.character == u'~' ? InlineStyle::strikethrough
                                          : use == 2               ? InlineStyle::stronglyEmphasized
                                                                   : InlineStyle::emphasized;
                for (qsizetype k = opener + 1; k < closer; ++k) {
                    m_nodes[k].styles |= style;
                    if (m_nodes[k].kind == Node::Kind::delimiter)
                        m_nodes[k].canOpen = m_nodes[k].canClose = false;
                }
                open.count -= use;
                close.count -= use;
            }
        }
        for (qsizetype k = bottom; k < end; ++k) {
            Node &node = m_nodes[k];
            if (node.kind == Node::Kind::delimiter) {
                node.kind = Node::Kind::text;
                node.text = QString(node.count, QChar(node.character));
            }
        }
    }

    AttributedString output() const
    {
        AttributedString result;
        for (const Node &node : m_nodes) {
            if (node.text.isEmpty())
                continue;
            auto &runs = result.runs;
            if (!runs.isEmpty() && runs.last().styles == node.styles && runs.last().link == node.link)
                runs.last().length += node.text.size();
            else
                runs.append({result.text.size(), node.text.size(), node.styles, node.link});
            result.text.append(node.text);
        }
        return result;
    }

    const QString &m_source;
    QString m_plain;
    std::vector<Node> m_nodes;
};

bool isValidUnicode(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

AttributedString renderInlineMarkdown(const QString &markdown)
{
    if (!isValidUnicode(markdown))
        throw MarkdownError(QStringLiteral("The text is not valid Unicode"));
    return Renderer(markdown).render();
}

} // namespace tandro
