// Qt's own controls in the theme: the application palette of an appearance and a fitting style.
#pragma once

#include "ui/common/Theme.h"

#include <QPalette>
#include <QProxyStyle>

// Qt's own controls in the theme: the application palette of an appearance and
// a style whose scroll bars fit the design. The theme installs both and
// switches the palette with the appearance (Theme::instance()).
namespace tandro::ui {

// The application palette of an appearance: window, base, text, button,
// highlight, placeholder and tool tip roles from the theme's colours, the
// disabled group dimmed.
QPalette themePalette(Appearance appearance);

// The desktop's style with thin scroll bars and menu marks in the text colour: no arrow buttons, no groove, a
// rounded handle in the theme's text colour at low opacity, stronger while
// hovered or dragged. The handle's colour is read when it is drawn, so it
// follows the appearance.
class ThemeStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // The width of a vertical scroll bar (and height of a horizontal one).
    static constexpr int scrollBarExtent = 10;

    explicit ThemeStyle(QStyle *base = nullptr);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &pos,
                                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    // A menu's check and radio marks are drawn plain, in the item's text
    // colour, so they read in both appearances.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;
};

// The scroll bar handle's colour: resting, and while hovered or dragged.
DynamicColor scrollBarHandleColor(bool active);

} // namespace tandro::ui
