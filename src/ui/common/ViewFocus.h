// Where the focus goes when a view comes on screen or is hidden.
#pragma once

#include <functional>

class QWidget;

namespace tandro::ui {

// The control that takes the focus when a view shows (null: none now).
using FirstControl = std::function<QWidget *()>;

// Each time `view` comes on screen (shown by the program, not the desktop
// restoring a window) the focus goes, on the next turn of the event loop, to
// its first control while both still show. A view that is hidden while it
// holds the focus gives it up to the window, so no key reaches a hidden
// widget.
void focusFirstControlWhenShown(QWidget *view, FirstControl first);

// Gives the focus to `control` when it shows on screen and is enabled; true
// when it took it.
bool focusIfShowing(QWidget *control);

} // namespace tandro::ui
