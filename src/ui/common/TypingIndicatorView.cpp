// How the typing indicator's bars are timed and painted.
#include "ui/common/TypingIndicatorView.h"

#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QPainter>

#include <cmath>

namespace tandro::ui {

namespace {
// These sizes feed both sizeHint and paintEvent: five bars and four gaps take 27, and the padding
// on both sides brings the width to 47.
constexpr qreal kBarWidth = 3;
constexpr qreal kBarSpacing = 3;
constexpr qreal kPaddingH = 10;
constexpr qreal kPaddingV = 6;
constexpr qreal kSwingMs = 500;
constexpr qreal kStaggerMs = 100;
} // namespace

TypingIndicatorView::TypingIndicatorView(Clock &clock, QWidget *parent) : QWidget(parent), m_ticker(clock)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

TypingIndicatorView::Heights TypingIndicatorView::heightsAt(qint64 elapsedMs)
{
    Heights heights{};
    const QEasingCurve curve = easeInOut();
    for (size_t i = 0; i < heights.size(); ++i) {
        // Each bar runs on its own delayed clock: 250 ms in, bar 2 is only 50 ms into its swing.
        const qreal local = static_cast<qreal>(elapsedMs) - static_cast<qreal>(i) * kStaggerMs;
        // A bar whose turn has not come holds its first height, which also keeps negative phases
        // out of the curve.
        if (local <= 0) {
            heights[i] = initialHeights[i];
            continue;
        }
        const qreal phase = local / kSwingMs;
        // The count of finished swings gives the direction, even towards the target and odd back.
        // Bar 0 at 750 ms has phase 1.5: swing 1, half the time through its way back from 12 to 4.
        const auto swing = static_cast<qint64>(std::floor(phase));
        const qreal t = curve.valueForProgress(phase - static_cast<qreal>(swing));
        heights[i] = swing % 2 == 0 ? lerp(initialHeights[i], targetHeights[i], t)
                                    : lerp(targetHeights[i], initialHeights[i], t);
    }
    return heights;
}

QSize TypingIndicatorView::sizeHint() const
{
    // As tall as the tallest bar, which is 12 at rest and in motion.
    return {qCeil(2 * kPaddingH + 5 * kBarWidth + 4 * kBarSpacing), qCeil(2 * kPaddingV + 12)};
}

void TypingIndicatorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Drops the heights left from the last showing, so a paint before the first tick starts from
    // rest.
    m_heights = initialHeights;
    m_ticker.start([this](qint64 elapsed) {
        m_heights = heightsAt(elapsed);
        update();
    });
}

void TypingIndicatorView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
}

void TypingIndicatorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, rect(), 10, SystemColors::secondary.opacity(0.1).current());
    const QColor bar = SystemColors::secondary.current();
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    // The bars share this bottom line and grow upwards; at height 24 it lies at 18, and a bar of
    // 12 starts at 6.
    const qreal bottom = height() - kPaddingV;
    const qreal left = (width() - (5 * kBarWidth + 4 * kBarSpacing)) / 2;
    for (size_t i = 0; i < m_heights.size(); ++i) {
        const qreal h = m_heights[i];
        // The corner radius is half of kBarWidth, which makes the ends round; change the two
        // together.
        painter.drawRoundedRect(QRectF(left + static_cast<qreal>(i) * (kBarWidth + kBarSpacing), bottom - h, kBarWidth, h),
                                1.5, 1.5);
    }
}

} // namespace tandro::ui
