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
// they are equal. Nothing is evicted singly; clearCache() empties both maps
// (a new chat, sign-out).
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
    void clearCache();

private:
    Renderer m_renderer;
    QHash<QString, QList<MessageContentParser::ContentElement>> m_parsedElementsCache;
    QHash<QString, AttributedString> m_attributedStringCache;
};

} // namespace tandro
