// Tests of inline completion: when it asks, what it sends, showing the answer, accepting it by paste.
#include "FakeEditorState.h"
#include "FakeXcode.h"
#include "access/APIService.h"
#include "base/AppPaths.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"
#include "support/TokenFixture.h"
#include "support/VirtualClock.h"
#include "wire/AutocompleteRecords.h"
#include "xcode/AutocompleteService.h"
#include "xcode/XcodeObserver.h"

#include <QSettings>
#include <QtTest>

namespace autocomplete_service_test {

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

namespace {

// Drives inline completion from a typed line to the pasted answer, with a fake editor, panel and
// pasteboard, a local HTTP server and a clock that moves when a test advances it. ServiceRig
// builds the service with its doubles and keeps hold of them; a test publishes contexts through
// it, advances the clock past the debounce, lets the answer arrive and then looks at the panel,
// the requests and the pasteboard. Two kinds of waiting mix here: virtual time for the service's
// pauses, and the Qt event loop for the network. shouldTrigger and buildRequestContext are tested
// without the rig, on plain contexts.
const QString kCompletionPath = QStringLiteral("/api/v1/ai/autocomplete");

QJsonObject completionAnswer(const QString &completion, const QString &model = QStringLiteral("gpt-4o-mini"))
{
    AutocompleteResponse r;
    r.completion = completion;
    r.model = model;
    return r.toJson();
}

// A context as the observer publishes it while typing in /p/A.swift.
CodeContext typing(const QString &line, qint64 lineNumber, qint64 cursor = -1)
{
    CodeContext c;
    c.currentLine = line;
    c.numberCurrentLine = lineNumber;
    // A negative cursor means the end of the line: typing("let y", 4) puts it at 5.
    c.cursorPosition = cursor < 0 ? line.size() : cursor;
    c.fullFilePath = QStringLiteral("/p/A.swift");
    c.language = ProgrammingLanguage::swift;
    c.cursorScreenPosition = QPointF(100, 200);
    return c;
}

// Members are destroyed in reverse order of declaration, so the order below matters: the server
// comes before the API service that takes its URL, and the clock and screen before the service
// that is given them. Starting the service is left to the test, and some tests use it without
// start().
struct ServiceRig {
    // The service follows `editor` when given, else the fake observer.
    explicit ServiceRig(std::shared_ptr<XcodeEditorStateProtocol> editor = nullptr)
    {
        // The preferences are cleared and written before AutocompleteSettings is made, so values
        // left by an earlier test do not count; 400 here is the debounce that the tests step over
        // with advance(400ms).
        const auto preferences = appPaths::openPreferences();
        preferences->clear();
        preferences->setValue("autocomplete.isEnabled", true);
        preferences->setValue("autocomplete.debounceMs", 400);
        preferences->setValue("autocomplete.maxTokens", 100);
        preferences->sync();
        settings = std::make_unique<AutocompleteSettings>();
        auto fakeWindow = std::make_unique<FakeAutocompleteWindow>();
        // The panel's ownership goes to the service, so this pointer is valid no longer than the
        // service is.
        window = fakeWindow.get();
        pasteboard = std::make_shared<FakePasteboard>();
        poster = std::make_shared<FakeKeyPoster>();
        // The applier asks the fake observer whether the editor is in front, even when the service
        // follows another editor passed in.
        auto applier = std::make_unique<AutocompleteTextApplier>(pasteboard, poster, clock,
                                                                 [this] { return observer->foreground; });
        std::shared_ptr<XcodeEditorStateProtocol> followed = editor ? editor : observer;
        service = std::make_unique<AutocompleteService>(followed, api, *settings, std::move(fakeWindow),
                                                        std::move(applier), screen, clock);
    }

    ~ServiceRig()
    {
        // The service's sleeps end through the event loop, while the clock
        // they sleep on is still here.
        service.reset();
        QCoreApplication::processEvents();
    }

    void type(const CodeContext &context) { observer->publishContext(context); }
    // Starts the service, then "let y" grows to "let y = " on line 4 and the
    // debounce passes.
    CodeContext typeAQualifyingLine()
    {
        service->start();
        CodeContext context = typing("let y", 4);
        type(context);
        // The cursor is not moved along and stays at 5, so the text before the caret is still "let
        // y". The row "unchanged" of tabChecksTheCaretAtTheKey counts on that.
        context.currentLine = "let y = ";
        type(context);
        clock.advance(400ms);
        return context;
    }
    // Waits for the answer to arrive, then lets the 50 ms pause pass.
    void answerArrives()
    {
        // The answer comes over a real connection, so the event loop runs until the service has
        // gone to sleep on the clock; advancing earlier would find no sleep to end.
        QTRY_VERIFY(clock.pendingCount() > 0);
        clock.advance(50ms);
    }

    FakeHttpServer server;
    VirtualClock clock;
    std::shared_ptr<APIService> api = std::make_shared<APIService>(
        server.url(), tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(), "A1", "R1"));
    std::shared_ptr<FakeEditorState> observer = std::make_shared<FakeEditorState>();
    FakeScreen screen;
    std::unique_ptr<AutocompleteSettings> settings;
    FakeAutocompleteWindow *window = nullptr;
    std::shared_ptr<FakePasteboard> pasteboard;
    std::shared_ptr<FakeKeyPoster> poster;
    std::unique_ptr<AutocompleteService> service;
};

} // namespace

class AutocompleteServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void triggerRules_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("requests");
        QTest::newRow("code") << "    let total = " << 16 << true;
        QTest::newRow("blank") << " \t " << 3 << false;
        QTest::newRow("cursor at the start") << "let x = 1" << 0 << false;
        // Blanks do not count towards the three characters needed: "  ab" has four characters but
        // two that count.
        QTest::newRow("two characters") << "  ab" << 4 << false;
        QTest::newRow("three characters") << "abc" << 3 << true;
        QTest::newRow("line comment") << "  // note" << 9 << false;
        QTest::newRow("doc comment") << "/// doc" << 7 << false;
        QTest::newRow("block comment") << "/* x" << 4 << false;
        QTest::newRow("comment continuation") << " * more" << 7 << false;
        QTest::newRow("import") << "import Foundation" << 17 << false;
        QTest::newRow("a call starting with import") << "importData(x)" << 13 << true;
        QTest::newRow("#if") << "#if DEBUG" << 9 << false;
        QTest::newRow("#ifdef") << "#ifdef X" << 8 << false;
        QTest::newRow("#else") << "#elseif X" << 9 << false;
        QTest::newRow("#endif") << "#endif" << 6 << false;
        QTest::newRow("open string") << "print(\"hel" << 10 << false;
        // An odd number of quotes before the cursor stands for an open string: one in the row
        // above and three here ask nothing, two in the row below do.
        QTest::newRow("three quotes") << "a(\"x\", \"y" << 9 << false;
        QTest::newRow("closed string") << "print(\"hi\")" << 11 << true;
    }

    void triggerRules()
    {
        QFETCH(QString, line);
        QFETCH(int, cursor);
        QTEST(AutocompleteService::shouldTrigger(typing(line, 3, cursor)), "requests");
    }

    void requestContext_data()
    {
        QTest::addColumn<CodeContext>("context");
        QTest::addColumn<QString>("prefix");
        // Optional, because a request without a suffix has to be told from one with an empty
        // suffix.
        QTest::addColumn<std::optional<QString>>("suffix");
        // The stops that depend on the context; the five fixed ones are put before them in
        // requestContext().
        QTest::addColumn<QStringList>("extraStops");

        const QString outlineHeader = "\n\n// --- File Structure ---\n";
        QStringList lines;
        for (int i = 1; i <= 30; ++i)
            lines.append(QString("line%1").arg(i));

        CodeContext endOfLine = typing("    let y = ", 2);
        endOfLine.previousLines = {"func f() {"};
        endOfLine.fileContent = "func f() {\n    let y = \n    return y\n}";
        QTest::newRow("end of line: next lines and the outline")
            << endOfLine << "func f() {\n    let y = "
            << std::optional<QString>("\n    return y\n}\n\n// --- File Structure ---\nfunc f() { ... }")
            << QStringList{"return y"};

        // Cursor 14 stands after 4 blanks and the 10 characters "call(value". The rest of the
        // line, ": x)", becomes both suffix and extra stop.
        CodeContext inside = typing("    call(value: x)", 1, 14);
        QTest::newRow("six characters after the cursor") << inside << "    call(value"
                                                       << std::optional<QString>(": x)") << QStringList{": x)"};
        // Cursor 12 leaves "x)", which is sent as the suffix but is too short to become a stop.
        CodeContext twoAfter = typing("    call(a: x)", 1, 12);
        QTest::newRow("two characters after the cursor stop nothing")
            << twoAfter << "    call(a: " << std::optional<QString>("x)") << QStringList{};

        // Of the 27 previous lines mid(7) drops line1 to line7, which leaves line8 to line27, the
        // twenty that the prefix holds.
        CodeContext many = typing("line28", 28);
        for (int i = 1; i <= 27; ++i)
            many.previousLines.append(QString("line%1").arg(i));
        many.fileContent = lines.join('\n');
        QTest::newRow("twenty previous lines; the file ends two lines below")
            << many << QStringList(many.previousLines.mid(7)).join('\n') + "\nline28"
            << std::optional<QString>("\nline29\nline30" + outlineHeader + lines.join('\n')) << QStringList{"line29"};

        CodeContext last = typing("line30", 30);
        last.fileContent = lines.join('\n');
        QTest::newRow("last line: nothing after it, the outline only")
            << last << "line30" << std::optional<QString>(outlineHeader + lines.join('\n')) << QStringList{};

        // The CR and the LF each come out as a line break, so the line after the cursor is empty;
        // that also leaves no text for an extra stop.
        CodeContext crlf = typing("abc", 1);
        crlf.fileContent = "abc\r\nnext line";
        QTest::newRow("CR LF leaves an empty line between")
            << crlf << "abc" << std::optional<QString>("\n\nnext line" + outlineHeader + "abc\n\nnext line")
            << QStringList{};

        CodeContext noFile = typing("let v = ", 1);
        QTest::newRow("no file content, nothing after the cursor: no suffix")
            << noFile << "let v = " << std::optional<QString>() << QStringList{};

        // The content has 4 + 600 * 10 = 6004 characters, and its outline passes the limit of
        // 5000. The suffix then keeps five of the following lines and has no outline header.
        CodeContext longOutline = typing("abc", 1);
        longOutline.fileContent = "abc\n" + QString("let v = 1\n").repeated(600);
        QTest::newRow("an outline past 5000 characters is left out whole")
            << longOutline << "abc" << std::optional<QString>("\nlet v = 1\nlet v = 1\nlet v = 1\nlet v = 1\nlet v = 1")
            << QStringList{"let v = 1"};
    }

    void requestContext()
    {
        QFETCH(CodeContext, context);
        QFETCH(QStringList, extraStops);
        const SwiftCodeCondenser condenser(5000);
        const AutocompleteRequestContext request = AutocompleteService::buildRequestContext(context, condenser);
        QTEST(request.prefix, "prefix");
        QTEST(request.suffix, "suffix");
        // Compared as a list, so the order counts too: the fixed stops first, then the one taken
        // from the context.
        QCOMPARE(request.stop, QStringList({"\n\nextension", "<|", " /* ", "\n```", "\n"}) + extraStops);
    }

    void typingAPauseSendsOneRequestAndShowsTheAnswer()
    {
        ServiceRig rig;
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(200, completionAnswer("x + 1")));
        // Set on screen but not yet known to the editor's state: the frame can reach the panel
        // only through the refresh that the service asks for, which is counted below.
        rig.observer->listOnScreen = QRectF(300, 400, 250, 200);
        rig.service->start();
        CodeContext context = typing("let y", 4);
        // The file content is left as it is while the line grows, so the outline in the request
        // still says "let y" where the prefix says "let y = ".
        context.fileContent = "a\nb\nc\nlet y\nnext one";
        context.previousLines = {"a", "b", "c"};
        const int hidesBefore = rig.window->hides;
        rig.type(context); // the first context on a line only records it
        QCOMPARE(rig.window->hides, hidesBefore + 1);
        // Each keystroke comes 300 ms after the one before and starts the 400 ms anew: 900 ms pass
        // without a request, and the 100 ms after the loop complete the wait since the last one.
        for (const QString &line : QStringList{"let y ", "let y =", "let y = "}) {
            context.currentLine = line;
            context.cursorPosition = line.size();
            rig.type(context);
            rig.clock.advance(300ms);
        }
        QCOMPARE(rig.server.requests().size(), 0);
        rig.clock.advance(100ms);
        QVERIFY(rig.server.waitForRequests(1));
        QVERIFY(rig.service->isLoading());
        rig.answerArrives();

        const QJsonObject body = rig.server.requests().at(0).json();
        QCOMPARE(body.value("prefix").toString(), QString("a\nb\nc\nlet y = "));
        QCOMPARE(body.value("suffix").toString(), QString("\nnext one\n\n// --- File Structure ---\na\nb\nc\nlet y\nnext one"));
        QCOMPARE(body.value("max_tokens").toInt(), 100);
        QCOMPARE(body.value("temperature").toDouble(), 0.2);
        QCOMPARE(body.value("stop").toArray().size(), 6);
        QCOMPARE(body.value("stop").toArray().last().toString(), QString("next one"));
        QVERIFY(!body.contains("session_id") && !body.contains("trace_id"));
        QCOMPARE(rig.server.requests().at(0).header("Authorization"), QByteArray("Bearer A1"));

        QVERIFY(!rig.service->isLoading());
        QCOMPARE(rig.observer->refreshes, 1);
        QVERIFY(rig.window->visible);
        const auto &shown = rig.window->shown.last();
        QCOMPARE(shown.suggestion.text, QString("x + 1"));
        QCOMPARE(shown.suggestion.model, std::optional<QString>("gpt-4o-mini"));
        QCOMPARE(shown.position, QPointF(100, 200));
        QCOMPARE(shown.xcodeFrame, std::optional<QRectF>(QRectF(300, 400, 250, 200)));
        QCOMPARE(rig.service->currentSuggestion()->text, QString("x + 1"));

        // Deleting a character, then typing it again: the same key asks nothing.
        const int hides = rig.window->hides;
        context.currentLine = "let y =";
        rig.type(context);
        context.currentLine = "let y = ";
        rig.type(context);
        rig.clock.advance(1s);
        QCOMPARE(rig.server.requests().size(), 1);
        QCOMPARE(rig.window->hides, hides); // the suggestion stays on screen
    }

    void acceptPastesThroughThePasteboardAndRestoresIt()
    {
        ServiceRig rig;
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(200, completionAnswer("1\n}")));
        // Two items, one with two types, so that restoring plain text alone, or the first item
        // alone, would be noticed.
        rig.pasteboard->content = {input::PasteboardItem{{{"image/png", "PNG"}, {"text/uri-list", "file:///a"}}},
                                   input::PasteboardItem{{{"text/plain", "second"}}}};
        const auto before = rig.pasteboard->content;
        QString pasted;
        // Reads the pasteboard during the keystroke, since by the end of the accept the former
        // items are back.
        rig.poster->onPost = [&] { pasted = rig.pasteboard->string(); };
        CodeContext context = rig.typeAQualifyingLine();
        rig.answerArrives();
        QVERIFY(rig.service->currentSuggestion());

        rig.window->onAccept(*rig.service->currentSuggestion());
        // The accept sleeps on the virtual clock before it is done, and the suggestion is still
        // there until then, so time has to be moved before the results can be checked.
        QTRY_VERIFY(rig.clock.pendingCount() > 0);
        rig.clock.advance(50ms);
        QTRY_VERIFY(!rig.service->currentSuggestion());
        QCOMPARE(pasted, QString("1\n}")); // both lines in one paste
        QCOMPARE(rig.poster->posted, QList<int>{input::keyCodeV});
        QCOMPARE(rig.pasteboard->content, before); // the user's items, all of them, back
        QVERIFY(!rig.window->visible);

        // The accept forgot the trigger key: the same line may ask again.
        context.currentLine = "let y";
        rig.type(context);
        context.currentLine = "let y = ";
        rig.type(context);
        rig.clock.advance(400ms);
        QVERIFY(rig.server.waitForRequests(2));
    }

    void acceptLeavesOtherApplicationsAlone()
    {
        ServiceRig rig;
        rig.pasteboard->content = {input::PasteboardItem{{{"text/plain", "mine"}}}};
        AutocompleteSuggestion suggestion;
        suggestion.text = "x";
        // The editor's context is the suggestion's own, so that the background, not a moved caret,
        // is what stops the paste.
        rig.observer->context = suggestion.context;
        rig.observer->foreground = false;
        runSync(rig.service->acceptSuggestion(suggestion));
        QVERIFY(rig.poster->posted.isEmpty());
        // Not even a write and a restore: the pasteboard is left untouched while another
        // application is in front.
        QCOMPARE(rig.pasteboard->writes, 0);

        // No event could be made: the user's content goes back all the same.
        rig.observer->foreground = true;
        rig.poster->canMakeEvents = false;
        // Made apart from the rig's own applier and with an empty foreground check, so that the
        // one thing in the way is the key event that cannot be made.
        AutocompleteTextApplier applier(rig.pasteboard, rig.poster, rig.clock, {});
        QVERIFY(!runSync(applier.insertText("x")));
        QCOMPARE(rig.pasteboard->string(), QString("mine"));
    }

    // Tab pastes only while the caret read at the key is the one the
    // suggestion was made for; the observer's context lags and is not asked.
    void tabChecksTheCaretAtTheKey_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("pastes");
        QTest::newRow("unchanged") << 4 << "let y" << false << "/p/A.swift" << true << true;
        QTest::newRow("Return, then Tab") << 5 << "" << false << "/p/A.swift" << true << false;
        QTest::newRow("caret moved within the line") << 4 << "let" << false << "/p/A.swift" << true << false;
        QTest::newRow("more typed") << 4 << "let y =" << false << "/p/A.swift" << true << false;
        QTest::newRow("text selected") << 4 << "let y" << true << "/p/A.swift" << true << false;
        QTest::newRow("another file") << 4 << "let y" << false << "/p/B.swift" << true << false;
        QTest::newRow("editor unreadable") << 4 << "let y" << false << "/p/A.swift" << false << false;
    }
    void tabChecksTheCaretAtTheKey()
    {
        QFETCH(int, line);
        QFETCH(QString, before);
        QFETCH(bool, selection);
        QFETCH(QString, file);
        QFETCH(bool, readable);
        QFETCH(bool, pastes);
        ServiceRig rig;
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(200, completionAnswer("1")));
        rig.typeAQualifyingLine();
        rig.answerArrives();
        QVERIFY(rig.service->currentSuggestion());
        const AutocompleteSuggestion suggestion = *rig.service->currentSuggestion();

        rig.observer->caret = EditorCaret{line, before, selection, file};
        rig.observer->caretUnreadable = !readable;
        // The check must read the caret anew: exactly one more read, not an answer from the
        // published context.
        const int reads = rig.observer->caretReads;
        QCOMPARE(rig.window->acceptCheck(suggestion), pastes);
        QCOMPARE(rig.observer->caretReads, reads + 1);

        // Even a Tab that got through pastes only into the same caret.
        rig.window->onAccept(suggestion);
        if (pastes) {
            QTRY_VERIFY(rig.clock.pendingCount() > 0);
            rig.clock.advance(50ms);
            QTRY_COMPARE(rig.poster->posted, QList<int>{input::keyCodeV});
        } else {
            // The refused suggestion is dropped, not kept for another Tab, and nothing is written
            // to the pasteboard.
            QTRY_VERIFY(!rig.service->currentSuggestion());
            QCOMPARE(rig.pasteboard->writes, 0);
            QVERIFY(rig.poster->posted.isEmpty());
        }
    }

    // The same check on the real observer over the accessibility double: a
    // Return typed after the suggestion moves the caret before any
    // notification reaches the observer.
    void tabCheckReadsTheEditorThroughAccessibility()
    {
        FakeAccessibility accessibility;
        FakeWorkspace workspace;
        VirtualClock observerClock;
        auto xcode = std::make_shared<XcodeObserver>(accessibility, workspace, observerClock);
        auto editor = std::make_shared<FakeElement>();
        editor->set("AXRole", ax::Read::of(QStringLiteral("AXTextArea")));
        editor->set("AXDescription", ax::Read::of(QStringLiteral("Source Editor")));
        editor->set("AXValue", ax::Read::of(QStringLiteral("import A\nlet y\n")));
        editor->set("AXSelectedTextRange", ax::Read::of(ax::TextRange{14, 0}));
        editor->set("AXDocument", ax::Read::of(QStringLiteral("file:///p/A.swift")));
        accessibility.application->set("AXFocusedUIElement", ax::Read::of(ax::ElementPtr(editor)));
        workspace.running = {FakeWorkspace::xcode()};
        xcode->startObserving();

        ServiceRig rig(xcode);
        AutocompleteSuggestion suggestion;
        suggestion.id = QUuid::createUuid();
        suggestion.text = QStringLiteral(" = 1");
        // Made by hand with the line, cursor and file that the element tree gives, so no request
        // is needed in this test.
        suggestion.context = typing("let y", 2);
        QVERIFY(rig.window->acceptCheck(suggestion));

        editor->set("AXValue", ax::Read::of(QStringLiteral("import A\nlet y\n\n")));
        editor->set("AXSelectedTextRange", ax::Read::of(ax::TextRange{15, 0}));
        QVERIFY(!rig.window->acceptCheck(suggestion));
        runSync(rig.service->acceptSuggestion(suggestion));
        QCOMPARE(rig.pasteboard->writes, 0);

        // Back on the line, but the caret moved left without typing.
        editor->set("AXSelectedTextRange", ax::Read::of(ax::TextRange{12, 0}));
        // Offset 12 has "let" before it, not "let y".
        QVERIFY(!rig.window->acceptCheck(suggestion));
        editor->set("AXSelectedTextRange", ax::Read::of(ax::TextRange{14, 0}));
        QVERIFY(rig.window->acceptCheck(suggestion));
        // Ends at 14 like the matching caret, but one character is selected, and that is enough to
        // refuse.
        editor->set("AXSelectedTextRange", ax::Read::of(ax::TextRange{13, 1}));
        QVERIFY(!rig.window->acceptCheck(suggestion));
    }

    void dropEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("project switch") << "project";
        QTest::newRow("window moved") << "viewport";
        QTest::newRow("editor in the background") << "background";
        QTest::newRow("switched off") << "disabled";
        QTest::newRow("no context") << "no context";
        QTest::newRow("another line") << "line";
    }

    void dropEvents()
    {
        QFETCH(QString, event);
        ServiceRig rig;
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(200, completionAnswer("z")));
        CodeContext context = rig.typeAQualifyingLine();
        rig.answerArrives();
        QVERIFY(rig.window->visible);

        if (event == "escape") {
            rig.window->onDismiss();
        } else if (event == "project") {
            rig.observer->publishProjectChange();
        } else if (event == "viewport") {
            rig.observer->publishViewportChange();
        } else if (event == "background") {
            rig.observer->publishForeground(false);
        } else if (event == "disabled") {
            // Here the setting is changed and one more line typed before the check, so this row
            // does not say that the switch alone hides the panel.
            rig.settings->setIsEnabled(false);
            context.currentLine = "let y = 1";
            rig.type(context);
        } else if (event == "no context") {
            rig.observer->publishContext(std::nullopt);
        } else {
            rig.type(typing("other", 9));
        }
        QVERIFY(!rig.window->visible);
        QVERIFY(!rig.service->currentSuggestion());
        // Longer than the 400 ms debounce, so a request still waiting would have been sent by now.
        rig.clock.advance(1s);
        QCOMPARE(rig.server.requests().size(), 1);
    }

    void failureAndLateAnswersShowNothing()
    {
        ServiceRig rig;
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(500, QJsonObject{{"detail", "down"}}));
        CodeContext context = rig.typeAQualifyingLine();
        QVERIFY(rig.server.waitForRequests(1));
        QTRY_VERIFY(!rig.service->isLoading());
        QVERIFY(rig.window->shown.isEmpty());

        // An answer for a line the cursor has left is never shown there.
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(200, completionAnswer("late")));
        context.currentLine = "let y = 2";
        rig.type(context);
        rig.clock.advance(400ms);
        QVERIFY(rig.server.waitForRequests(2));
        rig.type(typing("func other()", 12));
        rig.answerArrives();
        QVERIFY(rig.window->shown.isEmpty());
        QVERIFY(!rig.service->currentSuggestion());
        QVERIFY(!rig.service->isLoading());
    }

    // The request that the next keystroke overtakes is aborted on the network,
    // not left to finish unseen.
    void anOvertakenRequestIsAbortedOnTheNetwork()
    {
        ServiceRig rig;
        test::FakeResponse held;
        held.headers = {{"Content-Type", "application/json"}};
        held.chunkedEncoding = true;
        // The test puts nothing into the stream and does not end it, so the request is still open
        // when the next keystroke comes.
        held.stream = std::make_shared<test::FakeBodyStream>();
        rig.server.on("POST", kCompletionPath, held);
        CodeContext context = rig.typeAQualifyingLine();
        QVERIFY(rig.server.waitForRequests(1));
        QCOMPARE(rig.server.interruptedAnswers(), 0);
        context.currentLine = "let y = 2";
        context.cursorPosition = context.currentLine.size();
        rig.type(context);
        rig.clock.advance(400ms);
        // The server learns of the abort through the event loop, so the count is waited for, not
        // read once.
        QVERIFY(test::spinUntil([&] { return rig.server.interruptedAnswers() == 1; }));
        QVERIFY(rig.window->shown.isEmpty());
    }

    void aListOpeningMovesTheShownSuggestion()
    {
        ServiceRig rig;
        rig.server.on("POST", kCompletionPath, FakeHttpServer::json(200, completionAnswer("")));
        rig.typeAQualifyingLine();
        rig.answerArrives();
        QCOMPARE(rig.window->shown.size(), 1);
        QCOMPARE(rig.window->shown.last().suggestion.text, QString()); // an empty answer is shown as it is

        // Set and published by hand, since the list opens here without a refresh; the field has to
        // agree with what is sent, as the getters answer from it.
        rig.observer->listFrame = QRectF(1, 2, 300, 100);
        rig.observer->feeds().nativeAutocompleteFrame.publish(rig.observer->listFrame);
        QCOMPARE(rig.window->shown.size(), 2);
        QCOMPARE(rig.window->shown.last().xcodeFrame, rig.observer->listFrame);
        rig.observer->feeds().nativeAutocompleteFrame.publish(std::nullopt);
        QCOMPARE(rig.window->shown.size(), 2); // a closed list leaves the panel where it is
    }

    void estimatedCursorPoint_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<std::optional<QRectF>>("window");
        // The rows differ in y alone: 520 needs a running editor and a visible window both, and
        // 320 comes when either is missing, even though the second row still has the window.
        QTest::addColumn<QPointF>("point");
        QTest::newRow("beside our visible window") << true << std::optional<QRectF>(QRectF(100, 200, 400, 800))
                                                   << QPointF(212, 520);
        QTest::newRow("editor not running") << false << std::optional<QRectF>(QRectF(100, 200, 400, 800))
                                            << QPointF(212, 320);
        QTest::newRow("no window of ours") << true << std::optional<QRectF>() << QPointF(212, 320);
    }

    void estimatedCursorPoint()
    {
        QFETCH(bool, running);
        QFETCH(std::optional<QRectF>, window);
        ServiceRig rig;
        // The expected points belong to a height of 1000, not to FakeScreen's default of 900.
        rig.screen.screen = QRectF(0, 0, 1440, 1000);
        rig.screen.window = window;
        rig.observer->running = running;
        CodeContext context = typing("abcd", 10, 4);
        QTEST(rig.service->estimateCursorPosition(context), "point");
        // Without a screen the answer is the origin, whatever the row says about the editor and
        // the window.
        rig.screen.screen.reset();
        QCOMPARE(rig.service->estimateCursorPosition(context), QPointF(0, 0));
    }
};

} // namespace autocomplete_service_test

TANDRO_TEST_MAIN(autocomplete_service_test::AutocompleteServiceTest)
#include "tst_autocomplete_service.moc"
