// How a code line is split into words and each one given a kind from the keyword table and its case.
#include "ui/common/SourceTokenizer.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

namespace tandro::ui {

namespace {

// The size must match the number of entries. A spare slot would be an empty view, equal to what is
// left of a word such as "{" once its punctuation is stripped, and that word would then count as a
// keyword.
const std::array<QStringView, 34> kKeywords = {
    u"struct", u"class",  u"enum",     u"protocol", u"let",      u"var",    u"func",   u"return",    u"if",
    u"else",   u"switch", u"case",     u"for",      u"while",    u"import", u"private", u"public",   u"static",
    u"final",  u"override", u"self",   u"init",     u"deinit",   u"extension", u"guard", u"break",    u"continue",
    u"throw",  u"throws", u"try",      u"catch",    u"async",    u"await",  u"actor",
};

bool isKeyword(QStringView word)
{
    for (QStringView k : kKeywords)
        if (k == word)
            return true;
    return false;
}

// Code point at i (a lone surrogate stands for itself) and its length in UTF-16 units.
char32_t codePointAt(QStringView s, qsizetype i, int *units)
{
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

// Mirror of codePointAt for walking backwards: it reads the code point that ends just before
// `end`, which must be at least 1.
char32_t codePointBefore(QStringView s, qsizetype end, int *units)
{
    const QChar c = s[end - 1];
    if (c.isLowSurrogate() && end >= 2 && s[end - 2].isHighSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(s[end - 2], c);
    }
    *units = 1;
    return c.unicode();
}

// Covers the Unicode punctuation categories. Symbols such as "=", "<" and "+" do not belong to
// them and stay part of the word.
bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }
bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
// Narrower than isWhiteSpace: line breaks are not included.
bool isSpaceOrTab(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// Strips both ends but not the middle: with isPunctuation, "(self.name)," becomes "self.name",
// which matches no keyword. It steps by whole code points, so a surrogate pair is not split. If
// everything is stripped, the result is empty.
QStringView trimmed(QStringView s, bool (*strip)(char32_t))
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end) {
        int units = 0;
        if (!strip(codePointAt(s, start, &units)))
            break;
        start += units;
    }
    while (end > start) {
        int units = 0;
        if (!strip(codePointBefore(s, end, &units)))
            break;
        end -= units;
    }
    return s.sliced(start, end - start);
}

QString caseMapped(QStringView s, bool upper)
{
    std::array<UChar, 64> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const auto *src = reinterpret_cast<const UChar *>(s.utf16());
    const int32_t len = upper ? u_strToUpper(buffer.data(), buffer.size(), src, static_cast<int32_t>(s.size()), "", &status)
                              : u_strToLower(buffer.data(), buffer.size(), src, static_cast<int32_t>(s.size()), "", &status);
    // A result too long for the buffer counts as a failure too, and the text then comes back
    // unchanged.
    if (U_FAILURE(status))
        return s.toString();
    return QString(reinterpret_cast<const QChar *>(buffer.data()), len);
}

// Whether the first user-perceived character of s is upper case.
bool startsUpperCase(QStringView s)
{
    // s must not be empty, since the first code point is read below without a check; tokenize
    // tests this before calling.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s.data(), static_cast<int>(s.size()));
    const qsizetype end = finder.toNextBoundary();
    const QStringView first = s.first(end > 0 ? end : s.size());
    int units = 0;
    const char32_t c = codePointAt(first, 0, &units);
    // One code point can be looked up directly. A longer cluster, such as "E" followed by a
    // combining accent, goes through the case mappings below.
    if (units == first.size())
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
    // Keeps the input of the case mapping far below its buffer size.
    if (first.size() > 16)
        return false;
    // Upper case means that upper-casing changes nothing and lower-casing does. The second half
    // rules out characters without case, such as a digit with a combining mark.
    return caseMapped(first, true) == first && caseMapped(first, false) != first;
}

} // namespace

QList<Token> tokenize(const QString &line)
{
    QList<Token> tokens;
    const QStringView view(line);

    qsizetype indent = 0;
    while (indent < view.size()) {
        int units = 0;
        if (!isWhiteSpace(codePointAt(view, indent, &units)))
            break;
        indent += units;
    }
    // The indentation is kept as one plain token, so the tokens joined together still start where
    // the line does.
    if (indent > 0)
        tokens.append({line.first(indent), TokenType::plain});

    const QStringView body = trimmed(view, isSpaceOrTab);
    // Runs of spaces give empty words, and one space is put back between neighbours below, so "a
    // b" keeps both of its spaces.
    const QList<QStringView> words = body.split(u' ');
    const bool declaration = !words.isEmpty() && (words.first() == u"let" || words.first() == u"var");

    // For "let count: Int" the kinds are keyword, property and type. The tests run in order, so a
    // capitalised name after let is a type, not a property.
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QStringView word = words[i];
        const QStringView core = trimmed(word, isPunctuation);
        TokenType type = TokenType::plain;
        if (isKeyword(core))
            type = TokenType::keyword;
        else if (!core.isEmpty() && startsUpperCase(core))
            type = TokenType::type;
        else if (declaration && i == 1 && !core.isEmpty())
            type = TokenType::property;
        // The kind is decided on the stripped core but given to the whole word, so the colon in
        // "count:" takes the property colour.
        tokens.append({word.toString(), type});
        if (i + 1 < words.size())
            tokens.append({QStringLiteral(" "), TokenType::plain});
    }
    return tokens;
}

DynamicColor tokenColor(TokenType type)
{
    switch (type) {
    case TokenType::keyword: return ThemeColors::syntaxKeyword;
    case TokenType::type: return ThemeColors::syntaxType;
    case TokenType::property: return ThemeColors::syntaxProperty;
    case TokenType::plain: break;
    }
    // Plain tokens leave the switch by the break and get the secondary text colour here.
    return ThemeColors::textSecondary;
}

StyledText highlightedText(const QString &line)
{
    StyledText text;
    // The pieces are appended in line order, so offsets in the styled text match those in the
    // line, up to its dropped trailing spaces and tabs.
    for (const Token &token : tokenize(line))
        text.append(token.text, tokenColor(token.type));
    return text;
}

} // namespace tandro::ui
