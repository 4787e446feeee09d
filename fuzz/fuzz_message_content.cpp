// The message content parser: any text splits into elements trimmed of line
// breaks, paragraphs never empty, and text without a fence is one paragraph
// holding all of it.
#include "FuzzTarget.h"

#include "apply/MessageContentParser.h"

using namespace tandro;

namespace {

bool isFuzzLineBreak(QChar c)
{
    return QStringView(u"\n\v\f\r\u0085\u2028\u2029").contains(c);
}

// The text without its line breaks (every character that ends a line).
QString withoutLineBreaks(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (!isFuzzLineBreak(c))
            out.append(c);
    return out;
}

} // namespace

TANDRO_FUZZ_TARGET(message_content)
{
    const QString text = QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    const auto elements = MessageContentParser::parse(text);
    // Paragraphs are never empty, and no element keeps line breaks at its ends.
    const auto trimmed = [](const QString &t) { return t.isEmpty() || (!isFuzzLineBreak(t.front()) && !isFuzzLineBreak(t.back())); };
    for (const auto &element : elements) {
        if (const auto *paragraph = std::get_if<MessageContentParser::Text>(&element))
            FUZZ_CHECK(!paragraph->text.isEmpty() && trimmed(paragraph->text), "an empty or untrimmed paragraph");
        else if (const auto *code = std::get_if<MessageContentParser::CodeBlock>(&element))
            FUZZ_CHECK(trimmed(code->code), "an untrimmed code block");
        else if (const auto *suggestion = std::get_if<MessageContentParser::SuggestBlock>(&element))
            FUZZ_CHECK(trimmed(suggestion->code), "an untrimmed suggestion block");
    }
    if (!text.contains(QStringLiteral("```"))) {
        FUZZ_CHECK(elements.size() <= 1, "text without a fence gave several elements");
        if (elements.size() == 1) {
            const auto *paragraph = std::get_if<MessageContentParser::Text>(&elements.first());
            FUZZ_CHECK(paragraph && withoutLineBreaks(paragraph->text) == withoutLineBreaks(text),
                       "text without a fence changed");
        }
    }
}
