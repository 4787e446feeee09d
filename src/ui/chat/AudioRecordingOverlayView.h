// What the chat input shows while a voice message is recorded or transcribed, and its round stop button.
#pragma once

#include "base/Clock.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace tandro {
class AudioRecordingService;
}

namespace tandro::ui {

class LiveWaveformView;
class TextLabel;

// The moving sine wave of bars shown while a recording is transcribed. The
// phase follows the clock's wall time (2.5 radians per second); it redraws
// at most 15 times per second while it is shown.
class TranscribingWaveformView final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 redrawIntervalMs = 1000 / 15;

    TranscribingWaveformView(int barCount, qreal barWidth, qreal barSpacing, qreal maxBarHeight, qreal minBarHeight,
                             Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~TranscribingWaveformView() override;

    // The bar heights at a time, in seconds since 2001-01-01 UTC.
    QList<qreal> barHeights(double secondsSinceReferenceDate) const;
    static double phaseAt(double secondsSinceReferenceDate) { return secondsSinceReferenceDate * 2.5; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scheduleRedraw();

    int m_barCount;
    qreal m_barWidth;
    qreal m_barSpacing;
    qreal m_maxBarHeight;
    qreal m_minBarHeight;
    Clock &m_clock;
    std::optional<Clock::TimerId> m_timer;
};

// The round stop button of a running recording: a white rounded square on an
// accent circle, 30 points across.
class RecordingPulseButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordingPulseButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// What the chat input shows while a voice message is recorded or
// transcribed: live level bars and the elapsed time, or the transcribing wave
// and "Transcribing...". Follows the service's flags, duration and levels.
class AudioRecordingOverlayView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int displayedLevelCount = 50;

    AudioRecordingOverlayView(AudioRecordingService &audioService, std::function<void()> onStop,
                              Clock &clock = Clock::system(), QWidget *parent = nullptr);

    // Exactly 50 levels: padded in front with 0.05, or the newest 50.
    static QList<double> displayLevels(const QList<double> &levels);
    // "m:ss" of the whole seconds; minutes are not folded into hours.
    static QString formattedDuration(double seconds);

    bool isShowingTranscribing() const;
    QString timerText() const;
    LiveWaveformView *levelBars() const { return m_levels; }

private:
    void refresh();

    AudioRecordingService &m_audio;
    std::function<void()> m_onStop; // kept for the input; the overlay offers no stop control
    QWidget *m_recording;
    QWidget *m_transcribing;
    LiveWaveformView *m_levels;
    TextLabel *m_timer;
};

} // namespace tandro::ui
