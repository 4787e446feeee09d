// The markdown cache's look-ups, renders and forgetting of entries.
#include "apply/MarkdownCache.h"

namespace tandro {

// Looks a message text up in one of two maps keyed by the whole text, and on a miss computes the
// value, stores it and returns it. The maps fill independently, so a text may be in one and not
// the other until forget() or clearCache() drops it from both.
MarkdownCache::MarkdownCache(Renderer renderer) : m_renderer(std::move(renderer)) {}

MarkdownCache &MarkdownCache::shared()
{
    static MarkdownCache cache;
    return cache;
}

QList<MessageContentParser::ContentElement> MarkdownCache::parsedElements(const QString &text)
{
    if (const auto it = m_parsedElementsCache.constFind(text); it != m_parsedElementsCache.cend())
        return it.value();
    QList<MessageContentParser::ContentElement> elements = MessageContentParser::parse(text);
    m_parsedElementsCache.insert(text, elements);
    return elements;
}

std::optional<AttributedString> MarkdownCache::attributedString(const QString &text)
{
    if (const auto it = m_attributedStringCache.constFind(text); it != m_attributedStringCache.cend())
        return it.value();
    try {
        // A MarkdownError leaves before the insert, so the map holds only finished renders. Other
        // exceptions pass on to the caller.
        AttributedString rendered = m_renderer(text);
        m_attributedStringCache.insert(text, rendered);
        return rendered;
    } catch (const MarkdownError &) {
        return std::nullopt;
    }
}

void MarkdownCache::forget(const QString &text)
{
    m_parsedElementsCache.remove(text);
    m_attributedStringCache.remove(text);
}

void MarkdownCache::clearCache()
{
    m_parsedElementsCache.clear();
    m_attributedStringCache.clear();
}

} // namespace tandro
