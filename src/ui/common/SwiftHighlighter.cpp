// The code blocks' lexer: one pass over the source with keywords, strings, interpolations and comments.
#include "ui/common/SwiftHighlighter.h"

#include <algorithm>
#include <utility>

namespace tandro::ui {

namespace {

// Splits Swift source into pieces in one forward pass and colours parts of long code on request.
// The lexer picks each piece's kind from the characters ahead and a small memory of the token
// before, then hands it to an output format; strings call back into the code loop for their
// interpolations. SwiftLinesHighlight builds on this with three pieces of shared state: line
// starts with the lexer's memory at each, a frontier marking how far it has passed, and the runs
// last lexed. New code goes through setCode, which trims that state to what still holds; runs and
// passTo then move the frontier forward.
constexpr QStringView kSwiftKeywords[] = {
    u"actor",     u"any",         u"as",          u"associatedtype", u"async",    u"await",      u"borrowing",
    u"break",     u"case",        u"catch",       u"class",          u"consuming", u"continue",  u"convenience",
    u"default",   u"defer",       u"deinit",      u"didSet",         u"do",       u"dynamic",    u"else",
    u"enum",      u"extension",   u"fallthrough", u"false",          u"fileprivate", u"final",   u"for",
    u"func",      u"get",         u"guard",       u"if",             u"import",   u"in",         u"indirect",
    u"init",      u"inout",       u"internal",    u"is",             u"isolated", u"lazy",       u"let",
    u"mutating",  u"nil",         u"nonisolated", u"nonmutating",    u"open",     u"operator",   u"optional",
    u"override",  u"precedencegroup", u"private", u"protocol",       u"public",   u"repeat",     u"required",
    u"rethrows",  u"return",      u"self",        u"Self",           u"set",      u"some",       u"static",
    u"struct",    u"subscript",   u"super",       u"switch",         u"throw",    u"throws",     u"true",
    u"try",       u"typealias",   u"unowned",     u"var",            u"weak",     u"where",      u"while",
    u"willSet",
};

// Keywords that stand for a value: a dot after them reaches a member.
constexpr QStringView kSwiftValueKeywords[] = {u"self", u"Self", u"super", u"true", u"false", u"nil"};

bool isSwiftKeyword(QStringView word)
{
    // Every name is looked up: the keywords are sought only among those
    // with its first letter.
    static const std::array<std::vector<QStringView>, 128> byFirstLetter = [] {
        // Built once, on the first call. The index is the keyword's first character with no bounds
        // check, so a keyword added to the list has to start with a character below 128.
        std::array<std::vector<QStringView>, 128> table;
        for (const QStringView keyword : kSwiftKeywords)
            table[keyword[0].unicode()].push_back(keyword);
        return table;
    }();
    // The empty test guards word[0], and the range test guards the table index: a name starting
    // with a letter such as "é" is turned away here.
    if (word.isEmpty() || word[0].unicode() >= 128)
        return false;
    const std::vector<QStringView> &keywords = byFirstLetter[word[0].unicode()];
    return std::find(keywords.cbegin(), keywords.cend(), word) != keywords.cend();
}

// Decides what a dot after the keyword means: `self.name` makes `name` a property, while in
// `return .name` the keyword is no value and `name` becomes a dot access.
bool isSwiftValueKeyword(QStringView word)
{
    return std::find(std::begin(kSwiftValueKeywords), std::end(kSwiftValueKeywords), word) !=
           std::end(kSwiftValueKeywords);
}

// Needs i inside s. An unpaired surrogate comes back as itself with one unit, so *units is 1 or 2
// and a caller that adds it moves forward.
char32_t swiftCodePointAt(QStringView s, qsizetype i, int *units)
{
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

bool isSwiftIdentifierStart(char32_t c)
{
    // With `$` as a start, a closure argument like `$0` is lexed as one name and not as
    // punctuation and a number.
    return c == U'_' || c == U'$' || QChar::isLetter(c);
}

bool isSwiftIdentifierPart(char32_t c)
{
    // Digits and combining marks may continue a name but not start one, which is why `x1` is a
    // name and `1x` begins with a number.
    return isSwiftIdentifierStart(c) || QChar::isNumber(c) || QChar::category(c) == QChar::Mark_NonSpacing ||
           QChar::category(c) == QChar::Mark_SpacingCombining;
}

bool isSwiftSpace(QChar c) { return c.isSpace(); }

bool isSwiftOperatorChar(QChar c)
{
    switch (c.unicode()) {
    case u'+': case u'-': case u'*': case u'/': case u'%': case u'=': case u'<': case u'>':
    case u'!': case u'&': case u'|': case u'^': case u'~': case u'?': case u'.':
        return true;
    default:
        return false;
    }
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Letters count only in hex. In a decimal number the `e` has to be left over, so that lexNumber
// can test it as an exponent.
bool isSwiftNumberPart(QChar c, bool hex)
{
    if (isAsciiDigit(c) || c == u'_')
        return true;
    if (hex)
        return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    return false;
}

// One pass over the source. Interpolations inside strings are lexed as code
// by a nested call that stops at the closing parenthesis.
class SwiftLexer {
public:
    // Keeps a view and a reference, so the source text and the format both have to outlive the
    // lexer.
    SwiftLexer(QStringView code, SwiftOutputFormatProtocol &format) : m_code(code), m_format(format) {}

    // Lexes from a resume point on, noting the line starts it passes after
    // `notedAfter`, up to the first place between tokens at or after `stop`;
    // gives where it stopped.
    SwiftResumePoint run(const SwiftResumePoint &from = {}, std::vector<SwiftResumePoint> *points = nullptr,
                         qsizetype stop = std::numeric_limits<qsizetype>::max(), qsizetype notedAfter = -1)
    {
        // The position alone is not enough to go on. If a pass over `a.b` stops at 2, right after
        // the dot, memberDot and memberAfterOperand are what still make `b` a property.
        m_pos = from.position;
        m_previous = static_cast<Previous>(from.previous);
        m_memberDot = from.memberDot;
        m_memberAfterOperand = from.memberAfterOperand;
        m_points = points;
        m_stop = stop;
        m_notedAfter = notedAfter;
        lexCode(false);
        return {m_pos, static_cast<int>(m_previous), m_memberDot, m_memberAfterOperand};
    }

private:
    // Stored as an int in SwiftResumePoint, whose default of 0 stands for the beginning of the
    // code; `other` therefore has to stay first.
    enum class Previous { other, operand, funcKeyword };

    // Gives a null character past the end, so lookahead needs no bounds check of its own. Only the
    // upper end is tested: i must not be negative.
    QChar at(qsizetype i) const { return i < m_code.size() ? m_code[i] : QChar(); }

    // The piece is [start, m_pos), so callers move m_pos first. An empty piece is not sent but
    // still sets m_previous; this happens when the code ends inside an interpolation and no
    // closing piece of the string is left.
    void token(qsizetype start, SwiftTokenKind kind, Previous previous)
    {
        if (m_pos > start)
            m_format.addToken(m_code.sliced(start, m_pos - start), kind);
        m_previous = previous;
    }

    void plain(qsizetype start, Previous previous)
    {
        if (m_pos > start)
            m_format.addPlainText(m_code.sliced(start, m_pos - start));
        m_previous = previous;
    }

    // Lexes code up to the end, or (inside an interpolation) up to the ")" that
    // closes it, which is left for the string.
    void lexCode(bool inInterpolation)
    {
        // Local to the call, so nested interpolations count their own parentheses. In `\(f(a))`
        // the call's "(" raises it to 1, the first ")" brings it back to 0, and the second ")"
        // ends the interpolation. Parentheses in strings and comments don't count, as lexOne
        // passes those whole.
        int parenDepth = 0;
        while (m_pos < m_code.size()) {
            // Tested only between tokens, so lexing can end well past m_stop. It is ignored in an
            // interpolation, because a resume point has no way to say that a string is still open.
            if (!inInterpolation && m_pos >= m_stop)
                return;
            const QChar c = m_code[m_pos];
            if (inInterpolation && c == u')' && parenDepth == 0)
                return;
            if (c == u'(')
                ++parenDepth;
            else if (c == u')')
                --parenDepth;
            const qsizetype start = m_pos;
            lexOne();
            // Outside interpolations, a line start is where lexing can resume
            // (whitespace changes nothing the lexer knows).
            if (m_points && !inInterpolation && isSwiftSpace(c)) {
                // One point per stretch of whitespace, after its last line break. For "\n\n    "
                // starting at 10 that is 12; resuming there passes the four spaces again, which
                // leaves the lexer's memory as it was.
                const qsizetype lineBreak = m_code.sliced(start, m_pos - start).lastIndexOf(u'\n');
                // Lexing may start before line starts that are already noted. Skipping those keeps
                // the points ascending and without duplicates, as the binary searches over them
                // need.
                if (lineBreak >= 0 && start + lineBreak + 1 > m_notedAfter)
                    m_points->push_back({start + lineBreak + 1, static_cast<int>(m_previous), m_memberDot,
                                         m_memberAfterOperand});
            }
        }
    }

    // Needs m_pos inside the code, and each branch moves it by at least one unit, or lexCode would
    // loop forever. The order of the tests matters: comments and `.name` come before operators,
    // since "/" and "." are operator characters too.
    void lexOne()
    {
        const qsizetype start = m_pos;
        const QChar c = m_code[m_pos];

        if (isSwiftSpace(c)) {
            while (m_pos < m_code.size() && isSwiftSpace(m_code[m_pos]))
                ++m_pos;
            m_format.addWhitespace(m_code.sliced(start, m_pos - start));
            return;
        }
        if (c == u'/' && at(m_pos + 1) == u'/') {
            // Stops before the line break, which goes to the whitespace branch, so the line after
            // the comment can be noted as a resume point.
            while (m_pos < m_code.size() && m_code[m_pos] != u'\n' && m_code[m_pos] != u'\r')
                ++m_pos;
            token(start, SwiftTokenKind::comment, m_previous);
            return;
        }
        if (c == u'/' && at(m_pos + 1) == u'*') {
            lexBlockComment();
            token(start, SwiftTokenKind::comment, m_previous);
            return;
        }
        if (c == u'"' || c == u'#') {
            // Hashes before a quote open a raw string, and a plain quote is the same case with
            // none. A single hash before a name is a directive such as `#if`; other hashes fall
            // through to punctuation.
            qsizetype hashes = 0;
            while (at(m_pos + hashes) == u'#')
                ++hashes;
            if (at(m_pos + hashes) == u'"') {
                lexString(static_cast<int>(hashes));
                return;
            }
            if (hashes == 1 && isIdentifierStartAt(m_pos + 1)) {
                m_pos = identifierEnd(m_pos + 1);
                token(start, SwiftTokenKind::preprocessor, Previous::other);
                return;
            }
        }
        if (c == u'@' && isIdentifierStartAt(m_pos + 1)) {
            m_pos = identifierEnd(m_pos + 1);
            token(start, SwiftTokenKind::keyword, Previous::other);
            return;
        }
        if (isAsciiDigit(c)) {
            lexNumber();
            token(start, SwiftTokenKind::number, Previous::operand);
            return;
        }
        if (c == u'`') {
            // An escaped name has to be non-empty and close on its own line. Otherwise the
            // backtick falls through as punctuation, so a stray one doesn't swallow the lines
            // after it.
            const qsizetype close = m_code.indexOf(u'`', m_pos + 1);
            const qsizetype lineEnd = m_code.indexOf(u'\n', m_pos + 1);
            if (close > m_pos + 1 && (lineEnd < 0 || close < lineEnd)) {
                m_pos = close + 1;
                plain(start, Previous::operand);
                m_memberDot = false;
                return;
            }
        }
        if (isIdentifierStartAt(m_pos)) {
            lexIdentifier();
            return;
        }
        if (c == u'.' && isIdentifierStartAt(m_pos + 1)) {
            // A member follows: whether it reaches into a value decides its kind.
            m_memberAfterOperand = m_previous == Previous::operand;
            // Only set when a name starts right after the dot, so the next token is that name and
            // lexIdentifier clears the flag.
            m_memberDot = true;
            ++m_pos;
            m_format.addPlainText(m_code.sliced(start, 1));
            return;
        }
        if (isSwiftOperatorChar(c)) {
            while (m_pos < m_code.size() && isSwiftOperatorChar(m_code[m_pos])) {
                // Ends the operator where a comment begins, as in `a =// note`. The first
                // character needs no such test: a comment starting there was taken further up.
                if (m_pos > start && m_code[m_pos] == u'/' && (at(m_pos + 1) == u'/' || at(m_pos + 1) == u'*'))
                    break;
                // Leaves the dot of a member for the branch above. In `a?.b` the operator is just
                // `?`, and `.b` is then lexed as a member.
                if (m_code[m_pos] == u'.' && m_pos > start && isIdentifierStartAt(m_pos + 1))
                    break;
                ++m_pos;
            }
            // Postfix ! and ? keep the value an operand (optional chaining, forcing).
            const QStringView op = m_code.sliced(start, m_pos - start);
            const bool postfix = m_previous == Previous::operand && (op == u"?" || op == u"!");
            plain(start, postfix ? Previous::operand : Previous::other);
            return;
        }
        // Brackets and punctuation, one at a time; closing ones end a value.
        int units = 0;
        // Steps by a whole code point, so a character outside the basic plane, such as an emoji,
        // reaches the format in one piece.
        swiftCodePointAt(m_code, m_pos, &units);
        m_pos += units;
        plain(start, (c == u')' || c == u']' || c == u'}') ? Previous::operand : Previous::other);
    }

    bool isIdentifierStartAt(qsizetype i) const
    {
        if (i >= m_code.size())
            return false;
        int units = 0;
        return isSwiftIdentifierStart(swiftCodePointAt(m_code, i, &units));
    }

    qsizetype identifierEnd(qsizetype i) const
    {
        while (i < m_code.size()) {
            int units = 0;
            if (!isSwiftIdentifierPart(swiftCodePointAt(m_code, i, &units)))
                break;
            i += units;
        }
        return i;
    }

    // The order of the tests is the rule. Members come first, so `default` in `.default` is no
    // keyword; keywords come before the upper-case test, so `Self` is a keyword and not a type.
    void lexIdentifier()
    {
        const qsizetype start = m_pos;
        m_pos = identifierEnd(m_pos);
        const QStringView word = m_code.sliced(start, m_pos - start);
        const bool member = m_memberDot;
        m_memberDot = false;
        int units = 0;
        const bool upper = QChar::isUpper(swiftCodePointAt(word, 0, &units));
        // Looks only at the very next character: `f(x)` is a call, while in `f (x)` the name stays
        // plain.
        const bool called = at(m_pos) == u'(';

        if (member) {
            if (called)
                token(start, SwiftTokenKind::call, Previous::operand);
            else if (upper)
                token(start, SwiftTokenKind::type, Previous::operand);
            else
                token(start, m_memberAfterOperand ? SwiftTokenKind::property : SwiftTokenKind::dotAccess,
                      Previous::operand);
            return;
        }
        if (isSwiftKeyword(word)) {
            const Previous next = word == u"func"             ? Previous::funcKeyword
                                  : isSwiftValueKeyword(word) ? Previous::operand
                                                              : Previous::other;
            token(start, SwiftTokenKind::keyword, next);
            return;
        }
        if (upper) {
            token(start, SwiftTokenKind::type, Previous::operand);
            return;
        }
        // In `func load()` the name is being declared, so it stays plain; elsewhere `load()` is a
        // call. The space between `func` and the name doesn't disturb m_previous.
        if (called && m_previous != Previous::funcKeyword) {
            token(start, SwiftTokenKind::call, Previous::operand);
            return;
        }
        plain(start, Previous::operand);
    }

    void lexBlockComment()
    {
        int depth = 0;
        while (m_pos < m_code.size()) {
            if (m_code[m_pos] == u'/' && at(m_pos + 1) == u'*') {
                ++depth;
                m_pos += 2;
            } else if (m_code[m_pos] == u'*' && at(m_pos + 1) == u'/') {
                m_pos += 2;
                if (--depth == 0)
                    return;
            } else {
                ++m_pos;
            }
        }
    }

    void lexNumber()
    {
        bool hex = false;
        if (m_code[m_pos] == u'0' && (at(m_pos + 1) == u'x' || at(m_pos + 1) == u'b' || at(m_pos + 1) == u'o')) {
            hex = at(m_pos + 1) == u'x';
            m_pos += 2;
        }
        while (m_pos < m_code.size() && isSwiftNumberPart(m_code[m_pos], hex))
            ++m_pos;
        // The point belongs to the number only with a digit after it, so `0..<5` and
        // `1.description` keep their dots out of it.
        if (at(m_pos) == u'.' && isAsciiDigit(at(m_pos + 1))) {
            ++m_pos;
            while (m_pos < m_code.size() && isSwiftNumberPart(m_code[m_pos], hex))
                ++m_pos;
        }
        const QChar e = at(m_pos);
        const bool exponent = hex ? (e == u'p' || e == u'P') : (e == u'e' || e == u'E');
        if (exponent) {
            // Looks ahead before moving m_pos: an `e` without digits after it is left for the next
            // name. In `3.14e-2` the `e` is at 4, the sign at 5 and the digit at 6, where m_pos
            // goes on. Exponent digits are decimal, for hex numbers too.
            qsizetype i = m_pos + 1;
            if (at(i) == u'+' || at(i) == u'-')
                ++i;
            if (isAsciiDigit(at(i))) {
                m_pos = i;
                while (m_pos < m_code.size() && isSwiftNumberPart(m_code[m_pos], false))
                    ++m_pos;
            }
        }
    }

    // A string literal from its opening delimiter (hashes, then one or three
    // quotes). Interpolated code is lexed as code; the string's own pieces,
    // delimiters included, are string tokens.
    void lexString(int hashes)
    {
        qsizetype segment = m_pos;
        m_pos += hashes;
        // All three quotes have to be there. In the empty string `""` the third character is
        // missing, so it opens with one quote and closes with the next.
        const bool multiline = at(m_pos + 1) == u'"' && at(m_pos + 2) == u'"';
        m_pos += multiline ? 3 : 1;
        // Used for escapes as well as closing quotes, and true at once when hashes is 0. In
        // `#"a\(b)"#` the backslash lacks its hash and is ordinary text; `\#(b)` would
        // interpolate.
        const auto closesWithHashes = [this, hashes](qsizetype i) {
            for (int h = 0; h < hashes; ++h)
                if (at(i + h) != u'#')
                    return false;
            return true;
        };
        while (m_pos < m_code.size()) {
            const QChar c = m_code[m_pos];
            if (!multiline && (c == u'\n' || c == u'\r'))
                break; // unterminated: the line ends the string
            if (c == u'\\' && closesWithHashes(m_pos + 1)) {
                const qsizetype afterEscape = m_pos + 1 + hashes;
                if (at(afterEscape) == u'(') {
                    m_pos = afterEscape + 1;
                    // For `"a\(b)c"` the pieces are `"a\(`, then `b` as code, then `)c"`.
                    // Previous::other makes the interpolation start afresh, so a leading `.name`
                    // in it is a dot access.
                    token(segment, SwiftTokenKind::string, Previous::other);
                    lexCode(true);
                    segment = m_pos; // the closing ")" belongs to the string again
                    if (m_pos < m_code.size())
                        ++m_pos;
                    continue;
                }
                // Skips the escaped character, so `\"` doesn't close the string. The clamp is for
                // a backslash that is the last character of the code.
                m_pos = std::min(afterEscape + 1, m_code.size());
                continue;
            }
            if (c == u'"') {
                const bool closes = multiline ? at(m_pos + 1) == u'"' && at(m_pos + 2) == u'"' : true;
                const qsizetype quoteEnd = m_pos + (multiline ? 3 : 1);
                if (closes && closesWithHashes(quoteEnd)) {
                    m_pos = quoteEnd + hashes;
                    break;
                }
            }
            ++m_pos;
        }
        // A finished string is a value: in `"a".count` the member is a property.
        token(segment, SwiftTokenKind::string, Previous::operand);
    }

    QStringView m_code;
    SwiftOutputFormatProtocol &m_format;
    qsizetype m_pos = 0;
    Previous m_previous = Previous::other;
    bool m_memberDot = false;
    bool m_memberAfterOperand = false;
    std::vector<SwiftResumePoint> *m_points = nullptr;
    qsizetype m_stop = std::numeric_limits<qsizetype>::max();
    qsizetype m_notedAfter = -1;
};

} // namespace

namespace {

// Runs of the tokens in [from, to) of the code, cut to it: tokens in their
// kind's colour, plain text in the plain-text colour, whitespace with no run.
class RunsOutputFormat final : public SwiftOutputFormatProtocol {
public:
    // `position` has to be where lexing starts, as the pieces arrive without positions and are
    // placed by adding up their lengths.
    RunsOutputFormat(QList<StyledRun> &runs, qsizetype position, qsizetype from, qsizetype to)
        : m_theme(SwiftCodeTheme::standard()), m_runs(runs), m_position(position), m_from(from), m_to(to)
    {
    }
    void addToken(QStringView text, SwiftTokenKind kind) override
    {
        add(text, m_theme.color(kind).value_or(m_theme.plainText));
    }
    void addPlainText(QStringView text) override { add(text, m_theme.plainText); }
    void addWhitespace(QStringView text) override { m_position += text.size(); }

private:
    void add(QStringView text, DynamicColor color)
    {
        // With from 10, a piece at 6 of length 8 gives a run at 10 of length 4. Pieces wholly
        // outside give none but still move m_position, or later runs would be misplaced.
        const qsizetype start = std::max(m_position, m_from);
        const qsizetype end = std::min(m_position + text.size(), m_to);
        if (end > start)
            m_runs.append({static_cast<int>(start), static_cast<int>(end - start), color, std::nullopt});
        m_position += text.size();
    }

    SwiftCodeTheme m_theme;
    QList<StyledRun> &m_runs;
    qsizetype m_position;
    qsizetype m_from;
    qsizetype m_to;
};

// Makes no runs: a pass only notes where lexing can go on.
class PassingOutputFormat final : public SwiftOutputFormatProtocol {
public:
    void addToken(QStringView, SwiftTokenKind) override {}
    void addPlainText(QStringView) override {}
    void addWhitespace(QStringView) override {}
};

} // namespace

// `unchanged` is taken on trust: if the code differs earlier than it says, stale points survive.
void SwiftLinesHighlight::setCode(const QString &code, qsizetype unchanged)
{
    m_code = code;
    // Dropped even when the frontier can stay: a run cached at the old end may be longer or of
    // another kind now.
    m_lexed = {};
    // What was lexed up to the end of the shorter code may read otherwise
    // with what follows (a name that goes on, a comment's second "/"): lexing
    // goes on from a place it reached with at least two characters of the
    // code after it unchanged.
    const qsizetype keep = std::min(unchanged, code.size()) - 2;
    // Example: "let a/" was passed to 6 and a "/" is added. keep is 4, so the frontier goes back
    // to the last line start at or before 4, and the two slashes are lexed together as a comment.
    if (m_frontier.position <= keep)
        return;
    const auto after = std::upper_bound(m_points.cbegin(), m_points.cend(), keep,
                                        [](qsizetype limit, const SwiftResumePoint &point) {
                                            return limit < point.position;
                                        });
    // With nothing unchanged, keep is -2, no point qualifies, and everything starts again from 0.
    m_frontier = after != m_points.cbegin() && keep >= 0 ? *(after - 1) : SwiftResumePoint();
    m_points.erase(m_points.begin() + (after - m_points.cbegin()), m_points.end());
    if (m_points.empty() || m_points.back().position != m_frontier.position)
        m_points.push_back(m_frontier);
}

bool SwiftLinesHighlight::passTo(qsizetype position, qsizetype budget)
{
    position = std::min(position, m_code.size());
    // Already passed, so repeated calls cost nothing. The clamp above means a position beyond the
    // code is reached at its end.
    if (m_frontier.position >= position)
        return true;
    if (m_points.empty())
        m_points.push_back(m_frontier);
    PassingOutputFormat format;
    // Compared by subtraction, since adding the default budget to the frontier would overflow.
    // With the frontier at 100 and position 1000, a budget of 200 stops at about 300.
    const qsizetype stop = budget < position - m_frontier.position ? m_frontier.position + budget : position;
    m_frontier = SwiftLexer(m_code, format).run(m_frontier, &m_points, stop, m_frontier.position);
    return m_frontier.position >= position;
}

QList<StyledRun> SwiftLinesHighlight::runs(qsizetype from, qsizetype to)
{
    QList<StyledRun> runs;
    from = std::clamp<qsizetype>(from, 0, m_code.size());
    to = std::clamp<qsizetype>(to, from, m_code.size());
    if (to <= from)
        return runs;
    // Without a budget, so afterwards the frontier is at or after `from` and a starting place can
    // be found.
    passTo(from);
    // The nearest place before `from` (the frontier, or a line start), with
    // the line starts it passes beyond the frontier noted.
    SwiftResumePoint start = m_frontier;
    if (start.position > from) {
        const auto after = std::upper_bound(m_points.cbegin(), m_points.cend(), from,
                                            [](qsizetype limit, const SwiftResumePoint &point) {
                                                return limit < point.position;
                                            });
        // The list may lack the beginning: when the first call asks for position 0, passTo returns
        // before adding it. The default point stands in for it.
        start = after != m_points.cbegin() ? *(after - 1) : SwiftResumePoint();
    }
    // The runs up to where lexing stopped are kept: the rows of a long
    // comment or string, which lexing passes whole, are then not lexed again.
    if (from < m_lexed.from || to > m_lexed.to) {
        m_lexed.runs.clear();
        // Cuts at the end of the code and not at `to`, so a token that goes on past `to` is cached
        // whole. If a comment reaches 5000, asking for [0, 50) caches up to 5000 and [50, 100)
        // needs no lexing.
        RunsOutputFormat format(m_lexed.runs, start.position, from, m_code.size());
        const qsizetype noted = m_frontier.position;
        const SwiftResumePoint end = SwiftLexer(m_code, format).run(start, &m_points, to, noted);
        // Lexing from an earlier line start may end behind the frontier, which must not move back.
        if (end.position > m_frontier.position)
            m_frontier = end;
        m_lexed.from = from;
        m_lexed.to = end.position;
    }
    // The first run that ends after `from`. The search relies on the runs being in source order
    // without overlap, as the lexer hands them over.
    const auto first = std::upper_bound(m_lexed.runs.cbegin(), m_lexed.runs.cend(), from,
                                        [](qsizetype value, const StyledRun &run) { return value < run.start + run.length; });
    for (auto it = first; it != m_lexed.runs.cend() && it->start < to; ++it) {
        StyledRun run = *it;
        const qsizetype runStart = std::max<qsizetype>(run.start, from);
        // Computed before run.start is overwritten, as it needs the old start. A run from 10 to 40
        // asked for in [20, 30) becomes start 20, length 10.
        run.length = static_cast<int>(std::min<qsizetype>(run.start + run.length, to) - runStart);
        run.start = static_cast<int>(runStart);
        runs.append(run);
    }
    return runs;
}

void highlightSwift(QStringView code, SwiftOutputFormatProtocol &format)
{
    SwiftLexer(code, format).run();
}

SwiftCodeTheme SwiftCodeTheme::standard()
{
    // Takes the dark colour first, then the light one, with components from 0 to 1.
    const auto pair = [](double dr, double dg, double db, double lr, double lg, double lb) {
        return DynamicColor{QColor::fromRgbF(static_cast<float>(dr), static_cast<float>(dg), static_cast<float>(db)),
                            QColor::fromRgbF(static_cast<float>(lr), static_cast<float>(lg), static_cast<float>(lb))};
    };
    // Shared by types, calls, properties and dot accesses, so telling those kinds apart makes no
    // visible difference in this theme.
    const DynamicColor member = pair(0.51, 0.73, 0.82, 0.16, 0.38, 0.45);
    SwiftCodeTheme theme;
    theme.plainText = DynamicColor{ThemeColors::textPrimary.dark, QColor(Qt::black)};
    // The kind's enum value is the array index, so a kind added to the enum needs
    // kSwiftTokenKindCount raised with it.
    auto set = [&theme](SwiftTokenKind kind, DynamicColor color) { theme.tokens[static_cast<size_t>(kind)] = color; };
    set(SwiftTokenKind::keyword, pair(0.93, 0.33, 0.67, 0.61, 0.19, 0.57));
    set(SwiftTokenKind::string, pair(0.98, 0.42, 0.37, 0.77, 0.13, 0.08));
    set(SwiftTokenKind::type, member);
    set(SwiftTokenKind::call, member);
    set(SwiftTokenKind::number, pair(0.82, 0.60, 0.91, 0.11, 0.00, 0.81));
    set(SwiftTokenKind::comment, pair(0.42, 0.55, 0.44, 0.42, 0.45, 0.47));
    set(SwiftTokenKind::property, member);
    set(SwiftTokenKind::dotAccess, member);
    set(SwiftTokenKind::preprocessor, pair(0.98, 0.68, 0.40, 0.42, 0.28, 0.08));
    return theme;
}

void StyledTextOutputFormat::addToken(QStringView text, SwiftTokenKind kind)
{
    m_text.append(text.toString(), m_theme.color(kind).value_or(m_theme.plainText));
}

void StyledTextOutputFormat::addPlainText(QStringView text)
{
    m_text.append(text.toString(), m_theme.plainText);
}

void StyledTextOutputFormat::addWhitespace(QStringView text)
{
    // Goes straight into the text, so no run is made but the positions of later runs still count
    // it.
    m_text.text += text;
}

StyledText StyledTextOutputFormat::build()
{
    // Leaves a fresh StyledText behind, so the same format can take another highlighting run.
    return std::exchange(m_text, StyledText{});
}

StyledText swiftHighlightedText(QStringView code)
{
    StyledTextOutputFormat format(SwiftCodeTheme::standard());
    highlightSwift(code, format);
    return format.build();
}

bool isSwiftLanguageLabel(const QString &language)
{
    // Lower-cased first, so "Swift" and "Sources/App.SWIFT" both match, while "swiftui" and an
    // empty label don't.
    const QString lower = language.toLower();
    return lower == u"swift" || lower.endsWith(u".swift");
}

} // namespace tandro::ui
