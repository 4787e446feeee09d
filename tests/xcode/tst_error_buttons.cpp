// Tests of the error-correction buttons beside the editor's errors: placement, removal, clicks, tooltips.
#include "FakeEditorState.h"
#include "store/AutomaticErrorCorrectionSettings.h"
#include "store/SettingsRepository.h"
#include "support/TestMain.h"
#include "xcode/InlineErrorButtonManager.h"

#include "support/TestFolder.h"
#include <QtTest>

namespace error_buttons_test {

using namespace tandro;
using namespace tandro::test;

namespace {

// The error-correction settings in memory, switched on.
class ButtonSettingsRepository final : public SettingsRepository {
public:
    // Only the correction switch keeps what is written to it. The other getters return fixed
    // values, and the other save methods drop their arguments.
    std::optional<std::pair<QString, QString>> getSelectedModel() override { return std::nullopt; }
    void saveSelectedModel(const QString &, const QString &) override {}
    AppSettingsEntity getSettings() override { return {}; }
    bool getThinkingModeEnabled() override { return false; }
    void saveThinkingModeEnabled(bool) override {}
    bool getAutomaticErrorCorrectionEnabled() override { return enabled; }
    void saveAutomaticErrorCorrectionEnabled(bool value) override { enabled = value; }
    bool getAutomaticErrorCorrectionShowPreview() override { return false; }
    void saveAutomaticErrorCorrectionShowPreview(bool) override {}
    // The excluded types are dropped here, so the test that excludes a type depends on the
    // settings object holding the list itself.
    void saveAutomaticErrorCorrectionExcludedTypes(const QStringList &) override {}
    bool enabled = true;
};

// Records what the manager asks of a button instead of drawing one. `shown` follows the last fade
// call at once, with no animation to wait for. The object outlives `fadeOutAndRelease`, because
// the rig owns it, so a test can still examine a button that has gone away.
class FakeErrorButton final : public ErrorCorrectionButtonProtocol {
public:
    QRectF frame() const override { return placed; }
    void place(double size, QPointF topLeft) override
    {
        // The point passed in is the top-left corner with y growing upwards, while the rectangle
        // stores the smaller y. With y 600 and size 16 it therefore holds 584.
        placed = QRectF(topLeft.x(), topLeft.y() - size, size, size);
        // The first placement counts as well, so a button that has never been shifted stands at 1.
        ++moves;
    }
    void fadeIn() override { shown = true; }
    void fadeOutAndRelease() override { shown = false; }

    ErrorAnnotation error;
    std::function<void()> click;
    QRectF placed;
    int moves = 0;
    bool shown = false;
};

// Every error built here has the type `typeError`, which the exclusion test relies on, and by
// default a marker with a height, without which no button stays. The path need not exist unless
// the error is clicked.
ErrorAnnotation lineError(qint64 line, const QString &message, QRectF marker = QRectF(600, 300, 16, 16))
{
    ErrorAnnotation error;
    error.message = message;
    error.lineNumber = line;
    error.filePath = QStringLiteral("/p/A.swift");
    error.errorType = ErrorAnnotation::ErrorType::typeError;
    error.buttonFrame = marker;
    return error;
}

CodeContext cursorOn(qint64 line)
{
    CodeContext context;
    context.currentLine = QStringLiteral("x");
    context.numberCurrentLine = line;
    return context;
}

// Joins a real manager and real settings to a fake observer, screen and buttons. The factory hands
// out raw pointers and the rig keeps ownership in `buttons`, which also retains faded buttons, so
// its size tells how many were ever created.
struct ButtonRig {
    ButtonRig()
    {
        settings.setIsEnabled(true);
        screen.screen = QRectF(0, 0, 1440, 900);
        observer->context = cursorOn(7);
    }

    ErrorCorrectionButtonFactory factory()
    {
        return [this](const ErrorAnnotation &error, double, std::function<void()> onClick) {
            // The click handler is kept so that a test can press the button, and the error is a
            // copy from the moment of creation. The size argument is ignored, since `place`
            // receives the size again.
            auto button = std::make_unique<FakeErrorButton>();
            button->error = error;
            button->click = std::move(onClick);
            buttons.push_back(std::move(button));
            // The pointer stays valid when the vector grows, because only the `unique_ptr` moves
            // and not the button it points to.
            return buttons.back().get();
        };
    }
    // Returns the buttons in the order of their creation, without those that were faded out.
    QList<FakeErrorButton *> shownButtons() const
    {
        QList<FakeErrorButton *> shown;
        for (const auto &button : buttons) {
            if (button->shown)
                shown.append(button.get());
        }
        return shown;
    }

    tandro::test::TestFolder folder;
    std::shared_ptr<ButtonSettingsRepository> repository = std::make_shared<ButtonSettingsRepository>();
    AutomaticErrorCorrectionSettings settings{repository};
    std::shared_ptr<FakeEditorState> observer = std::make_shared<FakeEditorState>();
    FakeScreen screen;
    std::vector<std::unique_ptr<FakeErrorButton>> buttons;
    // Must stay the last member: it is built from the observer, settings and screen above and its
    // factory writes to `buttons`. Being destroyed first, it never outlives the buttons it points
    // to.
    InlineErrorButtonManager manager{observer, settings, screen, factory()};
};

} // namespace

// Tests publish errors, cursor contexts and editor events through the fake observer; the manager
// reacts by creating, placing or fading buttons through the rig's factory, and the tests read the
// result from the fakes. Reactions are checked right after each publication, with no event loop or
// wait between. The click tests follow the request the manager publishes and need real files,
// because the code sent comes from disk.
class ErrorButtonsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneButtonBesideTheCursorLineError()
    {
        ButtonRig rig;
        rig.manager.start();
        rig.observer->publishErrors({lineError(3, "elsewhere"), lineError(7, "first"), lineError(7, "second")});
        QCOMPARE(rig.manager.buttonLines(), QList<qint64>{7});
        QCOMPARE(rig.shownButtons().size(), 1);
        FakeErrorButton *button = rig.shownButtons().first();
        QCOMPARE(button->error.message, QString("first"));
        // Marker at (600, 300), 16 high, on a screen 900 high: top-left (580, 600).
        QCOMPARE(button->placed, QRectF(580, 584, 16, 16));

        // Shifts of two points stay; more moves the button.
        rig.observer->publishErrors({lineError(7, "first", QRectF(602, 298, 16, 16))});
        // Both axes shifted by exactly two points, 600 to 602 and 300 to 298. The limit holds for
        // each axis by itself; the diagonal distance would be about 2.8.
        QCOMPARE(button->moves, 1);
        rig.observer->publishErrors({lineError(7, "first", QRectF(603, 300, 16, 16))});
        // The shift is measured from where the button was placed and not from the last marker: 603
        // is three away from 600 but only one from 602. Small shifts therefore add up until the
        // button moves.
        QCOMPARE(button->moves, 2);
        // Moving reuses the existing button; the factory was called just once.
        QCOMPARE(rig.buttons.size(), size_t(1));

        // The cursor on a line without errors: the button fades out.
        rig.observer->publishContext(cursorOn(8));
        QVERIFY(rig.shownButtons().isEmpty());
    }

    void buttonsGoAway_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("backOnSameLine");
        QTest::newRow("project switch") << "project" << true;
        QTest::newRow("window moved: away until the line changes") << "viewport" << false;
        QTest::newRow("editor in the background") << "background" << false;
        QTest::newRow("excluded type") << "excluded" << false;
        QTest::newRow("switched off") << "disabled" << false;
        QTest::newRow("a marker without height") << "no frame" << true;
    }

    void buttonsGoAway()
    {
        QFETCH(QString, event);
        ButtonRig rig;
        rig.manager.start();
        rig.observer->publishErrors({lineError(7, "m")});
        QCOMPARE(rig.shownButtons().size(), 1);
        if (event == "project") {
            rig.observer->publishProjectChange();
        } else if (event == "viewport") {
            rig.observer->publishViewportChange();
        } else if (event == "background") {
            rig.observer->publishForeground(false);
        } else if (event == "excluded") {
            rig.settings.setExcludedErrorTypes({ErrorAnnotation::ErrorType::typeError});
        } else if (event == "disabled") {
            rig.settings.setIsEnabled(false);
        } else {
            // A marker of height 0 counts as no place for a button, so the button goes; the next
            // error with a real marker brings it back.
            ErrorAnnotation flat = lineError(7, "m", QRectF(600, 300, 16, 0));
            rig.observer->publishErrors({flat});
        }
        if (event != "excluded" && event != "disabled") // settings apply at the next update
            QVERIFY(rig.shownButtons().isEmpty());
        // For the two settings cases this is the update at which the button has to disappear; for
        // the others it is the attempt to get it back.
        rig.observer->publishErrors({lineError(7, "m")});
        QFETCH(bool, backOnSameLine);
        QCOMPARE(rig.shownButtons().size(), backOnSameLine ? 1 : 0);
        if (event == "viewport") {
            rig.observer->publishContext(cursorOn(6));
            rig.observer->publishContext(cursorOn(7));
            QCOMPARE(rig.shownButtons().size(), 1);
        }
    }

    void clickSendsTheLinesBeforeTheError_data()
    {
        QTest::addColumn<int>("fileLines");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("range");
        QTest::newRow("line 3") << 100 << 3 << "l1\nl2\nl3" << "1-3";
        QTest::newRow("line 10") << 100 << 10 << "l5\nl6\nl7\nl8\nl9\nl10" << "5-10";
        QTest::newRow("line 10 of 8") << 8 << 10 << "l5\nl6\nl7\nl8" << "5-10";
        // The start is held at 1 while the end stays 0, so the range reads "1-0" and no line falls
        // into it.
        QTest::newRow("line 0 sends no code") << 8 << 0 << "" << "1-0";
        // The start, 20 - 5 = 15, lies past all eight lines. The request is still sent, with empty
        // code.
        QTest::newRow("far past the end sends no code") << 8 << 20 << "" << "15-20";
    }

    void clickSendsTheLinesBeforeTheError()
    {
        QFETCH(int, fileLines);
        QFETCH(int, line);
        ButtonRig rig;
        QStringList lines;
        // Each line spells its own number counted from 1, so a slice that is off by one shows up
        // in the code compared below.
        for (int i = 1; i <= fileLines; ++i)
            lines.append(QString("l%1").arg(i));
        const QString path = rig.folder.filePath("File.swift");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines.join('\n').toUtf8());
        // Closing flushes the text to disk before the manager reads the file.
        file.close();

        QList<AutomaticErrorCorrectionRequest> sent;
        Subscription subscription =
            rig.manager.correctionRequestPublisher().subscribe([&](const auto &r) { sent.append(r); });
        ErrorAnnotation error = lineError(line, "Cannot find 'x' in scope");
        error.filePath = path;
        rig.manager.handleCorrectionClick(error);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].message, QString("Fix error on line %1: Cannot find 'x' in scope").arg(line));
        QTEST(sent[0].codeInfo.code, "code");
        QTEST(*sent[0].codeInfo.lineRange, "range");
        QCOMPARE(sent[0].codeInfo.fileName, std::optional<QString>("File.swift"));
        QCOMPARE(sent[0].codeInfo.fullFilePath, std::optional<QString>(path));
        QCOMPARE(sent[0].codeInfo.language, std::optional<ProgrammingLanguage>(ProgrammingLanguage::swift));
    }

    void clickThroughTheButtonAndItsLanguage()
    {
        ButtonRig rig;
        QList<AutomaticErrorCorrectionRequest> sent;
        Subscription subscription =
            rig.manager.correctionRequestPublisher().subscribe([&](const auto &r) { sent.append(r); });
        const QString objc = rig.folder.filePath("V.mm");
        const QString header = rig.folder.filePath("V.h");
        // Each QFile closes at the end of its turn, so both texts are on disk before the first
        // click.
        for (const QString &path : {objc, header}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("a\r\nb");
        }
        ErrorAnnotation error = lineError(7, "m");
        error.filePath = objc;
        // "a\r\nb" counts as three lines, so the error sits on the last one, and the cursor has to
        // be there before an error is published or no button appears.
        error.lineNumber = 3;
        rig.observer->context = cursorOn(3);
        rig.manager.start();
        rig.observer->publishErrors({error});
        QCOMPARE(rig.shownButtons().size(), 1);
        // Runs the handler the manager gave to the factory, which covers the path from the button
        // to the published request.
        rig.shownButtons().first()->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].codeInfo.code, QString("a\n\nb")); // CR LF: an empty line between
        QCOMPARE(sent[0].codeInfo.language, std::optional<ProgrammingLanguage>(ProgrammingLanguage::objectiveC));

        error.filePath = header;
        rig.manager.handleCorrectionClick(error);
        // A .h file is reported as Swift, even though the .mm file beside it gives Objective-C.
        QCOMPARE(sent[1].codeInfo.language, std::optional<ProgrammingLanguage>(ProgrammingLanguage::swift));
        error.filePath = rig.folder.filePath("missing.swift");
        rig.manager.handleCorrectionClick(error);
        QCOMPARE(sent.size(), 2); // unreadable: nothing sent
    }

    void tooltipNamesTheError()
    {
        ErrorAnnotation error = lineError(7, "M");
        error.filePath = "/a/b/File.swift";
        error.severity = ErrorAnnotation::ErrorSeverity::criticalError;
        QCOMPARE(errorCorrectionTooltip(error), QString::fromUtf8("🔴 M\n\nFile: File.swift\nLine: 7"));
        error.severity = ErrorAnnotation::ErrorSeverity::warning;
        // A path without a last component leaves the name empty, but the "File:" line itself stays
        // in the tooltip.
        error.filePath = "/";
        QCOMPARE(errorCorrectionTooltip(error), QString::fromUtf8("⚠️ M\n\nFile: \nLine: 7"));
    }
};

} // namespace error_buttons_test

TANDRO_TEST_MAIN(error_buttons_test::ErrorButtonsTest)
#include "tst_error_buttons.moc"
