// The frameless window's quit command and its button: in a view of its own or over the window's corner.
#pragma once

class QAbstractButton;
class QWidget;

namespace tandro::ui {

// The window has no frame of the system's: quitting must still be in view.

// The window's quit command, as Ctrl+Q runs it: the window's action with
// that key, else the application's quit.
void runQuitCommand(QWidget *from);

// A symbol button ("xmark") read as "Quit Tandro", its tooltip naming the
// key, that runs the quit command; 28 points square at the default font.
QAbstractButton *makeQuitButton(QWidget *parent = nullptr);

// Lays a quit button over the top trailing corner of the frameless
// `window` for the screens that show none of their own (signing in,
// choosing a project); hidden while a view says it shows one. It is the
// mouse's way (no Tab stop: the keys have Ctrl+Q), pressed by assistive
// technology as any button.
void installCornerQuitButton(QWidget *window);
// A view that holds a quit button of its own (the chat's header) says so
// from its show and hide events: while it shows, the corner's button hides.
void setQuitShownInView(QWidget *view, bool shown);

} // namespace tandro::ui
