// MarkdownCache: parsed elements and rendered inline markdown of message texts, so redraws reuse them.
#pragma once

#include "apply/MessageContentParser.h"
#include "platform/markdown/InlineMarkdown.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The parsed elements and rendered inline markdown of every message text
// drawn, so that a redraw neither parses nor renders again. Main thread only.
//
// Entries are keyed by the text itself: two texts share an entry only when
// they are equal. forget() drops one text's entries (a streamed text that has
// grown past them); clearCache() empties both maps (a new chat, sign-out).
namespace tandro {

class MarkdownCache {
public:
    using Renderer = std::function<AttributedString(const QString &)>;

    // The product's renderer is renderInlineMarkdown.
    explicit MarkdownCache(Renderer renderer = renderInlineMarkdown);

    // The one instance the chat window and the chat driver share.
    static MarkdownCache &shared();

    QList<MessageContentParser::ContentElement> parsedElements(const QString &text);
    // Nothing when the text does not render; that is not remembered, so the
    // next call tries again.
    std::optional<AttributedString> attributedString(const QString &text);
    // Drops the entries of one text; a later call renders or parses it again.
    void forget(const QString &text);
    // Texts held by either map.
    qsizetype entryCount() const { return m_parsedElementsCache.size() + m_attributedStringCache.size(); }
    void clearCache();

private:
    Renderer m_renderer;
    QHash<QString, QList<MessageContentParser::ContentElement>> m_parsedElementsCache;
    QHash<QString, AttributedString> m_attributedStringCache;
};

} // namespace tandro
