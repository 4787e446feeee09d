// Tests of the voice input view model: the button, transcriptions handed on, failures, refused microphones.
#include "base/Log.h"
#include "services/AudioRecordingService.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/models/VoiceInputDoubles.h"
#include "ui/models/VoiceInputViewModel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace voice_input_view_model_test {

namespace {

using State = VoiceInputViewModel::InputButtonState;
using Alert = VoiceInputViewModel::Alert;

// A free function and a file-wide list serve as the log sink, because a function pointer carries
// no context of its own. The list outlives the single tests, so init() must empty it or an earlier
// line could satisfy a later check.
QStringList g_log;
void captureLog(const QString &line) { g_log.append(line); }

// The voice view model over a microphone double, a scripted transcription
// and a virtual clock, with everything it hands out recorded.
struct VoiceFixture {
    // Member order matters: members are destroyed in reverse, so the view model goes first, while
    // the clock and the transcriber it reaches through plain pointers still exist.
    test::VirtualClock clock;
    tandro::test::TestFolder clips;
    std::shared_ptr<test::ChatInputMicrophone> microphone = std::make_shared<test::ChatInputMicrophone>();
    test::ScriptedTranscriber transcriber;
    QStringList transcriptions;
    QList<std::pair<Alert, QString>> alerts;
    int settingsOpened = 0;
    // Held by pointer so that a test can destroy the view model early with reset() and then
    // inspect what the doubles and the clip folder were left with.
    std::unique_ptr<VoiceInputViewModel> voice;

    // A false argument leaves that service unset instead of installing one that fails. The
    // callbacks below capture this fixture's address, so it has to stay where it was constructed.
    explicit VoiceFixture(bool withMicrophone = true, bool withTranscription = true)
    {
        VoiceInputViewModel::Services services;
        if (withMicrophone)
            services.audioCapture = microphone;
        // The lambda contains no co_await and passes everything on as arguments. Its capture is
        // read before it returns, so a pending transcription does not depend on the closure
        // staying alive.
        test::ScriptedTranscriber *script = &transcriber;
        if (withTranscription)
            services.transcribe = [script](QUrl url, std::stop_token stop) {
                return test::scriptedTranscription(script, std::move(url), std::move(stop));
            };
        services.clipFolder = clips.path();
        services.openMicrophoneSettings = [this] { ++settingsOpened; };
        services.clock = &clock;
        voice = std::make_unique<VoiceInputViewModel>(std::move(services));
        // The two connections name no context object. They end with the sender, which is destroyed
        // before the lists they write to.
        QObject::connect(voice.get(), &VoiceInputViewModel::transcriptionCompleted,
                         [this](const QString &text) { transcriptions.append(text); });
        QObject::connect(voice.get(), &VoiceInputViewModel::alertRaised,
                         [this](Alert alert, const QString &message) { alerts.append({alert, message}); });
        // The transcriber shares the view model's clock, so a scripted delay of seconds runs out
        // when a test advances that clock, without real waiting.
        transcriber.clock = &clock;
    }
    // Runs a fixed number of event loop passes, so that queued steps which trigger further ones
    // get their turn. It does not move the virtual clock: work waiting for time stays pending.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Starts a recording and lets the microphone warm up.
    void record()
    {
        // Each advance is framed by settle() calls: the first lets the start reach its wait before
        // time moves, the later ones let the code act on the elapsed time. Afterwards the clock
        // stands 700 ms further on.
        voice->startRecording();
        settle();
        clock.advance(100ms);
        settle();
        microphone->speak();
        clock.advance(600ms);
        settle();
    }
    // Reads the folder anew on each call, so tests see what is on disk at that moment. Subfolders
    // and hidden files are not listed.
    QStringList clipFiles() const { return QDir(clips.path()).entryList(QDir::Files); }
};

} // namespace

// Each test builds its own VoiceFixture, drives the view model through startRecording() and
// stopRecordingAndTranscribe(), and moves the virtual clock to get from one phase to the next.
// Outcomes are read from the recorded texts and alerts and from the clip folder. A slot ending in
// _data supplies the rows for the slot of the same name.
class VoiceInputViewModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each data row too, so rows do not see one another's log
        // lines.
        g_log.clear();
        setLogSink(&captureLog);
    }
    // Qt Test calls this after a failed check as well, so the sink does not stay installed past
    // its test.
    void cleanup() { setLogSink(nullptr); }

    // What the action button shows in each phase of a voice message, with
    // and without content in the field and a running reply.
    void theButtonFollowsTheRecording_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("content");
        // The expected state travels as an int and is cast back to int for the comparison, which
        // spares the enum any registration or printing support.
        QTest::addColumn<int>("state");
        QTest::newRow("idle, empty") << "idle" << false << false << int(State::idle);
        QTest::newRow("idle, content") << "idle" << false << true << int(State::readyToSend);
        // A running reply wins over content in the field; the "recording, loading" row shows that
        // it wins over a recording too.
        QTest::newRow("idle, loading") << "idle" << true << true << int(State::loading);
        // Waiting for the microphone already shows as recording, even with text ready to send.
        QTest::newRow("preparing") << "preparing" << false << true << int(State::recording);
        QTest::newRow("recording") << "recording" << false << true << int(State::recording);
        QTest::newRow("recording, loading") << "recording" << true << false << int(State::loading);
        QTest::newRow("transcribing") << "transcribing" << false << true << int(State::transcribing);
    }
    void theButtonFollowsTheRecording()
    {
        QFETCH(QString, phase);
        QFETCH(bool, loading);
        QFETCH(bool, content);
        QFETCH(int, state);
        VoiceFixture f;
        // Keeps the transcription open while the "transcribing" row is checked. The other rows do
        // not stop a recording, so the delay does not touch them.
        f.transcriber.delay = 5s;
        if (phase == u"preparing") {
            f.voice->startRecording();
            // The clock is not advanced here, which is what holds the view model in the preparing
            // phase.
            f.settle();
            QVERIFY(f.voice->audio().isPreparingToRecord());
        } else if (phase != u"idle") {
            f.record();
            QVERIFY(f.voice->audio().isRecording());
        }
        // This row has gone through record() above, since a transcription can only follow a
        // recording.
        if (phase == u"transcribing") {
            f.voice->stopRecordingAndTranscribe();
            f.settle();
        }
        QCOMPARE(int(f.voice->buttonState(loading, content)), state);
        QCOMPARE(f.voice->isBusy(), phase != u"idle");
        // Busy covers all three active phases, while capturing ends with Stop: a transcribing view
        // model is busy but not capturing.
        QCOMPARE(f.voice->isCapturing(), phase == u"preparing" || phase == u"recording");
        f.clock.advance(10s); // nothing is left waiting on the clock
        f.settle();
    }

    void aRecordingIsTranscribedTrimmedAndHandedOn()
    {
        VoiceFixture f;
        f.transcriber.text = QStringLiteral("  make it blue \n");
        // Created before the recording starts, so that the change to preparing is counted as well.
        QSignalSpy changes(f.voice.get(), &VoiceInputViewModel::changed);
        f.record();
        QVERIFY(f.voice->audio().isRecording());
        QCOMPARE(f.clipFiles().size(), 1);
        f.voice->stopRecordingAndTranscribe();
        QVERIFY(test::spinUntil([&f] { return !f.transcriptions.isEmpty(); }));
        QCOMPARE(f.transcriptions, QStringList{QStringLiteral("make it blue")});
        QCOMPARE(f.transcriber.files.size(), 1);
        QVERIFY(f.transcriber.files.first().isLocalFile());
        QVERIFY(f.alerts.isEmpty());
        QVERIFY(!f.voice->isBusy());
        // The recorded clip must be forgotten by the view model as well as removed from the
        // folder.
        QVERIFY(!f.voice->audio().recordedAudio());
        QVERIFY(f.clipFiles().isEmpty()); // the clip is deleted once transcribed
        QVERIFY(changes.count() >= 4);    // preparing, recording, transcribing and back
    }

    void transcriptionFailuresRaiseTheAlert_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("message");
        // An answer that is empty after trimming counts as a failure with a message of its own,
        // without the "Failed to transcribe audio:" prefix of the other rows.
        QTest::newRow("blank") << true << " \n" << false << "Could not transcribe audio. Please try again.";
        QTest::newRow("error") << true << "Server error" << true << "Failed to transcribe audio: Server error";
        QTest::newRow("no transcription")
            << false << "" << false << "Failed to transcribe audio: Transcription is not available";
    }
    void transcriptionFailuresRaiseTheAlert()
    {
        QFETCH(bool, service);
        QFETCH(QString, answer);
        QFETCH(bool, fails);
        QFETCH(QString, message);
        // With service false the fixture sets no transcribe function, so the scripted answer is
        // not used and the message comes from the view model.
        VoiceFixture f(true, service);
        if (fails)
            f.transcriber.failure = answer;
        else
            f.transcriber.text = answer;
        f.record();
        f.voice->stopRecordingAndTranscribe();
        QVERIFY(test::spinUntil([&f] { return !f.alerts.isEmpty(); }));
        // Comparing the whole list also proves that the failure was reported once. The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(f.alerts, (QList<std::pair<Alert, QString>>{{Alert::transcriptionFailed, message}}));
        QVERIFY(f.voice->showTranscriptionErrorAlert());
        QVERIFY(!f.voice->showMicrophonePermissionAlert());
        QCOMPARE(f.voice->transcriptionErrorMessage(), message);
        QVERIFY(f.transcriptions.isEmpty());
        QVERIFY(!f.voice->audio().isTranscribing());
        QCOMPARE(f.voice->buttonState(false, false), State::idle);
        QVERIFY(f.clipFiles().isEmpty()); // a failed clip is not kept either

        const VoiceInputViewModel::AlertText text = VoiceInputViewModel::alertText(Alert::transcriptionFailed, message);
        QCOMPARE(text.title, u"Transcription Failed"_qs);
        QCOMPARE(text.message, message);
        QVERIFY(!text.actionButton);
        QCOMPARE(text.closeButton, u"OK"_qs);
        f.voice->dismissAlerts();
        QVERIFY(!f.voice->showTranscriptionErrorAlert());
    }

    void aRefusedMicrophoneAsksForAccess_data()
    {
        QTest::addColumn<MicrophoneAuthorization>("status");
        QTest::newRow("denied") << MicrophoneAuthorization::denied;
        QTest::newRow("restricted") << MicrophoneAuthorization::restricted;
        // Here the answer is still open when recording starts, and the refusal has to end in the
        // same alert as a standing one.
        QTest::newRow("refused when asked") << MicrophoneAuthorization::notDetermined;
    }
    void aRefusedMicrophoneAsksForAccess()
    {
        QFETCH(MicrophoneAuthorization, status);
        VoiceFixture f;
        f.microphone->status = status;
        f.voice->startRecording();
        QVERIFY(test::spinUntil([&f] { return !f.alerts.isEmpty(); }));
        // This alert carries no message of its own; its wording comes from alertText().
        QCOMPARE(f.alerts, (QList<std::pair<Alert, QString>>{{Alert::microphonePermission, QString()}}));
        QVERIFY(f.voice->showMicrophonePermissionAlert());
        QCOMPARE(f.voice->buttonState(false, false), State::idle);
        QVERIFY(!f.voice->isBusy());
        QVERIFY(f.clipFiles().isEmpty());

        const VoiceInputViewModel::AlertText text = VoiceInputViewModel::alertText(Alert::microphonePermission, {});
        QCOMPARE(text.title, u"Microphone Access Required"_qs);
        QCOMPARE(text.message, u"Tandro needs microphone access to record audio messages. Please enable it in "
                               u"System Settings."_qs);
        QCOMPARE(text.actionButton, std::optional<QString>(u"Open Settings"_qs));
        QCOMPARE(text.closeButton, u"Cancel"_qs);
        f.voice->openMicrophoneSettings();
        QCOMPARE(f.settingsOpened, 1);
        f.voice->dismissAlerts();
        QVERIFY(!f.voice->showMicrophonePermissionAlert());
    }

    // Without a microphone the recording does not start: no alert, a log
    // line, and the field as it was.
    void aMissingMicrophoneLeavesTheFieldAsItWas_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::newRow("no input device") << true;
        QTest::newRow("no capture at all") << false;
    }
    void aMissingMicrophoneLeavesTheFieldAsItWas()
    {
        QFETCH(bool, capture);
        VoiceFixture f(capture);
        // Only matters for the first row. In the second the view model was given no microphone at
        // all, so this list is out of its reach.
        f.microphone->deviceList.clear();
        f.voice->startRecording();
        f.settle();
        // The same 100 ms that record() allows for the warm-up, so a start that wrongly went ahead
        // would have time to show.
        f.clock.advance(100ms);
        f.settle();
        QVERIFY(f.alerts.isEmpty());
        QVERIFY(!f.voice->isBusy());
        QCOMPARE(f.voice->buttonState(false, false), State::idle);
        // filter() matches substrings, so the log line may carry a prefix or further detail.
        QVERIFY(!g_log.filter(u"Recording could not start, the field stays as it was"_qs).isEmpty());
    }

    void stopWithoutARecordingDoesNothing()
    {
        VoiceFixture f;
        f.voice->stopRecordingAndTranscribe();
        f.settle();
        QVERIFY(f.transcriber.files.isEmpty());
        QVERIFY(f.alerts.isEmpty());
        QVERIFY(!f.voice->isBusy());
    }

    // A second Stop while the clip is transcribed changes nothing: one
    // transcription, one text handed on.
    void stopWhileTranscribingTranscribesOnce()
    {
        VoiceFixture f;
        f.transcriber.text = QStringLiteral("once");
        // Holds the first transcription open long enough for the second Stop to arrive during it.
        f.transcriber.delay = 1s;
        f.record();
        f.voice->stopRecordingAndTranscribe();
        f.settle();
        QCOMPARE(f.voice->buttonState(false, false), State::transcribing);
        f.voice->stopRecordingAndTranscribe();
        f.settle();
        f.clock.advance(1s);
        QVERIFY(test::spinUntil([&f] { return !f.transcriptions.isEmpty(); }));
        // Gives a second text the chance to arrive before the list is compared.
        f.settle();
        QCOMPARE(f.transcriptions, QStringList{QStringLiteral("once")});
        QCOMPARE(f.transcriber.files.size(), 1);
        QVERIFY(!f.voice->isBusy());
    }

    // The field goes (a closed window, a switched chat) while the clip is
    // transcribed: the late answer touches nothing, and the clip is deleted.
    void destroyedWhileTranscribing_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("answer") << false;
        QTest::newRow("failure") << true;
    }
    void destroyedWhileTranscribing()
    {
        QFETCH(bool, fails);
        VoiceFixture f;
        f.transcriber.text = QStringLiteral("too late");
        if (fails)
            f.transcriber.failure = QStringLiteral("Server error");
        f.transcriber.delay = 1s;
        f.record();
        f.voice->stopRecordingAndTranscribe();
        f.settle();
        QVERIFY(f.voice->audio().isTranscribing());
        QCOMPARE(f.transcriber.files.size(), 1);
        // Checked before the reset, so that the flag seen afterwards can only come from destroying
        // the view model.
        QVERIFY(!f.transcriber.stopped);
        f.voice.reset();
        QVERIFY(f.transcriber.stopped); // the request is given up, not left to run
        QVERIFY(f.clipFiles().isEmpty());
        // Lets the full scripted delay pass, the moment at which a request still running would
        // have answered.
        f.clock.advance(1s);
        f.settle();
        QVERIFY(f.transcriptions.isEmpty());
        QVERIFY(f.alerts.isEmpty());
    }

    void destroyedWhileTheMicrophoneStarts()
    {
        VoiceFixture f;
        f.voice->startRecording();
        f.settle();
        QVERIFY(f.voice->isCapturing());
        f.voice.reset();
        // Lets the pending start run out after its view model is gone; the microphone must not be
        // left running by it.
        f.clock.advance(100ms);
        f.settle();
        QVERIFY(!f.microphone->running);
        QVERIFY(f.alerts.isEmpty());
        QVERIFY(f.clipFiles().isEmpty());
    }
};

} // namespace voice_input_view_model_test

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file
// and not in a header.
TANDRO_TEST_MAIN(voice_input_view_model_test::VoiceInputViewModelTest)
#include "tst_voice_input_view_model.moc"
