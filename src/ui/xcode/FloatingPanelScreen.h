// Screen geometry for the floating panels over the editor: their coordinates against Qt's, panel flags.
#pragma once

#include "xcode/AutocompleteWindowProtocol.h"

#include <QRect>
#include <QRectF>

namespace tandro::ui {

// The screens as Qt knows them, in the floating panels' coordinates: the
// primary screen is the main screen, its bottom-left corner the origin.
class QtScreenGeometry final : public ScreenGeometryProtocol {
public:
    std::optional<QRectF> mainScreenFrame() const override;
    // The first visible top-level window that is not one of the floating panels.
    std::optional<QRectF> firstVisibleWindowFrame() const override;
};

// Converts between the panels' coordinates (origin bottom-left, y upward) and
// Qt's (origin top-left of the primary screen, y downward).
QRect panelRectToWidget(const QRectF &rect);
QRectF widgetRectToPanel(const QRect &rect);

// Marks a widget as a floating panel over the editor: frameless tool window
// on top of others, translucent, never activated or focused.
void makeFloatingPanel(QWidget *widget);

// The panel's opacity during its fades. Platforms without window opacity
// (the offscreen one) keep the value without applying it.
void setPanelOpacity(QWidget *panel, double opacity);
double panelOpacity(const QWidget *panel);

} // namespace tandro::ui
