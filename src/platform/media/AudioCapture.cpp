// The microphone's inputs and capture through the loadable module, none when it cannot be loaded.
#include "platform/media/AudioCapture.h"

#include "base/LoadableModule.h"
#include "platform/media/AudioCaptureBackend.h"

namespace tandro {

namespace {

// The Qt Multimedia capture, loaded on first use. nullptr when the module
// cannot be loaded (the reason is logged, and the next use tries again).
AudioCaptureBackend *captureBackend()
{
    return loadable::createOnce<AudioCaptureBackend>(QString::fromLatin1(audioCaptureModule), audioCaptureFactory);
}

} // namespace

QList<AudioInputDevice> QtAudioCapture::devices()
{
    // Without the module there is no input to offer.
    AudioCaptureBackend *backend = captureBackend();
    return backend ? backend->devices() : QList<AudioInputDevice>{};
}

std::unique_ptr<AudioCaptureSessionProtocol> QtAudioCapture::startCapture(const AudioInputDevice &device,
                                                                          std::function<void(AudioSampleBuffer)> onBuffer)
{
    AudioCaptureBackend *backend = captureBackend();
    if (!backend)
        throw Error(QStringLiteral("The audio input could not be opened"));
    auto failure = AudioCaptureBackend::StartFailure::none;
    auto session = backend->startCapture(device, std::move(onBuffer), failure);
    if (failure == AudioCaptureBackend::StartFailure::deviceGone)
        throw Error(QStringLiteral("The audio input is no longer available"));
    if (!session)
        throw Error(QStringLiteral("The audio input could not be opened"));
    return session;
}

} // namespace tandro
