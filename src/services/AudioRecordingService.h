// AudioRecordingService: records one voice message at a time into a private WAV clip, with its levels.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "model/AudioAttachment.h"
#include "platform/media/AudioCapture.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

enum class AudioRecordingErrorKind { recordingFailed, playbackFailed, permissionDenied, noInputDevice, noRecording };

class AudioRecordingError : public KindError<AudioRecordingError, AudioRecordingErrorKind> {
public:
    using KindError::KindError;
    static AudioRecordingError recordingFailed(const QString &reason)
    {
        return {Kind::recordingFailed, QStringLiteral("Recording failed: ") + reason};
    }
    static AudioRecordingError playbackFailed(const QString &reason)
    {
        return {Kind::playbackFailed, QStringLiteral("Playback failed: ") + reason};
    }
    static AudioRecordingError permissionDenied()
    {
        return {Kind::permissionDenied,
                QStringLiteral("Microphone access was denied. Please enable it in System Settings.")};
    }
    static AudioRecordingError noInputDevice()
    {
        return {Kind::noInputDevice, QStringLiteral("No audio input device found. Please connect a microphone.")};
    }
    static AudioRecordingError noRecording() { return {Kind::noRecording, QStringLiteral("No recording available")}; }
};

// Writes captured samples as a WAV file (the format of the first buffer).
// The file is created new, mode 0600. Finishing writes the sizes into the
// header; finishing or cancelling a second time does nothing.
class WavFileWriter {
public:
    static constexpr qint64 headerSize = 44;

    // Throws Error with the file system's reason.
    explicit WavFileWriter(const QString &path);
    ~WavFileWriter();

    bool isWriting() const { return m_state == State::writing; }
    bool isSessionStarted() const { return m_format.has_value(); }
    // Takes the format of the buffer that starts the file.
    void startSession(const AudioSampleBuffer &first);
    // False when the buffer's format differs from the file's (it is not written).
    bool append(const AudioSampleBuffer &buffer);
    // Completes the header; false when writing failed or already ended.
    bool finish();
    void cancel();
    qint64 dataBytes() const { return m_dataBytes; }

private:
    enum class State { writing, finished, cancelled, failed };
    struct Format {
        bool floatingPoint;
        int bitsPerChannel;
        int channelCount;
        int sampleRate;
    };
    QFile m_file;
    State m_state = State::writing;
    std::optional<Format> m_format;
    qint64 m_dataBytes = 0;
};

// Records one voice message at a time from a microphone into a WAV file in
// the private folder for clips (mode 0700, files 0600), publishing the elapsed
// time and a window of the last 50 loudness levels while it records. A stop
// hands the clip to the caller; a clip that is not handed on (a cancelled or
// empty recording, a discarded clip, one left when the service goes) is
// deleted. A recording stops by itself after 180 s. Main thread only.
class AudioRecordingService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPreparingToRecord READ isPreparingToRecord NOTIFY isPreparingToRecordChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(QList<double> currentAudioLevels READ currentAudioLevels NOTIFY currentAudioLevelsChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double playbackProgress READ playbackProgress NOTIFY playbackProgressChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing WRITE setIsTranscribing NOTIFY isTranscribingChanged)
public:
    static constexpr int maxLevelSamples = 50;
    static constexpr Duration levelSamplingInterval = std::chrono::milliseconds(100);
    static constexpr double maxRecordingSeconds = 180;

    // clipFolder: where recordings go; empty for the application's private
    // folder for clips.
    AudioRecordingService(std::shared_ptr<AudioCaptureProtocol> capture, QString clipFolder = {},
                          Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~AudioRecordingService() override;

    // Throws AudioRecordingError: permissionDenied, noInputDevice (also when
    // the service has no capture at all), recordingFailed.
    QCoro::Task<void> startRecording();
    // The clip, or nullopt (not recording, or no usable file).
    QCoro::Task<std::optional<AudioAttachment>> stopRecording();
    // Deletes the last clip's file and forgets it.
    void discardRecording();
    void endTranscription(std::optional<QString> message);

    bool isBusy() const { return m_isPreparingToRecord || m_isRecording || m_isTranscribing; }
    bool isPreparingToRecord() const { return m_isPreparingToRecord; }
    bool isRecording() const { return m_isRecording; }
    double recordingDuration() const { return m_recordingDuration; }
    const QList<double> &currentAudioLevels() const { return m_currentAudioLevels; }
    const std::optional<AudioAttachment> &recordedAudio() const { return m_recordedAudio; }
    bool isPlaying() const { return m_isPlaying; }
    double playbackProgress() const { return m_playbackProgress; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isTranscribing() const { return m_isTranscribing; }
    void setIsTranscribing(bool value);
    const std::optional<QString> &transcriptionError() const { return m_transcriptionError; }
    void setTranscriptionError(std::optional<QString> value);
    const std::optional<QString> &currentFilePath() const { return m_currentFilePath; }

    // The loudness of one buffer on a 0.08 to 1 scale (0.1 when it cannot be read).
    static double calculateAudioLevel(const AudioSampleBuffer &buffer);
    // The first device named "BuiltInMicrophoneDevice", else the first whose
    // name holds "macbook", "built-in" or "internal", else the first.
    static std::optional<AudioInputDevice> selectMicrophone(const QList<AudioInputDevice> &devices);

Q_SIGNALS:
    void isPreparingToRecordChanged();
    void isRecordingChanged();
    void recordingDurationChanged();
    void currentAudioLevelsChanged();
    void recordedAudioChanged();
    void isPlayingChanged();
    void playbackProgressChanged();
    void lastErrorChanged();
    void isTranscribingChanged();
    void transcriptionErrorChanged();

private:
    void processSampleBuffer(const AudioSampleBuffer &buffer);
    void appendAudioLevel(double level);
    void cancelRecording();
    void stopPlayback();
    void startRecordingTimer();
    void stopRecordingTimer();
    void updateRecordingDuration();
    void releaseCapture();
    static void deleteClipFile(const QString &path);

    void setIsPreparingToRecord(bool value);
    void setIsRecording(bool value);
    void setRecordingDuration(double value);
    void setCurrentAudioLevels(QList<double> value);
    void setRecordedAudio(std::optional<AudioAttachment> value);
    void setLastError(std::optional<QString> value);

    std::shared_ptr<AudioCaptureProtocol> m_capture;
    QString m_clipFolder;
    Clock &m_clock;

    bool m_isPreparingToRecord = false;
    bool m_isRecording = false;
    double m_recordingDuration = 0;
    QList<double> m_currentAudioLevels;
    std::optional<AudioAttachment> m_recordedAudio;
    bool m_isPlaying = false;
    double m_playbackProgress = 0;
    std::optional<QString> m_lastError;
    bool m_isTranscribing = false;
    std::optional<QString> m_transcriptionError;

    std::unique_ptr<AudioCaptureSessionProtocol> m_captureSession;
    std::unique_ptr<WavFileWriter> m_writer;
    std::optional<Clock::TimerId> m_recordingTimer;
    std::optional<QDateTime> m_recordingStartTime;
    QList<double> m_capturedLevels;
    std::optional<QString> m_currentFilePath;
    bool m_isStopping = false;
};

} // namespace tandro
