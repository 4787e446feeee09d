// The incremental parse of a growing text part: the text before the last
// element that may still change is parsed once, only the tail again.
#include "ui/chat/ChatMessageText.h"

#include "apply/MarkdownCache.h"
#include "base/GrowingText.h"

namespace tandro::ui {

namespace {

// The line breaks of the message parser: each ends a line.
bool isMessageLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Whether a line break other than a line feed is in the text. Read without
// stopping early: the loop is branch-free, so a block of megabytes is
// checked at memory speed.
bool hasOtherLineBreak(QStringView text)
{
    const char16_t *units = text.utf16();
    bool found = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = units[i];
        found |= static_cast<char16_t>(unit - 0x000B) <= 2 || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
    }
    return found;
}

// A fence line of the message parser: "```" after spaces and tabs.
bool isMessageFenceLine(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return line.sliced(i).startsWith(u"```");
}

} // namespace

void TextPartView::resetIncrementalParse()
{
    m_scanEnd = 0;
    m_scanInsideFence = false;
    m_stableEnd = 0;
    m_stableCount = 0;
    m_newStable = {};
    if (!m_parsedTail.isEmpty())
        MarkdownCache::shared().forget(m_parsedTail);
    m_parsedTail.clear();
    m_openFenceStart = m_openFenceEnd = -1;
    clearOpenBlock();
}

void TextPartView::clearOpenBlock()
{
    m_openBlock.reset();
    m_openPrefixElements.clear();
    m_openCode.assign({});
    m_openCodeFeeds = 0;
    m_openCodeEnd = 0;
}

QList<TextPartView::Element> TextPartView::parseIncrementally(bool grows)
{
    MarkdownCache &cache = MarkdownCache::shared();
    if (!grows)
        resetIncrementalParse();
    // Follow the fences over the lines completed since the last change.
    const QStringView text(m_text);
    qsizetype newStableEnd = m_stableEnd;
    qsizetype lineStart = m_scanEnd;
    for (qsizetype i = m_scanEnd; i < text.size(); ++i) {
        if (!isMessageLineBreak(text[i]))
            continue;
        if (isMessageFenceLine(text.sliced(lineStart, i - lineStart))) {
            if (m_scanInsideFence) {
                newStableEnd = i + 1;
                m_openFenceStart = m_openFenceEnd = -1;
            } else {
                m_openFenceStart = lineStart;
                m_openFenceEnd = i;
            }
            clearOpenBlock();
            m_scanInsideFence = !m_scanInsideFence;
        }
        lineStart = i + 1;
    }
    m_scanEnd = lineStart;
    // Text that starts after a closed block parses on its own as it would
    // within the whole: the parser keeps nothing across a closed block.
    if (newStableEnd > m_stableEnd) {
        const QList<Element> stable = cache.parsedElements(m_text.sliced(m_stableEnd, newStableEnd - m_stableEnd));
        if (m_newStable.isEmpty())
            m_newStable = stable; // shared with the cache's entry, not copied
        else
            m_newStable += stable;
        m_stableCount += static_cast<size_t>(stable.size());
        m_stableEnd = newStableEnd;
    }
    if (std::optional<QList<Element>> elements = openBlockElements()) {
        if (!m_parsedTail.isEmpty())
            cache.forget(m_parsedTail);
        m_parsedTail.clear();
        return std::move(*elements);
    }
    const QString tail = m_text.sliced(m_stableEnd);
    // The parse of the text's earlier, shorter end is superseded.
    if (!m_parsedTail.isEmpty() && m_parsedTail != tail)
        cache.forget(m_parsedTail);
    m_parsedTail = tail;
    return tail.isEmpty() ? QList<Element>() : cache.parsedElements(tail);
}

std::optional<QList<TextPartView::Element>> TextPartView::openBlockElements()
{
    // Only a block left open by the scanned lines, whose last line (still
    // growing) is no fence: the parser then ends the text with the block.
    if (!m_scanInsideFence || m_openFenceStart < m_stableEnd || isMessageFenceLine(QStringView(m_text).sliced(m_scanEnd)))
        return std::nullopt;
    if (!m_openBlock) {
        // What the fence line makes of a block (code block or suggestion,
        // language, path) is the parser's: it is asked once, with a stand-in line.
        const QList<Element> probe =
            MessageContentParser::parse(m_text.sliced(m_openFenceStart, m_openFenceEnd - m_openFenceStart) + QStringLiteral("\nx"));
        if (probe.isEmpty() || std::holds_alternative<MessageContentParser::Text>(probe.last()))
            return std::nullopt;
        m_openBlock = probe.last();
        m_openCodeEnd = m_openFenceEnd + 1;
        // The text between the last closed block and this one parses on its own.
        m_openPrefixElements = MessageContentParser::parse(m_text.sliced(m_stableEnd, m_openFenceStart - m_stableEnd));
    }
    // The parser ends every line with a line feed, whatever broke it. The
    // text is read through views: it shares its characters with the
    // message, and a write access would copy the whole answer. The code
    // grows by what arrived, in a string no element holds, and is handed on
    // shared: a copy of it would copy the whole block on every change.
    const QStringView text(m_text);
    qsizetype begin = m_openCodeEnd;
    if (m_openCode.text().isEmpty()) { // the line breaks that lead the code are not its own
        m_openCodeFeeds = 0;
        while (begin < text.size() && isMessageLineBreak(text[begin]))
            ++begin;
    }
    qsizetype end = text.size();
    while (end > begin && isMessageLineBreak(text[end - 1]))
        --end;
    if (end > begin && m_openCode.text().isEmpty() && m_openCodeFeeds == 0 &&
        !hasOtherLineBreak(text.sliced(begin, end - begin))) {
        // A block given whole whose lines all end in line feeds is its own
        // stretch of the text: read where it lies, copied only if it grows.
        m_openCode.borrow(sharedStretch(m_text, begin, end - begin));
    } else if (end > begin) {
        QString more(m_openCodeFeeds, u'\n');
        more.append(text.sliced(begin, end - begin));
        for (QChar &c : more) {
            if (c != u'\n' && isMessageLineBreak(c))
                c = u'\n';
        }
        if (m_openCode.text().isEmpty())
            m_openCode.adopt(std::move(more)); // a block opened whole is not copied again
        else
            m_openCode.append(more);
        m_openCodeFeeds = 0;
    }
    // The line breaks that end the code so far join it only once more follows.
    if (!m_openCode.text().isEmpty())
        m_openCodeFeeds += text.size() - std::max(begin, end);
    m_openCodeEnd = text.size();
    const QString &code = m_openCode.text();
    QList<Element> elements = m_openPrefixElements;
    Element block = *m_openBlock;
    if (auto *codeBlock = std::get_if<MessageContentParser::CodeBlock>(&block))
        codeBlock->code = code;
    else
        std::get<MessageContentParser::SuggestBlock>(block).code = code;
    elements.append(std::move(block));
    return elements;
}

} // namespace tandro::ui
