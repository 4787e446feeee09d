#pragma once

#include "model/ChatSession.h"
#include "ui/common/Popover.h"

#include <QAbstractButton>

#include <functional>

// The saved chats, 320 × 400, one row per chat; a click opens the chat and
// closes the popover.
//
//   ChatHistoryPopover::presentChatHistory(viewModel, historyButton);
//
// presentChatHistory binds it to the view model: its chatHistory, its
// showChatHistory flag (set while shown, cleared when the card closes) and
// loadChatSession.
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class ChatHistoryPopover final : public PopoverCard {
    Q_OBJECT
public:
    ChatHistoryPopover(const QList<ChatSession> &chatHistory, std::function<void(const ChatSession &)> onLoadSession,
                       QWidget *parent = nullptr);

    static ChatHistoryPopover *presentChatHistory(ChatViewModel &model, QWidget *anchor);

    // "<count> messages • <short date and time>": the word stays plural.
    static QString detailLine(const ChatSession &session);

    void setChatHistory(const QList<ChatSession> &chatHistory);
    QList<QAbstractButton *> rows() const;
    QWidget *emptyState() const { return m_empty; }

private:
    std::function<void(const ChatSession &)> m_onLoadSession;
    QWidget *m_content = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace tandro::ui
