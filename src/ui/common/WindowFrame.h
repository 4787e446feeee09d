// Moving and resizing a frameless window with the mouse: edges, the header drag and double click.
#pragma once

#include <QPoint>
#include <QRect>

#include <functional>

class QWidget;
class QWindow;

namespace tandro::ui {

// What a frameless window asks of the window system when the user moves or
// resizes it with the mouse. The defaults call QWindow::startSystemMove and
// QWindow::startSystemResize; tests replace them to see the requests.
struct WindowSystemRequests {
    std::function<bool(QWindow *)> startMove;
    std::function<bool(QWindow *, Qt::Edges)> startResize;
};
WindowSystemRequests &windowSystemRequests();

// The mouse handling a frameless top-level window needs to be moved and
// resized as a decorated one is:
// - a press of the left button within `edgeWidth` of an edge or corner
//   resizes it through the window system (whose size limits are the
//   window's minimum and maximum), and the pointer shows the resize shape
//   there;
// - a press in its top `dragHeight` (the header) that no control took moves
//   it through the window system once the pointer has travelled the
//   application's drag distance with the button held, so that a click or
//   a double click there stays the window's;
// - a double click there maximises it, or restores it when maximised.
// A maximised or full-screen window is not resized by its edges.
class WindowFrame {
public:
    static constexpr int edgeWidth = 5;
    static constexpr int dragHeight = 48;

    static void install(QWidget *window);

    // The edges at `pos` (in the window's coordinates) of a window of `size`.
    static Qt::Edges edgesAt(QPoint pos, QSize size);
};

} // namespace tandro::ui
