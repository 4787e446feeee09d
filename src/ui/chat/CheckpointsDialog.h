// The chat header's checkpoints dialog: list, create, restore and delete the chat's named checkpoints.
#pragma once

#include "chat/ChatTypes.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

// The checkpoints dialog of the chat header: lists the chat's named
// checkpoints, creates one from a name and an optional description, restores
// or deletes one. Its form and list are the chat's checkpoints' (name,
// description, checkpoints), whether the form is open is the
// window's (ChatPanels::showCreateCheckpoint); every action is an operation of
// the view model unless the actions say otherwise, and a checkpoint stored
// closes the form.
//
//   CheckpointsDialogView::presentCheckpoints(viewModel, headerButton);  // a popover under the button
//
// Create, restore and delete are each disabled while their call runs, so a
// double click starts one call. The form opens with the focus in its name,
// where Enter creates; a row's button that runs hands the focus to the list.
// A restore that would leave commits on no branch asks first, in a sheet
// over the window ("Cancel" / "Restore Anyway").
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class ChatPanels;
class PopoverCard;
class TextButton;
class TextLabel;

class CheckpointsDialogView final : public QWidget {
    Q_OBJECT
public:
    // No taller than the screen's available area (its body scrolls).
    QSize sizeHint() const override;
    struct Actions {
        std::function<QCoro::Task<void>()> onCreate;
        std::function<QCoro::Task<void>(QUuid)> onDelete;
        std::function<QCoro::Task<void>(QUuid)> onRestore;
        std::function<QCoro::Task<void>()> onLoad;
    };
    // The view model's createCheckpoint, deleteCheckpoint, restoreCheckpoint
    // and loadCheckpoints.
    static Actions modelActions(ChatViewModel &model);

    explicit CheckpointsDialogView(ChatViewModel &model, QWidget *parent = nullptr);
    CheckpointsDialogView(ChatViewModel &model, Actions actions, QWidget *parent = nullptr);

    // Shows the dialog in a popover card under anchor while the window's
    // showBookmarksDialog is true; closing the card writes it false. The card
    // owns the dialog and is deleted when it closes.
    static PopoverCard *presentCheckpoints(ChatViewModel &model, QWidget *anchor);

    bool isCreating() const { return m_creating; }
    bool isRunning(QUuid id) const { return m_restoring.contains(id) || m_deleting.contains(id); }

    // The parts a test or a screen reader drives.
    QAbstractButton *formToggle() const { return m_toggle; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    TextButton *createButton() const { return m_create; }
    TextButton *cancelButton() const { return m_cancel; }
    QWidget *form() const { return m_form; }
    QWidget *emptyState() const { return m_empty; }
    // The scrolling list of checkpoints (it takes the focus from a row's
    // button while that button's call runs).
    QWidget *list() const { return m_scroll; }
    // The row of each checkpoint, in list order.
    QList<QWidget *> rows() const;
    static QAbstractButton *restoreButton(QWidget *row);
    static QAbstractButton *deleteButton(QWidget *row);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncForm();
    void rebuildList();
    void updateCreateButton();
    void runCreate();
    void runOnRow(QUuid id, bool restore);
    // A restore waits on the user (commits a detached HEAD would leave
    // behind): the question, over the window.
    void askAboutRestore();
    static QCoro::Task<void> runGuarded(QPointer<CheckpointsDialogView> self, QCoro::Task<void> call,
                                        std::function<void(CheckpointsDialogView &)> done);

    ChatViewModel &m_model;
    ChatPanels &m_panels;
    Actions m_actions;
    QAbstractButton *m_toggle = nullptr;
    TextLabel *m_toggleText = nullptr;
    class SymbolView *m_toggleSymbol = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_formDivider = nullptr;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_description = nullptr;
    TextButton *m_create = nullptr;
    TextButton *m_cancel = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_scroll = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    bool m_creating = false;
    QSet<QUuid> m_restoring;
    QSet<QUuid> m_deleting;
};

} // namespace tandro::ui
