// A microphone the voice input tests speak into, and the transcription they answer with.
#pragma once

// A microphone the voice input tests speak into, and the transcription they
// answer with.

#include "base/Clock.h"
#include "platform/media/AudioCapture.h"

#include <QUrl>

#include <cstring>
#include <stop_token>

namespace tandro::test {

class ChatInputCaptureSession final : public AudioCaptureSessionProtocol {
public:
    explicit ChatInputCaptureSession(bool *running) : m_running(running) { *m_running = true; }
    ~ChatInputCaptureSession() override { *m_running = false; }
    void stopRunning() override { *m_running = false; }

private:
    bool *m_running;
};

class ChatInputMicrophone final : public AudioCaptureProtocol {
public:
    MicrophoneAuthorization status = MicrophoneAuthorization::authorized;
    bool running = false;
    std::function<void(AudioSampleBuffer)> deliver;

    MicrophoneAuthorization authorizationStatus() override { return status; }
    QCoro::Task<bool> requestAccess() override { co_return false; }
    QList<AudioInputDevice> deviceList = {{QStringLiteral("Built-in Audio"), QStringLiteral("pci-0")}};
    QList<AudioInputDevice> devices() override { return deviceList; }
    std::unique_ptr<AudioCaptureSessionProtocol> startCapture(const AudioInputDevice &,
                                                              std::function<void(AudioSampleBuffer)> onBuffer) override
    {
        deliver = std::move(onBuffer);
        return std::make_unique<ChatInputCaptureSession>(&running);
    }
    // Half a second of a loud tone.
    void speak()
    {
        AudioSampleBuffer buffer;
        buffer.data.resize(22050 * 2);
        for (int i = 0; i < 22050; ++i) {
            const qint16 value = (i % 2) ? 12000 : -12000;
            std::memcpy(buffer.data.data() + i * 2, &value, 2);
        }
        if (running && deliver)
            deliver(buffer);
    }
};

// Answers every transcription with a fixed text, or fails with it; with a
// clock and a delay, only once that much time has passed on it.
struct ScriptedTranscriber {
    QString text;
    std::optional<QString> failure;
    QList<QUrl> files;
    Clock *clock = nullptr;
    Duration delay = Duration::zero();
    // The request's stop token was signalled (the view model went).
    bool stopped = false;
};

inline QCoro::Task<QString> scriptedTranscription(ScriptedTranscriber *script, QUrl file, std::stop_token stop = {})
{
    script->files.append(file);
    std::stop_callback onStop(stop, [script] { script->stopped = true; });
    if (script->clock && script->delay > Duration::zero())
        co_await script->clock->sleep(script->delay, stop);
    if (script->failure)
        throw Error(*script->failure);
    co_return script->text;
}

} // namespace tandro::test
