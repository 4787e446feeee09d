// Whether the desktop composites windows, so rounded windows know whether they may be transparent.
#pragma once

#include <QString>

#include <optional>

// Whether the desktop composites windows, so a window's transparent pixels
// show what lies behind it. Without a compositor they show as black, and
// rounded windows (popovers, floating panels) must draw square and opaque.
namespace tandro {

// Asks the running desktop once: X11 answers through the owner of the
// _NET_WM_CM_S<screen> selection; Wayland always composites; the offscreen
// and other image-backed platforms keep transparency in the image itself.
bool windowsAreComposited();

// Tests set the answer; nullopt asks the desktop again.
void overrideWindowsAreComposited(std::optional<bool> composited);

// The answer for an X11 display given by name (empty: $DISPLAY): whether a
// compositing manager owns the display's compositing selection. False when
// the display cannot be reached.
bool x11DisplayIsComposited(const QString &displayName);

} // namespace tandro
