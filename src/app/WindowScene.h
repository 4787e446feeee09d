// The window as first painted: the splash, the "Quit Tandro" command and a close that ends the event loop.
#pragma once

#include "ui/common/ScreenFit.h"

#include <QRect>
#include <QSize>
#include <QStringView>

class QAction;
class QScreen;
class QWidget;

namespace tandro {

class Clock;

namespace ui {
class AuthCheckLoadingView;
}

// The window as the start paints it first: the one window holding the
// splash (its text held until the first frame is on screen), with the
// "Quit Tandro" command and its close ending the event loop. Not shown yet;
// the window owns the rest.
struct StartWindow {
    QWidget *window = nullptr;
    ui::AuthCheckLoadingView *splash = nullptr;
    QAction *quit = nullptr;
};

// The one window of the application: 500 points wide at the default font
// (wider in proportion with a larger one, as far as the screen allows), as
// tall as the screen's available area (800 without a screen; less on Wayland,
// see openingGeometry), at the trailing edge, vertically centred, without a
// title bar.
struct WindowScene {
    static constexpr int defaultWidth = 500;
    static constexpr int defaultHeightWithoutScreen = 800;
    // The narrowest the user can make it at the default font; it grows with
    // the type scale too, never past the screen's available width.
    static constexpr int minimumWidth = 300;
    // Room for the header, a few lines of the chat, the prompt and the
    // footer (scaled with the text, no taller than the screen).
    static constexpr int minimumHeight = 400;

    // Where the window goes on a screen whose available area is `available`
    // (nullopt: no screen), at the type scale `typeScale`. Right-to-left
    // layouts dock to the left edge.
    static QRect defaultGeometry(const QRect *available, Qt::LayoutDirection direction, qreal typeScale = 1);

    // The share of the output's height the window takes on Wayland when the
    // platform knows of no panels.
    static constexpr int waylandPercentOfUnknownArea = ui::waylandPercentOfUnknownArea;

    // Where the window opens on a screen of `screen` geometry whose
    // available area is `available`, under the Qt platform `platform`
    // ("xcb", "wayland", …). Wayland does not tell Qt where the desktop's
    // panels are, so there an available area as large as the whole output
    // means "unknown": the window then takes `waylandPercentOfUnknownArea` % of
    // its height, centred, so a panel at either edge leaves it whole (the
    // compositor places it). Everywhere else it is defaultGeometry.
    static QRect openingGeometry(const QRect &screen, const QRect &available, QStringView platform,
                                 Qt::LayoutDirection direction, qreal typeScale = 1);

    // Makes the top-level window, placed on the primary screen. Closing it
    // quits the application. When the type scale changes, its width and
    // minimum width change in proportion, the edge it docks at kept.
    static QWidget *createWindow();

    // "Quit Tandro" (Ctrl+Q, wherever the focus is in the application): the
    // frameless window's way out. It ends the application through the normal
    // quit path (QCoreApplication::quit, then aboutToQuit: the quit work of
    // the delegate and the chat's save). Owned by the window.
    static QAction *installQuitCommand(QWidget *window);

    // Closing the window (its close button, the desktop, or a quit asking
    // every window to close) ends the event loop with the window still
    // shown, so what the quit work has to say is said over it. Once the
    // application quits, the window closes as any other.
    static void quitOnClose(QWidget *window);

    // The window with its splash, its quit command and its close wired as
    // above (the caller owns the window).
    static StartWindow createStartWindow(Clock &clock);
};

} // namespace tandro
