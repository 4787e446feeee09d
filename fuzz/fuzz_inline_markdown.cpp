// Inline markdown: any text renders or is refused with MarkdownError; a
// rendering's runs cover its text without gaps or overlaps, neighbouring runs
// differ, and text without any markup character (or NUL) comes back as it was.
#include "FuzzTarget.h"

#include "platform/markdown/InlineMarkdown.h"

using namespace tandro;

TANDRO_FUZZ_TARGET(inline_markdown)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Half the inputs as UTF-16 code units, so lone surrogates reach the renderer too.
    const QString text = (size % 2 == 0 && size > 0 && data[0] == 0xff)
                             ? QString(reinterpret_cast<const QChar *>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                             : QString::fromUtf8(bytes);
    AttributedString rendered;
    try {
        rendered = renderInlineMarkdown(text);
    } catch (const MarkdownError &) {
        return;
    }
    qsizetype at = 0;
    for (qsizetype i = 0; i < rendered.runs.size(); ++i) {
        const AttributedString::Run &run = rendered.runs[i];
        FUZZ_CHECK(run.start == at && run.length > 0, "runs leave a gap, overlap or are empty");
        at += run.length;
        if (i > 0) {
            const AttributedString::Run &before = rendered.runs[i - 1];
            FUZZ_CHECK(before.styles != run.styles || before.link != run.link, "two neighbouring runs are alike");
        }
    }
    FUZZ_CHECK(at == rendered.text.size(), "the runs do not cover the text");
    // Markup, and NUL, which renders as the replacement character.
    static const QString markup = QStringLiteral("*_~`[]()<>!\\&") + QChar(u'\0');
    bool plain = true;
    for (QChar c : text)
        plain = plain && !markup.contains(c);
    if (plain)
        FUZZ_CHECK(rendered.text == text, "text without markup changed");
}
