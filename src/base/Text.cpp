// The text helpers' work: grapheme clusters, NFC checks, UUIDs, hashes, escapes of hidden characters.
#include "base/Text.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>

namespace tandro::text {

namespace {

// Position after the first n grapheme clusters (text.size() when fewer).
qsizetype graphemeBoundary(const QString &text, int n)
{
    if (n <= 0 || text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == n)
            return finder.position();
    }
    return text.size();
}

bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

int graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString &text, int n)
{
    return text.left(graphemeBoundary(text, n));
}

namespace {

// A character below U+0300 is its own canonical composition and composes
// with nothing before it: a text's normal form splits before it (or at the
// text's end) into the normal forms of the two sides.
bool normalFormSplitsAt(QStringView text, qsizetype at)
{
    return at >= text.size() || text[at].unicode() < 0x300;
}

bool isOwnNormalForm(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

} // namespace

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // Only what follows the texts' common beginning is normalised, from a
    // point where both normal forms split: a long text compared with itself
    // grown (a streamed answer) costs the comparison of its characters, not
    // their normalisation.
    const qsizetype length = std::min(a.size(), b.size());
    qsizetype from = std::mismatch(a.cbegin(), a.cbegin() + length, b.cbegin()).first - a.cbegin();
    while (from > 0 && !(normalFormSplitsAt(a, from) && normalFormSplitsAt(b, from)))
        --from;
    const QStringView restA = QStringView(a).sliced(from);
    const QStringView restB = QStringView(b).sliced(from);
    if (restA.isEmpty() || restB.isEmpty() || (isOwnNormalForm(restA) && isOwnNormalForm(restB)))
        return restA == restB;
    return restA.toString().normalized(QString::NormalizationForm_C) ==
        restB.toString().normalized(QString::NormalizationForm_C);
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != u'-' : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

qint64 hash64(const QString &text)
{
    // FNV-1a over the UTF-16 code units of the NFC form.
    const QString nfc = text.normalized(QString::NormalizationForm_C);
    quint64 h = 14695981039346656037ULL;
    for (const QChar c : nfc) {
        const char16_t u = c.unicode();
        h ^= static_cast<quint64>(u & 0xFF);
        h *= 1099511628211ULL;
        h ^= static_cast<quint64>(u >> 8);
        h *= 1099511628211ULL;
    }
    return static_cast<qint64>(h);
}

QString hashText(const QString &text)
{
    return QString::number(hash64(text));
}

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

namespace {

bool isControlCharacter(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Rewrites the code points for which escape(c, next) gives a text; lone
// surrogates count as the code point of their unit.
template<typename Escape>
QString rewrittenCodePoints(const QString &text, Escape escape)
{
    QString out;
    qsizetype copied = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        qsizetype length = 1;
        bool lone = false;
        if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            length = 2;
        } else if (unit.isSurrogate()) {
            lone = true;
        }
        const char32_t next = i + length < size ? text.at(i + length).unicode() : 0;
        if (const std::optional<QString> shown = escape(c, next, lone)) {
            if (out.isNull())
                out.reserve(size + 16);
            out += QStringView(text).sliced(copied, i - copied);
            out += *shown;
            copied = i + length;
        }
        i += length;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

// Upper-case hexadecimal digits, at least width of them.
QString hexDigits(char32_t c, int width)
{
    return QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString codePointName(char32_t c)
{
    return QStringLiteral("⟨U+") + hexDigits(c, 4) + QStringLiteral("⟩");
}

} // namespace

bool isInvisibleFormatCharacter(char32_t c)
{
    if (c == 0x2028 || c == 0x2029)
        return true;
    return c > 0x7F && QChar::category(c) == QChar::Other_Format;
}

namespace {

bool isCombiningMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The code point at i and its length in UTF-16 units (a lone surrogate as one).
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype i)
{
    const QChar unit = text[i];
    if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text[i + 1]), 2};
    return {unit.unicode(), 1};
}

} // namespace

QString foldedMarksLabel(qsizetype count)
{
    return QStringLiteral("⟨+") + QLocale(QLocale::English).toString(static_cast<qlonglong>(count)) +
           (count == 1 ? QStringLiteral(" mark⟩") : QStringLiteral(" marks⟩"));
}

qsizetype lineFeedCount(QStringView text)
{
    // A plain loop over the units, which the compiler turns into vector
    // code (Qt's own count goes a character at a time).
    const char16_t *units = text.utf16();
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        count += units[i] == u'\n' ? 1 : 0;
    return count;
}

qsizetype trailingMarks(QStringView text, qsizetype limit)
{
    qsizetype count = 0;
    qsizetype end = text.size();
    while (end > 0 && count < limit) {
        const qsizetype start = end >= 2 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate() ? end - 2 : end - 1;
        if (!isCombiningMark(codePointAt(text, start).first))
            break;
        ++count;
        end = start;
    }
    return count;
}

QString withBoundedMarks(const QString &text, std::vector<FoldedMarks> *folds, qsizetype marksBefore)
{
    QString out;
    qsizetype copied = 0;
    qsizetype run = marksBefore; // marks in the current run so far
    qsizetype hiddenFrom = -1;
    const auto close = [&](qsizetype end) {
        if (hiddenFrom < 0)
            return;
        if (out.isNull())
            out.reserve(text.size());
        out += QStringView(text).sliced(copied, hiddenFrom - copied);
        const QString label = foldedMarksLabel(run - kShownMarksPerCluster - (marksBefore > kShownMarksPerCluster ? marksBefore - kShownMarksPerCluster : 0));
        if (folds)
            folds->push_back({out.size(), label.size(), hiddenFrom, end - hiddenFrom});
        out += label;
        copied = end;
        hiddenFrom = -1;
    };
    for (qsizetype i = 0; i < text.size();) {
        const auto [c, length] = codePointAt(text, i);
        if (isCombiningMark(c)) {
            if (++run > kShownMarksPerCluster && hiddenFrom < 0)
                hiddenFrom = i;
        } else {
            close(i);
            run = 0;
            marksBefore = 0;
        }
        i += length;
    }
    close(text.size());
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

bool splitsCluster(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    const QChar next = text[at];
    if (next.isLowSurrogate() && text[at - 1].isHighSurrogate())
        return true;
    const char32_t after = codePointAt(text, at).first;
    const qsizetype beforeStart = at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate() ? at - 2 : at - 1;
    const char32_t before = codePointAt(text, beforeStart).first;
    if (after == 0x200D || before == 0x200D || after == 0xFE0F || after == 0xFE0E)
        return true;
    // Skin tones and tags (the flags of regions) go with what they follow.
    if ((after >= 0x1F3FB && after <= 0x1F3FF) || (after >= 0xE0020 && after <= 0xE007F))
        return true;
    // Regional indicators pair from the start of their run: a cut after an
    // odd number of them splits a flag (counted back a bounded way).
    const auto isIndicator = [](char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
    if (!isIndicator(after))
        return false;
    qsizetype indicators = 0;
    for (qsizetype i = at; i >= 2 && indicators < 64; i -= 2) {
        if (!text[i - 1].isLowSurrogate() || !isIndicator(codePointAt(text, i - 2).first))
            break;
        ++indicators;
    }
    return indicators % 2 == 1;
}

namespace {

// A code point that is, or may start, an emoji: the supplementary planes'
// emoji blocks, skin tones, the symbols and dingbats of the basic plane
// that have emoji forms.
bool isEmojiCodePoint(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) || c == 0x00A9 || c == 0x00AE ||
           c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303D ||
           c == 0x3297 || c == 0x3299;
}

// The code point that ends before `end` and where it starts.
std::pair<char32_t, qsizetype> codePointBefore(QStringView text, qsizetype end)
{
    const qsizetype start = end >= 2 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate() ? end - 2 : end - 1;
    return {codePointAt(text, start).first, start};
}

// Whether the format character c at `at` is drawn as part of an emoji: a
// joiner between two emoji (a family, a woman at a laptop), or a tag of a
// subdivision flag (the black flag followed by tags). A joiner elsewhere, a
// stray tag, stays what it is: something that draws nothing.
bool joinsEmoji(QStringView text, qsizetype at, char32_t c)
{
    if (c == 0x200D) {
        qsizetype end = at;
        char32_t before = 0;
        // Skin tones and the emoji presentation selector belong to the one before.
        while (end > 0) {
            const auto [previous, start] = codePointBefore(text, end);
            before = previous;
            end = start;
            if (previous != 0xFE0F && !(previous >= 0x1F3FB && previous <= 0x1F3FF))
                break;
        }
        const qsizetype after = at + 1;
        return at > 0 && isEmojiCodePoint(before) && after < text.size() &&
               isEmojiCodePoint(codePointAt(text, after).first);
    }
    if (c >= 0xE0020 && c <= 0xE007F) {
        for (qsizetype end = at; end > 0;) {
            const auto [previous, start] = codePointBefore(text, end);
            if (previous == 0x1F3F4)
                return true;
            if (previous < 0xE0020 || previous > 0xE007E)
                return false;
            end = start;
        }
    }
    return false;
}

// rewrittenCodePoints with the code point's place in the text.
QString rewrittenInPlace(const QString &text, const std::function<std::optional<QString>(qsizetype, char32_t, char32_t, bool)> &escape)
{
    qsizetype at = 0;
    return rewrittenCodePoints(text, [&](char32_t c, char32_t next, bool lone) -> std::optional<QString> {
        const qsizetype here = at;
        at += !lone && c > 0xFFFF ? 2 : 1;
        return escape(here, c, next, lone);
    });
}

// How code shows the code point c at `at` (next: the unit after it): by
// name, or as itself (nullopt).
std::optional<QString> codeEscape(QStringView text, qsizetype at, char32_t c, char32_t next, bool lone)
{
    if (c == u'\t' || c == u'\n' || (c == u'\r' && next == u'\n'))
        return std::nullopt;
    if (lone || isControlCharacter(c) || (isInvisibleFormatCharacter(c) && !joinsEmoji(text, at, c)))
        return codePointName(c);
    return std::nullopt;
}

} // namespace

QString withVisibleFormatCharacters(const QString &text)
{
    const QStringView view(text);
    return withBoundedMarks(rewrittenInPlace(text, [view](qsizetype at, char32_t c, char32_t next, bool lone) {
        return codeEscape(view, at, c, next, lone);
    }));
}

QString originalOfShown(const QString &text, qsizetype from, qsizetype to)
{
    // The text with names, and where each of its units came from.
    const QStringView view(text);
    QString named;
    std::vector<qsizetype> origin;
    origin.reserve(static_cast<std::size_t>(text.size()) + 1);
    for (qsizetype i = 0; i < text.size();) {
        const auto [c, length] = codePointAt(view, i);
        const bool lone = length == 1 && text[i].isSurrogate();
        const char32_t next = i + length < text.size() ? text[i + length].unicode() : 0;
        const std::optional<QString> name = codeEscape(view, i, c, next, lone);
        const QStringView piece = name ? QStringView(*name) : view.sliced(i, length);
        origin.insert(origin.end(), static_cast<std::size_t>(piece.size()), i);
        named += piece;
        i += length;
    }
    origin.push_back(text.size());
    // A label of folded marks stands for the marks it hides.
    std::vector<FoldedMarks> folds;
    const QString shown = withBoundedMarks(named, &folds);
    const auto toNamed = [&folds](qsizetype at, bool end) {
        qsizetype shift = 0;
        for (const FoldedMarks &fold : folds) {
            if (at < fold.at)
                break;
            if (at < fold.at + fold.length)
                return end && at > fold.at ? fold.hiddenFrom + fold.hiddenLength : fold.hiddenFrom;
            shift = fold.hiddenFrom + fold.hiddenLength - (fold.at + fold.length);
        }
        return at + shift;
    };
    // An end inside a name takes the whole character.
    const auto toText = [&origin, &named](qsizetype at, bool end) {
        at = std::clamp<qsizetype>(at, 0, named.size());
        if (end)
            while (at > 0 && at < named.size() && origin[std::size_t(at)] == origin[std::size_t(at) - 1])
                ++at;
        return origin[std::size_t(at)];
    };
    from = std::clamp<qsizetype>(from, 0, shown.size());
    to = std::clamp<qsizetype>(to, from, shown.size());
    const qsizetype start = toText(toNamed(from, false), false);
    const qsizetype end = toText(toNamed(to, true), true);
    return text.sliced(start, std::max<qsizetype>(0, end - start));
}

QString visibleName(const QString &name)
{
    const QStringView view(name);
    return rewrittenInPlace(name, [view](qsizetype at, char32_t c, char32_t, bool lone) -> std::optional<QString> {
        if (lone || isControlCharacter(c) || (isInvisibleFormatCharacter(c) && !joinsEmoji(view, at, c)))
            return codePointName(c);
        return std::nullopt;
    });
}

QString escapedForLog(const QString &text)
{
    return rewrittenCodePoints(text, [](char32_t c, char32_t, bool lone) -> std::optional<QString> {
        switch (c) {
        case u'\n':
            return QStringLiteral("\\n");
        case u'\r':
            return QStringLiteral("\\r");
        case u'\t':
            return QStringLiteral("\\t");
        default:
            break;
        }
        if (!lone && c < 0x7F)
            return c < 0x20 ? std::optional<QString>(QStringLiteral("\\x") + hexDigits(c, 2)) : std::nullopt;
        if (!lone && isControlCharacter(c))
            return c == 0x7F ? QStringLiteral("\\x7F") : QStringLiteral("\\u") + hexDigits(c, 4);
        if (lone || isInvisibleFormatCharacter(c))
            return c > 0xFFFF ? QStringLiteral("\\U") + hexDigits(c, 8) : QStringLiteral("\\u") + hexDigits(c, 4);
        return std::nullopt;
    });
}

} // namespace tandro::text
