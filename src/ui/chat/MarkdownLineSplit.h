// Where the stable part of a streamed markdown text may end inside one long line.
#pragma once

// Where the stable part of a streamed markdown text may end inside one long
// line (MarkdownTextView).
#include "platform/markdown/InlineMarkdown.h"

#include <QTextBlock>
#include <QTextFormat>

#include <optional>

namespace tandro::ui::markdown_text {

// A paragraph that grows past this many characters without a break (an
// answer of bare lines) joins the stable part at its last line break, so a
// change renders at most about this much again, however long the answer.
// Inline markup that spans that line break shows as written.
inline constexpr qsizetype kLongMarkdownTail = 4096;
// A line longer than kLongMarkdownTail (links, emphasis, a word that never
// breaks) joins the stable part piece by piece: at its last space or tab
// before its final kLineLookahead characters, or at a fixed length inside a
// word, once the part after it renders on its own as the end of the whole
// does (the part before keeps the whole's rendering). Markup still open
// there that closes more than that far on shows as written.
inline constexpr qsizetype kLineLookahead = 1024;
// A text given whole whose stable part, or last line, is longer than twice
// this is rendered this much (a line: and the little more up to a point
// where nothing is open) a turn of the event loop, from its start: a frame
// never renders all of it.
inline constexpr qsizetype kOpenedPerTurn = 32 * 1024;
// Marks a document block that goes on with the line of the block before it:
// one piece of a long paragraph.
inline constexpr int kContinuesLine = QTextFormat::UserProperty + 1;
inline bool continuesLine(const QTextBlock &block) { return block.blockFormat().boolProperty(kContinuesLine); }

// Marks a label that stands for the combining marks past the bound of a
// cluster (base/Text.h: withBoundedMarks): the number of the marks it hides
// in the view's table.
inline constexpr int kFoldedMarks = QTextFormat::UserProperty + 3;

// A rendering with its long runs of combining marks cut to their first few
// and the rest counted; each label a run of its own, in the styles of the
// text around it.
struct MarkFold {
    qsizetype at = 0;
    qsizetype length = 0;
    QString hidden;
    // Indentation past the deepest shown, not combining marks; when it is
    // spaces only, their number (hidden is then empty).
    bool indent = false;
    qsizetype spaces = 0;
    QString hiddenText() const { return spaces > 0 ? QString(spaces, u' ') : hidden; }
    qsizetype hiddenLength() const { return spaces > 0 ? spaces : hidden.size(); }
};
struct BoundedRendering {
    AttributedString rendering;
    QList<MarkFold> folds;
};
// marksBefore: marks of the run that precede the rendering in the view.
BoundedRendering withBoundedMarks(AttributedString rendering, qsizetype marksBefore);

// A line indented deeper than this many columns (a tab to the next of the
// view's tab stops, 20 columns apart) is shown at this depth, as editors show a list nested thousands
// of levels: its leading spaces and tabs past the first kShownIndent - 1
// characters stand behind a label of one space.
inline constexpr int kShownIndent = 40;
// The rendering with each line's indentation bounded (atLineStart: the
// rendering begins a line), then its long runs of combining marks
// (withBoundedMarks); the folds of both, in order.
BoundedRendering withBoundedText(AttributedString rendering, qsizetype marksBefore, bool atLineStart);

// Where a line of the tail that has no line break left may be split: a
// position with the renderings of both parts, together the whole tail's.
struct LineSplit {
    qsizetype at = 0;
    AttributedString first;
    AttributedString rest;
};

// Where a tail longer than kLongMarkdownTail, a line that has no line break
// left, may be split (none when no point tried keeps its rendering; the
// tail rendered once whole).
std::optional<LineSplit> splitLongLine(const QString &tail);

} // namespace tandro::ui::markdown_text
