// How the settings' shared button, switch, icon tile and spinner paint and animate.
#include "ui/settings/SettingsWidgets.h"

#include "ui/common/Animation.h"
#include "ui/common/Legibility.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tandro::ui {

namespace {
// 0.36 degrees per millisecond is 360 degrees in 1000 ms, one full turn a second. The icon tile
// and the standalone spinner share it, so they turn at the same speed.
constexpr qreal settingsSpinnerDegreesPerMs = 0.36;
}

// The button draws only its fill and border; what it shows comes from child widgets in a layout
// the owner installs. With Qt::TabFocus it takes focus from the keyboard but not from a click.
SettingsContentButton::SettingsContentButton(QWidget *parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    repaintOnAppearanceChange(this);
}

void SettingsContentButton::setBackground(DynamicColor fill, qreal radius)
{
    m_fill = fill;
    m_radius = radius;
    update();
}

void SettingsContentButton::setBorder(DynamicColor color, qreal width)
{
    m_border = color;
    m_borderWidth = width;
    update();
}

// An unchanged value returns early, so repeated calls do not rebuild the effect.
void SettingsContentButton::setContentOpacity(qreal opacity)
{
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    // Child widgets paint themselves: dim them through the window opacity of
    // a graphics effect only when needed.
    if (opacity < 1) {
        // The widget owns its graphics effect, and setting a new one deletes the one before. That
        // is why no pointer is kept and each change of opacity makes a fresh effect.
        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(opacity);
        setGraphicsEffect(effect);
    } else {
        // Passing null deletes the effect, so a fully opaque button paints directly again.
        setGraphicsEffect(nullptr);
    }
    update();
}

// Both hints follow the installed layout. Without one they are invalid sizes, which Qt treats as
// no preference.
QSize SettingsContentButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }
QSize SettingsContentButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

void SettingsContentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    // The fill goes first so that the border stays visible on top of it. Children paint after
    // their parent, so the content lies over both.
    fillRoundedRect(painter, bounds, m_radius, m_fill.current());
    strokeRoundedRect(painter, bounds, m_radius, m_border.current(), m_borderWidth);
}

// ---------------------------------------------------------------------------

SettingsSwitch::SettingsSwitch(DynamicColor tint, QWidget *parent) : QAbstractButton(parent), m_tint(tint)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

QSize SettingsSwitch::sizeHint() const { return {34, 20}; }

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track keeps its hinted 34 by 20 size even if the widget is given more room: it stays at
    // the left edge and is centred vertically. A height of 30, for instance, moves it down by 5.
    const QRectF track = QRectF(QPointF(0, 0), QSizeF(sizeHint())).translated(0, (height() - sizeHint().height()) / 2.0);
    const bool dark = currentAppearance() == Appearance::dark;
    QColor trackColor = isChecked() ? m_tint.current() : (dark ? white(0.18) : black(0.12));
    // Only a switch that is both disabled and off is faded, for example from 0.12 to 0.06 alpha in
    // the light appearance. A disabled switch that is on keeps its full tint.
    if (!isEnabled() && !isChecked())
        trackColor.setAlphaF(trackColor.alphaF() * 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob leaves a margin of 2 on each side: 20 - 4 gives a diameter of 16. Off, it starts at
    // x = 2; on, at 34 - 2 - 16 = 16.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(Qt::white));
    painter.setPen(QPen(black(0.10), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// ---------------------------------------------------------------------------

SettingsIconTile::SettingsIconTile(QString symbol, DynamicColor color, int side, qreal symbolSize, QWidget *parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(color), m_symbolSize(symbolSize)
{
    setScaledFixedSize(this, {side, side});
    // Mouse events pass through to the widget underneath, so a tile placed inside a button does
    // not swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnAppearanceChange(this);
}

void SettingsIconTile::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

// Turning needs a clock. If spinning is requested without one, any running ticker stops and the
// arc is drawn still, at the last angle.
void SettingsIconTile::setSpinning(bool spinning, Clock *clock)
{
    m_spinning = spinning;
    if (spinning && clock) {
        // The ticker is made on first use and then reused, so a different clock passed in a later
        // call has no effect.
        if (!m_ticker)
            m_ticker = new FrameTicker(*clock, this);
        m_ticker->start([this](qint64 elapsedMs) {
            // The remainder keeps the angle below a full turn: 1250 ms gives 450 degrees, stored
            // as 90.
            m_angle = std::fmod(double(elapsedMs) * settingsSpinnerDegreesPerMs, 360.0);
            update();
        });
    } else if (m_ticker) {
        m_ticker->stop();
    }
    update();
}

void SettingsIconTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor color = m_color.current();
    fillRoundedRect(painter, rect(), 10, m_color.opacity(0.12).current());
    if (m_spinning) {
        const qreal side = 14;
        paintSettingsSpinner(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_angle,
                             SystemColors::secondary.current());
        // While spinning, the arc replaces the symbol; m_symbol is kept and shows again once
        // spinning ends.
        return;
    }
    paintSymbol(painter, rect(), m_symbol, m_symbolSize, color);
}

// ---------------------------------------------------------------------------

SettingsSpinner::SettingsSpinner(Clock &clock, DynamicColor color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(sizeHint());
    auto *ticker = new FrameTicker(clock, this);
    // Turning starts with construction, and no member keeps the ticker, so this class offers no
    // way to pause it.
    ticker->start([this](qint64 elapsedMs) {
        m_angle = std::fmod(double(elapsedMs) * settingsSpinnerDegreesPerMs, 360.0);
        update();
    });
    repaintOnAppearanceChange(this);
}

void SettingsSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The arc's pen is 2 wide and half of it falls outside the path, so the inset of 1 keeps the
    // stroke from being clipped at the widget's edge.
    paintSettingsSpinner(painter, QRectF(rect()).adjusted(1, 1, -1, -1), m_angle, m_color.current());
}

void paintSettingsSpinner(QPainter &painter, const QRectF &rect, qreal angle, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
    // Negating the angle makes the arc turn clockwise: 90 becomes -1440, a start at six o'clock.
    // The span of 270 degrees leaves a quarter of the circle open.
    painter.drawArc(rect, int(-angle * 16), 270 * 16);
    painter.restore();
}

// ---------------------------------------------------------------------------

namespace {

class SettingsRuleLine final : public QWidget {
public:
    SettingsRuleLine(DynamicColor color, int indent, Qt::Orientation orientation, QWidget *parent)
        : QWidget(parent), m_color(color), m_indent(indent)
    {
        if (orientation == Qt::Horizontal) {
            setFixedHeight(1);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            setFixedWidth(1);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        }
        // Set here as well as in paintEvent, so the property can be read before the first paint.
        setProperty("ruleColor", visibleRuleColor(m_color.current(), Theme::instance().appearance()));
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor color = visibleRuleColor(m_color.current(), Theme::instance().appearance());
        // The colour is worked out again on each paint, and the property follows it, so both stay
        // right after the appearance changes.
        setProperty("ruleColor", color);
        QPainter painter(this);
        // The indent shortens the line from the left only: 16 in a width of 300 fills 284 from x =
        // 16.
        painter.fillRect(QRect(m_indent, 0, width() - m_indent, height()), color);
    }

private:
    DynamicColor m_color;
    int m_indent;
};

} // namespace

QWidget *settingsRule(DynamicColor color, int leadingIndent, QWidget *parent)
{
    return new SettingsRuleLine(color, leadingIndent, Qt::Horizontal, parent);
}

QWidget *settingsVerticalRule(DynamicColor color, QWidget *parent)
{
    // The indent is measured across the width, and a vertical rule is 1 wide, so anything above 0
    // would leave nothing to draw.
    return new SettingsRuleLine(color, 0, Qt::Vertical, parent);
}

// The card owns the column it hands back, so callers add rows to it but must not delete it. The
// out-parameter may be null when the column is not needed, and the card has no parent until the
// caller places it.
RoundedPanel *settingsCard(qreal radius, QVBoxLayout **column)
{
    auto *card = new RoundedPanel(SettingsColors::secondaryBackground, radius);
    card->setStroke(SettingsColors::border, 1);
    auto *stack = vstack(0);
    card->setLayout(stack);
    if (column)
        *column = stack;
    return card;
}

} // namespace tandro::ui
