// How a toast card draws its surface, severity bar, shadow, spinner and buttons.
#include "ui/common/ToastView.h"

#include "base/Async.h"
#include "ui/common/Animation.h"
#include "ui/common/CopyButton.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/VisualEffectBlur.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace tandro::ui {

namespace {

constexpr int kPadTop = 12;
constexpr int kPadSide = 16;
// The larger shadow reaches 10 below the card (half its radius of 12, plus its offset of 4), so it
// fits in here without being clipped.
constexpr int kShadowRoom = 16; // below the card, where its shadow falls
constexpr qreal kRadius = 10;
// Also part of the content's left margin, so widening the bar moves the content along with it.
constexpr int kAccentBarWidth = 4;

QPainterPath cardPath(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, kRadius, kRadius);
    return path;
}

// The card's fill over the blur and the severity bar along its leading edge.
class CardSurface final : public QWidget {
public:
    CardSurface(DynamicColor severity, QWidget *parent) : QWidget(parent), m_severity(severity)
    {
        // The surface spans the whole card, so it lets mouse events through to what lies around
        // and beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath card = cardPath(rect());
        // At 0.7 opacity the blur underneath still shows through.
        painter.fillPath(card, ThemeColors::background.opacity(0.7).current());
        QPainterPath bar;
        bar.addRect(QRectF(0, 0, kAccentBarWidth, height()));
        // Cutting the bar with the card's outline gives it the card's rounded corners; a plain
        // rectangle would stick out at both left corners.
        painter.fillPath(card.intersected(bar), m_severity.current());
    }

private:
    DynamicColor m_severity;
};

// Paints one shadow layer under a card. The rings overlap, so alpha builds up towards the card,
// and their alphas sum to roughly the given opacity before rounding down to whole steps.
void paintShadow(QPainter &painter, const QRectF &card, qreal opacity, qreal radius, QPointF offset)
{
    // A soft shadow made of concentric rounded rectangles fading outwards.
    const int steps = std::max(2, static_cast<int>(std::ceil(radius)));
    painter.setPen(Qt::NoPen);
    // Runs from the widest ring to the narrowest, with alpha rising inwards. For opacity 0.15 and
    // 12 steps the innermost ring gets 0.15 / 12 * 2 = 0.025, which is 6 of 255.
    for (int i = steps; i >= 1; --i) {
        const qreal grow = radius * i / steps;
        const qreal alpha = opacity * (1.0 - static_cast<qreal>(i - 1) / steps) / steps * 2.0;
        painter.setBrush(QColor(0, 0, 0, std::clamp(static_cast<int>(alpha * 255), 0, 255)));
        // Half of grow goes to each side, so a radius of 12 reaches 6 beyond the card, and the
        // corner radius grows by the same amount to keep the rings concentric.
        const QRectF r = card.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2);
        painter.drawRoundedRect(r, kRadius + grow / 2, kRadius + grow / 2);
    }
}

} // namespace

// ---------------------------------------------------------------------------

ToastButton::ToastButton(Clock &clock, QWidget *parent)
    : QAbstractButton(parent), m_clock(clock), m_spinner(new FrameTicker(clock, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    repaintOnAppearanceChange(this);
}

void ToastButton::setIcon(const QString &symbol)
{
    m_icon = symbol;
    update();
}

void ToastButton::setLoading(bool loading)
{
    // A repeated call must not restart the ticker or reset the start time, which would make the
    // arc jump.
    if (loading == m_loading)
        return;
    m_loading = loading;
    // The ticker only asks for repaints; paintEvent works the angle out from the clock, so late or
    // dropped frames do not slow the turning.
    if (loading)
        m_spinner->start([this](qint64) { update(); });
    else
        m_spinner->stop();
    m_spinnerStart = m_clock.monotonicMs();
    update();
}

// Without a tint the icon goes back to the secondary system colour.
void ToastButton::setTint(std::optional<DynamicColor> tint)
{
    m_tint = tint;
    update();
}

void ToastButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    update();
}

void ToastButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    update();
}

void ToastButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 28 by 28 square in the middle of the button, whatever its size; hover background, spinner
    // and icon all centre on it.
    const QRectF square((width() - 28) / 2.0, (height() - 28) / 2.0, 28, 28);
    if (m_hovering)
        fillRoundedRect(painter, square, 6, ComponentColors::cardBackground.current());
    if (m_loading) {
        // The small indeterminate spinner at half size: a turning arc.
        const qreal turns = static_cast<qreal>(m_clock.monotonicMs() - m_spinnerStart) / 1000.0;
        const QRectF arc(square.center().x() - 4, square.center().y() - 4, 8, 8);
        QPen pen(SystemColors::secondary.current(), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // drawArc counts in sixteenths of a degree, anticlockwise when positive, so the negative
        // start turns the arc clockwise, once per second. After 250 ms the start is -0.25 * 360 *
        // 16 = -1440, or -90 degrees. The span of 270 degrees leaves a quarter open, which makes
        // the turning visible.
        painter.drawArc(arc, static_cast<int>(-turns * 360 * 16) % (360 * 16), 270 * 16);
        // While loading, the spinner stands in for the icon.
        return;
    }
    if (m_icon.isEmpty())
        return;
    paintSymbol(painter, square, m_icon, 12, (m_tint ? *m_tint : SystemColors::secondary).current());
}

// ---------------------------------------------------------------------------

ToastView::ToastView(AppError error, std::function<void()> onDismiss, RetryAction onRetry, Clock &clock,
                     QWidget *parent)
    : QWidget(parent), m_error(std::move(error)), m_onDismiss(std::move(onDismiss)), m_onRetry(std::move(onRetry)),
      m_clock(clock)
{
    const DynamicColor severity = severityColor(m_error.severity);
    auto *outer = vstack(0, QMargins(kPadSide, kPadTop, kPadSide, kShadowRoom));
    m_card = new QWidget;
    // Blur and surface are children of the card but in no layout, since they lie behind the
    // content; resizeEvent has to size them.
    m_blur = new VisualEffectBlur(VisualEffectBlur::Material::hudWindow, VisualEffectBlur::BlendingMode::behindWindow,
                                  m_card);
    m_blur->setCornerRadius(kRadius);
    auto *surface = new CardSurface(severity, m_card);
    // resizeEvent finds the surface by this name, so both places must change together.
    surface->setObjectName(QStringLiteral("surface"));

    // The left margin is the bar's 4 plus 14, so the content keeps the same 14 from the bar as
    // from the right edge.
    auto *content = hstack(12, QMargins(kAccentBarWidth + 14, 12, 14, 12));
    auto *symbol = new SymbolView(severitySymbol(m_error.severity), 18, severity);
    symbol->setFrame(QSize(24, 24));
    content->addWidget(symbol, 0, Qt::AlignVCenter);

    auto *texts = vstack(2);
    m_title = new TextLabel(m_error.title, FontSpec{13, QFont::DemiBold}, ComponentColors::primaryText);
    m_message = new TextLabel(m_error.message, FontSpec{12, QFont::Normal}, ComponentColors::secondaryText);
    m_message->setMaxLines(2);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    // The stretch gives spare width to the texts, so the buttons stay at the right edge.
    content->addLayout(texts, 1);
    // The spacer of at least 12 between the texts and the buttons, with the stack's spacing on both sides.
    content->addSpacing(36);

    auto *buttons = hstack(8);
    // Retry needs both a callback and a retryId in the error. Otherwise the button is not made,
    // which is why setRetrying checks m_retry.
    if (m_onRetry && m_error.retryId) {
        m_retry = new ToastButton(clock);
        m_retry->setIcon(QStringLiteral("arrow.clockwise"));
        m_retry->setAccessibleName(QStringLiteral("Retry"));
        connect(m_retry, &QAbstractButton::clicked, this, &ToastView::retry);
        buttons->addWidget(m_retry);
    }
    m_copy = new ToastButton(clock);
    m_copy->setIcon(QStringLiteral("doc.on.doc"));
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    connect(m_copy, &QAbstractButton::clicked, this, &ToastView::copy);
    buttons->addWidget(m_copy);
    m_dismiss = new ToastButton(clock);
    m_dismiss->setIcon(QStringLiteral("xmark"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    connect(m_dismiss, &QAbstractButton::clicked, this, [this] {
        // The toast does not hide or delete itself; taking it away is left to the callback, which
        // may be empty.
        if (m_onDismiss)
            m_onDismiss();
    });
    buttons->addWidget(m_dismiss);
    content->addLayout(buttons);
    // Setting the layout makes the symbol, texts and buttons children of the card. stackUnder
    // below works only between siblings, so this has to come first.
    m_card->setLayout(content);
    // Gives the order from back to front: blur, surface, content.
    m_blur->lower();
    surface->stackUnder(symbol);

    outer->addWidget(m_card);
    setLayout(outer);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The message can wrap to a second line, so the height the toast needs depends on its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    repaintOnAppearanceChange(this);
}

QString ToastView::severitySymbol(AppErrorSeverity severity)
{
    switch (severity) {
    case AppErrorSeverity::info: return QStringLiteral("info.circle.fill");
    case AppErrorSeverity::warning: return QStringLiteral("exclamationmark.triangle.fill");
    case AppErrorSeverity::error: return QStringLiteral("exclamationmark.circle.fill");
    // Critical leaves the switch and shares the return below with any value outside the enum, so
    // an unknown severity looks like the gravest.
    case AppErrorSeverity::critical: break;
    }
    return QStringLiteral("xmark.octagon.fill");
}

DynamicColor ToastView::severityColor(AppErrorSeverity severity)
{
    switch (severity) {
    case AppErrorSeverity::info: return ThemeColors::info;
    case AppErrorSeverity::warning: return ThemeColors::warning;
    case AppErrorSeverity::error: return ThemeColors::error;
    case AppErrorSeverity::critical: break;
    }
    return SystemColors::pink;
}

// In the toast's own coordinates, without the margins kept for the shadow.
QRect ToastView::cardRect() const { return m_card->geometry(); }

void ToastView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Applies any pending layout change now, so that the card's size read below is the current
    // one.
    if (QLayout *l = layout())
        l->activate();
    // Starts at 0, 0 because both widgets are placed in the card's coordinates, not the toast's.
    const QRect inner(QPoint(0, 0), m_card->size());
    m_blur->setGeometry(inner);
    if (auto *surface = m_card->findChild<QWidget *>(QStringLiteral("surface")))
        surface->setGeometry(inner);
}

void ToastView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = m_card->geometry();
    // Two layers: a wide, faint one for depth and a tight one that marks the edge. Both are
    // painted on the toast itself, so the card, being a child, covers their inner part.
    paintShadow(painter, card, 0.15, 12, QPointF(0, 4));
    paintShadow(painter, card, 0.05, 2, QPointF(0, 1));
}

void ToastView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
}

void ToastView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
}

void ToastView::copy()
{
    copyToClipboard(m_error.detailedDescription());
    setShowCopied(true);
    // The toast may be dismissed before the 1.5 seconds are over; the guarded pointer is then null
    // and the callback does nothing.
    QPointer<ToastView> self(this);
    m_clock.callAfter(Duration(1500), [self] {
        if (ToastView *toast = self.data())
            toast->setShowCopied(false);
    });
}

void ToastView::setShowCopied(bool copied)
{
    m_showCopied = copied;
    m_copy->setIcon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    m_copy->setTint(copied ? std::optional<DynamicColor>(ThemeColors::success) : std::nullopt);
}

void ToastView::setRetrying(bool retrying)
{
    // Recorded even without a button, since retry() uses this flag to refuse a second run.
    m_retrying = retrying;
    if (!m_retry)
        return;
    m_retry->setLoading(retrying);
    m_retry->setIcon(retrying ? QString() : QStringLiteral("arrow.clockwise"));
    // Disabled during the run, so the button takes no further clicks until the action ends.
    m_retry->setEnabled(!retrying);
}

void ToastView::retry()
{
    if (m_retrying || !m_onRetry)
        return;
    // The coroutine gets a guarded pointer and its own copy of the action, so the retry can run to
    // its end after the toast is gone.
    spawn(runRetry(QPointer<ToastView>(this), m_onRetry), QStringLiteral("toast retry"));
}

QCoro::Task<void> ToastView::runRetry(QPointer<ToastView> toast, RetryAction action)
{
    // The pointer is tested anew after each suspension, because the toast can be deleted while the
    // action is awaited.
    if (toast)
        toast->setRetrying(true);
    try {
        co_await action();
    } catch (...) {
        if (toast)
            toast->setRetrying(false);
        // The failure only ends the spinner here; the same exception then goes on to whoever runs
        // the task.
        throw;
    }
    if (toast)
        toast->setRetrying(false);
}

} // namespace tandro::ui
