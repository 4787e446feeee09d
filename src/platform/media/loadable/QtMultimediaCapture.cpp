// Microphone capture through Qt Multimedia, a module of its own that is
// loaded on the first use of the microphone (see AudioCaptureBackend.h).
#include "platform/media/AudioCaptureBackend.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace tandro {

namespace {

// Captures in pull mode: the audio source fills a device of its own, whose readyRead signal drives
// deliver() through the event loop of the thread that made the session. A session whose opened()
// is false must not be handed out.
class QtAudioCaptureSession final : public AudioCaptureSessionProtocol {
public:
    QtAudioCaptureSession(const QAudioDevice &device, std::function<void(AudioSampleBuffer)> onBuffer)
        : m_onBuffer(std::move(onBuffer))
    {
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        // The fallback may differ in rate, channels and sample type, so deliver() describes each
        // buffer from m_format, not from the values asked for here.
        if (!device.isFormatSupported(format))
            format = device.preferredFormat();
        m_format = format;
        m_source = std::make_unique<QAudioSource>(device, format);
        m_input = m_source->start();
        // Both a device and a clean error state are needed; otherwise m_input is cleared, which is
        // what opened() reports.
        if (m_input && m_source->error() == QAudio::NoError)
            QObject::connect(m_input, &QIODevice::readyRead, m_input, [this] { deliver(); });
        else
            m_input = nullptr;
    }
    ~QtAudioCaptureSession() override { stopRunning(); }

    bool opened() const { return m_input != nullptr; }

    void stopRunning() override
    {
        if (m_source) {
            // Disconnecting before the stop keeps readyRead from reaching deliver() while the
            // source shuts down. A second call, as from the destructor after an explicit stop,
            // finds m_input null and skips this.
            if (m_input)
                QObject::disconnect(m_input, nullptr, nullptr, nullptr);
            m_source->stop();
        }
        m_input = nullptr;
    }

private:
    void deliver()
    {
        if (!m_input)
            return;
        AudioSampleBuffer buffer;
        buffer.data = m_input->readAll();
        if (buffer.data.isEmpty())
            return;
        buffer.floatingPoint = m_format.sampleFormat() == QAudioFormat::Float;
        // Bytes to bits: an Int16 sample has 2 bytes, which gives 16.
        buffer.bitsPerChannel = m_format.bytesPerSample() * 8;
        buffer.channelCount = m_format.channelCount();
        buffer.sampleRate = m_format.sampleRate();
        buffer.presentationTimeUs = m_format.durationForBytes(static_cast<qint32>(m_delivered));
        m_delivered += buffer.data.size();
        m_onBuffer(std::move(buffer));
    }

    std::function<void(AudioSampleBuffer)> m_onBuffer;
    QAudioFormat m_format;
    std::unique_ptr<QAudioSource> m_source;
    // Owned by m_source, so never deleted here; null when opening failed or after stopRunning().
    QIODevice *m_input = nullptr;
    qint64 m_delivered = 0;
};

class QtMultimediaCapture final : public AudioCaptureBackend {
public:
    QList<AudioInputDevice> devices() override
    {
        QList<AudioInputDevice> found;
        // The id becomes text the same way in startCapture(), which finds the device again by
        // comparing the two.
        for (const QAudioDevice &device : QMediaDevices::audioInputs())
            found.append({device.description(), QString::fromUtf8(device.id())});
        return found;
    }

    std::unique_ptr<AudioCaptureSessionProtocol> startCapture(const AudioInputDevice &device,
                                                              std::function<void(AudioSampleBuffer)> onBuffer,
                                                              StartFailure &failure) override
    {
        // The inputs are listed afresh at each start, so one unplugged since devices() matches
        // nothing and ends as deviceGone.
        for (const QAudioDevice &candidate : QMediaDevices::audioInputs()) {
            if (QString::fromUtf8(candidate.id()) != device.uniqueID)
                continue;
            // Moving onBuffer inside the loop works because both paths after a match return.
            auto session = std::make_unique<QtAudioCaptureSession>(candidate, std::move(onBuffer));
            if (!session->opened()) {
                failure = StartFailure::openFailed;
                return nullptr;
            }
            failure = StartFailure::none;
            return session;
        }
        failure = StartFailure::deviceGone;
        return nullptr;
    }
};

} // namespace

} // namespace tandro

// The backend is made on the first call, and later calls return the same one.
extern "C" Q_DECL_EXPORT tandro::AudioCaptureBackend *TANDRO_MODULE_FACTORY(tandro_audio_capture_backend)()
{
    // Never destroyed: sessions it started may live until the process ends.
    static auto *backend = new tandro::QtMultimediaCapture;
    return backend;
}
