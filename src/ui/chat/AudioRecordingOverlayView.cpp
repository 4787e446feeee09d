// How the recording overlay shows level bars and elapsed time, then the transcribing wave.
#include "ui/chat/AudioRecordingOverlayView.h"

#include "services/AudioRecordingService.h"
#include "ui/common/LiveWaveformView.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QTimeZone>
#include <QtMath>

#include <cmath>

namespace tandro::ui {

namespace {

// Draws the two states of a voice message in the chat input: level bars with the elapsed time
// while recording, and a moving wave while transcribing. The overlay builds both panels up front
// and shows one at a time; refresh() reads the service again whenever one of three signals
// arrives. The wave widget stores no animation state apart from a pending timer: a paint turns the
// clock's current time into bar heights, and a one-shot timer that re-arms itself asks for the
// next paint. Hiding or destroying the widget cancels that timer, because its callback uses the
// widget.
double secondsSinceReference(const QDateTime &time)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return double(reference.msecsTo(time)) / 1000.0;
}

} // namespace

TranscribingWaveformView::TranscribingWaveformView(int barCount, qreal barWidth, qreal barSpacing, qreal maxBarHeight,
                                                   qreal minBarHeight, Clock &clock, QWidget *parent)
    : QWidget(parent), m_barCount(barCount), m_barWidth(barWidth), m_barSpacing(barSpacing),
      m_maxBarHeight(maxBarHeight), m_minBarHeight(minBarHeight), m_clock(clock)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(320);
    repaintOnAppearanceChange(this);
}

TranscribingWaveformView::~TranscribingWaveformView()
{
    if (m_timer)
        m_clock.cancel(*m_timer);
}

QList<qreal> TranscribingWaveformView::barHeights(double secondsSinceReferenceDate) const
{
    const double phase = phaseAt(secondsSinceReferenceDate);
    QList<qreal> heights;
    heights.reserve(m_barCount);
    for (int i = 0; i < m_barCount; ++i) {
        // The row spans 3π, one and a half periods. Subtracting the phase moves the crests to the
        // right as time passes; at 2.5 radians per second the wave repeats about every 2.5
        // seconds.
        const double x = (double(i) / double(m_barCount)) * M_PI * 3 - phase;
        const double wave = (std::sin(x) + 1) * 0.5;
        // With the overlay's heights of 40 and 6, a wave of 0 gives 6 and a wave of 1 gives 34 *
        // 0.6 + 6 = 26.4.
        heights.append((m_maxBarHeight - m_minBarHeight) * wave * 0.6 + m_minBarHeight);
    }
    return heights;
}

QSize TranscribingWaveformView::sizeHint() const
{
    // There is one gap fewer than there are bars, and max() keeps the gap count from going
    // negative for zero bars. The overlay's 50 bars need 50 * 3 + 49 * 2.5 = 272.5, rounded up to
    // 273.
    const qreal width = m_barCount * m_barWidth + std::max(0, m_barCount - 1) * m_barSpacing;
    return {std::min(320, qCeil(width)), qCeil(m_maxBarHeight)};
}

void TranscribingWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto heights = barHeights(secondsSinceReference(m_clock.now()));
    const qreal total = m_barCount * m_barWidth + std::max(0, m_barCount - 1) * m_barSpacing;
    // Centres the row. If it is wider than the widget, x starts at 0, so the row is cut off at the
    // right only.
    qreal x = (width() - std::min<qreal>(total, width())) / 2;
    const QColor color = ChatColors::accent.opacity(0.7).current();
    for (const qreal h : heights) {
        fillRoundedRect(painter, QRectF(x, (height() - h) / 2, m_barWidth, h), m_barWidth * 0.5, color);
        x += m_barWidth + m_barSpacing;
    }
}

void TranscribingWaveformView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    scheduleRedraw();
}

void TranscribingWaveformView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer)
        m_clock.cancel(*m_timer);
    m_timer.reset();
}

void TranscribingWaveformView::scheduleRedraw()
{
    // At most one timer is pending, so repeated show events cannot start a second redraw chain.
    if (m_timer)
        return;
    m_timer = m_clock.callAfter(std::chrono::milliseconds(redrawIntervalMs), [this] {
        // The timer has fired, so its id is cleared first; otherwise scheduleRedraw() below would
        // return early and the wave would stop after one step.
        m_timer.reset();
        update();
        if (isVisible())
            scheduleRedraw();
    });
}

RecordingPulseButton::RecordingPulseButton(QWidget *parent) : QAbstractButton(parent)
{
    setScaledFixedSize(this, {30, 30});
    setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    repaintOnAppearanceChange(this);
}

void RecordingPulseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ChatColors::accent.current());
    painter.drawEllipse(QRectF(0, 0, 30, 30));
    fillRoundedRect(painter, QRectF(10, 10, 10, 10), 2, Qt::white);
}

AudioRecordingOverlayView::AudioRecordingOverlayView(AudioRecordingService &audioService, std::function<void()> onStop,
                                                     Clock &clock, QWidget *parent)
    : QWidget(parent), m_audio(audioService), m_onStop(std::move(onStop)), m_recording(new QWidget(this)),
      m_transcribing(new QWidget(this)),
      m_levels(new LiveWaveformView(displayLevels({}), ChatColors::accent, 40, 4, 3, 2.5, clock)),
      m_timer(new TextLabel({}, FontSpec{14, QFont::Medium, FontDesign::monospaced}, ChatColors::textSecondary))
{
    auto *root = hstack(0);
    setLayout(root);
    // Both panels have the same stretch, but a hidden widget takes no space in a layout, so the
    // visible one gets the full width.
    root->addWidget(m_recording, 1);
    root->addWidget(m_transcribing, 1);

    auto *recordingStack = vstack(12);
    m_recording->setLayout(recordingStack);
    recordingStack->addStretch();
    m_levels->setMaximumWidth(320);
    recordingStack->addWidget(m_levels, 0, Qt::AlignHCenter);
    m_timer->setWordWrap(false);
    recordingStack->addWidget(m_timer, 0, Qt::AlignHCenter);
    recordingStack->addStretch();

    auto *transcribingStack = vstack(12);
    m_transcribing->setLayout(transcribingStack);
    transcribingStack->addStretch();
    transcribingStack->addWidget(new TranscribingWaveformView(50, 3, 2.5, 40, 6, clock), 0, Qt::AlignHCenter);
    auto *label = new TextLabel(QStringLiteral("Transcribing..."), FontSpec{14, QFont::Medium, FontDesign::rounded},
                                ChatColors::textSecondary);
    label->setWordWrap(false);
    transcribingStack->addWidget(label, 0, Qt::AlignHCenter);
    transcribingStack->addStretch();

    connect(&m_audio, &AudioRecordingService::isTranscribingChanged, this, &AudioRecordingOverlayView::refresh);
    connect(&m_audio, &AudioRecordingService::recordingDurationChanged, this, &AudioRecordingOverlayView::refresh);
    connect(&m_audio, &AudioRecordingService::currentAudioLevelsChanged, this, &AudioRecordingOverlayView::refresh);
    // The signals only report later changes, so the state the service is already in is read once
    // here.
    refresh();
}

QList<double> AudioRecordingOverlayView::displayLevels(const QList<double> &levels)
{
    // Keeps the bar count constant: 60 levels drop the oldest 10, while 3 levels follow 47
    // fillers, so new sound enters at the end of the list.
    if (levels.size() >= displayedLevelCount)
        return levels.mid(levels.size() - displayedLevelCount);
    QList<double> padded(displayedLevelCount - levels.size(), 0.05);
    padded.append(levels);
    return padded;
}

QString AudioRecordingOverlayView::formattedDuration(double seconds)
{
    // Fractions are cut, not rounded: 65.9 becomes 65 and reads "1:05". An hour and more stays in
    // minutes, so 3725 reads "62:05".
    const qint64 whole = qint64(std::trunc(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// isHidden() looks at the panel's own flag, so the answer also holds while the overlay itself is
// not on screen; isVisible() would then be false.
bool AudioRecordingOverlayView::isShowingTranscribing() const { return !m_transcribing->isHidden(); }

QString AudioRecordingOverlayView::timerText() const { return m_timer->text(); }

void AudioRecordingOverlayView::refresh()
{
    // Everything is read afresh whichever signal fired, so the order in which the service emits
    // its signals does not matter.
    const bool transcribing = m_audio.isTranscribing();
    m_transcribing->setVisible(transcribing);
    m_recording->setVisible(!transcribing);
    m_levels->setAudioLevels(displayLevels(m_audio.currentAudioLevels()));
    m_timer->setText(formattedDuration(m_audio.recordingDuration()));
}

} // namespace tandro::ui
