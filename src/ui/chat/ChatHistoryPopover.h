// The saved chats popover: one lazily built row per chat, opened by a click or from the keyboard.
#pragma once

#include "model/ChatSession.h"
#include "ui/common/Popover.h"

#include <QAbstractButton>

#include <functional>

// The saved chats, 320 × 400, one row per chat (only the rows near the view
// exist as widgets, so thousands of chats open at once); a click opens the
// chat and closes the popover. From the keyboard the rows are a list: Tab
// reaches them, Up and Down move through them, Return opens one.
//
//   ChatHistoryPopover::presentChatHistory(viewModel, historyButton);
//
// presentChatHistory binds it to the chat's history (ChatSessions::history,
// growing while it loads), the view model's openStoredChat (the chat's
// messages are read when it is opened) and the window's showChatHistory flag
// (ChatPanels; set while shown, cleared when the card closes).
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class LazyRowColumn;

class ChatHistoryPopover final : public PopoverCard {
    Q_OBJECT
public:
    ChatHistoryPopover(const QList<ChatSummary> &chatHistory, std::function<void(const ChatSummary &)> onLoadSession,
                       QWidget *parent = nullptr);

    static ChatHistoryPopover *presentChatHistory(ChatViewModel &model, QWidget *anchor);

    // "<count> messages • <short date and time>": the word stays plural.
    static QString detailLine(const ChatSummary &chat);

    void setChatHistory(const QList<ChatSummary> &chatHistory);
    // Shows the list `source` gives (held where it lives, not copied: a
    // history loading slice by slice grows in place); call historyChanged()
    // after each change.
    using HistorySource = std::function<const QList<ChatSummary> &()>;
    void followHistory(HistorySource source);
    void historyChanged();
    // The rows that exist now, in order (those near the view).
    QList<QAbstractButton *> rows() const;
    LazyRowColumn *column() const { return m_column; }
    QWidget *emptyState() const { return history().isEmpty() ? m_empty : nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeRow(int index);
    const QList<ChatSummary> &history() const { return m_source ? m_source() : m_chatHistory; }

    std::function<void(const ChatSummary &)> m_onLoadSession;
    QList<ChatSummary> m_chatHistory;
    HistorySource m_source;
    LazyRowColumn *m_column = nullptr;
    QWidget *m_scroll = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace tandro::ui
