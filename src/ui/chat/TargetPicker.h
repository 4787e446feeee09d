// "Target Files": the file focused in the editor or a hint, and where the chat's project is changed.
#pragma once

#include "ui/common/Popover.h"

#include <QPointer>

#include <functional>

// "Target Files": the file focused in the editor, or a hint to focus one.
// Follows the observer live; a click on the file's row closes the popover.
// Where no editor can be followed, the hint says what adds a file instead.
//
// Given the chat's ProjectChoice, it is also where the project changes: the
// open project, "Choose Project Folder…" and the folders picked before (each
// a button: Tab reaches it, Space and Return press it, it reads as its
// folder's name with the path as its description). While the project cannot
// change, those are disabled and a line says why. Each closes the popover
// and hands the choice on.
//
//   TargetPickerPopover::presentTargetPicker(viewModel, observer, choice, targetButton);
//
// presentTargetPicker binds the card to the window's showTargetPicker (ChatPanels).
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class ChatWindowObserver;
class ProjectChoice;
class RowButton;
class TextLabel;

class TargetPickerPopover final : public PopoverCard {
    Q_OBJECT
public:
    explicit TargetPickerPopover(ChatWindowObserver &observer, ProjectChoice *choice = nullptr,
                                 QWidget *parent = nullptr);

    static TargetPickerPopover *presentTargetPicker(ChatViewModel &model, ChatWindowObserver &observer,
                                                    QWidget *anchor);
    static TargetPickerPopover *presentTargetPicker(ChatViewModel &model, ChatWindowObserver &observer,
                                                    ProjectChoice *choice, QWidget *anchor);

    static QString chooseFolderText() { return QStringLiteral("Choose Project Folder…"); }
    // The hint where no file is focused: the editor's, or where no editor
    // can be followed, what adds a file to the chat instead.
    static QString emptyHintText(bool followsEditor);

    // The focused file's name: present when the context and its target name
    // are (an empty name counts).
    std::optional<QString> targetName() const;
    RowButton *targetRow() const { return m_row; }
    QWidget *emptyState() const { return m_empty; }
    // The project part (null without a ProjectChoice).
    TextLabel *projectName() const { return m_projectName; }
    RowButton *chooseFolderButton() const { return m_choose; }
    // The folders picked before, most recent first.
    QList<RowButton *> recentRows() const { return m_recent; }
    // Why the project cannot change now (hidden when it can).
    TextLabel *refusalLabel() const { return m_refusal; }

private:
    void refresh();
    void refreshProject();
    void addProjectPart(QVBoxLayout *column);

    ChatWindowObserver &m_observer;
    QPointer<ProjectChoice> m_choice;
    QWidget *m_content = nullptr;
    RowButton *m_row = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_project = nullptr;
    TextLabel *m_projectName = nullptr;
    RowButton *m_choose = nullptr;
    QList<RowButton *> m_recent;
    TextLabel *m_refusal = nullptr;
};

} // namespace tandro::ui
