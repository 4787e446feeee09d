// How the theme's palette is derived for an appearance and the style paints its scroll bars.
#include "ui/common/ThemeStyle.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace tandro::ui {

namespace {

// An opaque mix of a (possibly translucent) colour over an opaque background,
// so that palette roles never let what lies beneath show through.
QColor over(const QColor &top, const QColor &bottom)
{
    // Weights each channel by the top colour's alpha: black at 0.4 over white gives 0 * 0.4 + 1 *
    // 0.6 = 0.6. The bottom's own alpha is ignored, so it has to be opaque; the result's alpha is
    // 1 by fromRgbF's default.
    const qreal a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Taken off all four sides of the handle when it is painted: a bar 10 wide shows a handle 6 thick.
constexpr int handleInset = 2;
// Serves both the style metric and the geometry in subControlRect, so the two agree on the
// shortest handle.
constexpr int minimumHandleLength = 24;

} // namespace

QPalette themePalette(Appearance appearance)
{
    // Resolves for the appearance passed in rather than the current one, so a palette can be built
    // before the switch to it.
    const auto c = [appearance](const DynamicColor &color) { return color.resolve(appearance); };
    const QColor window = c(ThemeColors::background);
    const QColor base = c(ThemeColors::secondaryBackground);
    const QColor button = c(ThemeColors::surface);
    const QColor text = c(ThemeColors::textPrimary);
    const QColor line = over(c(ThemeColors::border), window);

    // The constructor derives the bevel roles (light, mid, dark, shadow) from the button.
    QPalette palette(text, button, button.lighter(130), button.darker(130), line, text, text, base, window);
    // Without a group, setColor writes the active, inactive and disabled groups alike. The
    // disabled overrides below must therefore stay after these calls, or they would be
    // overwritten.
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    // Mixed over base, not window, because placeholder text stands inside input fields.
    palette.setColor(QPalette::PlaceholderText, over(c(ThemeColors::textTertiary), base));
    palette.setColor(QPalette::Highlight, c(ThemeColors::accent));
    palette.setColor(QPalette::HighlightedText, c(ThemeColors::textOnAccent));
    palette.setColor(QPalette::Link, c(ThemeColors::accentText));
    palette.setColor(QPalette::LinkVisited, c(ThemeColors::accentText));
    palette.setColor(QPalette::BrightText, c(ThemeColors::error));

    // Alpha 102 of 255 is 0.4, so disabled text keeps 40 percent of the text colour and takes the
    // rest from the window. It replaces whatever alpha the text colour had.
    const QColor disabledText = over(QColor(text.red(), text.green(), text.blue(), 102), window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Button, over(c(ThemeColors::fillSubtle), window));
    // A disabled field takes the window's colour, so it no longer stands out as a place to type.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, over(c(ThemeColors::fillStrong), window));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    return palette;
}

// Hands back the colour still unresolved; drawComplexControl calls current() on it at each paint,
// which is how the handle follows a change of appearance.
DynamicColor scrollBarHandleColor(bool active)
{
    return active ? DynamicColor{white(0.40), black(0.40)} : DynamicColor{white(0.22), black(0.22)};
}

// QProxyStyle takes ownership of the base style; with null it falls back to the platform's default
// style.
ThemeStyle::ThemeStyle(QStyle *base) : QProxyStyle(base) {}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent: return scrollBarExtent;
    case PM_ScrollBarSliderMin: return minimumHandleLength;
    // With no spacing and no overlap, a scroll area puts its bars directly beside the content and
    // never on top of it.
    case PM_ScrollView_ScrollBarSpacing: return 0;
    case PM_ScrollView_ScrollBarOverlap: return 0;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                          QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ScrollBar_ContextMenu: return 0;
    // A left click beside the handle jumps to that position instead of moving by a page.
    case SH_ScrollBar_LeftClickAbsolutePosition: return 1;
    // Not transient: the bars keep their own space and do not fade out over the content.
    case SH_ScrollBar_Transient: return 0;
    default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                                 const QWidget *widget) const
{
    // The cast gives null for an option of another type, and such calls go to the base style like
    // those for other controls.
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const QRect area = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? area.width() : area.height();
    // Widened before subtracting, since the distance between two ints can exceed an int, as with a
    // negative minimum and a large maximum.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int handleLength = length;
    if (range > 0) {
        // A page of at least 1 keeps the divisor below positive and tolerates a zero or negative
        // pageStep.
        const qint64 page = qMax(1, bar->pageStep);
        // The handle takes the share of the bar that a page has of the whole content: with length
        // 200, range 300 and page 100 it is 200 * 100 / 400 = 50.
        handleLength = static_cast<int>(qint64(length) * page / (range + page));
        // Long content would shrink the handle to almost nothing: length 200, range 10000 and page
        // 100 give 1, raised to 24. The inner qMin keeps the lower bound from passing the upper
        // one on a bar shorter than 24.
        handleLength = qBound(qMin(minimumHandleLength, length), handleLength, length);
    }
    // The value is mapped onto the space the handle leaves free, so the maximum puts its end
    // exactly at the bar's end. With length 200 and handle 50, value 150 of 0 to 300 starts at 75.
    // Without a range the handle fills the bar and starts at 0.
    const int handleStart = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                    length - handleLength, bar->upsideDown);
    // Turns a start and size along the bar into a rectangle across its full thickness, so the
    // cases below need not know the orientation.
    const auto along = [&](int start, int size) {
        return horizontal ? QRect(area.x() + start, area.y(), size, area.height())
                          : QRect(area.x(), area.y() + start, area.width(), size);
    };
    switch (subControl) {
    // Empty rectangles for the arrow buttons leave the whole length to the groove.
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine: return {};
    case SC_ScrollBarGroove: return area;
    case SC_ScrollBarSlider: return along(handleStart, handleLength);
    case SC_ScrollBarSubPage: return along(0, handleStart);
    case SC_ScrollBarAddPage:
        // The two page areas and the handle meet without gap or overlap: in the example they cover
        // 0 to 75, 75 to 125 and 125 to 200.
        return along(handleStart + handleLength, length - handleStart - handleLength);
    default: return {};
    }
}

QStyle::SubControl ThemeStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                     const QPoint &pos, const QWidget *widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    // Tests the same rectangles that painting starts from, so clicks and picture agree. The
    // handle's area here is the full one, without the painted inset, which makes it easier to
    // grab.
    for (const SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        if (subControlRect(control, option, part, widget).contains(pos))
            return part;
    }
    return SC_None;
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                    const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // With nothing to scroll the bar stays blank, though it still takes its space.
    if (bar->maximum <= bar->minimum)
        return;
    // The stronger colour needs the handle itself to be the active part; a pointer over the page
    // areas leaves it resting.
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                        (bar->state & (State_MouseOver | State_Sunken));
    const QRectF handle =
        QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(handleInset, handleInset,
                                                                                      -handleInset, -handleInset);
    // The inset can use up a very thin bar: a thickness of 4 or less leaves nothing to paint.
    if (handle.isEmpty())
        return;
    // Half the shorter side makes the ends full half circles, in either orientation.
    const qreal radius = qMin(handle.width(), handle.height()) / 2;
    // The painter belongs to the caller, so its pen, brush and hints are put back afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(scrollBarHandleColor(active).current());
    painter->drawRoundedRect(handle, radius, radius);
    painter->restore();
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    const bool mark = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton ||
                      element == PE_IndicatorMenuCheckMark;
    // Only marks drawn for a QMenu are replaced; check boxes and radio buttons elsewhere, or calls
    // without a widget, keep the base style's look.
    if (!mark || !qobject_cast<const QMenu *>(widget)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // An unchecked item gets no mark at all, not even an empty box.
    if (!(option->state & State_On))
        return;
    // Selection is tested first, so a highlighted item uses the highlight's text colour even when
    // disabled; otherwise disabled items use the placeholder colour.
    const QColor color = option->palette.color(
        (option->state & State_Selected) ? QPalette::HighlightedText
                                         : ((option->state & State_Enabled) ? QPalette::Text : QPalette::PlaceholderText));
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    const qreal side = qMin(box.width(), box.height());
    // The largest centred square keeps the mark undistorted: an 18 by 14 rectangle shrinks to 16
    // by 12 and gives a side of 12.
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (element == PE_IndicatorRadioButton) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(square.center(), side / 4, side / 4);
    } else {
        QPainterPath tick;
        // The points are fractions of the square, so the tick scales with it: a short stroke down
        // to the right, then a long one up.
        tick.moveTo(square.left() + side * 0.18, square.top() + side * 0.52);
        tick.lineTo(square.left() + side * 0.42, square.top() + side * 0.76);
        tick.lineTo(square.left() + side * 0.84, square.top() + side * 0.26);
        // The stroke grows with the mark but stays at least 1.5 wide: a side of 16 gives 2, a side
        // of 8 gives 1.5 instead of 1.
        painter->setPen(QPen(color, qMax<qreal>(1.5, side / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Without this, drawPath would also fill the open tick with the painter's brush.
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    }
    painter->restore();
}

void ThemeStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // Hover events let the handle light up under the pointer.
    if (qobject_cast<QScrollBar *>(widget))
        widget->setAttribute(Qt::WA_Hover);
}

} // namespace tandro::ui
