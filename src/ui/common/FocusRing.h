// The focus mark of every control: an accent ring around the keyboard focus, not shown for a mouse click.
#pragma once

class QWidget;

namespace tandro::ui {

// The focus mark of every control: a 2-point accent ring drawn around the
// control that holds the keyboard focus, over the window, clipped to what of
// the control shows. Text fields and the controls that draw a ring of their
// own (marked with ownsFocusRing) get none; a focus given by a mouse click
// shows none either, as a pressed control needs no mark.
class FocusRing {
public:
    static constexpr double width = 2;
    static constexpr const char *ownsFocusRing = "tandroOwnsFocusRing";

    // Watches the application's focus from now on; once is enough.
    static void install();
    // The control the ring is drawn around now (null: none).
    static QWidget *markedControl();
    // Whether `control` gets the application's ring when it holds the focus.
    static bool wantsRing(const QWidget *control);
    // Says that `control` draws its own focus mark.
    static void markOwnRing(QWidget *control);
};

} // namespace tandro::ui
