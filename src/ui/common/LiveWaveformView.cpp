// How the waveform eases its bars to new audio levels and paints them.
#include "ui/common/LiveWaveformView.h"

#include <QPainter>

#include <cmath>

namespace tandro::ui {

// The bars start at their final heights, so nothing eases until setAudioLevels is first called.
// From then on m_levels holds the latest targets, while m_displayed holds the heights paintEvent
// draws and lags behind during a transition.
LiveWaveformView::LiveWaveformView(QList<double> audioLevels, DynamicColor color, qreal maxBarHeight,
                                   qreal minBarHeight, qreal barWidth, qreal barSpacing, Clock &clock, QWidget *parent)
    : QWidget(parent), m_levels(std::move(audioLevels)), m_color(color), m_maxBarHeight(maxBarHeight),
      m_minBarHeight(minBarHeight), m_barWidth(barWidth), m_barSpacing(barSpacing), m_transition(clock)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (double level : m_levels)
        m_displayed.append(barHeight(level));
    repaintOnAppearanceChange(this);
}

qreal LiveWaveformView::barHeight(double level) const
{
    double t = level;
    // Not-a-number is tested by itself because it fails both comparisons and would otherwise come
    // out as the height. With a minimum of 4 and a maximum of 20, a level of 0.5 gives 12.
    if (std::isnan(t) || t >= 1.0)
        t = 1.0;
    else if (t < 0.0)
        t = 0.0;
    return m_minBarHeight + (m_maxBarHeight - m_minBarHeight) * t;
}

void LiveWaveformView::setAudioLevels(QList<double> levels)
{
    m_levels = std::move(levels);
    // Starting from the heights drawn now, not from the old targets, lets a change that arrives
    // mid-animation carry on without a jump.
    QList<qreal> from = m_displayed;
    QList<qreal> to;
    for (double level : m_levels)
        to.append(barHeight(level));
    // Bars are identified by position: new ones at the end appear at their height.
    from.resize(to.size());
    for (qsizetype i = m_displayed.size(); i < to.size(); ++i)
        from[i] = to[i];
    // The list takes its new length before the transition starts, since each step writes into it
    // by index. Bars beyond a shorter set of levels are dropped at once.
    m_displayed = from;
    updateGeometry();
    m_transition.start(Duration(80), easeOut(), [this, from, to](double t) {
        for (qsizetype i = 0; i < to.size() && i < m_displayed.size(); ++i)
            m_displayed[i] = lerp(from[i], to[i], t);
        update();
    });
    update();
}

void LiveWaveformView::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

qreal LiveWaveformView::rowWidth() const
{
    const auto n = static_cast<qreal>(m_levels.size());
    // Five bars 3 wide with gaps of 2 take 15 + 8 = 23. The empty case is separate because the
    // formula would give minus one gap.
    return n > 0 ? n * m_barWidth + (n - 1) * m_barSpacing : 0;
}

QSize LiveWaveformView::sizeHint() const
{
    return {qCeil(rowWidth()), m_levels.isEmpty() ? 0 : qCeil(m_maxBarHeight)};
}

void LiveWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.current());
    const qreal left = (width() - rowWidth()) / 2;
    const qreal middle = height() / 2.0;
    const qreal radius = m_barWidth / 2;
    for (qsizetype i = 0; i < m_displayed.size(); ++i) {
        const qreal h = m_displayed[i];
        const QRectF bar(left + static_cast<qreal>(i) * (m_barWidth + m_barSpacing), middle - h / 2, m_barWidth, h);
        painter.drawRoundedRect(bar, radius, radius);
    }
}

} // namespace tandro::ui
