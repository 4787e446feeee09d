// How the browser sign-in button and its provider mark are drawn, with the shared small spinner.
#include "ui/common/SocialAuthButton.h"

#include "services/SVGPathParser.h"
#include "ui/common/Animation.h"
#include "ui/common/ProviderLogo.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Toolkit.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tandro::ui {

namespace {

// The published Google mark on its 48-unit grid, in drawing order.
struct GoogleMarkOutline {
    // Latin-1 path commands in grid units, parsed again each time the outlines are built.
    const char *pathData;
    // Packed as 0xRRGGBB.
    quint32 colour;
};
constexpr GoogleMarkOutline googleMarkOutlines[] = {
    {"M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6"
     "c4.51-4.18 7.09-10.36 7.09-17.65z",
     0x4285F4},
    {"M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22"
     "l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z",
     0xEA4335},
    {"M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24"
     "c0 3.88.92 7.54 2.56 10.78l7.97-6.19z",
     0xFBBC05},
    {"M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91"
     "l-7.98 6.19C6.51 42.62 14.62 48 24 48z",
     0x34A853},
};

QPainterPath googleMarkPath(const QString &data, qreal scale)
{
    return painterPathFromCommands(SVGPathParser::parse(data), scale, Qt::WindingFill);
}

} // namespace

// Keeps no state of its own: the angle follows from elapsedMs alone, so the caller has to repaint
// with a growing time to make the arc turn.
void paintSpinner(QPainter &painter, const QPointF &centre, qreal diameter, const QColor &color, qint64 elapsedMs)
{
    const qreal turns = static_cast<qreal>(elapsedMs) / 1000.0;
    const QRectF arc(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    // An eighth of the diameter but at least 1.5: a diameter of 16 gives 2, one of 8 gives 1.5
    // rather than 1.
    QPen pen(color, std::max<qreal>(1.5, diameter / 8));
    pen.setCapStyle(Qt::RoundCap);
    // Saved and restored so that the caller's pen and render hints survive.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    // drawArc counts sixteenths of a degree, with positive angles anticlockwise, so the minus sign
    // makes the arc turn clockwise. At 250 ms the start is -1440, a quarter turn; at 1250 ms the
    // remainder brings -7200 back to the same -1440. The span of 270 degrees leaves a quarter
    // open.
    painter.drawArc(arc, static_cast<int>(-turns * 360 * 16) % (360 * 16), 270 * 16);
    painter.restore();
}

// ---------------------------------------------------------------------------
// GoogleIcon

GoogleIcon::GoogleIcon(qreal size, QWidget *parent) : QWidget(parent), m_size(size)
{
    // Room for the disc, which is 4 points wider than the mark: size 18 gives a side of 22.
    const int side = static_cast<int>(std::ceil(size + 4));
    setScaledFixedSize(this, {side, side});
}

QSize GoogleIcon::sizeHint() const
{
    const int side = scaledLength(std::ceil(m_size + 4));
    return QSize(side, side);
}

QList<std::pair<QPainterPath, QColor>> GoogleIcon::markOutlines(const QSizeF &canvas)
{
    // The smaller side decides, so the whole mark fits a canvas that is not square: 18 by 18 gives
    // 0.375, 24 by 48 gives 0.5.
    const qreal scale = std::min(canvas.width(), canvas.height()) / 48.0;
    QList<std::pair<QPainterPath, QColor>> out;
    for (const GoogleMarkOutline &outline : googleMarkOutlines)
        out.append({googleMarkPath(QString::fromLatin1(outline.pathData), scale), rgb(outline.colour)});
    return out;
}

void GoogleIcon::paintMark(QPainter &painter, const QPointF &topLeft, const QSizeF &canvas)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outlines start at the origin, so the painter is moved rather than each path.
    painter.translate(topLeft);
    painter.setPen(Qt::NoPen);
    for (const auto &[path, colour] : markOutlines(canvas))
        painter.fillPath(path, colour);
    painter.restore();
}

void GoogleIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Mark and disc are scaled alike and share a centre, which leaves a white rim of 2 scaled
    // points around the mark's square.
    const qreal mark = m_size * typeScale();
    const qreal disc = (m_size + 4) * typeScale();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, disc / 2, disc / 2);
    paintMark(painter, centre - QPointF(mark / 2, mark / 2), QSizeF(mark, mark));
}

// ---------------------------------------------------------------------------
// SocialAuthButton

SocialAuthButton::SocialAuthButton(SocialAuthProvider provider, Clock &clock, QWidget *parent)
    : QAbstractButton(parent), m_provider(provider), m_clock(clock), m_spinner(new FrameTicker(clock, this))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 44 points, or the text's line with room above and below where that is taller.
    setTextFixedHeight(this, 44, ThemeFonts::subheadline, 10);
    setText(QStringLiteral("Continue with Google"));
    setAccessibleName(text());
    // update() has several overloads; qOverload<> picks the one without arguments.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SocialAuthButton::setLoading(bool loading)
{
    // A repeated call with true would otherwise reset the start time and make the arc jump back.
    if (loading == m_loading)
        return;
    m_loading = loading;
    // A disabled button takes no clicks, so sign-in cannot be started again from here while one is
    // running.
    setEnabled(!loading);
    if (loading) {
        // Set before the ticker starts, so the first frame measures from this moment. The ticker's
        // callback just asks for repaints; paintEvent works out the angle from the same clock.
        m_spinnerStart = m_clock.monotonicMs();
        m_spinner->start([this](qint64) { update(); });
    } else {
        m_spinner->stop();
    }
    update();
}

DynamicColor SocialAuthButton::backgroundColor() const
{
    // Tested before hovering, since a press usually happens with the pointer over the button and
    // both flags are then set.
    if (m_pressed)
        return ComponentColors::accent.opacity(0.15);
    if (m_hovering)
        return ComponentColors::accent.opacity(0.08);
    return ComponentColors::subtleFill;
}

DynamicColor SocialAuthButton::borderColor() const
{
    return m_hovering || m_pressed ? ComponentColors::accent.opacity(0.5) : ComponentColors::surface;
}

QSize SocialAuthButton::sizeHint() const
{
    // The preferred width gives way to a longer text: expandedTo takes the larger of the two in
    // each direction.
    return scaledSize(QSize(240, 44)).expandedTo(minimumSizeHint());
}

QSize SocialAuthButton::minimumSizeHint() const
{
    // The mark, its gap and the whole text, with 16 points on either side:
    // a narrower button would cut its words.
    const qreal textWidth = QFontMetricsF(ThemeFonts::subheadline.font()).horizontalAdvance(text());
    // The fixed parts add up to 66 points and grow with the type scale. The text width is added as
    // it is, having been measured in the font it is drawn with. At scale 1 a text 130 wide needs
    // 196.
    const qreal content = (18 + 4 + 12 + 2 * 16) * typeScale() + textWidth;
    return {static_cast<int>(std::ceil(content)), height()};
}

void SocialAuthButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so a 1-wide line centred on this edge fills whole pixels
    // instead of being cut at the widget's border.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRoundedRect(painter, box, 10, backgroundColor().current());
    strokeRoundedRect(painter, box, 10, borderColor().current(), 1);
    const QColor content = ComponentColors::primaryText.current();
    // What the text is drawn in, for the views' contrast checks.
    setProperty("textColor", content);
    if (m_loading) {
        // The platform spinner at 0.7 of its 18-point frame.
        paintSpinner(painter, box.center(), 18 * 0.7 * typeScale(), content, m_clock.monotonicMs() - m_spinnerStart);
        // While loading, the spinner stands in for both mark and text.
        return;
    }
    const QFont font = ThemeFonts::subheadline.font();
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // The mark and its gaps grow with the text.
    const qreal iconSide = 18 * typeScale();
    const qreal disc = iconSide + 4 * typeScale();
    const qreal gap = 12 * typeScale();
    // Disc, gap and text are centred as one group. At scale 1 with a text 130 wide the total is 22
    // + 12 + 130 = 164, so in a button 300 wide it starts at 150 - 82 = 68.
    const qreal total = disc + gap + textWidth;
    const qreal left = box.center().x() - total / 2;
    const QPointF discCentre(left + disc / 2, box.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The disc has to be painted before the mark, which lies on top of it.
    painter.drawEllipse(discCentre, disc / 2, disc / 2);
    GoogleIcon::paintMark(painter, discCentre - QPointF(iconSide / 2, iconSide / 2), QSizeF(iconSide, iconSide));
    painter.setFont(font);
    painter.setPen(content);
    // The 2 extra units of width leave room for rounding, so the last letter is not cut.
    drawTextLine(painter, QRectF(left + disc + gap, box.top(), textWidth + 2, box.height()),
                 Qt::AlignVCenter | Qt::AlignLeft, text());
}

void SocialAuthButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SocialAuthButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SocialAuthButton::mousePressEvent(QMouseEvent *event)
{
    // The pressed look shows from the first contact and ends with the
    // gesture, wherever the pointer is then.
    m_pressed = true;
    update();
    // The base class keeps its own down state and needs the event to recognise a click.
    QAbstractButton::mousePressEvent(event);
}

void SocialAuthButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared before the base class handles the release, which is where clicked() is emitted, so
    // its handlers already find isPressed() false.
    m_pressed = false;
    update();
    QAbstractButton::mouseReleaseEvent(event);
}

} // namespace tandro::ui
