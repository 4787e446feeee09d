#pragma once

#include "ui/common/Popover.h"

#include <functional>

// "Target Files": the file focused in the editor, or a hint to focus one.
// Follows the observer live; a click on the file's row closes the popover.
//
//   TargetPickerPopover::presentTargetPicker(viewModel, observer, targetButton);
//
// presentTargetPicker binds the card to the window's showTargetPicker (ChatPanels).
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class ChatWindowObserver;
class RowButton;

class TargetPickerPopover final : public PopoverCard {
    Q_OBJECT
public:
    explicit TargetPickerPopover(ChatWindowObserver &observer, QWidget *parent = nullptr);

    static TargetPickerPopover *presentTargetPicker(ChatViewModel &model, ChatWindowObserver &observer,
                                                    QWidget *anchor);

    // The focused file's name: present when the context and its target name
    // are (an empty name counts).
    std::optional<QString> targetName() const;
    RowButton *targetRow() const { return m_row; }
    QWidget *emptyState() const { return m_empty; }

private:
    void refresh();

    ChatWindowObserver &m_observer;
    QWidget *m_content = nullptr;
    RowButton *m_row = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace tandro::ui
