// Tests of the inline suggestion panel: Tab and Escape over the editor, placement, fading, colouring.
#include "../../xcode/FakeEditorState.h"
#include "base/Async.h"
#include "platform/input/Pasteboard.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/Screenshot.h"
#include "ui/xcode/AutocompleteWindow.h"
#include "ui/xcode/AutomaticErrorCorrectionButton.h"
#include "ui/xcode/FloatingPanelScreen.h"
#include "xcode/AutocompleteTextApplier.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

namespace suggestion_panel_test {

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

namespace {

// Makes a suggestion with a new id on each call but the same four lines of Swift, whatever
// language is passed. The text starts with "guard", which the colouring test looks for.
AutocompleteSuggestion panelSuggestion(std::optional<ProgrammingLanguage> language, std::optional<QString> model)
{
    AutocompleteSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.text = QStringLiteral("guard let user = session.user else {\n    return nil\n}\nreturn user.name");
    suggestion.language = language;
    suggestion.model = std::move(model);
    return suggestion;
}

// Writes its results through pointers, because a spawned task has no caller to return them to. The
// applier and both flags must outlive the task. The text is taken by value, so the coroutine keeps
// its own copy across the wait.
QCoro::Task<void> runInsertion(AutocompleteTextApplier *applier, QString text, bool *posted, bool *finished)
{
    *finished = false;
    *posted = co_await applier->insertText(std::move(text));
    *finished = true;
}

// Order matters here: the panel is given the tap, the screen and the clock, so they are declared
// before it and destroyed after it.
struct PanelRig {
    VirtualClock clock;
    FakeKeyTap tap;
    FakeScreen screen;
    bool editorInFront = true;
    // The panel gets a function and not a value, so a test can change editorInFront at any time
    // and the next key sees it. The lambda points at this rig, which must therefore stay where it
    // is.
    ui::AutocompleteWindow panel{tap, screen, clock, [this] { return editorInFront; }};
    QList<QString> accepted;
    int dismissed = 0;

    PanelRig()
    {
        panel.setOnAccept([this](const AutocompleteSuggestion &s) { accepted.append(s.text); });
        panel.setOnDismiss([this] { ++dismissed; });
    }
    // Moves the virtual clock by 200 ms, enough for a fade in these tests to end without real
    // waiting.
    void fadeDone() { clock.advance(200ms); }
};

} // namespace

// Time comes from the virtual clock and moves only when a test advances it. Work that is posted to
// the event loop still needs the loop to run, which the QTRY macros do.
class SuggestionPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tabAcceptsAndEscapeDismissesOnlyOverTheEditor()
    {
        PanelRig rig;
        QVERIFY(rig.panel.hasKeyboardHandling());
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::pass); // ordered out
        QCOMPARE(rig.tap.press(input::keyCodeEscape), input::TapVerdict::pass);

        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, "gpt-4o"), QPointF(100, 200), {});
        rig.fadeDone();
        QVERIFY(rig.panel.isVisible());
        // The panel must not take the focus from the editor. That is why Tab and Escape are caught
        // by the key tap and not by key events of the panel.
        QVERIFY(rig.panel.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(rig.panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(qAbs(ui::panelOpacity(&rig.panel) - ui::AutocompleteWindow::shownOpacity) < 0.01);
        const QRectF frame = *rig.panel.panelFrame();
        QCOMPARE(frame.x(), 100.0);
        QCOMPARE(frame.width(), 500.0);
        // The cursor's y is measured down from the top of the screen and the frame's y up from the
        // bottom, so the top edge is y plus height: 900 - 200 - 28 = 672.
        QCOMPARE(frame.y() + frame.height(), 900.0 - 200 - 28); // top edge 28 points below the cursor

        // A key that is neither Tab nor Escape goes through even while the panel is showing.
        QCOMPARE(rig.tap.press(12), input::TapVerdict::pass);
        rig.editorInFront = false; // Tab typed into another application
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::pass);
        QCOMPARE(rig.tap.press(input::keyCodeEscape), input::TapVerdict::pass);
        rig.editorInFront = true;

        // The verdict "drop" keeps the key from the editor, so the editor does not insert a tab as
        // well.
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::drop);
        QVERIFY(rig.accepted.isEmpty()); // handled after the tap has returned
        QTRY_COMPARE(rig.accepted.size(), 1);
        rig.fadeDone();
        QVERIFY(!rig.panel.isVisible());
        QVERIFY(!rig.panel.currentSuggestion());

        // A suggestion with neither language nor model can be shown and dismissed like any other.
        rig.panel.showSuggestion(panelSuggestion(std::nullopt, std::nullopt), QPointF(100, 880), {});
        rig.fadeDone();
        QCOMPARE(rig.tap.press(input::keyCodeEscape), input::TapVerdict::drop);
        QTRY_COMPARE(rig.dismissed, 1);
        // Still the one from the Tab above: Escape dismisses and never accepts.
        QCOMPARE(rig.accepted.size(), 1);
        rig.fadeDone();
        QVERIFY(!rig.panel.isVisible());
    }

    // Tab is claimed once per suggestion, only while the accept check holds at
    // the key; a Tab during the fade-out belongs to the editor.
    void tabIsCheckedAtTheKeyAndPassesWhileFading()
    {
        PanelRig rig;
        bool fits = false;
        int checks = 0;
        // Counting the calls shows when the panel asks, not only what it does with the answer.
        rig.panel.setAcceptCheck([&](const AutocompleteSuggestion &) {
            ++checks;
            return fits;
        });
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, {}), QPointF(100, 200), {});
        rig.fadeDone();
        // The refused check has two effects: the key passes on to the editor, and the outdated
        // suggestion is dismissed without being accepted.
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::pass); // the caret moved: the editor's Tab
        QCOMPARE(checks, 1);
        QTRY_COMPARE(rig.dismissed, 1);
        QVERIFY(rig.accepted.isEmpty());
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::pass); // fading out
        rig.fadeDone();
        // The Tab during the fade-out did not run the check again, as the suggestion was no longer
        // on offer.
        QCOMPARE(checks, 1);

        fits = true;
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, {}), QPointF(100, 200), {});
        rig.fadeDone();
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::drop);
        // The first Tab has claimed the suggestion but its accept is still waiting in the event
        // loop. Without the claim this second Tab would insert the text twice.
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::pass); // before the accept has run
        QTRY_COMPARE(rig.accepted.size(), 1);
        QCOMPARE(rig.tap.press(input::keyCodeTab), input::TapVerdict::pass); // during the fade-out
        QCOMPARE(rig.tap.press(input::keyCodeEscape), input::TapVerdict::pass);
        rig.fadeDone();
        QCOMPARE(rig.accepted.size(), 1);
        // One check for the refused suggestion and one for the accepted one; the later Tabs added
        // none.
        QCOMPARE(checks, 2);
    }

    void placesBesideTheListAndComesBackWhileFading()
    {
        PanelRig rig;
        // With a list rectangle given, the panel stands to the left of the list and not below the
        // cursor: 1000 - 500 - 8 = 492 for x, and 900 - 300 = 600 for the top edge.
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, {}), QPointF(100, 200),
                                 QRectF(1000, 300, 250, 200));
        const QRectF frame = *rig.panel.panelFrame();
        QCOMPARE(frame.width(), 500.0);
        QCOMPARE(frame.x(), 492.0);
        QCOMPARE(frame.y() + frame.height(), 600.0); // tops level with the list

        bool hidden = false;
        rig.panel.hide([&] { hidden = true; });
        // Stops part of the way through the fade-out, so the next suggestion arrives while the
        // hide is still running.
        rig.clock.advance(50ms);
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, {}), QPointF(100, 200), {});
        rig.fadeDone();
        QVERIFY(hidden); // the interrupted hide still ends for its caller
        // More than a full fade has passed since hide() was called, so a hide that was still
        // pending would have taken the new suggestion away by now.
        QVERIFY(rig.panel.isVisible());
        QVERIFY(rig.panel.currentSuggestion());
        QVERIFY(qAbs(ui::panelOpacity(&rig.panel) - ui::AutocompleteWindow::shownOpacity) < 0.01);
    }

    void textIsColouredOnlyForSwift()
    {
        PanelRig rig;
        ui::AutocompleteSuggestionView *view = rig.panel.suggestionView();
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::objectiveC, "claude-3-5-sonnet-20241022"), {}, {});
        // A language other than Swift gives a single run over the text in the plain colour.
        QCOMPARE(view->shownText().runs.size(), 1);
        QCOMPARE(view->shownText().runs.first().color, ui::AutocompletePanelTheme::plainText);
        QCOMPARE(view->badgeText(), QString("sonnet-20241022"));
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, {}), {}, {});
        const ui::StyledText &swift = view->shownText();
        // Looks for a keyword-coloured run that covers exactly "guard". How the rest of the text
        // is split into runs is left open.
        QVERIFY(std::any_of(swift.runs.begin(), swift.runs.end(), [&](const ui::StyledRun &run) {
            return swift.text.mid(run.start, run.length) == "guard" && run.color == ui::AutocompletePanelTheme::keyword;
        }));
        // Without a model the badge is empty, so the one from the previous suggestion must not
        // remain.
        QCOMPARE(view->badgeText(), QString());
        QCOMPARE(view->fittingSize().width(), 520);

        // A view that was never given a suggestion asks for no height.
        ui::AutocompleteSuggestionView empty;
        QCOMPARE(empty.fittingSize().height(), 0);
    }

    void refusedTapLeavesKeysAlone()
    {
        // Does not use PanelRig, because the tap has to refuse before the panel is constructed,
        // and the rig builds both at once.
        VirtualClock clock;
        FakeKeyTap tap;
        tap.refuse = true;
        FakeScreen screen;
        ui::AutocompleteWindow panel(tap, screen, clock, {});
        QVERIFY(!panel.hasKeyboardHandling());
        panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, {}), QPointF(10, 10), {});
        // Visible without any advance of the clock, so the panel is on screen from the start of
        // its fade-in. Losing the keyboard does not stop it from showing suggestions.
        QVERIFY(panel.isVisible());
    }

    void screenshots()
    {
        PanelRig rig;
        rig.panel.showSuggestion(panelSuggestion(ProgrammingLanguage::swift, "gpt-4o-mini-2024-07-18"),
                                 QPointF(100, 200), {});
        rig.fadeDone();
        const QStringList panelShots = saveScreenshots(&rig.panel, "autocomplete-panel");
        QCOMPARE(panelShots.size(), screenshotsPerView());

        ErrorAnnotation error;
        error.message = "Cannot find 'userName' in scope";
        error.lineNumber = 12;
        error.filePath = "/p/ContentView.swift";
        // Uses the rig's clock, so fadeDone() below completes the button's fade as well.
        ui::AutomaticErrorCorrectionButton button(error, 16, {}, rig.clock);
        button.fadeIn();
        rig.fadeDone();
        // Only the last part of the path is shown: "/p/ContentView.swift" becomes
        // "ContentView.swift".
        QCOMPARE(button.toolTip(), QString::fromUtf8("❌ Cannot find 'userName' in scope\n\nFile: ContentView.swift\nLine: 12"));
        button.place(48, QPointF(0, 600)); // large enough to look at
        QCOMPARE(saveScreenshots(&button, "error-correction-button").size(), screenshotsPerView());
    }

    void buttonClickAndRelease()
    {
        VirtualClock clock;
        int clicks = 0;
        // The button deletes itself after its fade-out, so it is watched through a QPointer and
        // not owned by the test.
        QPointer<ui::AutomaticErrorCorrectionButton> button =
            new ui::AutomaticErrorCorrectionButton(ErrorAnnotation{}, 16, [&] { ++clicks; }, clock);
        button->place(16, QPointF(580, 600));
        // The point is the button's top left corner with y pointing up, so the frame starts one
        // height lower: 600 - 16 = 584.
        QCOMPARE(button->frame(), QRectF(580, 584, 16, 16));
        button->fadeIn();
        clock.advance(200ms);
        QTest::mouseClick(button.data(), Qt::LeftButton);
        QCOMPARE(clicks, 1);
        button->fadeOutAndRelease();
        // The button still exists during the fade-out, but a click on it no longer reaches the
        // callback.
        QTest::mouseClick(button.data(), Qt::LeftButton);
        QCOMPARE(clicks, 1); // on its way out
        clock.advance(200ms);
        QTRY_VERIFY(button.isNull());
    }

    void insertionRestoresTheWholeClipboard()
    {
        VirtualClock clock;
        auto pasteboard = std::make_shared<input::ClipboardPasteboard>();
        auto poster = std::make_shared<FakeKeyPoster>();
        QString pasted;
        // Reads the clipboard at the moment the paste key is posted, which is what an editor would
        // receive.
        poster->onPost = [&] { pasted = QGuiApplication::clipboard()->text(); };
        // setMimeData() hands the object over to the clipboard, so the test must not delete it.
        auto *mime = new QMimeData;
        // Two formats, neither of them plain text: saving and restoring only the text would lose
        // both.
        mime->setData("image/png", "PNGDATA");
        mime->setData("text/uri-list", "file:///tmp/a.png\r\n");
        QGuiApplication::clipboard()->setMimeData(mime);

        AutocompleteTextApplier applier(pasteboard, poster, clock, [] { return true; });
        bool posted = false;
        bool finished = false;
        spawn(runInsertion(&applier, "let a = 1\nlet b = 2", &posted, &finished), "insertion");
        // Already true when spawn() returns: the task runs on without the event loop until it
        // waits for the clock.
        QCOMPARE(pasted, QString("let a = 1\nlet b = 2"));
        QCOMPARE(poster->posted, QList<int>{input::keyCodeV});
        QVERIFY(applier.savedPasteboardContent());
        // The saved item holds both formats, the image and the list of files.
        QCOMPARE(applier.savedPasteboardContent()->first().data.size(), 2);
        // The old content comes back only after this wait, which leaves the editor time to read
        // the pasted text first.
        clock.advance(50ms);
        QTRY_VERIFY(finished);
        QVERIFY(posted);
        const QMimeData *restored = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(restored->data("image/png"), QByteArray("PNGDATA"));
        QCOMPARE(restored->data("text/uri-list"), QByteArray("file:///tmp/a.png\r\n"));

        QGuiApplication::clipboard()->clear();
        spawn(runInsertion(&applier, "x", &posted, &finished), "insertion");
        // An empty clipboard leaves nothing to save, so there is no content to put back later.
        QVERIFY(!applier.savedPasteboardContent());
        clock.advance(50ms);
        // With nothing saved, the clipboard must still end up empty and not keep the inserted "x".
        QTRY_VERIFY(QGuiApplication::clipboard()->text().isEmpty());
    }
};

} // namespace suggestion_panel_test

TANDRO_TEST_GUI_MAIN(suggestion_panel_test::SuggestionPanelTest)
#include "tst_suggestion_panel.moc"
