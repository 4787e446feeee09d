// Which of a chat window's menus, popovers and sheets are open: the window's own state, not the chat's.
#pragma once

#include "base/Observable.h"

#include <QObject>
#include <QString>

namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

// Which of one chat window's menus, popovers and sheets are open, and the text
// typed into the Add Context menu's search. It is the window's own state, not
// the conversation's: the view model never reads or writes it.
//
// The window makes it and owns it (ChatView holds one for its view model);
// the header, the footer, the input area, the sheets, the popovers and the
// shortcuts of that window find it through the view model they show (of), so
// they all share it, and it ends with the window. One window shows a view
// model at a time. Main thread only.
class ChatPanels : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showSearchMenu READ showSearchMenu WRITE setShowSearchMenu NOTIFY showSearchMenuChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showAIServicePicker READ showAIServicePicker WRITE setShowAIServicePicker
                   NOTIFY showAIServicePickerChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showChatHistory READ showChatHistory WRITE setShowChatHistory NOTIFY showChatHistoryChanged)
    Q_PROPERTY(bool showTargetPicker READ showTargetPicker WRITE setShowTargetPicker NOTIFY showTargetPickerChanged)
    Q_PROPERTY(bool showGitStats READ showGitStats WRITE setShowGitStats NOTIFY showGitStatsChanged)
    Q_PROPERTY(bool showCommitDialog READ showCommitDialog WRITE setShowCommitDialog NOTIFY showCommitDialogChanged)
    Q_PROPERTY(bool showBookmarksDialog READ showBookmarksDialog WRITE setShowBookmarksDialog
                   NOTIFY showBookmarksDialogChanged)
    Q_PROPERTY(bool showCreateCheckpoint READ showCreateCheckpoint WRITE setShowCreateCheckpoint
                   NOTIFY showCreateCheckpointChanged)

public:
    // The panels of the window that shows model, found by of() until they
    // are destroyed.
    explicit ChatPanels(ChatViewModel &model, QObject *parent = nullptr);
    ~ChatPanels() override;
    ChatPanels(const ChatPanels &) = delete;
    ChatPanels &operator=(const ChatPanels &) = delete;

    // The panels of the window that shows model. A window must show it: a
    // view that reaches for the panels outside any window is a fault.
    static ChatPanels &of(ChatViewModel &model);

    // The Add Context menu under the context bar's "+".
    bool showSearchMenu() const { return m_showSearchMenu; }
    void setShowSearchMenu(bool value) { set(m_showSearchMenu, value, &ChatPanels::showSearchMenuChanged); }
    const QString &searchText() const { return m_searchText; }
    void setSearchText(QString value) { set(m_searchText, std::move(value), &ChatPanels::searchTextChanged); }
    // The model picker of the footer.
    bool showAIServicePicker() const { return m_showAIServicePicker; }
    void setShowAIServicePicker(bool value)
    {
        set(m_showAIServicePicker, value, &ChatPanels::showAIServicePickerChanged);
    }
    // The settings sheet.
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool value) { set(m_showSettings, value, &ChatPanels::showSettingsChanged); }
    // The header's popovers: the chat history, the target picker, the commit
    // dialog and the checkpoints.
    bool showChatHistory() const { return m_showChatHistory; }
    void setShowChatHistory(bool value) { set(m_showChatHistory, value, &ChatPanels::showChatHistoryChanged); }
    bool showTargetPicker() const { return m_showTargetPicker; }
    void setShowTargetPicker(bool value) { set(m_showTargetPicker, value, &ChatPanels::showTargetPickerChanged); }
    bool showCommitDialog() const { return m_showCommitDialog; }
    void setShowCommitDialog(bool value) { set(m_showCommitDialog, value, &ChatPanels::showCommitDialogChanged); }
    bool showBookmarksDialog() const { return m_showBookmarksDialog; }
    void setShowBookmarksDialog(bool value)
    {
        set(m_showBookmarksDialog, value, &ChatPanels::showBookmarksDialogChanged);
    }
    // The form that names a new checkpoint, inside the checkpoints popover.
    bool showCreateCheckpoint() const { return m_showCreateCheckpoint; }
    void setShowCreateCheckpoint(bool value)
    {
        set(m_showCreateCheckpoint, value, &ChatPanels::showCreateCheckpointChanged);
    }
    // The Modified Files popover of the context bar.
    bool showGitStats() const { return m_showGitStats; }
    void setShowGitStats(bool value) { set(m_showGitStats, value, &ChatPanels::showGitStatsChanged); }

Q_SIGNALS:
    void showSearchMenuChanged();
    void searchTextChanged();
    void showAIServicePickerChanged();
    void showSettingsChanged();
    void showChatHistoryChanged();
    void showTargetPickerChanged();
    void showGitStatsChanged();
    void showCommitDialogChanged();
    void showBookmarksDialogChanged();
    void showCreateCheckpointChanged();

private:
    template <typename T, typename U>
    void set(T &member, U &&value, void (ChatPanels::*changed)())
    {
        assignProperty(this, member, std::forward<U>(value), changed);
    }

    ChatViewModel *m_model;
    bool m_showSearchMenu = false;
    QString m_searchText;
    bool m_showAIServicePicker = false;
    bool m_showSettings = false;
    bool m_showChatHistory = false;
    bool m_showTargetPicker = false;
    bool m_showGitStats = false;
    bool m_showCommitDialog = false;
    bool m_showBookmarksDialog = false;
    bool m_showCreateCheckpoint = false;
};

} // namespace tandro::ui
