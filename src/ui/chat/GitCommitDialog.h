// Committing the open project's changed files from the chat: ticks, previews, a message and Commit.
#pragma once

#include "base/Async.h"
#include "model/GitFileChange.h"
#include "ui/common/Theme.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QWidget>

class QPlainTextEdit;

namespace tandro {
class ChatGit;
class ChatViewModel;
}

namespace tandro::ui {

class PlainClickPanel;
class GitFailureNote;
class GitFileRowView;
class LazyRowColumn;
class PlainSymbolTextButton;
class PopoverCard;
class SymbolView;
class TextLabel;

// The selection count of the header: "3/5".
QString gitSelectionCountText(qsizetype selected, qsizetype total);
// The select-all text button: "Deselect All" exactly when the counts are equal.
QString gitSelectAllTitle(qsizetype selected, qsizetype total);
// The section checkbox: all, some (0 < selected < total), or none (also
// when the selection exceeds the total).
struct GitCheckboxLook {
    QString symbol;
    DynamicColor color;
};
GitCheckboxLook gitSelectAllCheckbox(qsizetype selected, qsizetype total);

// Commits the open project's changed files from the chat: the changed files
// with ticks and previews, a message, and Commit. The dialog runs no git
// itself: it loads and commits through the view model's ChatGit, whose
// changedFiles carry the ticks (isSelected); it clears the window's showCommitDialog
// (ChatPanels) to close, and a commit made closes it; a commit that fails
// leaves it open and says why inside it.
// While a commit runs, Commit and the selection controls take no clicks, so a
// double click commits once. The dialog opens with the focus in the message,
// where Return commits as Commit does and Shift+Return starts a new line. Only the rows near the visible part of the list
// exist: a list of a hundred thousand files opens like a short one, and a
// change of the list makes again only the built rows whose file changed.
class GitCommitDialogView final : public QWidget {
    Q_OBJECT
public:
    explicit GitCommitDialogView(ChatViewModel &viewModel, QWidget *parent = nullptr);

    enum class ListState { loading, files, empty, failed };
    ListState listState() const;

    const QSet<QUuid> &selectedFiles() const { return m_selected; }
    const QSet<QUuid> &expandedFiles() const { return m_expanded; }
    bool isChangesSectionExpanded() const { return m_sectionExpanded; }
    bool isCommitting() const { return m_committing; }
    bool isCommitAllowed() const;

    // The rows built now (those near the visible part of the list), in order.
    QList<GitFileRowView *> rows();
    LazyRowColumn *column() const { return m_column; }
    TextLabel *countLabel() const { return m_count; }
    PlainSymbolTextButton *selectAllButton() const { return m_selectAll; }
    PlainSymbolTextButton *sectionCheckbox() const { return m_sectionCheckbox; }
    PlainClickPanel *sectionHeader() const { return m_sectionHeader; }
    TextLabel *sectionTotal() const { return m_sectionTotal; }
    QPlainTextEdit *messageEditor() const { return m_editor; }
    PlainSymbolTextButton *commitButton() const { return m_commit; }
    PlainSymbolTextButton *cancelButton() const { return m_cancel; }
    PlainSymbolTextButton *closeButton() const { return m_close; }
    // Why the last commit failed; hidden when it did not.
    GitFailureNote *failureNote() const { return m_failureNote; }
    // The text the list area shows when it holds no rows.
    QString listMessage() const;

    // Loads the changes and ticks what the view model marks selected. Runs
    // each time the dialog is shown; call it to reload.
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> loadAndSelect(std::stop_token stop);
    QCoro::Task<void> runCommit();
    void toggleSelectAll();
    void toggleSection();
    void setSelectedFiles(QSet<QUuid> selected);
    void updateRows();
    GitFileRowView *makeRow(int index);
    QList<GitFileRowView *> builtRows() const;
    void refresh();
    QWidget *buildHeader();
    QWidget *buildMessageSection();
    QWidget *buildChangesSection();
    QWidget *buildFooter();

    ChatViewModel &m_viewModel;
    // The view model's git work: the list, its ticks, the message, commit.
    ChatGit &m_git;
    QSet<QUuid> m_selected;
    QSet<QUuid> m_expanded;
    bool m_sectionExpanded = true;
    bool m_committing = false;
    bool m_takingTicks = false;
    TaskHandle m_load;

    // The files as the rows show them.
    QList<GitFileChange> m_shown;
    QWidget *m_headerSelection = nullptr;
    TextLabel *m_count = nullptr;
    PlainSymbolTextButton *m_selectAll = nullptr;
    PlainSymbolTextButton *m_close = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    PlainClickPanel *m_sectionHeader = nullptr;
    SymbolView *m_sectionChevron = nullptr;
    TextLabel *m_sectionTotal = nullptr;
    PlainSymbolTextButton *m_sectionCheckbox = nullptr;
    QWidget *m_listArea = nullptr;
    QWidget *m_loading = nullptr;
    LazyRowColumn *m_column = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_failed = nullptr;
    TextLabel *m_failedText = nullptr;
    PlainSymbolTextButton *m_cancel = nullptr;
    PlainSymbolTextButton *m_commit = nullptr;
    GitFailureNote *m_failureNote = nullptr;
};

// Presents the commit dialog for the chat header's commit button: a popover
// card of 500 × 700 named "Commit Changes" next to anchor, placed as
// popoverPosition places a card (by the anchor's leading edge, inside the
// window across where it fits, inside the screen's available area),
// shown while the window's showCommitDialog is true (this sets it). The
// card closes when the flag is cleared (after a commit, or by Cancel) and
// deletes itself; closing it clears the flag.
PopoverCard *presentGitCommitDialog(ChatViewModel &viewModel, QWidget *anchor);

} // namespace tandro::ui
