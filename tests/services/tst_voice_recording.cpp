// Tests of voice recording: levels, the microphone, permission, clips, the three-minute stop, transcription.
#include "services/AudioRecordingService.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <cmath>
#include <cstring>

// Lets addColumn and QFETCH carry sample buffers as test data. The macro must stand outside any
// namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(tandro::AudioSampleBuffer)

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Shows whether the microphone is in use through a flag that belongs to the fake capture. Creating
// a session sets it; stopping or destroying the session clears it. The flag must outlive the
// session.
class FakeCaptureSession final : public AudioCaptureSessionProtocol {
public:
    explicit FakeCaptureSession(bool *running) : m_running(running) { *m_running = true; }
    ~FakeCaptureSession() override { *m_running = false; }
    void stopRunning() override { *m_running = false; }

private:
    bool *m_running;
};

// A microphone the test speaks into: buffers go in through push().
class FakeAudioCapture final : public AudioCaptureProtocol {
public:
    MicrophoneAuthorization status = MicrophoneAuthorization::authorized;
    // The reply requestAccess gives; requests counts how often it was asked.
    bool answer = true;
    int requests = 0;
    // The headset comes first on purpose: a service that simply took the first device would record
    // from usb-1 instead of pci-0.
    QList<AudioInputDevice> inputs = {{QStringLiteral("USB Headset"), QStringLiteral("usb-1")},
                                      {QStringLiteral("Built-in Audio"), QStringLiteral("pci-0")}};
    // While this is set, each start throws an Error with this text.
    std::optional<QString> startFailure;
    bool running = false;
    QString startedDevice;
    // The callback of the latest start. It stays set after a stop, which is why push looks at
    // running as well.
    std::function<void(AudioSampleBuffer)> deliver;

    MicrophoneAuthorization authorizationStatus() override { return status; }
    QCoro::Task<bool> requestAccess() override
    {
        ++requests;
        co_return answer;
    }
    QList<AudioInputDevice> devices() override { return inputs; }
    // Throws before it changes anything, so a failed start leaves running, startedDevice and
    // deliver as they were. All sessions share one flag, so an older session must be gone before a
    // new one starts; its destructor would otherwise mark the new one as stopped.
    std::unique_ptr<AudioCaptureSessionProtocol> startCapture(const AudioInputDevice &device,
                                                              std::function<void(AudioSampleBuffer)> onBuffer) override
    {
        if (startFailure)
            throw Error(*startFailure);
        startedDevice = device.uniqueID;
        deliver = std::move(onBuffer);
        return std::make_unique<FakeCaptureSession>(&running);
    }
    // Calls the service directly, so levels and file data can be checked right after it returns.
    // Buffers pushed while nothing is running are dropped.
    void push(const AudioSampleBuffer &buffer)
    {
        if (running && deliver)
            deliver(buffer);
    }
};

// Makes a square wave whose samples alternate between plus and minus the amplitude. Its mean is
// zero and its root mean square equals the amplitude, so the loudness is known exactly. The
// default of 256 samples makes 512 bytes.
AudioSampleBuffer pcm16(qint16 amplitude, int samples = 256)
{
    AudioSampleBuffer buffer;
    buffer.data.resize(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const qint16 value = (i % 2) ? amplitude : qint16(-amplitude);
        std::memcpy(buffer.data.data() + i * 2, &value, 2);
    }
    return buffer;
}

// Pairs any bytes with any format, including lengths that do not hold one whole sample.
AudioSampleBuffer rawBuffer(QByteArray data, bool floatingPoint, int bits)
{
    AudioSampleBuffer buffer;
    buffer.data = std::move(data);
    buffer.floatingPoint = floatingPoint;
    buffer.bitsPerChannel = bits;
    return buffer;
}

// Every sample has the same value, so the root mean square is that value: 0.1 is 20*log10(0.1) =
// -20 dBFS.
AudioSampleBuffer float32(float amplitude, int samples)
{
    QByteArray data(samples * 4, '\0');
    for (int i = 0; i < samples; ++i)
        std::memcpy(data.data() + i * 4, &amplitude, 4);
    return rawBuffer(data, true, 32);
}

void addLevelRows()
{
    QTest::addColumn<AudioSampleBuffer>("buffer");
    QTest::addColumn<double>("level");
    QTest::newRow("silence") << pcm16(0) << 0.08;
    QTest::newRow("full scale") << pcm16(32767) << 1.0;
    QTest::newRow("-20 dBFS") << float32(0.1f, 100) << 0.841;
    // 328/32768 is about 0.01, which is -40 dBFS.
    QTest::newRow("-40 dBFS") << pcm16(328) << 0.435;
    // This row and the three after it hold nothing that can be measured: an unsupported sample
    // size, less than one sample, or no data. They give the resting level 0.1, which differs from
    // the 0.08 of measured silence.
    QTest::newRow("24-bit samples") << rawBuffer(QByteArray(300, '\x7f'), false, 24) << 0.1;
    QTest::newRow("float buffer of 3 bytes") << rawBuffer(QByteArray(3, '\x7f'), true, 32) << 0.1;
    QTest::newRow("16-bit buffer of 1 byte") << rawBuffer(QByteArray(1, '\x7f'), false, 16) << 0.1;
    QTest::newRow("empty") << rawBuffer(QByteArray(), false, 16) << 0.1;
}

// A service with its own microphone and virtual clock, so no test waits in real time. The service
// is declared last because it is built from the other two, and it is therefore destroyed before
// them.
struct Recorder {
    test::VirtualClock clock;
    std::shared_ptr<FakeAudioCapture> capture = std::make_shared<FakeAudioCapture>();
    std::unique_ptr<AudioRecordingService> service =
        std::make_unique<AudioRecordingService>(capture, QString(), clock);

    // Starts a recording, past its 50 ms pause.
    void start()
    {
        // The order matters: the call runs up to its pause, the clock then moves past it, and
        // runSync collects the result or rethrows the error. The virtual clock moves only when
        // told to, so waiting without the advance would not end the pause.
        QCoro::Task<void> starting = service->startRecording();
        clock.advance(50ms);
        test::runSync(std::move(starting));
    }
};

} // namespace

class VoiceRecordingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void levels_data() { addLevelRows(); }
    void levels()
    {
        QFETCH(AudioSampleBuffer, buffer);
        QFETCH(double, level);
        // The expected levels are rounded to three decimals, hence the tolerance. The message
        // prints the level actually calculated.
        QVERIFY2(std::abs(AudioRecordingService::calculateAudioLevel(buffer) - level) < 0.002,
                 qPrintable(QString::number(AudioRecordingService::calculateAudioLevel(buffer))));
    }

    void choosesTheMicrophone()
    {
        using Devices = QList<AudioInputDevice>;
        const auto pick = [](const Devices &devices) {
            const auto chosen = AudioRecordingService::selectMicrophone(devices);
            return chosen ? chosen->uniqueID : QStringLiteral("none");
        };
        // The built-in identifier wins although a device with "Internal" in its name comes
        // earlier. The next checks go down the order: a name that suggests a built-in microphone,
        // then the first device, then none.
        QCOMPARE(pick({{"USB", "u"}, {"Internal Mic", "i"}, {"Mic", "BuiltInMicrophoneDevice"}}),
                 QStringLiteral("BuiltInMicrophoneDevice"));
        QCOMPARE(pick({{"USB", "u"}, {"MacBook Pro Microphone", "m"}}), QStringLiteral("m"));
        QCOMPARE(pick({{"USB", "u"}, {"Webcam", "w"}}), QStringLiteral("u"));
        QCOMPARE(pick({}), QStringLiteral("none"));
    }

    void refusedPermission()
    {
        Recorder r;
        r.capture->status = MicrophoneAuthorization::notDetermined;
        r.capture->answer = false;
        // Called without Recorder::start because the refusal has to come before the 50 ms pause;
        // the clock is never advanced here.
        QCoro::Task<void> starting = r.service->startRecording();
        try {
            test::runSync(std::move(starting));
            QFAIL("started without permission");
        } catch (const AudioRecordingError &e) {
            QCOMPARE(e.kind(), AudioRecordingErrorKind::permissionDenied);
        }
        QCOMPARE(r.capture->requests, 1);
        QCOMPARE(r.service->lastError(), std::optional<QString>(QStringLiteral("Permission denied")));
        QVERIFY(!r.service->isPreparingToRecord());
        // The resting display is fifty levels of 0.1, not an empty list.
        QCOMPARE(r.service->currentAudioLevels(), QList<double>(50, 0.1));
    }

    void startFailures()
    {
        Recorder r;
        r.capture->inputs.clear();
        try {
            r.start();
            QFAIL("started without a microphone");
        } catch (const AudioRecordingError &e) {
            QCOMPARE(e.kind(), AudioRecordingErrorKind::noInputDevice);
        }
        QCOMPARE(r.service->lastError(), std::optional<QString>(QStringLiteral("No built-in microphone")));

        // The same service is used again, so the failed start before must not block this one.
        r.capture->inputs = {{QStringLiteral("Mic"), QStringLiteral("m")}};
        r.capture->startFailure = QStringLiteral("Device busy");
        try {
            r.start();
            QFAIL("started on a busy device");
        } catch (const AudioRecordingError &e) {
            QCOMPARE(e.message(), QStringLiteral("Recording failed: Device busy"));
        }
        QVERIFY(!r.service->isPreparingToRecord());
        // The path remains set after the failure, and only the file must be gone.
        QVERIFY(!QFile::exists(*r.service->currentFilePath())); // nothing left behind
    }

    void recordsAClip()
    {
        Recorder r;
        r.start();
        QVERIFY(r.service->isRecording());
        QCOMPARE(r.capture->startedDevice, QStringLiteral("pci-0"));
        const QString path = *r.service->currentFilePath();
        QVERIFY(path.endsWith(QLatin1String(".wav")));
        // Qt's permission flags use one hex digit for each class of users. The mask keeps user,
        // group and other and drops the separate owner digit, so 0x0700 and 0x0600 mean access for
        // the user alone.
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x0777, QFileDevice::Permissions::fromInt(0x0700));
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::Permissions::fromInt(0x0600));

        // Ten different loudness values, up to 30000 and so within 16 bits, make the order of the
        // levels visible.
        for (int i = 1; i <= 10; ++i)
            r.capture->push(pcm16(qint16(i * 3000)));
        const QList<double> levels = r.service->currentAudioLevels();
        QCOMPARE(levels.size(), 50);
        // The list keeps its length of 50: each new level enters at the end and pushes one out at
        // the front, so forty resting values remain before the ten new ones.
        QCOMPARE(levels.mid(0, 40), QList<double>(40, 0.1));
        QCOMPARE(levels.at(49), AudioRecordingService::calculateAudioLevel(pcm16(30000)));
        QCOMPARE(levels.at(40), AudioRecordingService::calculateAudioLevel(pcm16(3000)));

        r.clock.advance(2500ms);
        // The clock has moved 2550 ms in all; the 50 ms pause before the start does not count.
        QCOMPARE(r.service->recordingDuration(), 2.5);

        const std::optional<AudioAttachment> clip = test::runSync(r.service->stopRecording());
        QVERIFY(clip);
        QVERIFY(!r.capture->running);
        // The clip carries the levels as they stood when the recording stopped.
        QCOMPARE(clip->waveformData, levels);
        QCOMPARE(clip->duration, 2.5);
        QCOMPARE(clip->url.toLocalFile(), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // A 44-byte WAV header, then ten buffers of 256 two-byte samples: 44 + 5120 = 5164 bytes.
        QCOMPARE(wav.size(), 44 + 10 * 512);
        QVERIFY(!test::runSync(r.service->stopRecording())); // only once

        // A later buffer changes nothing; a discard deletes the file.
        r.capture->push(pcm16(100));
        r.service->discardRecording();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!r.service->recordedAudio());
    }

    void emptyRecordingIsRemoved()
    {
        Recorder r;
        const QList<AudioInputDevice> inputs = r.capture->inputs;
        r.capture->inputs.clear();
        // Fails once on purpose, to leave an error that the successful start below has to clear.
        QVERIFY_THROWS_EXCEPTION(AudioRecordingError, r.start());
        QVERIFY(r.service->lastError());
        r.capture->inputs = inputs;
        r.start();
        QVERIFY(!r.service->lastError()); // a successful start clears it
        const QString path = *r.service->currentFilePath();
        // No buffer was pushed, so there is no sound to keep: stopping returns no clip, sets the
        // error and deletes the file.
        QVERIFY(!test::runSync(r.service->stopRecording()));
        QCOMPARE(r.service->lastError(), std::optional<QString>(QStringLiteral("File is empty")));
        QVERIFY(!QFile::exists(path));
    }

    void startingAgainCancelsTheRecording()
    {
        Recorder r;
        r.start();
        r.capture->push(pcm16(1000));
        const QString first = *r.service->currentFilePath();
        // Created after the first start and push, so it counts only the changes made by the second
        // start.
        QSignalSpy levels(r.service.get(), &AudioRecordingService::currentAudioLevelsChanged);
        r.start();
        QVERIFY(!QFile::exists(first));
        QVERIFY(*r.service->currentFilePath() != first);
        QVERIFY(r.service->isRecording());
        QCOMPARE(r.service->recordingDuration(), 0.0);
        QVERIFY(levels.count() >= 2); // emptied by the cancel, then refilled
    }

    void stopsByItselfAfterThreeMinutes()
    {
        Recorder r;
        r.start();
        r.capture->push(pcm16(5000));
        // Stops just short of the limit, at 179.9 s, to show that the recording does not end
        // early; the next 100 ms reach 180 s exactly.
        r.clock.advance(179900ms);
        QVERIFY(r.service->isRecording());
        r.clock.advance(100ms);
        // The automatic stop may need events to be processed after the clock moves, so the test
        // waits for the state to change.
        QVERIFY(test::spinUntil([&] { return !r.service->isRecording(); }));
        QVERIFY(r.service->recordedAudio());
        QCOMPARE(r.service->recordedAudio()->duration, 180.0);
        // The clip was already completed by the automatic stop and stays in recordedAudio; a later
        // stop has nothing to return.
        QVERIFY(!test::runSync(r.service->stopRecording()));

        // Not handed on: the clip goes with the service.
        const QString path = r.service->recordedAudio()->url.toLocalFile();
        QVERIFY(QFile::exists(path));
        r.service.reset();
        QVERIFY(!QFile::exists(path));
    }

    void transcriptionState()
    {
        Recorder r;
        QSignalSpy changed(r.service.get(), &AudioRecordingService::isTranscribingChanged);
        // Setting the value it already has sends no signal.
        r.service->setIsTranscribing(false);
        QCOMPARE(changed.count(), 0);
        r.service->setIsTranscribing(true);
        QVERIFY(r.service->isBusy());
        r.service->endTranscription(QStringLiteral("Network down"));
        QVERIFY(!r.service->isTranscribing());
        QCOMPARE(r.service->transcriptionError(), std::optional<QString>(QStringLiteral("Network down")));
        // Stopping when nothing was recorded returns nothing and must leave the transcription
        // state alone.
        QVERIFY(!test::runSync(r.service->stopRecording()));
        // One signal for switching on and one for endTranscription switching off.
        QCOMPARE(changed.count(), 2);
    }
};

TANDRO_TEST_MAIN(VoiceRecordingTest)
#include "tst_voice_recording.moc"
