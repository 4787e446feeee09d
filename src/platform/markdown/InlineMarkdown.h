// Inline markdown rendered into attributed text for the chat's paragraphs; block syntax stays plain.
#pragma once

#include "base/Error.h"

#include <QFlags>
#include <QList>
#include <QString>

// Inline markdown rendered into attributed text: the chat window's paragraphs.
//
// Only inline syntax is interpreted and whitespace is kept as written: line
// breaks stay, and block syntax ("# ", "- ", "> ", indented code) is plain
// text. Interpreted: emphasis and strong emphasis with "*" and "_",
// strikethrough with "~" or "~~", code spans, links and images
// ("[text](url "title")", the image shown by its text), autolinks
// ("<https://…>", "<a@b.c>"), backslash escapes and character references.
// Text that is not valid Unicode (a lone surrogate) does not render.
namespace tandro {

enum class InlineStyle {
    emphasized = 0x1,
    stronglyEmphasized = 0x2,
    code = 0x4,
    strikethrough = 0x8,
};
Q_DECLARE_FLAGS(InlineStyles, InlineStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(InlineStyles)

// Text with runs of presentation. Runs cover the text without gaps, in order;
// neighbouring runs differ in style or link.
struct AttributedString {
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        InlineStyles styles;
        // The destination of a link; empty outside links.
        QString link;
        bool operator==(const Run &) const = default;
    };

    QString text;
    QList<Run> runs;

    bool operator==(const AttributedString &) const = default;
};

class MarkdownError : public Error {
public:
    using Error::Error;
};

// Throws MarkdownError when the text cannot be rendered.
AttributedString renderInlineMarkdown(const QString &markdown);

// Whether the text holds none of the characters inline markdown reads (nor
// a NUL or a lone surrogate): it then renders as itself, in one plain run,
// and a caller that needs only its text may skip rendering it.
bool rendersAsItself(QStringView markdown);

// A piece of a text rendered as the whole text renders it, to a point where
// nothing is open: no link's brackets, emphasis or code span runs on past
// it, so the text after it renders from there on its own as in the whole.
struct InlineMarkdownPiece {
    // Where the piece ends in the text: the first such point found at or a
    // little after `until` (farther when there is none; the text's end is one).
    qsizetype end = 0;
    AttributedString rendering;
};
// `from` is 0 or the end of a piece before. Throws MarkdownError as above.
InlineMarkdownPiece renderInlineMarkdownPiece(const QString &markdown, qsizetype from, qsizetype until);

} // namespace tandro
