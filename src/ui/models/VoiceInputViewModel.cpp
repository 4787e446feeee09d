// How the chat input records a voice message, turns it into text and reports its failures.
#include "ui/models/VoiceInputViewModel.h"

#include "base/Async.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/Log.h"
#include "services/AudioRecordingService.h"
#include "ui/models/Logging.h"

namespace tandro::ui {

namespace {

// Drives a voice message from capture to text. Start and stop each spawn a coroutine that works
// through the audio service, whose state changes are relayed as the view model's own signal.
// Stopping yields a clip, which is transcribed and then discarded; the outcome is either a
// completed text or an alert. The coroutines hold a guarded pointer and test it after suspending,
// since the view model may be gone by then. Its destructor requests a stop on the token passed to
// the transcription.
QCoro::Task<QString> transcribeRecording(std::function<QCoro::Task<QString>(QUrl, std::stop_token)> transcribe, QUrl url,
                                        std::stop_token stop)
{
    if (!transcribe)
        throw Error(QStringLiteral("Transcription is not available"));
    co_return co_await transcribe(std::move(url), std::move(stop));
}

void logRecordingNotStarted(const QString &reason)
{
    logLine(lcUiModels(), QStringLiteral("⚠️"), QStringLiteral("[VOICE]"),
            QStringLiteral("Recording could not start, the field stays as it was: ") + reason);
}

} // namespace

// The clock is read from m_services because the parameter has already been moved from. A null
// clock falls back to the system one. The service gets this object as parent, which ties its
// lifetime to the view model.
VoiceInputViewModel::VoiceInputViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_clock(m_services.clock ? *m_services.clock : Clock::system()),
      m_audio(new AudioRecordingService(m_services.audioCapture, m_services.clipFolder, m_clock, this))
{
    for (auto signal : {&AudioRecordingService::isPreparingToRecordChanged, &AudioRecordingService::isRecordingChanged,
                        &AudioRecordingService::isTranscribingChanged})
        connect(m_audio, signal, this, &VoiceInputViewModel::changed);
}

VoiceInputViewModel::~VoiceInputViewModel() { m_stop.request_stop(); }

// The order of the checks is the priority: loading hides everything else, and an ongoing recording
// wins over typed content, so a field with text still shows recording.
VoiceInputViewModel::InputButtonState VoiceInputViewModel::buttonState(bool isLoading, bool hasContent) const
{
    if (isLoading)
        return InputButtonState::loading;
    if (m_audio->isTranscribing())
        return InputButtonState::transcribing;
    if (isCapturing())
        return InputButtonState::recording;
    if (hasContent)
        return InputButtonState::readyToSend;
    return InputButtonState::idle;
}

// Preparation counts as capturing, so the button switches before sound is actually being recorded.
bool VoiceInputViewModel::isCapturing() const { return m_audio->isPreparingToRecord() || m_audio->isRecording(); }

bool VoiceInputViewModel::isBusy() const { return m_audio->isBusy(); }

void VoiceInputViewModel::startRecording()
{
    spawn(recordTask(QPointer<VoiceInputViewModel>(this)), QStringLiteral("voice recording"));
}

QCoro::Task<void> VoiceInputViewModel::recordTask(QPointer<VoiceInputViewModel> self)
{
    try {
        // The task runs at once up to its first suspension, so self is still set here; after the
        // await it may be null.
        co_await self->m_audio->startRecording();
    } catch (const AudioRecordingError &e) {
        // A denied permission is the one failure the user gets an alert for; other kinds are just
        // logged, which needs no view model.
        if (e.kind() != AudioRecordingErrorKind::permissionDenied)
            logRecordingNotStarted(errorMessage(e));
        else if (self)
            self->raiseAlert(Alert::microphonePermission, {});
    } catch (const std::exception &e) {
        logRecordingNotStarted(errorMessage(e));
    }
}

void VoiceInputViewModel::stopRecordingAndTranscribe()
{
    spawn(transcribeTask(QPointer<VoiceInputViewModel>(this)), QStringLiteral("voice transcription"));
}

QCoro::Task<void> VoiceInputViewModel::transcribeTask(QPointer<VoiceInputViewModel> self)
{
    // The service is the view model's child: it is gone whenever self is.
    AudioRecordingService *audio = self->m_audio;
    const std::optional<AudioAttachment> recording = co_await audio->stopRecording();
    // No recording means there is nothing to transcribe, so it ends without an alert.
    if (!self || !recording)
        co_return;
    audio->setIsTranscribing(true);
    audio->setTranscriptionError(std::nullopt);
    // attempt turns an exception, including the one for a missing transcriber, into a failure
    // value, so the cleanup below runs on the normal path.
    auto transcribing = attempt(transcribeRecording(self->m_services.transcribe, recording->url, self->m_stop.get_token()));
    const Attempt<QString> transcribed = co_await std::move(transcribing);
    const std::optional<QString> &text = transcribed.value;
    const std::optional<QString> &failure = transcribed.failure;
    // Must come before any use of audio, which dies with the view model.
    if (!self)
        co_return;
    if (failure) {
        audio->endTranscription(failure);
        audio->discardRecording();
        self->raiseAlert(Alert::transcriptionFailed, QStringLiteral("Failed to transcribe audio: ") + *failure);
        co_return;
    }
    // The service leaves its transcribing state before the text is judged, so an empty result does
    // not keep the button busy.
    audio->setIsTranscribing(false);
    audio->setTranscriptionError(std::nullopt);
    audio->discardRecording();
    const QString trimmed = text->trimmed();
    // A result of blanks or line breaks alone counts as a failure for the user, though the service
    // keeps no error for it.
    if (trimmed.isEmpty()) {
        self->raiseAlert(Alert::transcriptionFailed, QStringLiteral("Could not transcribe audio. Please try again."));
        co_return;
    }
    Q_EMIT self->transcriptionCompleted(trimmed);
}

void VoiceInputViewModel::raiseAlert(Alert alert, const QString &message)
{
    if (alert == Alert::microphonePermission) {
        // Flags and message are set before the signal, so a listener reading them sees the new
        // alert. Raising one alert does not clear the other.
        m_showMicrophonePermissionAlert = true;
    } else {
        m_showTranscriptionErrorAlert = true;
        m_transcriptionErrorMessage = message;
    }
    Q_EMIT alertRaised(alert, message);
}

VoiceInputViewModel::AlertText VoiceInputViewModel::alertText(Alert alert, const QString &message)
{
    if (alert == Alert::microphonePermission)
        return {QStringLiteral("Microphone Access Required"),
                QStringLiteral(
                    "Tandro needs microphone access to record audio messages. Please enable it in System Settings."),
                QStringLiteral("Open Settings"), QStringLiteral("Cancel")};
    // The message comes from the caller; nullopt stands where the permission alert has its "Open
    // Settings" button.
    return {QStringLiteral("Transcription Failed"), message, std::nullopt, QStringLiteral("OK")};
}

void VoiceInputViewModel::openMicrophoneSettings()
{
    // Calling an empty std::function would throw, so a missing handler makes this a no-op.
    if (m_services.openMicrophoneSettings)
        m_services.openMicrophoneSettings();
}

void VoiceInputViewModel::dismissAlerts()
{
    // Clears both flags whichever alert was open; the last error message stays until the next
    // transcription failure replaces it.
    m_showMicrophonePermissionAlert = false;
    m_showTranscriptionErrorAlert = false;
}

} // namespace tandro::ui
