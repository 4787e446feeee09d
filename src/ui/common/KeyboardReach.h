// The application-wide keyboard rules: Return presses buttons, scroll areas are no Tab stops, focus shows.
#pragma once

class QWidget;

namespace tandro::ui {

// How the keyboard reaches every control, installed once for the
// application (the main window does):
// - Return and keypad Enter press the focused button, as Space does (a
//   button of any kind: our drawn ones, Qt's push and tool buttons);
// - scroll areas are no Tab stops of their own (the keys that scroll them
//   reach them from the control inside that has the focus);
// - a control that takes the focus by the keyboard or the program (not a
//   click) is scrolled into view in every scroll area around it, once its
//   place is known.
void installKeyboardReach();

// Moves the focus to the next (or previous) Tab stop under `root` in
// reading order (top to bottom, each line from its leading edge, through
// nested views and scroll areas), wrapping at the end. False when `root`
// holds no Tab stop. A view whose parts are made in another order than
// they show (the chat: header, messages, prompt, footer) calls it from its
// focusNextPrevChild.
bool moveFocusInReadingOrder(QWidget *root, bool forward);

} // namespace tandro::ui
