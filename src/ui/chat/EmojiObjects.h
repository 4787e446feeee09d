// Emoji in the prose document held as objects, so each one is measured once rather than at every layout.
#pragma once

#include "platform/markdown/InlineMarkdown.h"

#include <QTextFormat>

#include <utility>

class QTextDocument;

// Emoji in a MarkdownTextView's document: each emoji (a grapheme cluster
// drawn from the colour font: a face, a family joined by U+200D, a flag, a
// skin tone) is held as one object character whose format names it. Qt
// works out the width of a colour emoji anew, from its bitmap, every time
// it lays out a line holding it; an object is measured once per emoji and
// font and drawn from an image made once, only where it is shown. What is
// read and copied is the emoji's own text.
namespace tandro::ui::markdown_text {

inline constexpr int kEmojiObject = QTextFormat::UserObject + 11;
// On an emoji's object: the emoji's text.
inline constexpr int kEmojiText = QTextFormat::UserProperty + 4;

// An emoji of a rendering held as an object: where the object is in the
// rendering, and the text it stands for.
struct EmojiObject {
    qsizetype at = 0;
    QString text;
    bool operator==(const EmojiObject &) const = default;
};
struct EmojiRendering {
    AttributedString rendering;
    QList<EmojiObject> emoji;
};
// The rendering with each emoji an object character of a run of its own
// (in the styles of the run it was in); none found: the rendering as it is.
EmojiRendering withEmojiObjects(AttributedString rendering);

// Whether the grapheme cluster is an emoji drawn in colour.
bool isEmojiCluster(QStringView cluster);

// Draws the document's emoji objects (from then on, on its current layout).
void drawEmojiObjects(QTextDocument *document);

// The format of an emoji's object in text of `format`.
QTextCharFormat emojiFormat(QTextCharFormat format, const QString &emoji);

} // namespace tandro::ui::markdown_text
