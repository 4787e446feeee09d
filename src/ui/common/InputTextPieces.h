// How the chat input holds a long line as several blocks of bounded length that are no line breaks.
#pragma once

#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>

class QTextDocument;

namespace tandro::ui::input_pieces {

// A line of the chat input longer than maxBlockLength characters is held in
// the document as several blocks, pieces of about pieceLength characters, so
// that an edit lays out a bounded block and the view lays out only the
// pieces it shows. A piece that continues the line before it carries a
// property in its block format; it is no line break of the text: the text
// the field holds, copies and sends is the pieces joined, line breaks only
// between blocks that start a line.
inline constexpr int pieceLength = 2048;
inline constexpr int maxBlockLength = 4096;
// Pieces of one line are joined while together they are no longer than this.
inline constexpr int joinedLength = 3072;

// Whether the block continues the line of the block before it.
bool continuesLine(const QTextBlock &block);
// The block format for a block that starts a line, or continues one.
QTextBlockFormat lineStartFormat(QTextBlockFormat format);
QTextBlockFormat pieceFormat(QTextBlockFormat format);

// Inserts text at the cursor: its line breaks (LF, CR LF, CR, U+2029) start
// new lines, its long lines go in pieces. The caller holds the edit block.
void insertText(QTextCursor &cursor, QStringView text);

// The text between two document positions, pieces joined.
QString textBetween(const QTextDocument &document, int from, int to);
QString text(const QTextDocument &document);
// Document position and offset into the text, each way.
qsizetype textOffset(const QTextDocument &document, int position);
int documentPosition(const QTextDocument &document, qsizetype offset);

// The text of the line around a document position: before and after it.
struct LineAround {
    QString before;
    QString after;
};
LineAround lineAround(const QTextDocument &document, int start, int end);

// Cuts the blocks in [from, to] (document positions, the blocks next to
// them included) longer than maxBlockLength into pieces and joins pieces
// of one line that fit in one block again. Returns whether it changed the
// document; its edits join the edit block before them (one undo step with
// the edit that made them).
bool normalize(QTextDocument &document, int from, int to);

} // namespace tandro::ui::input_pieces
