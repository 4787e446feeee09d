#include "platform/media/AudioCapture.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace tandro {

namespace {

class QtAudioCaptureSession final : public AudioCaptureSessionProtocol {
public:
    QtAudioCaptureSession(const QAudioDevice &device, std::function<void(AudioSampleBuffer)> onBuffer)
        : m_onBuffer(std::move(onBuffer))
    {
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format))
            format = device.preferredFormat();
        m_format = format;
        m_source = std::make_unique<QAudioSource>(device, format);
        m_input = m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError)
            throw Error(QStringLiteral("The audio input could not be opened"));
        QObject::connect(m_input, &QIODevice::readyRead, m_input, [this] { deliver(); });
    }
    ~QtAudioCaptureSession() override { stopRunning(); }

    void stopRunning() override
    {
        if (m_source) {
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
    QIODevice *m_input = nullptr;
    qint64 m_delivered = 0;
};

} // namespace

QList<AudioInputDevice> QtAudioCapture::devices()
{
    QList<AudioInputDevice> found;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        found.append({device.description(), QString::fromUtf8(device.id())});
    return found;
}

std::unique_ptr<AudioCaptureSessionProtocol> QtAudioCapture::startCapture(const AudioInputDevice &device,
                                                                          std::function<void(AudioSampleBuffer)> onBuffer)
{
    for (const QAudioDevice &candidate : QMediaDevices::audioInputs()) {
        if (QString::fromUtf8(candidate.id()) == device.uniqueID)
            return std::make_unique<QtAudioCaptureSession>(candidate, std::move(onBuffer));
    }
    throw Error(QStringLiteral("The audio input is no longer available"));
}

} // namespace tandro
