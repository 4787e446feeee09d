// Where a long paragraph may be cut: line-break places and the reading direction on either side.
#include "ui/common/StyledTextPieces.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace tandro::ui::text_pieces {

namespace {

// Decides where a paragraph too long for one layout is split, and tells whether a line end inside
// a piece is one the whole paragraph could have. When the text is set, the view passes the answer
// of mixesDirections to cutNear, whose result starts the next piece; while laying out, it asks
// breaksAt about a first line that shares a row with the piece before. Nothing is kept between
// calls, and offsets are UTF-16 indexes into the whole text, not the paragraph.
char32_t pieceCharacterAt(const QString &text, int at)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

// Whether a character is read in the paragraph's own direction.
bool ofDirection(char32_t c, bool rightToLeft)
{
    // Only strong letters pass: digits, spaces and punctuation match neither direction.
    const QChar::Direction direction = QChar::direction(c);
    return rightToLeft ? direction == QChar::DirR || direction == QChar::DirAL : direction == QChar::DirL;
}

// Whether the letters on either side of `at` (spaces aside) are read in the
// paragraph's direction: a line shared there shows the text before it, then
// the text after it, in that direction, as the whole line would.
bool ofDirectionAround(const QString &text, int from, int at, int paragraphEnd, bool rightToLeft)
{
    // In "ab cd" with `at` 3, the space at 2 is skipped and 'b' is compared with 'c'.
    int before = at - 1;
    while (before > from && text.at(before).isSpace())
        --before;
    if (before > from && text.at(before).isLowSurrogate())
        --before;
    return before >= from && at < paragraphEnd && ofDirection(pieceCharacterAt(text, before), rightToLeft) &&
        ofDirection(pieceCharacterAt(text, at), rightToLeft);
}

} // namespace

bool breaksAt(const QString &text, int paragraphStart, int paragraphEnd, int at)
{
    if (at <= paragraphStart || at >= paragraphEnd)
        return true;
    // A window around `at` gives the finder its context without scanning the whole paragraph; the
    // characters after `at` matter, since the window's own end would count as a boundary.
    const int from = std::max(paragraphStart, at - 64);
    const int to = std::min(paragraphEnd, at + 16);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text.constData() + from, to - from);
    finder.setPosition(at - from);
    return finder.isAtBoundary();
}

bool mixesDirections(QStringView paragraph, bool rightToLeft)
{
    for (qsizetype i = 0; i < paragraph.size(); ++i) {
        char32_t c = paragraph[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < paragraph.size() && paragraph[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(paragraph[i].unicode(), paragraph[i + 1].unicode());
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirL:
        case QChar::DirEN:
            // Digits count only here: "abc 123" read left to right is not mixed.
            if (rightToLeft)
                return true;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (!rightToLeft)
                return true;
            break;
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

Cut cutNear(const QString &text, int from, int at, int paragraphEnd, bool mixed, bool rightToLeft)
{
    // Starting past `from` keeps the piece before the cut from being empty, so the caller's loop
    // advances. With `from` 0 and `at` 2048 in a longer paragraph, the search goes back to 1792.
    const int windowStart = std::max(from + 1, at - kCutWindow);
    const int windowEnd = std::min(paragraphEnd, at + 16);
    std::optional<Cut> found;
    for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
        QTextBoundaryFinder finder(type, text.constData() + windowStart, windowEnd - windowStart);
        finder.setPosition(at - windowStart);
        if (!finder.isAtBoundary())
            finder.toPreviousBoundary();
        // Position 0 is the window's edge, a boundary whatever the text, so it is not taken as a
        // cut.
        for (; finder.position() > 0; finder.toPreviousBoundary()) {
            const int cut = windowStart + static_cast<int>(finder.position());
            const bool atBreak = type == QTextBoundaryFinder::Line;
            if (!mixed)
                return {cut, atBreak, true};
            if (ofDirectionAround(text, from, cut, paragraphEnd, rightToLeft))
                return {cut, atBreak, true};
            // The break nearest `at` is the fallback if none further back lies between letters of
            // the paragraph's direction.
            if (!found)
                found = Cut{cut, atBreak, false};
            if (!atBreak)
                break;
        }
        // Graphemes are tried only when the window holds no line break.
        if (found)
            return *found;
    }
    return {at, false, !mixed};
}

} // namespace tandro::ui::text_pieces
