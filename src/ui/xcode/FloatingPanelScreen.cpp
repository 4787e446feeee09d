// The screens' geometry in the floating panels' bottom-left coordinates, and marking widgets as panels.
#include "ui/xcode/FloatingPanelScreen.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace tandro::ui {

namespace {

// Flips rectangles between Qt's coordinates and the panels', and keeps panel state as dynamic
// properties on the widgets themselves. Both conversions read the primary screen's height at each
// call, taking 0 without a screen, so they undo each other only while that height stays the same.
// The mark set by makeFloatingPanel is what firstVisibleWindowFrame skips, and panelOpacity reads
// back what setPanelOpacity stored.
double primaryScreenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

constexpr auto kFloatingPanelProperty = "tandroFloatingPanel";
constexpr auto kPanelOpacityProperty = "tandroPanelOpacity";

bool platformHasWindowOpacity()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

std::optional<QRectF> QtScreenGeometry::mainScreenFrame() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect geometry = screen->geometry();
    // The y is 0 rather than the geometry's own, because this screen's bottom edge is where panel
    // coordinates begin.
    return QRectF(geometry.x(), 0, geometry.width(), geometry.height());
}

std::optional<QRectF> QtScreenGeometry::firstVisibleWindowFrame() const
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !widget->property(kFloatingPanelProperty).toBool())
            return widgetRectToPanel(widget->frameGeometry());
    }
    return std::nullopt;
}

QRect panelRectToWidget(const QRectF &rect)
{
    const double height = primaryScreenHeight();
    // On a screen 1000 high, a rectangle with y 480 and height 20 gets its top at 1000 - 480 - 20
    // = 500. Position and size are rounded separately, so a panel keeps the same pixel size
    // wherever it is placed.
    return QRect(int(std::lround(rect.x())), int(std::lround(height - rect.y() - rect.height())),
                 int(std::lround(rect.width())), int(std::lround(rect.height())));
}

QRectF widgetRectToPanel(const QRect &rect)
{
    const double height = primaryScreenHeight();
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

void makeFloatingPanel(QWidget *widget)
{
    // Changing window flags hides a visible widget, so this belongs before the first show.
    widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus);
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    widget->setAttribute(Qt::WA_TranslucentBackground);
    widget->setFocusPolicy(Qt::NoFocus);
    widget->setProperty(kFloatingPanelProperty, true);
}

void setPanelOpacity(QWidget *panel, double opacity)
{
    panel->setProperty(kPanelOpacityProperty, opacity);
    if (platformHasWindowOpacity())
        panel->setWindowOpacity(opacity);
}

double panelOpacity(const QWidget *panel)
{
    const QVariant stored = panel->property(kPanelOpacityProperty);
    // A panel whose opacity was never set counts as fully opaque.
    return stored.isValid() ? stored.toDouble() : 1.0;
}

} // namespace tandro::ui
