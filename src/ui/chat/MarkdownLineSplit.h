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
};
struct BoundedRendering {
    AttributedString rendering;
    QList<MarkFold> folds;
};
// marksBefore: marks of the run that precede the rendering in the view.
BoundedRendering withBoundedMarks(AttributedString rendering, qsizetype marksBefore);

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
