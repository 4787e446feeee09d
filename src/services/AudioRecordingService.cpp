// Recording into a private WAV file: the microphone, loudness levels, the time limit, the clip kept or not.
#include "services/AudioRecordingService.h"
#include "base/Error.h"

#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Log.h"
#include "base/Text.h"
#include "services/Logging.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace tandro {

namespace {

// Captures microphone buffers into a WAV clip and publishes the recording's state. startRecording
// settles permission, device and file, then starts capture; processSampleBuffer writes each buffer
// it accepts and slides its level into the window, while a self-renewing timer updates the
// duration and ends the recording at the limit. stopRecording completes the header before it hands
// out the clip, and cancelRecording deletes the file instead. Both do nothing unless m_isRecording
// is set.
void putLittleEndian32(char *at, quint32 value)
{
    qToLittleEndian(value, at);
}

void putLittleEndian16(char *at, quint16 value)
{
    qToLittleEndian(value, at);
}

// Fills the whole window, so the meter has 50 low bars before any sound arrives and
// appendAudioLevel has a list to slide over.
QList<double> placeholderLevels()
{
    return QList<double>(AudioRecordingService::maxLevelSamples, 0.1);
}

const QString voiceClipFolderName = QStringLiteral("Tandro/VoiceClips");

// The QPointer is held by value in the coroutine, so a service destroyed before the body runs is
// skipped.
QCoro::Task<void> stopAtRecordingLimit(QPointer<AudioRecordingService> service)
{
    if (service)
        co_await service->stopRecording();
}

} // namespace

WavFileWriter::WavFileWriter(const QString &path) : m_file(path)
{
    // NewOnly makes the open fail when the path already exists, so no earlier clip is overwritten.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Error(m_file.errorString());
    // Reserves the 44 header bytes so that samples can be appended right behind them; finish seeks
    // back once the data size is known.
    const QByteArray placeholder(headerSize, '\0');
    if (m_file.write(placeholder) != headerSize) {
        // The reason is copied before close and remove can replace it. The destructor does not run
        // when a constructor throws, so the file is removed here.
        const QString reason = m_file.errorString();
        m_file.close();
        m_file.remove();
        throw Error(reason);
    }
}

WavFileWriter::~WavFileWriter()
{
    if (m_file.isOpen())
        m_file.close();
}

void WavFileWriter::startSession(const AudioSampleBuffer &first)
{
    // The first buffer fixes the format; later calls change nothing.
    if (!m_format)
        m_format = Format{first.floatingPoint, first.bitsPerChannel, first.channelCount, first.sampleRate};
}

bool WavFileWriter::append(const AudioSampleBuffer &buffer)
{
    // One header can describe only one format, so a mismatched buffer is refused. The state stays
    // writing, and later buffers that match are still taken.
    if (m_state != State::writing || !m_format || buffer.floatingPoint != m_format->floatingPoint ||
        buffer.bitsPerChannel != m_format->bitsPerChannel || buffer.channelCount != m_format->channelCount ||
        buffer.sampleRate != m_format->sampleRate)
        return false;
    // A short write is final: from here on both append and finish return false.
    if (m_file.write(buffer.data) != buffer.data.size()) {
        m_state = State::failed;
        return false;
    }
    m_dataBytes += buffer.data.size();
    return true;
}

bool WavFileWriter::finish()
{
    if (m_state != State::writing)
        return false;
    // Set before the header is written, so a second call returns false even if this one fails.
    m_state = State::finished;
    // No buffer ever arrived. The file keeps just its 44 placeholder bytes, which stopRecording
    // treats as empty.
    if (!m_format) {
        m_file.close();
        return true;
    }
    // Bytes per frame across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4.
    const int blockAlign = m_format->channelCount * m_format->bitsPerChannel / 8;
    char header[headerSize];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, so it is 44 - 8 = 36 plus the
    // samples: 32000 data bytes give 32036.
    putLittleEndian32(header + 4, quint32(36 + m_dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    // Length of the format block, the 16 bytes from offset 20 to 35.
    putLittleEndian32(header + 16, 16);
    // WAV format tag: 3 is IEEE float, 1 is integer PCM.
    putLittleEndian16(header + 20, m_format->floatingPoint ? 3 : 1);
    putLittleEndian16(header + 22, quint16(m_format->channelCount));
    putLittleEndian32(header + 24, quint32(m_format->sampleRate));
    // Bytes per second: 48000 frames of 4 bytes give 192000.
    putLittleEndian32(header + 28, quint32(m_format->sampleRate * blockAlign));
    putLittleEndian16(header + 32, quint16(blockAlign));
    putLittleEndian16(header + 34, quint16(m_format->bitsPerChannel));
    std::memcpy(header + 36, "data", 4);
    putLittleEndian32(header + 40, quint32(m_dataBytes));
    // The flush brings out a failure of buffered data while it can still be reported; the chain
    // stops at the first step that fails.
    const bool written = m_file.seek(0) && m_file.write(header, headerSize) == headerSize && m_file.flush();
    m_file.close();
    return written;
}

// Closes the file but leaves it on disk; the caller deletes it. A writer that has already ended
// keeps its state.
void WavFileWriter::cancel()
{
    if (m_state != State::writing)
        return;
    m_state = State::cancelled;
    m_file.close();
}

AudioRecordingService::AudioRecordingService(std::shared_ptr<AudioCaptureProtocol> capture, QString clipFolder,
                                             Clock &clock, QObject *parent)
    : QObject(parent), m_capture(std::move(capture)), m_clipFolder(std::move(clipFolder)), m_clock(clock)
{
}

AudioRecordingService::~AudioRecordingService()
{
    // Stops capture and deletes a half-written file. It returns early when nothing is being
    // recorded, so the timer is stopped separately.
    cancelRecording();
    stopRecordingTimer();
    // A finished clip still held here loses its file with the service, even if stopRecording has
    // already returned it to a caller.
    if (m_recordedAudio)
        deleteClipFile(m_recordedAudio->url.toLocalFile());
}

// Takes the RMS of at most the first 512 samples, with interleaved channels mixed together,
// converts it to decibels and maps -50 dB to 0 and -10 dB to 1. An RMS of 0.1 is -20 dB, which
// scales to 30 / 40 = 0.75 and becomes about 0.84 after the 0.6 power.
double AudioRecordingService::calculateAudioLevel(const AudioSampleBuffer &buffer)
{
    constexpr double unreadable = 0.1;
    const qsizetype bytes = buffer.data.size();
    if (bytes <= 0)
        return unreadable;
    const char *data = buffer.data.constData();
    float sumOfSquares = 0;
    qsizetype count = 0;
    if (buffer.floatingPoint && buffer.bitsPerChannel == 32) {
        count = std::min<qsizetype>(bytes / 4, 512);
        for (qsizetype i = 0; i < count; ++i) {
            // Copied rather than cast, because the byte array does not promise the alignment of a
            // float.
            float sample = 0;
            std::memcpy(&sample, data + i * 4, 4);
            sumOfSquares += sample * sample;
        }
    } else if (buffer.bitsPerChannel == 16) {
        count = std::min<qsizetype>(bytes / 2, 512);
        for (qsizetype i = 0; i < count; ++i) {
            qint16 raw = 0;
            std::memcpy(&raw, data + i * 2, 2);
            // The lowest sample, -32768, comes out slightly beyond -1; the clamp below absorbs
            // that.
            const float sample = float(raw) / 32767.0f;
            sumOfSquares += sample * sample;
        }
    } else {
        return unreadable;
    }
    // Reached when the data is shorter than one sample, such as 3 bytes of 32-bit float; it
    // prevents a division by zero.
    if (count == 0)
        return unreadable;
    const float rms = std::sqrt(sumOfSquares / float(count));
    // The floor of 0.00001 equals -100 dB and keeps log10 away from zero on pure silence.
    const float decibels = 20.0f * std::log10(std::max(rms, 0.00001f));
    const float scaled = std::max(std::min((decibels + 50.0f) / 40.0f, 1.0f), 0.0f);
    // The power below 1 lifts quiet speech. Silence ends at 0.08, just under the 0.1 given for an
    // unreadable buffer.
    const float level = std::min(std::max(std::pow(scaled, 0.6f), 0.08f), 1.0f);
    return double(level);
}

std::optional<AudioInputDevice> AudioRecordingService::selectMicrophone(const QList<AudioInputDevice> &devices)
{
    for (const AudioInputDevice &device : devices)
        logLine(lcServices(), QStringLiteral("🎙️"), QStringLiteral("[VOICE]"),
                QStringLiteral("Found: ") + device.localizedName + QStringLiteral(" - ") + device.uniqueID);
    for (const AudioInputDevice &device : devices) {
        if (device.uniqueID == QLatin1String("BuiltInMicrophoneDevice"))
            return device;
    }
    // Device order decides, not word order: the first device that matches any of the words wins.
    // Lower-casing the name makes the match ignore case.
    for (const AudioInputDevice &device : devices) {
        const QString name = device.localizedName.toLower();
        for (const QLatin1String word : {QLatin1String("macbook"), QLatin1String("built-in"), QLatin1String("internal")}) {
            if (name.contains(word))
                return device;
        }
    }
    if (devices.isEmpty())
        return std::nullopt;
    return devices.first();
}

QCoro::Task<void> AudioRecordingService::startRecording()
{
    // The service can be destroyed while this coroutine is suspended, so self is checked after
    // each wait before a member is touched.
    QPointer<AudioRecordingService> self(this);
    if (!m_capture) {
        setLastError(QStringLiteral("No microphone"));
        throw AudioRecordingError::noInputDevice();
    }
    setIsPreparingToRecord(true);
    setCurrentAudioLevels(placeholderLevels());

    bool granted = false;
    switch (m_capture->authorizationStatus()) {
    case MicrophoneAuthorization::authorized:
        granted = true;
        break;
    case MicrophoneAuthorization::notDetermined: {
        // The local copy keeps the capture object alive during the request, even if the service
        // goes away meanwhile.
        const std::shared_ptr<AudioCaptureProtocol> capture = m_capture;
        granted = co_await capture->requestAccess();
        if (!self)
            throw CancelledError();
        break;
    }
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
        break;
    }
    if (!granted) {
        setIsPreparingToRecord(false);
        setLastError(QStringLiteral("Permission denied"));
        throw AudioRecordingError::permissionDenied();
    }

    // A running recording is dropped together with its file, and the last finished clip is
    // discarded next. This comes after the permission check, so a refusal leaves the earlier clip
    // in place.
    if (m_isRecording)
        cancelRecording();
    discardRecording();

    try {
        co_await m_clock.sleep(std::chrono::milliseconds(50));
    } catch (const CancelledError &) {
    }
    if (!self)
        throw CancelledError();

    const std::optional<AudioInputDevice> device = selectMicrophone(m_capture->devices());
    if (!device) {
        setIsPreparingToRecord(false);
        setLastError(QStringLiteral("No built-in microphone"));
        throw AudioRecordingError::noInputDevice();
    }

    const std::optional<QString> folder =
        m_clipFolder.isEmpty() ? appPaths::applicationSupportSubdir(voiceClipFolderName) : std::optional(m_clipFolder);
    if (!folder) {
        setIsPreparingToRecord(false);
        throw AudioRecordingError::recordingFailed(QStringLiteral("No folder for recordings"));
    }
    const QString path = *folder + QStringLiteral("/tandro_audio_") + text::uuidText(QUuid::createUuid()) + QStringLiteral(".wav");
    m_currentFilePath = path;

    std::unique_ptr<WavFileWriter> writer;
    std::unique_ptr<AudioCaptureSessionProtocol> session;
    try {
        writer = std::make_unique<WavFileWriter>(path);
        // The callback may outlive the service, so it holds a weak pointer. Buffers that arrive
        // before m_writer is set are ignored by processSampleBuffer.
        session = m_capture->startCapture(*device, [weak = QPointer<AudioRecordingService>(this)](AudioSampleBuffer b) {
            if (weak)
                weak->processSampleBuffer(b);
        });
    } catch (const std::exception &e) {
        // With no writer, its constructor threw and has dealt with the file itself. Otherwise
        // starting the capture failed, and the new file must be deleted here.
        if (writer) {
            writer->cancel();
            deleteClipFile(path);
        }
        setIsPreparingToRecord(false);
        throw AudioRecordingError::recordingFailed(errorMessage(e));
    }
    m_writer = std::move(writer);
    m_captureSession = std::move(session);

    setIsPreparingToRecord(false);
    setIsRecording(true);
    setRecordingDuration(0);
    m_capturedLevels = placeholderLevels();
    setCurrentAudioLevels(m_capturedLevels);
    m_recordingStartTime = m_clock.now();
    setLastError(std::nullopt);
    // Comes last because a tick updates the duration only once the recording flag and the start
    // time are set.
    startRecordingTimer();
}

void AudioRecordingService::processSampleBuffer(const AudioSampleBuffer &buffer)
{
    if (!m_writer)
        return;
    // A writer that has a format but no longer writes has ended or failed, so the meter stops
    // moving as well.
    if (!m_writer->isWriting() && m_writer->isSessionStarted())
        return;
    if (!m_writer->isSessionStarted())
        m_writer->startSession(buffer);
    m_writer->append(buffer);
    appendAudioLevel(calculateAudioLevel(buffer));
}

void AudioRecordingService::appendAudioLevel(double level)
{
    // The window is empty after a cancel, so a late level is dropped. Otherwise one level leaves
    // for each that enters, and the length stays at 50.
    if (m_capturedLevels.isEmpty())
        return;
    m_capturedLevels.removeFirst();
    m_capturedLevels.append(level);
    setCurrentAudioLevels(m_capturedLevels);
}

// Each timer fires once and arms the next. Stopping first keeps at most one pending.
void AudioRecordingService::startRecordingTimer()
{
    stopRecordingTimer();
    m_recordingTimer = m_clock.callAfter(levelSamplingInterval, [self = QPointer<AudioRecordingService>(this)] {
        if (!self)
            return;
        // This timer has already fired, so its id is forgotten before startRecordingTimer could
        // try to cancel it.
        self->m_recordingTimer.reset();
        // Armed before the update, because the update may stop the recording; that stop can then
        // cancel the new timer. In the reverse order, ticking could go on after the stop.
        self->startRecordingTimer();
        self->updateRecordingDuration();
    });
}

void AudioRecordingService::stopRecordingTimer()
{
    if (m_recordingTimer)
        m_clock.cancel(*std::exchange(m_recordingTimer, std::nullopt));
}

void AudioRecordingService::updateRecordingDuration()
{
    if (!m_isRecording || !m_recordingStartTime)
        return;
    // Measured from the clock rather than by counting ticks, so late ticks add no drift.
    setRecordingDuration(double(m_recordingStartTime->msecsTo(m_clock.now())) / 1000.0);
    if (m_recordingDuration >= maxRecordingSeconds) {
        // The clip stays in recordedAudio for the caller.
        spawn(stopAtRecordingLimit(this), QStringLiteral("voice recording limit"));
    }
}

void AudioRecordingService::releaseCapture()
{
    if (m_captureSession)
        m_captureSession->stopRunning();
    m_captureSession.reset();
    m_writer.reset();
}

QCoro::Task<std::optional<AudioAttachment>> AudioRecordingService::stopRecording()
{
    // m_isRecording stays true until the file is completed, so m_isStopping is what turns away a
    // second call made during the stop.
    if (!m_isRecording || m_isStopping)
        co_return std::nullopt;
    m_isStopping = true;
    if (m_captureSession)
        m_captureSession->stopRunning();
    stopRecordingTimer();
    // The last tick's value, so it can trail the real length by about one 100 ms interval. Both
    // copies are taken before setIsRecording signals, so a handler cannot alter what the clip
    // reports.
    const double duration = m_recordingDuration;
    const QList<double> levels = m_capturedLevels;
    if (m_writer && !m_writer->finish())
        logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[VOICE]"), QStringLiteral("Writer error: the file was not completed"));
    releaseCapture();
    setIsRecording(false);
    m_isStopping = false;

    if (!m_currentFilePath)
        co_return std::nullopt;
    const QFileInfo file(*m_currentFilePath);
    if (!file.exists()) {
        setLastError(QStringLiteral("File not created"));
        co_return std::nullopt;
    }
    // 44 bytes or fewer means a header without any sound.
    if (file.size() <= WavFileWriter::headerSize) {
        setLastError(QStringLiteral("File is empty"));
        deleteClipFile(*m_currentFilePath);
        co_return std::nullopt;
    }
    AudioAttachment clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(*m_currentFilePath);
    clip.duration = duration;
    clip.waveformData = levels;
    clip.createdAt = m_clock.now();
    // The stored clip also tells discardRecording and the destructor which file to delete.
    setRecordedAudio(clip);
    co_return clip;
}

void AudioRecordingService::cancelRecording()
{
    if (!m_isRecording)
        return;
    if (m_captureSession)
        m_captureSession->stopRunning();
    stopRecordingTimer();
    // Closes the file before it is deleted, since some platforms refuse to remove an open one.
    if (m_writer)
        m_writer->cancel();
    if (m_currentFilePath)
        deleteClipFile(*m_currentFilePath);
    releaseCapture();
    setIsRecording(false);
    setRecordingDuration(0);
    setCurrentAudioLevels({});
    m_capturedLevels.clear();
}

// A file that is already missing counts as deleted; a failed removal is logged and not thrown.
void AudioRecordingService::deleteClipFile(const QString &path)
{
    QFile clip(path);
    if (clip.exists() && !clip.remove())
        logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[VOICE]"),
                QStringLiteral("A voice clip could not be deleted: ") + clip.errorString());
}

void AudioRecordingService::stopPlayback()
{
    if (m_isPlaying) {
        m_isPlaying = false;
        Q_EMIT isPlayingChanged();
    }
    if (m_playbackProgress != 0) {
        m_playbackProgress = 0;
        Q_EMIT playbackProgressChanged();
    }
}

void AudioRecordingService::discardRecording()
{
    stopPlayback();
    if (m_recordedAudio) {
        try {
            m_recordedAudio->deleteFile();
        } catch (const std::exception &e) {
            logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[AUDIO]"),
                    QStringLiteral("A discarded recording could not be deleted; it is left on disk: ") + errorMessage(e));
        }
    }
    // The clip is forgotten even when its file could not be deleted, so a new recording is not
    // held up.
    setRecordedAudio(std::nullopt);
}

// No message means success and also clears the error of an earlier attempt. The text is logged
// before it is moved away.
void AudioRecordingService::endTranscription(std::optional<QString> message)
{
    setIsTranscribing(false);
    if (message)
        logLine(lcServices(), QStringLiteral("🎙️"), QStringLiteral("[VOICE]"), QStringLiteral("Transcription failed: ") + *message);
    setTranscriptionError(std::move(message));
}

void AudioRecordingService::setIsPreparingToRecord(bool value)
{
    // The new value is stored before the signal goes out, so a handler that reads the property
    // sees it.
    if (std::exchange(m_isPreparingToRecord, value) != value)
        Q_EMIT isPreparingToRecordChanged();
}

void AudioRecordingService::setIsRecording(bool value)
{
    if (std::exchange(m_isRecording, value) != value)
        Q_EMIT isRecordingChanged();
}

void AudioRecordingService::setRecordingDuration(double value)
{
    if (std::exchange(m_recordingDuration, value) != value)
        Q_EMIT recordingDurationChanged();
}

void AudioRecordingService::setCurrentAudioLevels(QList<double> value)
{
    if (m_currentAudioLevels == value)
        return;
    m_currentAudioLevels = std::move(value);
    Q_EMIT currentAudioLevelsChanged();
}

void AudioRecordingService::setRecordedAudio(std::optional<AudioAttachment> value)
{
    // Clips are compared by id alone, and before the move empties value. Replacing a clip with one
    // of the same id sends no signal.
    const bool same = m_recordedAudio.has_value() == value.has_value() && (!value || m_recordedAudio->id == value->id);
    m_recordedAudio = std::move(value);
    if (!same)
        Q_EMIT recordedAudioChanged();
}

void AudioRecordingService::setLastError(std::optional<QString> value)
{
    // The value is copied in, not moved, because the comparison still needs it afterwards.
    if (std::exchange(m_lastError, value) != value)
        Q_EMIT lastErrorChanged();
}

void AudioRecordingService::setIsTranscribing(bool value)
{
    if (std::exchange(m_isTranscribing, value) != value)
        Q_EMIT isTranscribingChanged();
}

void AudioRecordingService::setTranscriptionError(std::optional<QString> value)
{
    if (std::exchange(m_transcriptionError, value) != value)
        Q_EMIT transcriptionErrorChanged();
}

} // namespace tandro
