// How a long input line is cut into blocks (never inside a character or an emoji) and offsets mapped across.
#include "ui/common/InputTextPieces.h"

#include <QTextDocument>

#include <algorithm>

namespace tandro::ui::input_pieces {

namespace {

// Holds a long line as several text blocks and translates between the document and the plain text
// it stands for. A block whose format carries this property is a further piece of the line before
// it, so the separator in front of it takes up a document position but is no character of the
// text. Insertion and normalize() cut lines and set the mark; the reading and mapping functions
// ask continuesLine() and leave those separators out. The mark alone tells a cut from a real line
// break, so code that makes blocks must set or clear it.
constexpr int kContinuesLine = QTextFormat::UserProperty + 0x1a1;

bool isJoining(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        // The zero-width joiner and the skin tones belong to the emoji before them.
        return code == 0x200D || (code >= 0x1F3FB && code <= 0x1F3FF);
    }
}

char32_t codePointAt(QStringView text, qsizetype at)
{
    // Half of a broken pair is returned as its own unit value. The index must lie inside the text.
    const QChar unit = text[at];
    if (unit.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text[at + 1]);
    return unit.unicode();
}

// How many characters of text from `at` go into a piece of about `length`:
// never a surrogate pair, nor (within reason) a letter and its marks, cut.
qsizetype pieceSize(QStringView text, qsizetype at, qsizetype length)
{
    qsizetype size = std::min(length, text.size() - at);
    // A piece that reaches the end of the text cuts nothing, and returning here keeps text[cut]
    // below in range.
    if (at + size >= text.size())
        return size;
    // The search backs up by at most half the piece. With a length of 4 and an emoji in units 3
    // and 4, a cut at 4 would split its pair, so the piece becomes 3. If no place is found in that
    // half, as in a long run of marks, the full length is taken, so the caller's loop still moves
    // on.
    const qsizetype least = size / 2;
    while (size > least) {
        const qsizetype cut = at + size;
        const bool splitsPair = text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate();
        if (!splitsPair && !isJoining(codePointAt(text, cut)) && text[cut - 1].unicode() != 0x200D)
            break;
        --size;
    }
    return size > least ? size : std::min(length, text.size() - at);
}

// Qt counts the block's separator in length().
qsizetype blockLength(const QTextBlock &block) { return block.length() - 1; }

} // namespace

bool continuesLine(const QTextBlock &block)
{
    // The first block has no line to continue, so a mark left on it, say after the blocks before
    // it were deleted, is ignored. Loops walking back over pieces end there at the latest.
    return block.previous().isValid() && block.blockFormat().boolProperty(kContinuesLine);
}

QTextBlockFormat lineStartFormat(QTextBlockFormat format)
{
    format.clearProperty(kContinuesLine);
    return format;
}

QTextBlockFormat pieceFormat(QTextBlockFormat format)
{
    format.setProperty(kContinuesLine, true);
    return format;
}

void insertText(QTextCursor &cursor, QStringView text)
{
    // The mark is cleared because the cursor may stand in a piece, whose format would otherwise
    // make every inserted line break a mere cut.
    const QTextBlockFormat lineStart = lineStartFormat(cursor.blockFormat());
    const QTextBlockFormat piece = pieceFormat(lineStart);
    qsizetype from = 0;
    bool first = true;
    // The equal case gives text ending in a break its last, empty line: for "a\n" the second round
    // starts at 2, inserts a block and stops. Empty text passes once and inserts nothing.
    while (from <= text.size()) {
        qsizetype end = from;
        // QTextCursor::selectedText() uses the paragraph separator for line breaks, so it is taken
        // as one here too.
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r' && text[end] != QChar::ParagraphSeparator)
            ++end;
        if (!first)
            cursor.insertBlock(lineStart);
        first = false;
        const QStringView line = text.sliced(from, end - from);
        for (qsizetype at = 0; at < line.size();) {
            // The line's end goes whole into its last piece.
            const qsizetype rest = line.size() - at;
            const qsizetype size = pieceSize(line, at, rest <= joinedLength ? rest : pieceLength);
            cursor.insertText(line.sliced(at, size).toString());
            at += size;
            if (at < line.size())
                cursor.insertBlock(piece);
        }
        if (end >= text.size())
            break;
        from = end + 1;
        // A carriage return with a line feed is one break, not two.
        if (text[end] == u'\r' && from < text.size() && text[from] == u'\n')
            ++from;
    }
}

QString textBetween(const QTextDocument &document, int from, int to)
{
    QString text;
    if (to <= from)
        return text;
    text.reserve(to - from);
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        const int start = std::max(from, block.position());
        // The separator is outside this range and handled below. With "abc" at 0 and "def" at 4,
        // the range 3 to 5 takes nothing from the first block, then the break at 3, then "d"; if
        // "def" is a piece, the result is just "d".
        const int end = std::min(to, block.position() + int(blockLength(block)));
        if (end > start)
            text += QStringView(block.text()).sliced(start - block.position(), end - start);
        // The block's separator, when it lies in the range.
        const QTextBlock next = block.next();
        if (next.isValid() && next.position() - 1 >= from && next.position() - 1 < to && !continuesLine(next))
            text += u'\n';
    }
    return text;
}

// characterCount() includes the document's final separator, which is no part of the text.
QString text(const QTextDocument &document) { return textBetween(document, 0, document.characterCount() - 1); }

qsizetype textOffset(const QTextDocument &document, int position)
{
    const QTextBlock at = document.findBlock(position);
    // Each piece up to the position has one separator the text lacks. With "abc" at 0 and its
    // piece "def" at 4, position 5 is offset 4.
    qsizetype pieces = 0;
    for (QTextBlock block = at; block.isValid() && block.blockNumber() > 0; block = block.previous()) {
        if (continuesLine(block))
            ++pieces;
    }
    return position - pieces;
}

int documentPosition(const QTextDocument &document, qsizetype offset)
{
    qsizetype seen = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlock next = block.next();
        const qsizetype length = blockLength(block);
        // An offset at a piece's end is shown at the start of the next piece.
        const bool endsHere = !next.isValid() || !continuesLine(next);
        // With "abc" and its piece "def", offset 3 is passed over in the first block and found at
        // position 4, the piece's start. At a real line end the same offset stays in front of the
        // break.
        if (offset < seen + length || (endsHere && offset <= seen + length))
            return block.position() + int(offset - seen);
        seen += length + (continuesLine(next) ? 0 : 1);
        if (offset < seen)
            return next.position();
    }
    // An offset past the text ends up at the last position.
    return document.characterCount() - 1;
}

LineAround lineAround(const QTextDocument &document, int start, int end)
{
    QTextBlock first = document.findBlock(start);
    QTextBlock lineFirst = first;
    // A line may begin several blocks before the one holding the start, and likewise end several
    // after the one holding the end.
    while (continuesLine(lineFirst))
        lineFirst = lineFirst.previous();
    QTextBlock last = document.findBlock(end);
    while (last.next().isValid() && continuesLine(last.next()))
        last = last.next();
    return {textBetween(document, lineFirst.position(), start),
            textBetween(document, end, last.position() + int(blockLength(last)))};
}

bool normalize(QTextDocument &document, int from, int to)
{
    const int lastPosition = document.characterCount() - 1;
    QTextBlock block = document.findBlock(std::clamp(from, 0, lastPosition));
    // One block more on either side is looked at, since the edit may have made a neighbour short
    // enough to join.
    if (block.previous().isValid())
        block = block.previous();
    QTextBlock last = document.findBlock(std::clamp(to, 0, lastPosition));
    if (last.next().isValid())
        last = last.next();
    // Follows the last block's start through the edits before it.
    QTextCursor endMark(&document);
    endMark.setPosition(last.position());

    QTextCursor cursor(&document);
    bool editing = false;
    // Opens the edit block at the first real change, so a pass that finds nothing leaves the undo
    // history alone. Joining the previous step lets one undo take back the typing and the cutting
    // together.
    const auto edit = [&] {
        if (editing)
            return;
        editing = true;
        if (document.isUndoRedoEnabled() && document.availableUndoSteps() > 0)
            cursor.joinPreviousEditBlock();
        else
            cursor.beginEditBlock();
    };
    while (block.isValid() && block.position() <= endMark.position()) {
        const qsizetype length = blockLength(block);
        const QTextBlock next = block.next();
        if (length > maxBlockLength) {
            edit();
            const int cut = block.position() + int(pieceSize(block.text(), 0, pieceLength));
            cursor.setPosition(cut);
            cursor.insertBlock(pieceFormat(block.blockFormat()));
            // The new block starts after the inserted separator and is examined next, so a very
            // long line is cut piece by piece from the front. The handle is fetched anew because
            // the edit changed the blocks.
            block = document.findBlock(cut + 1);
            continue;
        }
        if (next.isValid() && continuesLine(next) && length + blockLength(next) <= joinedLength) {
            edit();
            const int start = block.position();
            // Deletes the separator between the two pieces. A real line break is never removed
            // here, as the next block must carry the mark.
            cursor.setPosition(next.position() - 1);
            cursor.deleteChar();
            block = document.findBlock(start);
            continue; // the joined block may join the next piece too
        }
        block = next;
    }
    if (editing)
        cursor.endEditBlock();
    return editing;
}

} // namespace tandro::ui::input_pieces
