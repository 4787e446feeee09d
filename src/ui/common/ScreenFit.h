// Keeps windows and dialogs within their screen's usable area and places dialogs over their parent.
#pragma once

#include <QMargins>
#include <QRect>
#include <QScrollArea>
#include <QStringView>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace tandro::ui {

// The share of the output's height a window may take on Wayland, where Qt
// is not told where the desktop's panels are.
constexpr int waylandPercentOfUnknownArea = 85;

// The area a window may take of a screen of `screen` geometry whose
// available area is `available`, under the Qt platform `platform` ("xcb",
// "wayland", …): the available area, except on Wayland where an available
// area as large as the whole output means "unknown": then
// `waylandPercentOfUnknownArea` % of its height, centred, so a panel at
// either edge leaves a window whole (the compositor places it).
QRect usableScreenArea(const QRect &screen, const QRect &available, QStringView platform);

// Where the desktop's panels leave room on a screen: by default
// usableScreenArea of its geometry and available area under the running
// platform. Tests replace it to stand for a desktop the platform cannot
// show (a panel at the bottom, a compositor that hides its panels).
std::function<QRect(const QScreen *)> &screenAreaSource();

// The usable area (the screen less panels and docks, screenAreaSource) of
// the screen that `widget`'s window is on (before it is shown: its
// parent's, else the one under its top left corner), else of the primary
// screen; nullopt without any screen.
std::optional<QRect> availableScreenArea(const QWidget *widget);

// The frame the window system puts around the top-level `window`: its own
// once it has one, before that the one another decorated window of ours
// has (none at first). A window manager frames a window only after it is
// shown.
QMargins expectedFrameMargins(const QWidget *window);

// The largest size of a window whose frame must lie inside `available`.
QSize roomForWindow(const QRect &available, const QMargins &frame);

// `frame` moved and shrunk to lie inside `available`: never larger than it,
// moved no further than needed.
QRect fittedInto(QRect frame, const QRect &available);

// Keeps the top-level `window` inside its screen's available area: when it
// is shown, when its screen changes and when its layout would grow it, it
// is shrunk and moved into that area, and its maximum size is the area's
// size. The window's content must be able to shrink that far (see
// ShrinkingScrollArea).
void keepWithinScreen(QWidget *window);

// Puts the top-level `window` (a dialog) centred over its parent's window,
// inside the screen, and says so to the window system, so that it opens
// over what it belongs to rather than where a window manager would put it.
void placeOverParent(QWidget *window);

// Keeps every dialog and sheet of the application that the window system
// frames (not popups, tooltips or frameless panels)
// within its screen as keepWithinScreen does, from its first showing on,
// and opens it over its parent (placeOverParent) unless it was placed.
// Installed once for the application.
void keepEveryWindowWithinScreen();

// A transparent, frameless scroll area for a window's whole content: it asks
// for the content's size, but its own minimum stays small, so the window
// can be smaller than the content's minimum; the content then scrolls
// (vertically and, below its minimum width, horizontally). Above the
// content's minimum it fills the area exactly, and nothing scrolls.
class ShrinkingScrollArea final : public QScrollArea {
public:
    explicit ShrinkingScrollArea(QWidget *content = nullptr, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace tandro::ui
