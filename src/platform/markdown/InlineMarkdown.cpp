// The inline markdown parser: delimiter runs, brackets, code spans and autolinks into styled runs.
#include "platform/markdown/InlineMarkdown.h"

#include "base/Text.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <limits>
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
// Small and owning nothing: a line of short emphasised words makes a node for
// nearly every character. Its text is a span of the renderer's text (what
// was read, escapes and references resolved), or, of a delimiter run, what
// is left of the run.
struct Node {
    enum class Kind : quint8 { text, delimiter, bracket };
    Kind kind = Kind::text;
    // Of a run turned into text: its text is `count` of `character`.
    bool repeated = false;
    bool canOpen = false;
    bool canClose = false;
    // Brackets: "![" opens an image.
    bool image = false;
    InlineStyles styles;
    // Delimiter runs: the character, what is left of the run, its first length.
    char16_t character = 0;
    qsizetype count = 0;
    qsizetype original = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    // The link's destination in the renderer's list; -1 outside links.
    qsizetype link = -1;

    qsizetype textLength() const { return repeated ? count : length; }
};

// Links may nest parentheses in their destination this deep; deeper is no
// link. The bound keeps each attempt's scan short: text of many "[a](" that
// never close would otherwise be read to its end once per bracket.
constexpr int kMaxDestinationParentheses = 32;

class Renderer {
public:
    explicit Renderer(const QString &source) : m_source(source) {}

    AttributedString render()
    {
        m_text.reserve(m_source.size());
        qsizetype i = 0;
        while (i < m_source.size())
            i = step(i);
        flushPlain();
        processEmphasis(0);
        return output(m_nodes.size());
    }

    // Renders from `from` on to a point at or after `until` where nothing
    // is open: the source is read as a whole (flanking, lookaheads and code
    // spans see the text around the piece), and the piece ends where a step
    // ends with no bracket open, no emphasis matched across it and no
    // delimiter before it left to open one after it. Read a little past
    // `until` to find one; the end of the text always is one.
    InlineMarkdownPiece renderPiece(qsizetype from, qsizetype until)
    {
        constexpr qsizetype kReadPast = 1024;
        struct Point {
            qsizetype at;
            size_t nodes;
        };
        std::vector<Point> points;
        // A node at most per character read: the nodes are never moved
        // while the piece is read (a line of short emphasised words makes
        // one for nearly every character).
        const qsizetype readAtMost = std::min(m_source.size(), until + kReadPast) - from;
        m_nodes.reserve(static_cast<size_t>(readAtMost) + 1);
        m_text.reserve(readAtMost);
        qsizetype i = from;
        while (i < m_source.size()) {
            // A piece never ends inside an emoji or a surrogate pair.
            if (i >= until && m_brackets.empty() && !text::splitsCluster(m_source, i)) {
                flushPlain();
                points.push_back({i, m_nodes.size()});
                if (i >= until + kReadPast)
                    break;
            }
            i = step(i);
        }
        flushPlain();
        if (i >= m_source.size())
            points.push_back({m_source.size(), m_nodes.size()});
        m_matches.emplace();
        processEmphasis(0);
        // A point is crossed by emphasis whose opener lies before it and
        // closer after; an opener before it left open may pair with a
        // closer past the part read.
        std::vector<size_t> reach(m_nodes.size() + 1, 0);
        for (const auto &[opener, closer] : *m_matches)
            reach[static_cast<size_t>(opener) + 1] = std::max(reach[static_cast<size_t>(opener) + 1], static_cast<size_t>(closer));
        for (size_t k = 1; k < reach.size(); ++k)
            reach[k] = std::max(reach[k], reach[k - 1]);
        for (auto point = points.rbegin(); point != points.rend(); ++point) {
            const bool last = point->at == m_source.size();
            if (last || (reach[point->nodes] < point->nodes && m_firstLeftOpener >= point->nodes))
                return {point->at, output(point->nodes)};
        }
        // Open all along: read on to the end.
        Renderer whole(m_source);
        return whole.renderPiece(from, m_source.size());
    }

private:
    QChar at(qsizetype i) const { return i >= 0 && i < m_source.size() ? m_source[i] : QChar(u'\n'); }

    qsizetype step(qsizetype i)
    {
        const char16_t c = m_source[i].unicode();
        switch (c) {
        case u'\\':
            if (i + 1 < m_source.size() && isAsciiPunctuation(m_source[i + 1].unicode())) {
                m_text.append(m_source[i + 1]);
                return i + 2;
            }
            if (i + 1 < m_source.size() && m_source[i + 1] == u'\n') {
                m_text.append(u'\n'); // a hard line break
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
            pushBracket(u"[", false);
            return i + 1;
        case u'!':
            if (at(i + 1) == u'[') {
                pushBracket(u"![", true);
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
            m_text.append(QChar(0xFFFD));
            return i + 1;
        default:
            break;
        }
        m_text.append(m_source[i]);
        return i + 1;
    }

    // The text read since the last node becomes a node of its own.
    void flushPlain()
    {
        if (m_text.size() == m_plainFrom)
            return;
        Node node;
        node.start = m_plainFrom;
        node.length = m_text.size() - m_plainFrom;
        m_plainFrom = m_text.size();
        m_nodes.push_back(node);
    }

    void push(Node node)
    {
        flushPlain();
        m_nodes.push_back(node);
    }

    // A node of the given text, appended to the renderer's.
    void pushText(QStringView text, InlineStyles styles = {}, qsizetype link = -1)
    {
        flushPlain();
        Node node;
        node.start = m_text.size();
        node.length = text.size();
        node.styles = styles;
        node.link = link;
        m_text.append(text);
        m_plainFrom = m_text.size();
        m_nodes.push_back(node);
    }

    // An empty destination is no link: its text runs on with the text around it.
    qsizetype addLink(QString link)
    {
        if (link.isEmpty())
            return -1;
        m_links.push_back(std::move(link));
        return static_cast<qsizetype>(m_links.size()) - 1;
    }

    qsizetype runLength(qsizetype i, QChar c) const
    {
        qsizetype end = i;
        while (end < m_source.size() && m_source[end] == c)
            ++end;
        return end - i;
    }

    // Where the first whole run of exactly `length` backticks at or after
    // `from` begins; -1 when there is none. The runs are listed once, by
    // length, so many unclosed spans do not each read the rest of the text.
    qsizetype backtickRun(qsizetype from, qsizetype length)
    {
        if (!m_backtickRunsListed) {
            m_backtickRunsListed = true;
            for (qsizetype j = m_source.indexOf(u'`'); j >= 0; j = m_source.indexOf(u'`', j)) {
                const qsizetype run = runLength(j, u'`');
                m_backtickRuns[run].push_back(j);
                j += run;
            }
        }
        const auto found = m_backtickRuns.constFind(length);
        if (found == m_backtickRuns.cend())
            return -1;
        const auto it = std::lower_bound(found->cbegin(), found->cend(), from);
        return it == found->cend() ? -1 : *it;
    }

    qsizetype codeSpan(qsizetype i)
    {
        const qsizetype length = runLength(i, u'`');
        // The run at i ends at a character that is no backtick, so every run
        // after it is whole.
        if (const qsizetype j = backtickRun(i + length, length); j >= 0) {
            const qsizetype closing = length;
            {
                QStringView code = QStringView(m_source).sliced(i + length, j - i - length);
                const bool allSpaces = code.count(u' ') == code.size();
                if (code.size() >= 2 && code.startsWith(u' ') && code.endsWith(u' ') && !allSpaces)
                    code = code.sliced(1, code.size() - 2);
                pushText(code, InlineStyle::code);
                return j + closing;
            }
        }
        m_text.append(QStringView(m_source).sliced(i, length));
        return i + length;
    }

    qsizetype delimiterRun(qsizetype i)
    {
        const QChar c = m_source[i];
        const qsizetype length = runLength(i, c);
        if (c == u'~' && length > 2) {
            m_text.append(QStringView(m_source).sliced(i, length));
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
        push(node);
        return i + length;
    }

    void pushBracket(QStringView text, bool image)
    {
        pushText(text);
        Node &node = m_nodes.back();
        node.kind = Node::Kind::bracket;
        node.image = image;
        m_brackets.push_back(static_cast<qsizetype>(m_nodes.size()) - 1);
    }

    qsizetype closeBracket(qsizetype i)
    {
        flushPlain();
        if (m_brackets.empty()) {
            m_text.append(u']');
            return i + 1;
        }
        const qsizetype opener = m_brackets.back();
        m_brackets.pop_back();
        Node &bracket = m_nodes[opener];
        // Links do not nest: a bracket before a link's opens only an image.
        const bool active = bracket.image || opener >= m_linksFrom;
        std::optional<std::pair<QString, qsizetype>> target;
        if (active)
            target = inlineLinkTarget(i + 1);
        if (!target) {
            bracket.kind = Node::Kind::text; // stays as written
            m_text.append(u']');
            return i + 1;
        }
        const bool image = bracket.image;
        bracket.kind = Node::Kind::text;
        bracket.length = 0;
        processEmphasis(opener + 1);
        const qsizetype link = addLink(std::move(target->first));
        for (qsizetype k = opener + 1; k < static_cast<qsizetype>(m_nodes.size()); ++k)
            m_nodes[k].link = link;
        if (!image)
            m_linksFrom = std::max(m_linksFrom, opener + 1);
        return target->second;
    }

    // "(destination "title")" at i: the destination and the index after ")".
    std::optional<std::pair<QString, qsizetype>> inlineLinkTarget(qsizetype i)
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
                if (m_source[j] == u'(' && ++depth > kMaxDestinationParentheses)
                    return std::nullopt;
                if (m_source[j] == u')' && depth-- == 0)
                    break;
                destination.append(escapedAt(j));
            }
        }
        const qsizetype afterDestination = j;
        j = skipSpace(j);
        const QChar quote = at(j);
        if (j > afterDestination && (quote == u'"' || quote == u'\'' || quote == u'(')) {
            j = titleEnd(j + 1, quote == u'(' ? u')' : quote.unicode());
            if (j >= m_source.size())
                return std::nullopt;
            j = skipSpace(j + 1);
        }
        if (at(j) != u')')
            return std::nullopt;
        return std::pair{destination, j + 1};
    }

    // Where a title that begins at `from` ends: its closing character, or
    // the end of the text. The last search for each closing character is
    // kept: a title that begins where that search passed ends where it
    // ended, so text of many unclosed titles is read once, not once each.
    qsizetype titleEnd(qsizetype from, char16_t closing)
    {
        TitleSearch &last = m_titleSearches[closing == u'"' ? 0 : closing == u'\'' ? 1 : 2];
        // A search passes every position but one right after a backslash.
        const bool passed = last.from >= 0 && from >= last.from && from <= last.end &&
                            (from == last.from || m_source[from - 1] != u'\\');
        if (passed)
            return last.end;
        qsizetype j = from;
        for (; j < m_source.size() && m_source[j] != closing; ++j) {
            if (m_source[j] == u'\\')
                ++j;
        }
        j = std::min(j, m_source.size());
        last = {from, j};
        return j;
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
        // Read up to the first character an autolink cannot hold: a "<"
        // ends the attempt there, so no character is read for two attempts.
        qsizetype end = i + 1;
        while (end < m_source.size() && m_source[end] != u'>') {
            const QChar c = m_source[end];
            if (c == u'<' || c.isSpace() || c.unicode() < 0x20)
                return std::nullopt;
            ++end;
        }
        if (end >= m_source.size() || end == i + 1)
            return std::nullopt;
        const QString inner = m_source.mid(i + 1, end - i - 1);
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
        pushText(inner, {}, addLink(std::move(link)));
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
        // A reference is at most 32 characters between "&" and ";": only
        // those are searched, not the rest of the text for each "&".
        const qsizetype within = std::min<qsizetype>(33, m_source.size() - i - 1);
        const qsizetype found = QStringView(m_source).sliced(i + 1, within).indexOf(u';');
        if (found < 0)
            return std::nullopt;
        const qsizetype semicolon = i + 1 + found;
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
        m_text.append(QString::fromUcs4(&*value, 1));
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
                if (m_matches)
                    m_matches->emplace_back(opener, closer);
            }
        }
        for (qsizetype k = bottom; k < end; ++k) {
            Node &node = m_nodes[k];
            if (bottom == 0 && node.kind == Node::Kind::delimiter && node.count > 0 && node.canOpen)
                m_firstLeftOpener = std::min(m_firstLeftOpener, static_cast<size_t>(k));
            if (node.kind == Node::Kind::delimiter) {
                node.kind = Node::Kind::text;
                node.repeated = true;
            }
        }
    }

    AttributedString output(size_t count) const
    {
        // Sized first: a rendering of many short runs is not grown (and
        // copied) run by run.
        qsizetype runCount = 0;
        qsizetype length = 0;
        for (size_t k = 0, previous = count; k < count; ++k) {
            const Node &node = m_nodes[k];
            if (node.textLength() == 0)
                continue;
            if (previous == count || !sameRun(m_nodes[previous], node))
                ++runCount;
            length += node.textLength();
            previous = k;
        }
        AttributedString result;
        result.text.reserve(length);
        result.runs.reserve(runCount);
        const Node *last = nullptr;
        for (size_t k = 0; k < count; ++k) {
            const Node &node = m_nodes[k];
            if (node.textLength() == 0)
                continue;
            auto &runs = result.runs;
            if (last && sameRun(*last, node))
                runs.last().length += node.textLength();
            else
                runs.append({result.text.size(), node.textLength(), node.styles, linkOf(node)});
            last = &node;
            if (node.repeated)
                result.text.append(QString(node.count, QChar(node.character)));
            else
                result.text.append(QStringView(m_text).sliced(node.start, node.length));
        }
        return result;
    }

    QString linkOf(const Node &node) const
    {
        return node.link < 0 ? QString() : m_links[static_cast<size_t>(node.link)];
    }

    // Whether two nodes of text go in one run: the same styles and link.
    bool sameRun(const Node &a, const Node &b) const
    {
        if (a.styles != b.styles)
            return false;
        if (a.link == b.link)
            return true;
        if (a.link < 0 || b.link < 0)
            return false;
        return m_links[static_cast<size_t>(a.link)] == m_links[static_cast<size_t>(b.link)];
    }

    struct TitleSearch {
        qsizetype from = -1;
        qsizetype end = -1;
    };

    const QString &m_source;
    // The text of the nodes; from m_plainFrom on, plain text not yet in one.
    QString m_text;
    qsizetype m_plainFrom = 0;
    std::vector<Node> m_nodes;
    std::vector<QString> m_links;
    // The brackets not yet matched or given up, innermost last.
    std::vector<qsizetype> m_brackets;
    // Brackets before this node cannot open a link (a link followed them).
    qsizetype m_linksFrom = 0;
    bool m_backtickRunsListed = false;
    QHash<qsizetype, std::vector<qsizetype>> m_backtickRuns;
    std::array<TitleSearch, 3> m_titleSearches;
    // Of a piece: the pairs of delimiter runs matched, and the first run
    // left able to open.
    std::optional<std::vector<std::pair<qsizetype, qsizetype>>> m_matches;
    size_t m_firstLeftOpener = std::numeric_limits<size_t>::max();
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

bool rendersAsItself(QStringView markdown)
{
    // The characters Renderer::step acts on.
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        switch (markdown[i].unicode()) {
        case u'\\':
        case u'`':
        case u'*':
        case u'_':
        case u'~':
        case u'[':
        case u'!':
        case u']':
        case u'<':
        case u'&':
        case 0:
            return false;
        default:
            if (markdown[i].isHighSurrogate() && i + 1 < markdown.size() && markdown[i + 1].isLowSurrogate())
                ++i;
            else if (markdown[i].isSurrogate())
                return false;
            break;
        }
    }
    return true;
}

AttributedString renderInlineMarkdown(const QString &markdown)
{
    if (!isValidUnicode(markdown))
        throw MarkdownError(QStringLiteral("The text is not valid Unicode"));
    return Renderer(markdown).render();
}

InlineMarkdownPiece renderInlineMarkdownPiece(const QString &markdown, qsizetype from, qsizetype until)
{
    if (!isValidUnicode(markdown))
        throw MarkdownError(QStringLiteral("The text is not valid Unicode"));
    from = std::clamp<qsizetype>(from, 0, markdown.size());
    return Renderer(markdown).renderPiece(from, std::clamp(until, from, markdown.size()));
}

} // namespace tandro
