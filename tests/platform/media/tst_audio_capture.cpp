// The Qt Multimedia capture is a module loaded on the first use of the
// microphone. Loaded, it answers; missing, there is no input to offer and
// starting a capture fails with the fixed text and a log line, never a crash.
#include "base/LoadableModule.h"
#include "base/Log.h"
#include "platform/media/AudioCapture.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QTest>

using namespace tandro;

namespace audio_capture_test {
namespace {

QStringList capturedLines;

void captureLine(const QString &line)
{
    capturedLines.append(line);
}

QString startFailure(QtAudioCapture &capture, const AudioInputDevice &device)
{
    try {
        auto session = capture.startCapture(device, [](AudioSampleBuffer) {});
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

class AudioCaptureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        capturedLines.clear();
        setLogSink(&captureLine);
    }
    void cleanup() { setLogSink(nullptr); }

    // The first test of the process: nothing is loaded yet.
    void missingModuleOffersNoInput()
    {
        test::TestFolder empty;
        loadable::setExtraSearchFolders({empty.path()});
        QtAudioCapture capture;
        QVERIFY(capture.devices().isEmpty());
        QCOMPARE(startFailure(capture, {QStringLiteral("Microphone"), QStringLiteral("mic-1")}),
                 QStringLiteral("The audio input could not be opened"));
        const QStringList lines = capturedLines.filter(QStringLiteral("[MODULES]"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().contains(QStringLiteral("libtandro_media_backend.so")), qPrintable(lines.first()));
    }

    void loadedModuleAnswers()
    {
        loadable::setExtraSearchFolders({QStringLiteral(TANDRO_LOADABLE_DIR)});
        QtAudioCapture capture;
        // Whatever inputs this machine has, a device that is not among them is gone.
        const QList<AudioInputDevice> devices = capture.devices();
        for (const AudioInputDevice &device : devices)
            QVERIFY(!device.uniqueID.isEmpty());
        QCOMPARE(startFailure(capture, {QStringLiteral("Gone"), QStringLiteral("no-such-input")}),
                 QStringLiteral("The audio input is no longer available"));
        QCOMPARE(capturedLines.filter(QStringLiteral("[MODULES]")), QStringList());
    }
};

} // namespace audio_capture_test

TANDRO_TEST_MAIN(audio_capture_test::AudioCaptureTest)
#include "tst_audio_capture.moc"
