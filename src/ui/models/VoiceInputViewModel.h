// The chat input's voice message: recording, transcription, its alerts and the action button's state.
#pragma once

#include "base/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {
class AudioCaptureProtocol;
class AudioRecordingService;
} // namespace tandro

#include <stop_token>

namespace tandro::ui {

// The voice message of the chat input: starting a recording, stopping it and
// turning the clip into text, the two alerts and their texts, and what the
// input's round action button shows while the microphone is in use. The
// field forwards its microphone and stop clicks here and draws the state; a
// transcript, trimmed, leaves through transcriptionCompleted.
//
//   auto *voice = new VoiceInputViewModel({capture, transcribe}, field);
//   connect(voice, &VoiceInputViewModel::changed, field, &Field::refresh);
//   connect(voice, &VoiceInputViewModel::alertRaised, field, &Field::presentAlert);
//   voice->startRecording();               // the microphone button
//   voice->stopRecordingAndTranscribe();   // the stop button
//
// It makes its own recording service and keeps it for its life; a clip is
// deleted once transcribed or given up. Main thread only.
class VoiceInputViewModel final : public QObject {
    Q_OBJECT
public:
    enum class InputButtonState { idle, recording, transcribing, readyToSend, loading };
    enum class Alert { microphonePermission, transcriptionFailed };

    struct Services {
        // The microphone; null: recording fails to start (no alert).
        std::shared_ptr<AudioCaptureProtocol> audioCapture;
        // The text of a recorded clip (the backend's transcription); the
        // token stops the request when the view model goes.
        std::function<QCoro::Task<QString>(QUrl, std::stop_token)> transcribe;
        // Where clips go; empty: the application's private folder for clips.
        QString clipFolder;
        // Opens the system's microphone settings (the alert's "Open Settings").
        std::function<void()> openMicrophoneSettings;
        Clock *clock = nullptr; // null: the system clock
    };

    // What an alert says: its title, its text, the button that acts (none:
    // the alert only informs) and the button that closes it.
    struct AlertText {
        QString title;
        QString message;
        std::optional<QString> actionButton;
        QString closeButton;
    };

    explicit VoiceInputViewModel(Services services, QObject *parent = nullptr);
    ~VoiceInputViewModel() override;

    Clock &clock() const { return m_clock; }
    AudioRecordingService &audio() const { return *m_audio; }

    // The action button, given the field's own state: a running reply wins,
    // then the transcription, then the recording (also while the microphone
    // starts); otherwise send when the field has content, else record.
    InputButtonState buttonState(bool isLoading, bool hasContent) const;
    // The microphone starts or records: the recording overlay shows and the
    // editor does not take the focus.
    bool isCapturing() const;
    // Capturing or transcribing: the overlay replaces the editor.
    bool isBusy() const;

    // The microphone button. A refused microphone raises the permission alert;
    // other failures leave everything as it was.
    void startRecording();
    // The stop button (and the overlay's): ends the recording and hands its
    // transcript on. A failed or empty transcription raises the
    // transcription alert; the clip is deleted either way. Does nothing
    // unless a recording runs.
    void stopRecordingAndTranscribe();

    bool showMicrophonePermissionAlert() const { return m_showMicrophonePermissionAlert; }
    bool showTranscriptionErrorAlert() const { return m_showTranscriptionErrorAlert; }
    QString transcriptionErrorMessage() const { return m_transcriptionErrorMessage; }
    static AlertText alertText(Alert alert, const QString &message);
    // The permission alert's action.
    void openMicrophoneSettings();
    // An alert was closed.
    void dismissAlerts();

Q_SIGNALS:
    // The recording service's flags changed: the button and overlay follow.
    void changed();
    // An alert is due; its flag is already set.
    void alertRaised(tandro::ui::VoiceInputViewModel::Alert alert, const QString &message);
    // The trimmed, non-empty text of a transcribed recording.
    void transcriptionCompleted(const QString &text);

private:
    void raiseAlert(Alert alert, const QString &message);
    static QCoro::Task<void> recordTask(QPointer<VoiceInputViewModel> self);
    static QCoro::Task<void> transcribeTask(QPointer<VoiceInputViewModel> self);

    Services m_services;
    // Stops a transcription still running when the view model goes.
    std::stop_source m_stop;
    Clock &m_clock;
    AudioRecordingService *m_audio;
    bool m_showMicrophonePermissionAlert = false;
    bool m_showTranscriptionErrorAlert = false;
    QString m_transcriptionErrorMessage;
};

} // namespace tandro::ui
