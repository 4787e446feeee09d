// How the start-up splash paints its background, the growing wordmark, the dots and its status line.
#include "ui/common/AuthCheckLoadingView.h"

#include "ui/common/Animation.h"
#include "ui/common/TandroLogoView.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace tandro::ui {

namespace {

constexpr qreal authCheckLogoDot = 4;
constexpr qreal authCheckLogoHeight = 50;
constexpr qreal authCheckSpacing = 24;
constexpr qreal authCheckDotSide = 6;
const FontSpec authCheckTextFont = ThemeFonts::callout;
// The status line's box: a fixed height, so the layout needs no font, and a
// frame drawn with the text held (the window's first) loads none.
constexpr qreal authCheckTextBox = 16;
// The height of the bands the background is filled in.
constexpr qreal authCheckBackgroundBand = 32;

} // namespace

AuthCheckLoadingView::AuthCheckLoadingView(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock), m_appear(new Transition(clock, this)), m_dotsFade(new Transition(clock, this))
{
    setAccessibleName(QStringLiteral("Checking authentication..."));
    // It covers itself with an opaque fill: what lies beneath it (the
    // window's background) is not drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

AuthCheckLoadingView::~AuthCheckLoadingView()
{
    stopTimer();
}

void AuthCheckLoadingView::advanceDots()
{
    const std::array<double, 3> from = m_shownDots;
    m_dotsOpacity = {0.3, 0.3, 0.3};
    m_dotsOpacity[static_cast<size_t>(m_currentDot)] = 1.0;
    m_currentDot = (m_currentDot + 1) % 3;
    const std::array<double, 3> to = m_dotsOpacity;
    m_dotsFade->start(std::chrono::milliseconds(300), QEasingCurve::InOutQuad, [this, from, to](double t) {
        for (size_t i = 0; i < 3; ++i)
            m_shownDots[i] = lerp(from[i], to[i], t);
        update();
    });
}

void AuthCheckLoadingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The logo grows from 90 % (a spring that settles) while it fades in over 0.5 s.
    const double startScale = m_logoScale;
    const double startOpacity = m_logoOpacity;
    m_appear->start(std::chrono::milliseconds(600), QEasingCurve::OutBack, [this, startScale, startOpacity](double t) {
        m_logoScale = lerp(startScale, 1.0, t);
        m_logoOpacity = std::min(1.0, lerp(startOpacity, 1.0, QEasingCurve(QEasingCurve::OutCubic).valueForProgress(
                                                                  std::min(1.0, t * 600.0 / 500.0))));
        update();
    });
    stopTimer();
    scheduleTick();
}

void AuthCheckLoadingView::hideEvent(QHideEvent *event)
{
    stopTimer();
    QWidget::hideEvent(event);
}

void AuthCheckLoadingView::scheduleTick()
{
    m_timer = m_clock.callAfter(dotInterval, [this] {
        m_timer = 0;
        advanceDots();
        scheduleTick();
    });
}

void AuthCheckLoadingView::stopTimer()
{
    if (m_timer != 0)
        m_clock.cancel(m_timer);
    m_timer = 0;
}

void AuthCheckLoadingView::paintLogo(QPainter &painter, const QPointF &logoCentre, const QSizeF &wordmark) const
{
    painter.save();
    painter.setOpacity(m_logoOpacity);
    painter.translate(logoCentre);
    painter.scale(m_logoScale, m_logoScale);
    // The accent shadow around the group: a soft glow that fades to nothing
    // before its edge, squeezed to the wordmark's proportions.
    const qreal glowRadius = wordmark.width() / 2 + 20;
    QRadialGradient glow(QPointF(0, 0), glowRadius);
    QColor glowColour = ThemeColors::accent.current();
    glowColour.setAlphaF(0.18f);
    glow.setColorAt(0, glowColour);
    glowColour.setAlphaF(0.06f);
    glow.setColorAt(0.55, glowColour);
    glow.setColorAt(1, Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.save();
    painter.scale(1, (wordmark.height() + 40) / (2 * glowRadius));
    painter.drawEllipse(QPointF(0, 0), glowRadius, glowRadius);
    painter.restore();
    painter.translate(-wordmark.width() / 2, -wordmark.height() / 2);
    const QColor dot = ThemeColors::accent.current();
    for (const QRectF &cell : TandroLogoView::dotRects(authCheckLogoDot, authCheckLogoDot)) {
        // The soft copy behind the sharp one.
        QColor soft = dot;
        soft.setAlphaF(0.4f * 0.25f);
        painter.setBrush(soft);
        painter.drawEllipse(cell.adjusted(-2, -2, 2, 2));
        painter.setBrush(dot);
        painter.drawEllipse(cell);
    }
    painter.restore();
}

void AuthCheckLoadingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();

    // Background: top-leading to bottom-trailing, background → accent 5 % →
    // background, as one opaque fill: the accent is mixed into the
    // background here rather than blended over it in a second pass.
    const QColor base = ThemeColors::background.current();
    const QColor accent = ThemeColors::accent.current();
    const auto mixed = [&base, &accent](float share) {
        return QColor::fromRgbF(base.redF() + (accent.redF() - base.redF()) * share,
                                base.greenF() + (accent.greenF() - base.greenF()) * share,
                                base.blueF() + (accent.blueF() - base.blueF()) * share);
    };
    QLinearGradient background(area.topLeft(), area.bottomRight());
    background.setColorAt(0, base);
    background.setColorAt(0.5, mixed(0.05f * accent.alphaF()));
    background.setColorAt(1, base);
    // In bands of a few dozen rows: one fill over the whole window would hand
    // its rows to the painter's thread pool, which the first frame would wait
    // to be started.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (qreal top = area.top(); top < area.bottom(); top += authCheckBackgroundBand)
        painter.fillRect(QRectF(area.left(), top, area.width(), std::min(authCheckBackgroundBand, area.bottom() - top)),
                         background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const QSizeF wordmark = TandroLogoView::wordmarkSize(authCheckLogoDot, authCheckLogoDot);
    const qreal textHeight = authCheckTextBox;
    const qreal total = authCheckLogoHeight + authCheckSpacing + authCheckDotSide + authCheckSpacing + textHeight;
    qreal y = area.center().y() - total / 2;

    // The logo group: glow, blurred copy and wordmark, scaled about its centre.
    // Before it starts fading in (the window's first frame) it draws nothing.
    const QPointF logoCentre(area.center().x(), y + authCheckLogoHeight / 2);
    if (m_logoOpacity > 0)
        paintLogo(painter, logoCentre, wordmark);
    y += authCheckLogoHeight + authCheckSpacing;

    // The three dots, which do not follow the logo's opacity.
    const qreal dotsWidth = 3 * authCheckDotSide + 2 * 6;
    qreal x = area.center().x() - dotsWidth / 2;
    for (size_t i = 0; i < 3; ++i) {
        QColor colour = ThemeColors::accent.current();
        colour.setAlphaF(static_cast<float>(m_shownDots[i]));
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(x, y, authCheckDotSide, authCheckDotSide));
        x += authCheckDotSide + 6;
    }
    y += authCheckDotSide + authCheckSpacing;

    if (m_textHeld)
        return;

    if (m_logoOpacity > 0) {
        painter.setOpacity(m_logoOpacity);
        painter.setFont(authCheckTextFont.font());
        QColor textColour = SystemColors::secondary.current();
        textColour.setAlphaF(textColour.alphaF() * 0.7f);
        painter.setPen(textColour);
        painter.drawText(QRectF(area.left(), y, area.width(), textHeight), Qt::AlignCenter,
                         QStringLiteral("Checking authentication..."));
    }

    if (!m_note.isEmpty()) {
        // What the check waits for, wrapped under the status line.
        y += textHeight + 16;
        const qreal width = std::min<qreal>(area.width() - 48, 320);
        painter.setOpacity(1);
        painter.setFont(ThemeFonts::callout.font());
        painter.setPen(SystemColors::secondary.current());
        painter.drawText(QRectF(area.center().x() - width / 2, y, width, area.bottom() - y),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_note);
    }
}

void AuthCheckLoadingView::setTextHeld(bool held)
{
    if (held == m_textHeld)
        return;
    m_textHeld = held;
    update();
}

void AuthCheckLoadingView::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    setAccessibleDescription(note);
    update();
}

} // namespace tandro::ui
