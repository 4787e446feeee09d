// Microphone capture: the permission, the input devices, and a capture that hands over sample buffers.
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Microphone capture: the permission, the input devices, and a running
// capture that hands its sample buffers to the caller as they come.
namespace tandro {

// The platform's answer on microphone use, with its raw values.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

struct AudioInputDevice {
    QString localizedName;
    QString uniqueID;
};

// One buffer of captured samples as they lie (channels interleaved).
struct AudioSampleBuffer {
    QByteArray data;
    bool floatingPoint = false;
    int bitsPerChannel = 16;
    int channelCount = 1;
    int sampleRate = 44100;
    // Microseconds since the capture started.
    qint64 presentationTimeUs = 0;
};

// A capture that runs until stopped or destroyed.
class AudioCaptureSessionProtocol {
public:
    virtual ~AudioCaptureSessionProtocol() = default;
    virtual void stopRunning() = 0;
};

class AudioCaptureProtocol {
public:
    virtual ~AudioCaptureProtocol() = default;
    virtual MicrophoneAuthorization authorizationStatus() = 0;
    // Asks the user; the answer arrives once.
    virtual QCoro::Task<bool> requestAccess() = 0;
    // In the platform's order.
    virtual QList<AudioInputDevice> devices() = 0;
    // Starts capturing from the device; buffers reach onBuffer on the calling
    // thread's event loop, in capture order. Throws Error with the platform's
    // reason when the device cannot be opened.
    virtual std::unique_ptr<AudioCaptureSessionProtocol>
    startCapture(const AudioInputDevice &device, std::function<void(AudioSampleBuffer)> onBuffer) = 0;
};

// Capture through Qt Multimedia: mono 16-bit samples at 44.1 kHz when the
// device offers them, else its preferred format. The desktop asks for no
// microphone permission, so access counts as granted.
class QtAudioCapture final : public AudioCaptureProtocol {
public:
    MicrophoneAuthorization authorizationStatus() override { return MicrophoneAuthorization::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    QList<AudioInputDevice> devices() override;
    std::unique_ptr<AudioCaptureSessionProtocol> startCapture(const AudioInputDevice &device,
                                                              std::function<void(AudioSampleBuffer)> onBuffer) override;
};

} // namespace tandro
