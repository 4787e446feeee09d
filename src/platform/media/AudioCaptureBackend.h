// The interface of the loadable module that captures the microphone with Qt Multimedia.
#pragma once

#include "base/ModuleFactory.h"

#include "platform/media/AudioCapture.h"

#include <QtGlobal>

// What the Qt Multimedia capture of the loadable module
// "tandro_media_backend" offers QtAudioCapture. The module is loaded on the
// first use of the microphone, so the start of the application does not load
// Qt Multimedia and the sound libraries below it. Only Qt types and the
// capture's own header-only types cross the boundary, and no exceptions: the
// module links Qt Multimedia, none of our libraries.
namespace tandro {

class AudioCaptureBackend {
public:
    enum class StartFailure { none, deviceGone, openFailed };

    virtual ~AudioCaptureBackend() = default;
    virtual QList<AudioInputDevice> devices() = 0;
    // The running capture, or nullptr with the reason in failure.
    virtual std::unique_ptr<AudioCaptureSessionProtocol>
    startCapture(const AudioInputDevice &device, std::function<void(AudioSampleBuffer)> onBuffer,
                 StartFailure &failure) = 0;
};

// The module and its factory, resolved by name.
inline constexpr char audioCaptureModule[] = "tandro_media_backend";
inline constexpr char audioCaptureFactory[] = "tandro_audio_capture_backend";

} // namespace tandro

// The module's factory, the one symbol it exports (named with the build's
// id, base/ModuleFactory.h): a backend that lives until
// the process ends. Defined in the module only.
extern "C" Q_DECL_EXPORT tandro::AudioCaptureBackend *TANDRO_MODULE_FACTORY(tandro_audio_capture_backend)();
