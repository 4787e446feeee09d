// How the chat rows' content button, spinner and turning symbol are built and drawn.
#include "ui/chat/ChatRowWidgets.h"

#include "ui/common/Legibility.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QChildEvent>
#include <QLayout>
#include <QPainter>

#include <cmath>

namespace tandro::ui {

// The label comes from rawValue, but symbol and colour are chosen here, so a new status needs its
// own case. A value that matches no case gets the empty look at the end.
RunStatusLook runStatusLook(CommandExecution::Status status)
{
    switch (status) {
    case CommandExecution::Status::running:
        return {CommandExecution::rawValue(status), QStringLiteral("arrow.triangle.2.circlepath"), SystemColors::blue};
    case CommandExecution::Status::completed:
        return {CommandExecution::rawValue(status), QStringLiteral("checkmark.circle.fill"), SystemColors::green};
    case CommandExecution::Status::failed:
        return {CommandExecution::rawValue(status), QStringLiteral("xmark.circle.fill"), SystemColors::red};
    case CommandExecution::Status::cancelled:
        return {CommandExecution::rawValue(status), QStringLiteral("stop.circle.fill"), SystemColors::orange};
    }
    return {};
}

// ---------------------------------------------------------------------------

ChatRowButton::ChatRowButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Takes focus from the Tab key but not from a click, so clicking leaves the keyboard focus
    // where it was.
    setFocusPolicy(Qt::TabFocus);
    repaintOnAppearanceChange(this);
}

// A repaint is enough, as the size comes from the layout and not from the outline. The radius is
// kept but has no effect while the capsule is on.
void ChatRowButton::setBackground(DynamicColor fill, qreal radius, DynamicColor stroke, qreal strokeWidth)
{
    m_fill = fill;
    m_radius = radius;
    m_stroke = stroke;
    m_strokeWidth = strokeWidth;
    update();
}

void ChatRowButton::setCapsule(bool capsule)
{
    m_capsule = capsule;
    update();
}

// Without a layout the hint is invalid, which Qt reads as no preferred size.
QSize ChatRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }
QSize ChatRowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

bool ChatRowButton::event(QEvent *event)
{
    // Waits for ChildPolished because a child may not be fully built yet when ChildAdded is sent.
    // The attribute also covers the child's own children, so marking the direct child is enough.
    if (event->type() == QEvent::ChildPolished) {
        // The face never takes the mouse: every click is the button's.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A cut name in the face shows whole as the button's tooltip.
    if (showElidedLabelsTip(this, event))
        return true;
    return QAbstractButton::event(event);
}

void ChatRowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Worked out at each paint, so a resized capsule keeps round ends: a height of 24 gives a
    // radius of 12.
    const qreal radius = m_capsule ? height() / 2.0 : m_radius;
    fillRoundedRect(painter, rect(), radius, m_fill.current());
    strokeRoundedRect(painter, rect(), radius, m_stroke.current(), m_strokeWidth);
}

// ---------------------------------------------------------------------------

ActivitySpinner::ActivitySpinner(Clock &clock, qreal diameter, DynamicColor tint, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_tint(tint), m_ticker(clock)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

// The diameter is given for the default font; it grows with the type scale.
QSize ActivitySpinner::sizeHint() const
{
    // Rounded up so the ring is not cut: 16 at a type scale of 1.15 is 18.4, which asks for 19.
    const int side = qCeil(m_diameter * typeScale());
    return {side, side};
}

void ActivitySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_ticker.start([this](qint64 elapsed) {
        // Maps the milliseconds within the current second to degrees below 360: 250 ms gives 90.
        m_angle = static_cast<qreal>(elapsed % 1000) * 0.36;
        update();
    });
}

void ActivitySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
}

void ActivitySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal diameter = m_diameter * typeScale();
    // An eighth of the diameter, but at least 1.5 so that small spinners stay visible: 16 gives 2,
    // while 8 would give 1 and gets 1.5.
    const qreal pen = std::max<qreal>(1.5, diameter / 8);
    // The pen is centred on the ring, half of it outside, so the ring shrinks by one pen width:
    // diameter 16 with pen 2 draws a ring of 14 whose outer edge is 16.
    const qreal side = std::min<qreal>(std::min(width(), height()), diameter) - pen;
    const QRectF ring((width() - side) / 2, (height() - side) / 2, side, side);
    QColor faint = m_tint.current();
    faint.setAlphaF(faint.alphaF() * 0.25f);
    painter.setPen(QPen(faint, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(m_tint.current(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The minus sign
    // makes the 100 degree arc run clockwise: an angle of 90 starts it at six o'clock.
    painter.drawArc(ring, static_cast<int>(-m_angle * 16), 100 * 16);
}

// ---------------------------------------------------------------------------

TurningSymbol::TurningSymbol(Clock &clock, QString symbol, qreal size, DynamicColor color, QWidget *parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_color(color), m_ticker(clock)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void TurningSymbol::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void TurningSymbol::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void TurningSymbol::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

// The size hint depends on the frame, so the layout has to be told; an invalid size goes back to
// the size derived from the glyph.
void TurningSymbol::setFrame(QSize frame)
{
    m_frame = frame;
    updateGeometry();
}

QSize TurningSymbol::sizeHint() const
{
    // The glyph grows with the type scale (paintSymbol), and its frame with it.
    if (m_frame.isValid())
        return m_frame * typeScale();
    // Leaves 30 % more than the symbol's size: 12 at scale 1 gives 15.6, rounded up to 16.
    const int side = qCeil(m_size * 1.3 * typeScale());
    return {side, side};
}

void TurningSymbol::startTurning()
{
    m_turning = true;
    // Starts from the present angle, so a restart while the symbol is settling does not jump. From
    // 90, 500 ms gives 180, and 1750 ms gives 405, wrapped to 45.
    const qreal from = m_angle;
    m_ticker.start([this, from](qint64 elapsed) {
        m_angle = std::fmod(from + 360.0 * static_cast<qreal>(elapsed) / turnMs, 360.0);
        update();
    });
}

// Does nothing when already at rest. Otherwise the angle runs back down to 0, not on to 360, so
// 270 unwinds by 270 degrees. isTurning() is false at once, though the ticker runs until the
// symbol is upright. A second call while settling starts a new settle from the angle reached.
void TurningSymbol::stopTurning()
{
    if (!m_turning && m_angle == 0)
        return;
    m_turning = false;
    const qreal from = m_angle;
    m_ticker.start([this, from](qint64 elapsed) {
        const double t = std::min(1.0, static_cast<double>(elapsed) / settleMs);
        m_angle = lerp(from, 0, easeOut().valueForProgress(t));
        if (t >= 1) {
            // Set to exactly 0 so that the test at the top of stopTurning() recognises the rest
            // position; the update below then paints this last frame.
            m_angle = 0;
            m_ticker.stop();
        }
        update();
    });
}

void TurningSymbol::setAngle(qreal degrees)
{
    // The ticker stops first, since its next frame would overwrite the fixed angle.
    m_ticker.stop();
    m_turning = false;
    m_angle = degrees;
    update();
}

void TurningSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QPointF centre = QRectF(rect()).center();
    // Moves the origin to the centre, turns, and moves it back, so the symbol spins in place and
    // not about the widget's top left corner.
    painter.translate(centre);
    painter.rotate(m_angle);
    painter.translate(-centre);
    paintSymbol(painter, rect(), m_symbol, m_size, m_color.current());
}

// ---------------------------------------------------------------------------

ChatPaintedView::ChatPaintedView(QSize size, Paint paint, QWidget *parent) : QWidget(parent), m_paint(std::move(paint))
{
    setScaledFixedSize(this, size);
    repaintOnAppearanceChange(this);
}

// The painter lives for one paint, so state the function leaves on it does not reach the next. An
// empty function draws nothing.
void ChatPaintedView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_paint)
        m_paint(painter, QRectF(rect()));
}

void fillCircle(QPainter &painter, const QRectF &rect, const QColor &color)
{
    // Saved and restored so the caller's pen and brush survive. Antialiasing is left as the caller
    // set it, and without a pen no outline widens the circle.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    painter.restore();
}

// ---------------------------------------------------------------------------

ChatRule::ChatRule(double opacity, QWidget *parent) : QWidget(parent), m_opacity(opacity)
{
    setFixedHeight(1);
    repaintOnAppearanceChange(this);
}

void ChatRule::paintEvent(QPaintEvent *)
{
    const QColor color =
        visibleRuleColor(ThemeColors::divider.opacity(m_opacity).current(), Theme::instance().appearance());
    // Exposes the colour last painted as a dynamic property; it is absent until the first paint.
    setProperty("ruleColor", color);
    QPainter painter(this);
    painter.fillRect(rect(), color);
}

} // namespace tandro::ui
