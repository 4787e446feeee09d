// A row of rounded bars following live audio levels, each eased to its new height.
#pragma once

#include "ui/common/Animation.h"
#include "ui/common/Theme.h"

#include <QWidget>

namespace tandro::ui {

// A row of rounded vertical bars whose heights follow audio levels (0..1),
// centred on the middle line. A change of levels is eased out over 0.08 s,
// each bar moving in place from its old height to the new one.
class LiveWaveformView final : public QWidget {
    Q_OBJECT
public:
    LiveWaveformView(QList<double> audioLevels, DynamicColor color, qreal maxBarHeight, qreal minBarHeight,
                     qreal barWidth, qreal barSpacing, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    void setAudioLevels(QList<double> levels);
    QList<double> audioLevels() const { return m_levels; }
    void setColor(DynamicColor color);

    // The height of a bar for a level: below 0 counts as 0, 1 or more (and
    // not-a-number) as 1.
    qreal barHeight(double level) const;
    // The heights drawn right now (mid-animation they lie between old and new).
    QList<qreal> displayedHeights() const { return m_displayed; }
    qreal rowWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> m_levels;
    DynamicColor m_color;
    qreal m_maxBarHeight;
    qreal m_minBarHeight;
    qreal m_barWidth;
    qreal m_barSpacing;
    QList<qreal> m_displayed;
    Transition m_transition;
};

} // namespace tandro::ui
