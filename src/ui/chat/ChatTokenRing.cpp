// Reads the chat's token counts and credit usage into the footer's token ring.
#include "ui/chat/ChatTokenRing.h"

#include "chat/ChatViewModel.h"

#include <QPointer>

namespace tandro::ui {

// Copies the view model's token counts and credit usage into a TokenStats and feeds it to a ring
// widget. makeChatTokenIndicator fills the ring at creation, then takes a whole new snapshot
// through chatTokenStats on each change signal, so no value is updated on its own.
TokenStats chatTokenStats(const ChatViewModel &model)
{
    TokenStats stats;
    stats.currentContextSize = model.currentContextSize();
    stats.tokenLimit = model.tokenLimit();
    stats.inputTokens = model.cumulativeInputTokens();
    stats.outputTokens = model.cumulativeOutputTokens();
    stats.cachedTokens = model.cachedTokens();
    stats.reasoningTokens = model.reasoningTokens();
    if (const std::optional<CreditUsage> &usage = model.lastCreditUsage())
        stats.creditDeducted = usage->creditDeducted;
    // The context size alone decides this: with cumulative counts but a context of 0 it is false.
    stats.hasStats = model.currentContextSize() > 0;
    stats.isEmptyChat = model.chatMessages().isEmpty();
    return stats;
}

CircularTokenIndicator *makeChatTokenIndicator(ChatViewModel &model, std::function<void()> onSummarize, QWidget *parent)
{
    auto *ring = new CircularTokenIndicator(chatTokenStats(model), std::move(onSummarize), parent);
    QPointer<ChatViewModel> vm(&model);
    const auto refresh = [ring, vm] {
        if (vm)
            ring->setStats(chatTokenStats(*vm));
    };
    // One loop can connect these signals because they share one member pointer type. ring is the
    // context object, so Qt drops the connections when the ring is destroyed and refresh cannot
    // reach a dead one.
    for (const auto signal : {&ChatViewModel::currentContextSizeChanged, &ChatViewModel::tokenLimitChanged,
                              &ChatViewModel::cumulativeInputTokensChanged, &ChatViewModel::cumulativeOutputTokensChanged,
                              &ChatViewModel::cachedTokensChanged, &ChatViewModel::reasoningTokensChanged,
                              &ChatViewModel::lastCreditUsageChanged, &ChatViewModel::chatMessagesChanged})
        QObject::connect(&model, signal, ring, refresh);
    return ring;
}

} // namespace tandro::ui
