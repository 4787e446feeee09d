// Tests of the editor observer: trust retries, finding the project, detection retries, manual choices.
#include "FakeXcode.h"
#include "ObserverFixtures.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "xcode/XcodeObserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QtTest>

namespace observer_test {

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

namespace {

const QString kNotRunning = QString::fromUtf8("Xcode not running \u2014 Waiting for Xcode to launch...");

// Xcode with a source editor focused in a window titled "App — ContentView.swift".
const char *const kEditorFixture = observerFixture(0);

// Creates missing parent folders first, since opening a file for writing does not. A failed
// QVERIFY leaves only this helper: the test is marked as failed but its caller runs on.
void writeEmptyFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Runs a real observer on a fake accessibility tree, workspace and clock. The status slot is
// connected while the rig is built, before a test can call the observer, so `statuses` holds the
// messages in order from the first call on. Time moves only when a test advances `clock`.
struct ObserverRig {
    VirtualClock clock;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    XcodeObserver observer{accessibility, workspace, clock};
    QStringList statuses;
    QMetaObject::Connection statusConnection = QObject::connect(
        &observer, &XcodeObserver::statusMessageChanged, [this](const QString &s) { statuses.append(s); });

    // Replaces the whole application element, so a window or focused element set earlier is lost;
    // call it before changing single attributes.
    void withEditor(const char *fixture = kEditorFixture) { accessibility.application = FakeElement::fromJsonText(fixture); }
    // Replaces just the focused element and leaves the window and its title alone, so a following
    // change of context cannot come from a new title.
    void setFocused(const char *fixture)
    {
        accessibility.application->set("AXFocusedUIElement", FakeElement::readFromJson(
                                                                  QJsonDocument::fromJson(fixture).object()));
    }
};

} // namespace

// A test sets up the element tree and the running applications, calls `startObserving`, then sends
// notifications or advances the clock and reads the observer's state. Retries, polling and
// debouncing all run on the virtual clock, which lets the tests name the exact millisecond of an
// effect and use `pendingCount` to prove that no timer is left. Spies and subscriptions are often
// created late on purpose, to leave the start-up changes out of the count.
class ObserverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trustRetriesBackOffThenNameTheOrganisation()
    {
        ObserverRig rig;
        rig.accessibility.trusted = false;
        rig.observer.startObserving();
        QCOMPARE(rig.observer.statusMessage(), QString::fromUtf8("Accessibility permissions needed \u2014 Retrying... (1/10)"));
        QCOMPARE(rig.workspace.opened.size(), 1);
        // The delay doubles from 5 seconds and is capped at 60, so 40 is followed by 60 and not
        // 80. The sum, 75 + 6 * 60 = 435 seconds, is the clock reading checked after the loop.
        const qint64 delays[] = {5, 10, 20, 40, 60, 60, 60, 60, 60, 60};
        for (int i = 0; i < 10; ++i) {
            // Stops one millisecond short of the retry to prove that it does not come early. In
            // the first turn 4999 ms still show the single prompt from the start, and the next
            // millisecond brings the second.
            rig.clock.advance(Duration(delays[i] * 1000 - 1));
            QCOMPARE(rig.accessibility.prompts, i + 1);
            rig.clock.advance(1ms);
            QCOMPARE(rig.accessibility.prompts, i + 2);
        }
        QCOMPARE(rig.observer.statusMessage(),
                 QString("Accessibility permissions may be blocked by your organization (MDM). Contact IT administrator."));
        // After the tenth retry no timer remains; only another call of `startObserving` tries
        // again.
        QCOMPARE(rig.clock.pendingCount(), 0);
        QCOMPARE(rig.clock.monotonicMs(), 435000);

        // Trust granted later: the next start connects and resets the back-off.
        rig.accessibility.trusted = true;
        rig.observer.startObserving();
        QCOMPARE(rig.observer.statusMessage(), kNotRunning);
        rig.accessibility.trusted = false;
        rig.observer.startObserving();
        QCOMPARE(rig.observer.statusMessage(), QString::fromUtf8("Accessibility permissions needed \u2014 Retrying... (1/10)"));
    }

    void startFindsProjectAndMonitors()
    {
        tandro::test::TestFolder tmp;
        QDir().mkpath(tmp.path() + "/App/App.xcodeproj");
        // The document lies one folder below the one with the .xcodeproj, so the search has to
        // climb. The path expected below is the folder that holds the project, /App, and not the
        // .xcodeproj itself.
        writeEmptyFile(tmp.path() + "/App/Sources/ContentView.swift");
        ObserverRig rig;
        rig.withEditor();
        auto window = FakeElement::fromJsonText(observerFixture(1));
        // The document is given as a file URL here; another test sets it as a plain path, and both
        // forms have to work.
        window->set("AXDocument", ax::Read::of(QUrl::fromLocalFile(tmp.path() + "/App/Sources/ContentView.swift").toString()));
        rig.accessibility.application->set("AXFocusedWindow", ax::Read::of(ax::ElementPtr(window)));
        // Another application comes first in the list, so the observer has to recognise the editor
        // and not take the first entry.
        rig.workspace.running = {FakeWorkspace::other(), FakeWorkspace::xcode()};
        QList<ProjectChange> changes;
        // Subscribed before the start, because the detected project is announced during
        // `startObserving`.
        Subscription sub = rig.observer.projectDidChange().subscribe([&](const ProjectChange &c) { changes.append(c); });

        rig.observer.startObserving();
        QCOMPARE(rig.statuses, (QStringList{"Xcode found", "Detecting project...", "Monitoring Xcode"}));
        QVERIFY(rig.observer.isObserver());
        QVERIFY(!rig.observer.isDetectingProject());
        QCOMPARE(rig.observer.currentContext()->projectPath, std::optional<QString>(tmp.path() + "/App"));
        // The clock has not moved yet, so the first poll tick has not read the editor: the context
        // knows the project, but its line is still 0.
        QCOMPARE(rig.observer.currentContext()->numberCurrentLine, 0);
        // Counts the notifications the observer registers for; adding or removing one means
        // changing this number.
        QCOMPARE(rig.accessibility.observer->registered.size(), 7);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).newPath, std::optional<QString>(tmp.path() + "/App"));
    }

    void detectionRetriesGiveUpOrStopOnManualChoice()
    {
        ObserverRig rig;
        rig.withEditor(observerFixture(2));
        rig.workspace.running = {FakeWorkspace::xcode()};
        rig.observer.startObserving();
        QVERIFY(rig.observer.isDetectingProject());
        // Retries come every 2.5 seconds. After 14 of them, at 35 seconds, detection is still
        // going; the fifteenth, at 37.5 seconds, gives up.
        rig.clock.advance(Duration(14 * 2500));
        QCOMPARE(rig.observer.statusMessage(), QString("Detecting project..."));
        rig.clock.advance(Duration(2500));
        QCOMPARE(rig.observer.statusMessage(), QString::fromUtf8("Xcode found \u2014 Open a project"));
        QVERIFY(!rig.observer.isDetectingProject());

        ObserverRig manual;
        manual.withEditor(observerFixture(3));
        manual.workspace.running = {FakeWorkspace::xcode()};
        manual.observer.startObserving();
        // Two retries have passed, so the manual choice arrives while detection is still running.
        manual.clock.advance(5s);
        manual.observer.setProjectPathManually("/p/Chosen");
        QCOMPARE(manual.observer.statusMessage(), QString("Monitoring Xcode"));
        QVERIFY(!manual.observer.isDetectingProject());
        QCOMPARE(manual.observer.currentContext()->projectPath, std::optional<QString>("/p/Chosen"));
        // Sixty seconds outlast the 32.5 that detection had left, so a retry that survived the
        // choice would have replaced the status by now.
        manual.clock.advance(60s);
        QCOMPARE(manual.observer.statusMessage(), QString("Monitoring Xcode"));
    }

    void manualChoiceWorksWithoutXcode()
    {
        // The local platform has no editor application: the project is chosen by hand.
        VirtualClock clock;
        ax::LocalAccessibilityService accessibility;
        ax::LocalWorkspace workspace;
        XcodeObserver observer(accessibility, workspace, clock);
        observer.setupWorkspaceObservers();
        observer.startObserving();
        QCOMPARE(observer.statusMessage(), kNotRunning);
        QVERIFY(!observer.isObserver());
        QList<ProjectChange> changes;
        Subscription sub = observer.projectDidChange().subscribe([&](const ProjectChange &c) { changes.append(c); });
        QSignalSpy chosen(&observer, &XcodeObserver::projectChosenManually);
        observer.setProjectPathManually("/p/App");
        QCOMPARE(observer.statusMessage(), QString("Monitoring Xcode"));
        QCOMPARE(observer.currentContext()->projectPath, std::optional<QString>("/p/App"));
        // A choice is a project change like a detected one (its index opens),
        // announced once per folder.
        observer.setProjectPathManually("/p/App");
        observer.setProjectPathManually("/p/Other");
        // The first change has no old folder, and the second names the one it replaces. Repeating
        // /p/App adds no entry, because the folder stays the same.
        QCOMPARE(changes, (QList<ProjectChange>{{std::nullopt, QString("/p/App")}, {QString("/p/App"), QString("/p/Other")}}));
        // Unlike the project change, this signal is sent for each of the three calls, the repeated
        // folder included.
        QCOMPARE(chosen.size(), 3);
        QCOMPARE(chosen.constLast().constFirst().toString(), QString("/p/Other"));
    }

    void projectSourcesAndSwitches()
    {
        tandro::test::TestFolder tmp;
        // A .xcodeproj and a .xcworkspace both mark a project folder. The one in /Inside is a
        // decoy that must not be chosen.
        for (const char *project : {"/B/B.xcodeproj", "/C/C.xcworkspace", "/Inside/I.xcodeproj"})
            QDir().mkpath(tmp.path() + project);
        writeEmptyFile(tmp.path() + "/Outside/x.swift");
        writeEmptyFile(tmp.path() + "/Inside/y.swift");
        writeEmptyFile(tmp.path() + "/B/b.swift");
        writeEmptyFile(tmp.path() + "/C/c.swift");
        ObserverRig rig;
        auto window = std::make_shared<FakeElement>();
        // This document exists but belongs to no project. Were the window's file name tried next,
        // the result would be /Inside; the expected /B shows that it is skipped in favour of the
        // focused element's document.
        window->set("AXDocument", ax::Read::of(tmp.path() + "/Outside/x.swift"));
        window->set("AXFilename", ax::Read::of(tmp.path() + "/Inside/y.swift"));
        auto focused = std::make_shared<FakeElement>();
        focused->set("AXDocument", ax::Read::of(tmp.path() + "/B/b.swift"));
        rig.accessibility.application->set("AXFocusedWindow", ax::Read::of(ax::ElementPtr(window)));
        rig.accessibility.application->set("AXFocusedUIElement", ax::Read::of(ax::ElementPtr(focused)));
        rig.workspace.running = {FakeWorkspace::xcode()};
        QList<ProjectChange> changes;
        Subscription sub = rig.observer.projectDidChange().subscribe([&](const ProjectChange &c) { changes.append(c); });

        // The window's document wins over its file name; then the focused document is tried.
        rig.observer.startObserving();
        QCOMPARE(rig.observer.currentContext()->projectPath, std::optional<QString>(tmp.path() + "/B"));

        // Another window in another project: announced once, with the old folder.
        focused->set("AXDocument", ax::Read::of(tmp.path() + "/C/c.swift"));
        // The window is still the same one with its document outside any project, so the new
        // folder comes from the focused element again.
        rig.accessibility.observer->send("AXFocusedWindowChanged");
        QCOMPARE(rig.observer.currentContext()->projectPath, std::optional<QString>(tmp.path() + "/C"));
        // A second notification finds the same project, so the count stays at two: /B at the
        // start, then /C.
        rig.accessibility.observer->send("AXFocusedUIElementChanged");
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1), (ProjectChange{tmp.path() + "/B", tmp.path() + "/C"}));
    }

    void launchTerminateActivate()
    {
        ObserverRig rig;
        rig.withEditor();
        rig.observer.setupWorkspaceObservers();
        // Called twice on purpose: a second set of subscriptions would publish each activation
        // twice, which the count of one further down would reveal.
        rig.observer.setupWorkspaceObservers();
        rig.observer.startObserving();
        // The element tree is there, but the workspace lists no running editor, and that list
        // decides.
        QCOMPARE(rig.observer.statusMessage(), kNotRunning);
        QVERIFY(!rig.observer.isObserver());

        rig.workspace.launch(FakeWorkspace::other());
        QVERIFY(!rig.observer.isObserver());
        rig.workspace.launch(FakeWorkspace::xcode());
        QVERIFY(rig.observer.isObserver());
        rig.observer.setProjectPathManually("/p/App");
        rig.clock.advance(1ms);
        QVERIFY(!rig.observer.currentContext()->fileName.has_value() ||
                rig.observer.currentContext()->fileName == QString("ContentView.swift"));
        // Fills the list of build errors, so that the check after the quit can show that they are
        // kept.
        rig.observer.errorsForFile("/p/App/ContentView.swift");
        QVERIFY(!rig.observer.buildErrors().isEmpty());

        // A restart subscribes once: activation is published once.
        rig.observer.startObserving();
        QSignalSpy foreground(&rig.observer, &XcodeObserver::isXcodeInForegroundChanged);
        rig.workspace.didActivate.publish(FakeWorkspace::xcode());
        QCOMPARE(foreground.size(), 1);
        // Another application going to the background says nothing about the editor, so the
        // foreground state stays as it is.
        rig.workspace.didDeactivate.publish(FakeWorkspace::other());
        QCOMPARE(foreground.size(), 1);
        // The first field is empty, so this application cannot be recognised, yet its activation
        // still means that the editor is no longer in front.
        rig.workspace.didActivate.publish(ax::RunningApplication{std::nullopt, 9});
        QVERIFY(!rig.observer.isXcodeInForeground());

        rig.workspace.terminate(FakeWorkspace::xcode());
        QVERIFY(!rig.observer.currentContext());
        QVERIFY(!rig.observer.isObserver());
        QVERIFY(!rig.observer.isDetectingProject());
        QCOMPARE(rig.observer.statusMessage(), kNotRunning);
        // Quitting drops the context and the connection but not the build errors, which stay until
        // they are read again.
        QVERIFY(!rig.observer.buildErrors().isEmpty());
        rig.clock.advance(10s);
        // Ten seconds after the quit nothing is scheduled, so the title poll has stopped for good.
        QCOMPARE(rig.clock.pendingCount(), 0);
    }

    void notificationsDebounceAndForeground()
    {
        ObserverRig rig;
        rig.withEditor();
        rig.workspace.running = {FakeWorkspace::xcode()};
        // Choosing the project before the start keeps the detection retries out of this test's
        // clock.
        rig.observer.setProjectPathManually("/p/App");
        rig.observer.startObserving();
        rig.clock.advance(1ms); // the first poll tick reads the new title
        QCOMPARE(rig.observer.currentContext()->fileName, std::optional<QString>("ContentView.swift"));

        // Created after the first context was read, so it counts only what the notifications
        // cause.
        QSignalSpy contexts(&rig.observer, &XcodeObserver::currentContextChanged);
        auto &observer = *rig.accessibility.observer;
        // Five changes come 50 ms apart, and each restarts the wait. At 250 ms, 50 after the last
        // one, nothing has been published; 150 ms later exactly one context follows. A wait that
        // ran from the first change without restarting would have fired earlier or more than once.
        for (int i = 0; i < 5; ++i) {
            rig.setFocused(observerFixture(4));
            observer.send("AXValueChanged");
            rig.clock.advance(50ms);
        }
        QCOMPARE(contexts.size(), 0);
        rig.clock.advance(150ms);
        QCOMPARE(contexts.size(), 1);
        QCOMPARE(rig.observer.currentContext()->currentLine, QString("b"));

        // In the background only focus changes are handled.
        rig.workspace.didDeactivate.publish(FakeWorkspace::xcode());
        QSignalSpy viewport(&rig.observer, &XcodeObserver::viewportDidChangeChanged);
        observer.send("AXWindowMoved");
        QCOMPARE(viewport.size(), 0);
        rig.setFocused(observerFixture(5));
        observer.send("AXFocusedUIElementChanged");
        // The clock was not advanced after the focus change, so it is handled at once and not
        // debounced like a change of value.
        QCOMPARE(rig.observer.currentContext()->numberCurrentLine, 0);
        rig.workspace.didActivate.publish(FakeWorkspace::xcode());
        observer.send("AXWindowResized");
        QCOMPARE(viewport.size(), 1);
        QCOMPARE(rig.observer.lastErrorUpdate().date().year(), 1);
    }

    void titlePollRefreshesOnNewTitleOnly()
    {
        ObserverRig rig;
        rig.withEditor();
        rig.workspace.running = {FakeWorkspace::xcode()};
        rig.observer.setProjectPathManually("/p/App");
        // A restart leaves one poll and one notification subscription.
        rig.observer.startObserving();
        rig.observer.startObserving();
        QSignalSpy contexts(&rig.observer, &XcodeObserver::currentContextChanged);
        // Several ticks pass, yet only the first finds a new title, so one context is published.
        // The single pending timer shows that the second start replaced the poll of the first.
        rig.clock.advance(6s);
        QCOMPARE(rig.clock.pendingCount(), 1);
        QCOMPARE(contexts.size(), 1);
        rig.accessibility.application->set(
            "AXFocusedWindow", FakeElement::readFromJson(QJsonDocument::fromJson(
                                   observerFixture(6)).object()));
        // Two seconds are enough for the next tick, which sees the replaced window and publishes
        // one more context.
        rig.clock.advance(2s);
        QCOMPARE(contexts.size(), 2);
        QCOMPARE(rig.observer.currentContext()->fileName, std::optional<QString>("Other.swift"));
    }

    void editorContextAndBuildErrors()
    {
        ObserverRig rig;
        rig.withEditor();
        auto window = FakeElement::fromJsonText(observerFixture(7));
        rig.accessibility.application->set("AXFocusedWindow", ax::Read::of(ax::ElementPtr(window)));
        rig.workspace.running = {FakeWorkspace::xcode()};
        rig.observer.setProjectPathManually("/p/My App");
        rig.observer.startObserving();
        rig.clock.advance(1ms);
        const CodeContext context = *rig.observer.currentContext();
        QCOMPARE(context.currentLine, QString("    var x"));
        QCOMPARE(context.numberCurrentLine, 3);
        QCOMPARE(context.cursorPosition, 3);
        QCOMPARE(context.previousLines, (QStringList{"import SwiftUI", "struct A {"}));
        QCOMPARE(context.targetName, std::optional<QString>("App"));
        QCOMPARE(context.language, std::optional<ProgrammingLanguage>(ProgrammingLanguage::swift));
        QCOMPARE(context.fullFilePath, std::optional<QString>("/p/My App/ContentView.swift"));
        QCOMPARE(context.cursorScreenPosition, std::optional<QPointF>(QPointF(100, 200)));

        // The file change started one read of the issues: child order kept, result sorted.
        const QList<ErrorAnnotation> published = rig.observer.buildErrors();
        QCOMPARE(published.size(), 2);
        QCOMPARE(published.at(0).lineNumber, 9);
        QCOMPARE(published.at(0).errorType, ErrorAnnotation::ErrorType::missingIdentifier);
        QCOMPARE(published.at(0).buttonFrame, std::optional<QRectF>(QRectF(10, 20, 16, 16)));
        QCOMPARE(published.at(1).severity, ErrorAnnotation::ErrorSeverity::warning);
        QCOMPARE(published.at(1).errorType, ErrorAnnotation::ErrorType::syntaxError);
        // An issue without a marker frame is kept in the list, so readers of `buttonFrame` have to
        // expect it to be missing.
        QVERIFY(!published.at(1).buttonFrame);

        // Within 0.1 s the list answers without reading; the result is sorted by line.
        rig.setFocused(observerFixture(8));
        const QList<ErrorAnnotation> cached = rig.observer.errorsForFile("/p/My App/ContentView.swift");
        QCOMPARE(cached.size(), 2);
        QCOMPARE(cached.at(0).lineNumber, 3);
        // The stored list has run out after 100 ms, so the next call reads the tree.
        rig.clock.advance(100ms);
        QVERIFY(rig.observer.errorsForFile("/p/My App/ContentView.swift").isEmpty());
        // An empty read also replaces the published list, so old errors do not linger.
        QVERIFY(rig.observer.buildErrors().isEmpty());
    }

    void selectionCapture()
    {
        ObserverRig rig;
        rig.withEditor();
        rig.workspace.running = {FakeWorkspace::xcode()};
        // The editor is running, but observing has not started, so nothing can be captured.
        QCOMPARE(rig.observer.captureSelectedText(), std::nullopt);
        rig.observer.startObserving();
        rig.setFocused(observerFixture(9));
        const std::optional<SelectedCodeInfo> info = rig.observer.captureSelectedText();
        QVERIFY(info);
        QCOMPARE(info->code, QString("wo\nthree"));
        // The code contains one line break and so touches two lines; the range names them counted
        // from 1.
        QCOMPARE(info->lineRange, std::optional<QString>("2-3"));
        QCOMPARE(info->fileName, std::optional<QString>("ContentView.swift"));
        QCOMPARE(info->language, std::optional<ProgrammingLanguage>(ProgrammingLanguage::swift));

        // The observer is connected by now, so in this case and the next two the missing result is
        // due to the focused element, unlike in the first call of the test.
        rig.setFocused(observerFixture(10));
        QCOMPARE(rig.observer.captureSelectedText(), std::nullopt);
        rig.setFocused(observerFixture(11));
        QCOMPARE(rig.observer.captureSelectedText(), std::nullopt);
        rig.setFocused(observerFixture(12));
        QCOMPARE(rig.observer.captureSelectedText(), std::nullopt);
    }
};

} // namespace observer_test

TANDRO_TEST_MAIN(observer_test::ObserverTest)
#include "tst_observer.moc"
