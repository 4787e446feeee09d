// Tests of the chat input field: the send and stop button, Return, drops of images and files, thumbnails.
#include "services/AudioRecordingService.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/AudioRecordingOverlayView.h"
#include "ui/models/VoiceInputDoubles.h"
#include "ui/chat/ChatInputView.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_input_field_test {

namespace {

// Encodes a small red square in memory and returns the bytes of a real PNG. The buffer writes
// straight into the byte array and must be open for writing before the save. The format is named
// because a buffer has no file suffix to derive it from.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A field over a microphone double, a scripted transcription and a virtual clock.
struct FieldFixture {
    // Members are destroyed in reverse order, so the field, declared last, goes first, while the
    // clock, the script and the counters that its callbacks use still exist. Keep it last when
    // adding members.
    test::VirtualClock clock;
    tandro::test::TestFolder clips;
    std::shared_ptr<test::ChatInputMicrophone> microphone = std::make_shared<test::ChatInputMicrophone>();
    test::ScriptedTranscriber transcriber;
    QString text;
    int submits = 0;
    int cancels = 0;
    QStringList transcriptions;
    QList<ChatInputView::Alert> alerts;
    int drops = 0;
    std::unique_ptr<ChatInputView> field;

    // Wires the field to the doubles and turns its callbacks into counters and lists. The
    // callbacks capture this, so a fixture has to stay at the address where it was built.
    FieldFixture()
    {
        ChatInputView::Services services;
        services.audioCapture = microphone;
        // The lambda keeps a pointer to the script, not a copy, so a test can still set the
        // transcript after the fixture is built.
        test::ScriptedTranscriber *script = &transcriber;
        services.transcribe = [script](QUrl url, std::stop_token stop) {
            return test::scriptedTranscription(script, std::move(url), std::move(stop));
        };
        services.clipFolder = clips.path();
        services.clock = &clock;
        field = std::make_unique<ChatInputView>(std::move(services));
        field->setOnTextChange([this](const QString &t) { text = t; });
        field->setOnSubmit([this] { ++submits; });
        field->setOnCancel([this] { ++cancels; });
        field->setOnTranscriptionComplete([this](const QString &t) { transcriptions.append(t); });
        // With a presenter set, an alert is only noted here and no sheet opens. The alert's text
        // is dropped.
        field->setAlertPresenter([this](ChatInputView::Alert a, const QString &) { alerts.append(a); });
        field->setOnImagesDrop([this](const QMimeData &) { ++drops; });
        field->resize(380, 160);
    }
    // Runs several passes because handling one event can post another. It neither advances the
    // virtual clock nor waits for work that finishes later; tests use spinUntil for that.
    void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

class ChatInputFieldTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The state travels as an int, and the test casts buttonState() the same way to compare.
    void theButtonFollowsTheState_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("state");
        using S = ChatInputView::InputButtonState;
        QTest::newRow("empty") << "" << false << false << int(S::idle);
        // White space does not count as content, so this row gives the same state as an empty
        // field.
        QTest::newRow("only white space") << "  \n " << false << false << int(S::idle);
        QTest::newRow("text") << "hi" << false << false << int(S::readyToSend);
        QTest::newRow("attachment only") << "" << true << false << int(S::readyToSend);
        // Text and an attachment would each give readyToSend, but a running reply outranks both.
        QTest::newRow("loading wins") << "hi" << true << true << int(S::loading);
    }
    void theButtonFollowsTheState()
    {
        QFETCH(QString, text);
        QFETCH(bool, attachments);
        QFETCH(bool, loading);
        QFETCH(int, state);
        FieldFixture f;
        f.field->setText(text);
        f.field->setHasAttachments(attachments);
        f.field->setIsLoading(loading);
        QCOMPARE(int(f.field->buttonState()), state);
        QVERIFY(f.field->actionButton());
    }

    // Return goes through handleReturn() directly. The text stays blank throughout, so the single
    // submit comes from the attachment flag alone: 0 submits before it is set, 1 after.
    void returnSubmitsOnlyWithContentAndRefocuses()
    {
        FieldFixture f;
        f.field->show();
        f.field->setText(QStringLiteral("   \n"));
        f.field->handleReturn();
        QCOMPARE(f.submits, 0);
        f.field->setHasAttachments(true);
        f.field->handleReturn();
        QCOMPARE(f.submits, 1);
        // Focus is taken away so that the check below can only be met by the field giving it back.
        // The virtual clock is moved 100 ms for this instead of waiting in real time.
        f.field->editor()->textView()->clearFocus();
        f.clock.advance(100ms);
        f.settle();
        // A widget has keyboard focus only while its window is active. Where the platform gives no
        // window focus, the second condition lets the check hold.
        QVERIFY(f.field->editor()->textView()->hasFocus() || !QApplication::focusWindow());
    }

    // The field is empty, so without the loading flag the same click would start a recording.
    // While loading it must reach the cancel callback and leave the submit count at 0.
    void theStopButtonCancelsTheReply()
    {
        FieldFixture f;
        f.field->show();
        f.field->setIsLoading(true);
        QTest::mouseClick(f.field->actionButton(), Qt::LeftButton);
        QCOMPARE(f.cancels, 1);
        QCOMPARE(f.submits, 0);
    }

    void dropsTakeImagesAndFilesOnly()
    {
        FieldFixture f;
        QMimeData text;
        text.setText(QStringLiteral("plain"));
        QVERIFY(!f.field->handleDrop(text));
        // Raw image data with no file behind it, as opposed to the URL offered next.
        QMimeData image;
        image.setData(QStringLiteral("image/png"), pngBytes());
        QVERIFY(f.field->handleDrop(image));
        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png"))});
        QVERIFY(f.field->handleDrop(file));
        // Three drops were offered and two taken, so the refused text never reached the callback.
        QCOMPARE(f.drops, 2);
    }

    // The five images share the same pixels, so only the id tells them apart. Clicking remove on
    // the third thumbnail must report the id of images.at(2), once, and no other.
    void thumbnailsRemoveTheirOwnImage()
    {
        FieldFixture f;
        QList<ImageAttachment> images;
        for (int i = 0; i < 5; ++i)
            images.append(ImageAttachment::fromData(pngBytes(), ImageMimeType::png,
                                                    i == 0 ? std::optional<QString>(QStringLiteral("a.png")) : std::nullopt));
        QList<QUuid> removed;
        f.field->setOnRemoveImage([&removed](const QUuid &id) { removed.append(id); });
        f.field->setAttachedImages(images);
        QCOMPARE(f.field->thumbnails().size(), 5);
        QCOMPARE(f.field->thumbnails().at(0)->toolTip(), QStringLiteral("a.png"));
        // An image without a file name shows its format as the tool tip instead.
        QCOMPARE(f.field->thumbnails().at(1)->toolTip(), QStringLiteral("PNG"));
        f.field->thumbnails().at(2)->removeButton()->click();
        QCOMPARE(removed, QList<QUuid>{images.at(2).id()});
    }

    // The field draws the voice message and forwards its clicks: the
    // microphone button records, the overlay replaces the editor, the pulse
    // button stops, and the transcript goes to the owner.
    void theVoiceButtonsRecordAndHandTheTextOn()
    {
        FieldFixture f;
        f.field->show();
        // The surrounding white space is there on purpose: the transcript handed on below must
        // arrive trimmed.
        f.transcriber.text = QStringLiteral("  make it blue \n");
        // With no text and no attachment the button is idle, and a click in that state starts a
        // recording.
        QTest::mouseClick(f.field->actionButton(), Qt::LeftButton);
        f.settle();
        QCOMPARE(f.field->buttonState(), ChatInputView::InputButtonState::recording);
        QCOMPARE(f.field->height(), ChatInputView::minimumFieldHeight);
        // isVisibleTo() asks about visibility relative to the field, whereas isVisible() also
        // needs the window itself to be shown, hence the show() at the start.
        QVERIFY(f.field->recordingOverlay()->isVisibleTo(f.field.get()));
        QVERIFY(!f.field->editor()->isVisible());
        f.clock.advance(100ms); // the microphone warms up
        f.settle();
        QVERIFY(f.field->voiceInput().audio().isRecording());
        f.microphone->speak();
        f.clock.advance(600ms);
        f.settle();
        // The button is fetched again because the action button is now the pulse button.
        QAbstractButton *stop = f.field->actionButton();
        QVERIFY(stop && stop == f.field->findChild<RecordingPulseButton *>());
        QTest::mouseClick(stop, Qt::LeftButton);
        // The transcript arrives asynchronously, so the test spins until the callback has run. The
        // settle() further down then lets the field return to its editor.
        QVERIFY(test::spinUntil([&f] { return !f.transcriptions.isEmpty(); }));
        QCOMPARE(f.transcriptions, QStringList{QStringLiteral("make it blue")});
        QCOMPARE(f.text, QString()); // the field's own text is left alone
        f.settle();
        QVERIFY(!f.field->recordingOverlay()->isVisibleTo(f.field.get()));
        QVERIFY(f.field->editor()->isVisible());
        QCOMPARE(f.field->buttonState(), ChatInputView::InputButtonState::idle);
    }

    void alertsGoToThePresenter()
    {
        FieldFixture f;
        f.field->show();
        // The field shares this microphone object, so changing the status after construction still
        // takes effect, provided it happens before the click.
        f.microphone->status = MicrophoneAuthorization::denied;
        QTest::mouseClick(f.field->actionButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([&f] { return !f.alerts.isEmpty(); }));
        QCOMPARE(f.alerts, QList<ChatInputView::Alert>{ChatInputView::Alert::microphonePermission});
        // The presenter only records the alert and nothing has closed it, so the view model still
        // reports it as showing.
        QVERIFY(f.field->voiceInput().showMicrophonePermissionAlert());
        QCOMPARE(f.field->buttonState(), ChatInputView::InputButtonState::idle);
    }

    // Without a presenter an alert is a window-modal sheet with the view
    // model's texts; Enter takes its action, which opens the settings, and
    // closing it ends the alert.
    void theDefaultAlertIsASheet()
    {
        // Built by hand because the fixture installs a presenter, which would keep the sheet from
        // appearing. The window is declared after the clock and the counter, so it is destroyed
        // first and takes its child field with it.
        test::VirtualClock clock;
        auto microphone = std::make_shared<test::ChatInputMicrophone>();
        microphone->status = MicrophoneAuthorization::denied;
        int opened = 0;
        ChatInputView::Services services;
        services.audioCapture = microphone;
        // Counts the request instead of opening the real system settings.
        services.openMicrophoneSettings = [&opened] { ++opened; };
        services.clock = &clock;
        QWidget window;
        auto *field = new ChatInputView(std::move(services), &window);
        window.resize(400, 200);
        window.show();
        field->voiceInput().startRecording();
        AlertSheet *box = nullptr;
        // The sheet is looked up among the field's children, and the pointer is kept for the
        // checks that follow.
        QVERIFY(test::spinUntil([&] { return (box = field->findChild<AlertSheet *>()) != nullptr; }));
        QCOMPARE(box->title(), u"Microphone Access Required"_qs);
        QCOMPARE(box->message(),
                 u"Tandro needs microphone access to record audio messages. Please enable it in System Settings."_qs);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QStringList buttons;
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        QCOMPARE(buttons, (QStringList{u"Cancel"_qs, u"Open Settings"_qs}));
        QCOMPARE(box->defaultButton(), box->button(u"Open Settings"_qs));
        QVERIFY(field->voiceInput().showMicrophonePermissionAlert());
        // The key goes to the sheet, not to a button, so it is the default button that must
        // respond. The action has run by the time the key click returns, while the alert flag may
        // clear later, so that one is spun for.
        QTest::keyClick(box, Qt::Key_Enter);
        QCOMPARE(opened, 1);
        QVERIFY(test::spinUntil([&] { return !field->voiceInput().showMicrophonePermissionAlert(); }));
    }

    // The overlay shows 50 levels, so the padding is 50 minus the count, and never below 0: 10
    // levels need 40, 75 need none.
    void overlayLevelsAndTimer_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("padding");
        QTest::newRow("none") << 0 << 50;
        QTest::newRow("ten") << 10 << 40;
        QTest::newRow("fifty") << 50 << 0;
        QTest::newRow("seventy-five") << 75 << 0;
    }
    void overlayLevelsAndTimer()
    {
        QFETCH(int, count);
        QFETCH(int, padding);
        QList<double> levels;
        // The levels rise by 0.001 from 0.1, so a shift by one place would show, and none can be
        // mistaken for the 0.05 padding.
        for (int i = 0; i < count; ++i)
            levels.append(0.1 + i / 1000.0);
        const QList<double> shown = AudioRecordingOverlayView::displayLevels(levels);
        QCOMPARE(shown.size(), 50);
        for (int i = 0; i < padding; ++i)
            QCOMPARE(shown.at(i), 0.05);
        // Padding comes first and the newest levels last. With 75 levels the first 25 are dropped
        // and 0.125 to 0.174 remain; with none, both sides are empty.
        QCOMPARE(shown.mid(padding), levels.mid(std::max(0, count - 50)));
    }

    // Fractions are cut, not rounded, so 59.9 stays at 0:59. Minutes run on past the hour: 3600
    // seconds read 60:00.
    void durationsReadAsMinutesAndSeconds()
    {
        const QList<std::pair<double, QString>> cases = {
            {0, "0:00"}, {59.9, "0:59"}, {60, "1:00"}, {3599, "59:59"}, {3600, "60:00"}};
        for (const auto &[seconds, text] : cases)
            QCOMPARE(AudioRecordingOverlayView::formattedDuration(seconds), text);
    }

    // The overlay's texts use the secondary text colour of the input field
    // they sit on, so they read in light as in dark.
    void overlayTextsReadOnTheField()
    {
        // The clock and the service are declared before the panel, so they outlive the overlay,
        // which becomes the panel's child once the layout is set.
        test::VirtualClock clock;
        AudioRecordingService audio(nullptr, QString(), clock);
        RoundedPanel field(ChatColors::backgroundTertiary, 12);
        field.resize(400, 160);
        auto *column = vstack();
        auto *overlay = new AudioRecordingOverlayView(audio, [] {}, clock);
        column->addWidget(overlay);
        field.setLayout(column);
        field.show();
        QStringList texts;
        // findChildren() also returns hidden labels, so the transcribing text is found and its
        // colour checked before that state is switched on.
        for (TextLabel *label : overlay->findChildren<TextLabel *>()) {
            QCOMPARE(label->color(), ChatColors::textSecondary);
            texts.append(label->text());
        }
        QVERIFY(texts.contains(u"Transcribing..."_qs));
        // Only the saving is checked: the result must not be empty, and no picture is compared
        // with another.
        QVERIFY(!test::saveScreenshots(&field, u"recording-overlay-recording"_qs).isEmpty());
        // No events are processed before the next check, so the overlay has to switch within this
        // call.
        audio.setIsTranscribing(true);
        QVERIFY(overlay->isShowingTranscribing());
        QVERIFY(!test::saveScreenshots(&field, u"recording-overlay-transcribing"_qs).isEmpty());
    }

    void theTranscribingWaveStaysInItsBandAndMoves()
    {
        TranscribingWaveformView wave(50, 3, 2.5, 40, 6);
        // The time is an argument, so two moments can be compared without a clock or any painting.
        const QList<qreal> now = wave.barHeights(1000.0);
        const QList<qreal> later = wave.barHeights(1000.0 + 1.0 / 15.0);
        QCOMPARE(now.size(), 50);
        // The small margin absorbs floating point rounding at the edges of the band.
        for (const qreal h : now)
            QVERIFY(h >= 6 - 1e-9 && h <= 26.4 + 1e-9);
        QVERIFY(now != later);
        // The phase grows by 2.5 per second, so a fifteenth of a second gives about 0.167.
        QCOMPARE(TranscribingWaveformView::phaseAt(1.0 / 15.0), 2.5 / 15.0);
    }
};

} // namespace chat_input_field_test

// The macro stands outside the namespace, so the class name is qualified. The moc file is included
// because a class with Q_OBJECT is defined in this source file and not in a header.
TANDRO_TEST_GUI_MAIN(chat_input_field_test::ChatInputFieldTest)
#include "tst_chat_input_field.moc"
