// The footer's token ring over the chat view model, with the window's summarize action.
#pragma once

#include "ui/common/TokenRing.h"

#include <functional>

// The footer's token ring over the chat view model: it follows the chat's
// token counts, its last credit usage and whether the chat has messages.
//
//   auto *ring = makeChatTokenIndicator(viewModel, [this] { summarizeChat(); }, footer);
//
// onSummarize is the chat window's summarize action (summarise a non-empty
// chat into a new one; on an empty chat, just start a new one).
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

// The ring's values as the view model holds them now.
TokenStats chatTokenStats(const ChatViewModel &model);

CircularTokenIndicator *makeChatTokenIndicator(ChatViewModel &model, std::function<void()> onSummarize,
                                               QWidget *parent = nullptr);

} // namespace tandro::ui
