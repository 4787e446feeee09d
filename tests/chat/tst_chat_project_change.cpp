// Tests of a chat whose project changes: offers to index, automatic indexing, the index opened or logged.
#include "chat/ChatViewModel.h"

#include "apply/ApplyDoubles.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

namespace chat_project_change_test {

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// A view model wired to fakes for the index, the indexer and the editor. Since vm is declared last
// it is destroyed first, while the fakes and the clock it uses still exist.
struct ProjectChangeChat {
    test::ChatFixture fixture;
    std::shared_ptr<test::FakeProjectIndexCoordinator> index = std::make_shared<test::FakeProjectIndexCoordinator>();
    std::shared_ptr<test::FakeProjectIndexer> indexer = std::make_shared<test::FakeProjectIndexer>();
    std::shared_ptr<test::XcodeApplierDouble> editorApplier = std::make_shared<test::XcodeApplierDouble>();
    // Counts calls to the factory, so zero proves that no indexer was even created, which is
    // stronger than seeing that nothing was indexed.
    int indexersMade = 0;
    // Held by pointer so that a test can destroy the chat early and still announce projects
    // through the fixture.
    std::unique_ptr<ChatViewModel> vm;

    ProjectChangeChat()
    {
        // Sharing the clock makes the fake's delays pass only when a test advances it, so a slow
        // index takes no real time.
        index->clock = &fixture.clock;
        ChatServices services = fixture.services();
        services.projectIndexCoordinator = index;
        // The factory captures this, so the struct must stay where it was built for as long as vm
        // may call it. It hands out the same indexer each time, which lets the recorded paths add
        // up over several runs.
        services.embeddingServiceFactory = [this] {
            ++indexersMade;
            return std::shared_ptr<ProjectIndexerProtocol>(indexer);
        };
        services.xcodeMCPCodeApplier = editorApplier;
        // The services are moved into the view model, so the fakes have to be put in place before
        // this line.
        vm = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
    }

    // Publishes on the same observer the view model listens to, so tests go through the real
    // subscription. An empty optional means that there is no project on that side.
    void announce(std::optional<QString> oldPath, std::optional<QString> newPath)
    {
        fixture.observer->projectDidChange().publish(ProjectChange{std::move(oldPath), std::move(newPath)});
    }
    // Lets the handlers started by announcements run to their end.
    void finish()
    {
        // The first settle lets handlers reach the point where they wait on the clock, the advance
        // ends waits of up to one second, and the second settle runs what they resumed.
        test::ChatFixture::settle();
        fixture.clock.advance(1s);
        test::ChatFixture::settle();
    }
};

// An empty value removes the key, so the code meets a user who never chose; that is a different
// state from a stored false.
void setAutoIndex(std::optional<bool> value)
{
    auto preferences = appPaths::openPreferences();
    if (value)
        preferences->setValue(QStringLiteral("autoIndexOnProjectChange"), *value);
    else
        preferences->remove(QStringLiteral("autoIndexOnProjectChange"));
    preferences->sync();
}

// A global, because the sink is a plain function and cannot capture a list of the test's own. It
// has to be cleared before use.
QStringList g_log;
void captureLog(const QString &line) { g_log.append(line); }

// Gives an empty string unless the message is exactly one text part, so a comparison with the
// expected text also fails when extra parts are present.
QString onlyText(const ChatMessage &message)
{
    return message.content.size() == 1 && message.content.first().kind() == MessageContent::Kind::text
               ? message.content.first().get<MessageContent::Text>().text
               : QString();
}

} // namespace

// Most tests publish a project change, let it finish and then look at the transcript, the
// switching flag and what the fakes recorded. Two others call handleProjectChange directly, which
// is the chat window's separate way in.
class ChatProjectChangeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init before each test. Preferences outlive a chat object, so without this
        // reset an earlier test's automatic indexing or list of offered projects would decide
        // whether a later one sees a prompt.
        setAutoIndex(std::nullopt);
        auto preferences = appPaths::openPreferences();
        preferences->remove(QStringLiteral("projectsOfferedForIndexing"));
        preferences->sync();
    }

    void anIndexedProjectNeedsNothing()
    {
        ProjectChangeChat chat;
        // Twelve indexed files mark the project as already indexed; the tests that expect an offer
        // use a count of 0.
        chat.index->fileCounts.insert(QStringLiteral("/work/App"), 12);
        // Created before the announcement, so that it catches the flag being raised as well as
        // lowered; checking only the final value would miss a switch that never showed.
        QSignalSpy switching(chat.vm.get(), &ChatViewModel::isProjectSwitchingChanged);
        chat.announce(QStringLiteral("/work/Old"), QStringLiteral("/work/App"));
        chat.finish();
        QVERIFY(!chat.vm->isProjectSwitching());
        QCOMPARE(switching.count(), 2); // on, then off
        QCOMPARE(chat.index->switches, QStringList{QStringLiteral("/work/App")});
        QVERIFY(chat.vm->chatMessages().isEmpty());
        QCOMPARE(chat.indexersMade, 0);
        // The editor's cache is cleared on a project change even when the index itself needs no
        // work.
        QCOMPARE(chat.editorApplier->cacheClears, 1);
    }

    void aNeverIndexedProjectIsOfferedForIndexing()
    {
        ProjectChangeChat chat;
        chat.index->fileCounts.insert(QStringLiteral("/work/My App"), 0);
        // The prompt must show the last part of the path, with its space: /work/My App becomes "My
        // App".
        chat.announce(std::nullopt, QStringLiteral("/work/My App"));
        chat.finish();
        QCOMPARE(chat.vm->chatMessages().size(), 1);
        const ChatMessage &prompt = chat.vm->chatMessages().first();
        QVERIFY(!prompt.isFromUser);
        QCOMPARE(onlyText(prompt),
                 QStringLiteral("📂 **New Project Detected: My App**\n\nI noticed you've opened a new project. Would you "
                                "like me to index this project for semantic code search?\n\n**Benefits of "
                                "indexing:**\n• Find code by describing what it does (e.g., \"code that handles "
                                "authentication\")\n• AI can better understand your codebase structure\n• Faster and "
                                "more accurate code suggestions\n\nYou can index the project anytime from **Settings → "
                                "Project → Code Indexing**."));
        QCOMPARE(chat.indexersMade, 0);
        QVERIFY(!chat.vm->isProjectSwitching());
    }

    // The offer comes once per project, not at every start: a later chat (the
    // next launch) switching to the same project shows nothing; another
    // project is offered.
    void aProjectIsOfferedForIndexingOnce()
    {
        {
            // The inner block destroys this chat before the next one is built, so only what was
            // stored outside the chat can stop a second offer.
            ProjectChangeChat first;
            first.index->fileCounts.insert(QStringLiteral("/work/Once"), 0);
            first.announce(std::nullopt, QStringLiteral("/work/Once"));
            first.finish();
            QCOMPARE(first.vm->chatMessages().size(), 1);
            // Within one chat, too, announcing the same project again must not add a second
            // prompt.
            first.announce(QStringLiteral("/work/Once"), QStringLiteral("/work/Once"));
            first.finish();
            QCOMPARE(first.vm->chatMessages().size(), 1);
        }
        ProjectChangeChat next;
        next.index->fileCounts.insert(QStringLiteral("/work/Once"), 0);
        next.index->fileCounts.insert(QStringLiteral("/work/Other"), 0);
        next.announce(std::nullopt, QStringLiteral("/work/Once"));
        next.finish();
        QVERIFY(next.vm->chatMessages().isEmpty());
        QVERIFY(!next.vm->isProjectSwitching());
        // The record is kept per project: Once has been offered, yet Other, also with 0 files,
        // still gets its prompt.
        next.announce(QStringLiteral("/work/Once"), QStringLiteral("/work/Other"));
        next.finish();
        QCOMPARE(next.vm->chatMessages().size(), 1);
        QVERIFY(ChatViewModel::isNewProjectPrompt(next.vm->chatMessages().first()));
    }

    void withAutomaticIndexingTheProjectIsIndexedWithoutAMessage()
    {
        setAutoIndex(true);
        ProjectChangeChat chat;
        chat.index->fileCounts.insert(QStringLiteral("/work/App"), 0);
        // The run is made to fail, to check that the error stays out of the transcript and that
        // the switching flag is lowered all the same.
        chat.indexer->failure = QStringLiteral("disk full");
        chat.announce(std::nullopt, QStringLiteral("/work/App"));
        chat.finish();
        QCOMPARE(chat.indexer->indexed, QStringList{QStringLiteral("/work/App")});
        QVERIFY2(chat.vm->chatMessages().isEmpty(), "a failed indexing run shows nothing in the chat");
        QVERIFY(!chat.vm->isProjectSwitching());
        // Switching there again indexes again, independently.
        chat.announce(QStringLiteral("/work/App"), QStringLiteral("/work/App"));
        chat.finish();
        QCOMPARE(chat.indexer->indexed.size(), 2);
    }

    void anIndexThatCannotBeOpenedLeavesTheConversation()
    {
        ProjectChangeChat chat;
        ChatMessage kept;
        kept.id = QUuid::createUuid();
        kept.isFromUser = true;
        kept.content = {MessageContent::text(QStringLiteral("hello"))};
        chat.vm->setChatMessages({kept});
        // The fake has no file count for this path and so reports that it cannot open the index,
        // which is a different case from an index holding 0 files.
        chat.announce(std::nullopt, QStringLiteral("/work/Unreadable"));
        chat.finish();
        // Comparing the whole list shows both that the user's message is kept and that neither an
        // offer nor an error was added.
        QCOMPARE(chat.vm->chatMessages(), QList<ChatMessage>{kept});
        QVERIFY(!chat.vm->isProjectSwitching());
        QCOMPARE(chat.indexersMade, 0);
    }

    void anAnnouncementWithoutANewPathOrAfterTheChatIsGoneDoesNothing()
    {
        ProjectChangeChat chat;
        // A project that closes with none following is not a switch: the index is not asked and
        // the editor's cache stays as it is.
        chat.announce(QStringLiteral("/work/Old"), std::nullopt);
        chat.finish();
        QVERIFY(chat.index->switches.isEmpty());
        QCOMPARE(chat.editorApplier->cacheClears, 0);

        // The observer lives on in the fixture, so the next announcement reaches a channel whose
        // former listener is gone.
        chat.vm.reset();
        chat.announce(std::nullopt, QStringLiteral("/work/App"));
        chat.finish();
        QVERIFY(chat.index->switches.isEmpty());
    }

    void aNewerSwitchTakesOverFromAnOlderOne()
    {
        ProjectChangeChat chat;
        chat.index->fileCounts.insert(QStringLiteral("/work/Slow"), 0);
        chat.index->delays.insert(QStringLiteral("/work/Slow"), 500ms);
        chat.index->fileCounts.insert(QStringLiteral("/work/Fast"), 0);
        chat.announce(std::nullopt, QStringLiteral("/work/Slow"));
        // Only settling, without advancing the clock, leaves the slow index waiting out its 500
        // ms, so the second switch starts while the first is still open.
        test::ChatFixture::settle();
        QVERIFY(chat.vm->isProjectSwitching());
        chat.announce(QStringLiteral("/work/Slow"), QStringLiteral("/work/Fast"));
        // The one-second advance in finish also passes the 500 ms, so the slow answer arrives in
        // this step as well. Exactly one message means that it was dropped.
        chat.finish();
        QCOMPARE(chat.vm->chatMessages().size(), 1);
        QVERIFY(onlyText(chat.vm->chatMessages().first()).startsWith(QStringLiteral("📂 **New Project Detected: Fast**")));
        QVERIFY(!chat.vm->isProjectSwitching());
        // The older switch, answered late, changes nothing.
        chat.fixture.clock.advance(1s);
        test::ChatFixture::settle();
        QCOMPARE(chat.vm->chatMessages().size(), 1);
        QVERIFY(!chat.vm->isProjectSwitching());
    }

    // What the chat window reports: the index of the shown project opens when
    // the window appears on it and when the chat moves between projects; a
    // project that brings the chat up is the announcement's.
    void theChatWindowsProjectOpensItsIndex_data()
    {
        using Event = ChatViewModel::ChatWindowProjectEvent;
        QTest::addColumn<Event>("event");
        QTest::addColumn<std::optional<QString>>("shown");
        QTest::addColumn<std::optional<QString>>("next");
        QTest::addColumn<bool>("opens");
        const std::optional<QString> none;
        const std::optional<QString> app = u"/work/App"_qs;
        const std::optional<QString> other = u"/work/Other"_qs;
        // An appearing window opens whatever project it shows. A changed context opens the next
        // project only if there was one before, there is one now and the two differ.
        QTest::newRow("appears on a project") << Event::appeared << none << app << true;
        QTest::newRow("appears on the welcome view") << Event::appeared << none << none << false;
        QTest::newRow("moves to another project") << Event::contextChanged << app << other << true;
        QTest::newRow("the same project again") << Event::contextChanged << app << app << false;
        QTest::newRow("a project brings the chat up") << Event::contextChanged << none << app << false;
        QTest::newRow("the project goes") << Event::contextChanged << app << none << false;
    }
    void theChatWindowsProjectOpensItsIndex()
    {
        QFETCH(ChatViewModel::ChatWindowProjectEvent, event);
        QFETCH(std::optional<QString>, shown);
        QFETCH(std::optional<QString>, next);
        QFETCH(bool, opens);
        ProjectChangeChat chat;
        chat.index->fileCounts.insert(QStringLiteral("/work/App"), 0);
        chat.index->fileCounts.insert(QStringLiteral("/work/Other"), 0);
        chat.vm->handleProjectChange(event, shown, next);
        chat.finish();
        // The optional is read only when opens is true, and those rows all have a next project, so
        // an empty one is never dereferenced.
        QCOMPARE(chat.index->switches, opens ? QStringList{*next} : QStringList());
        // Only the editor's announcement checks the index, prompts or indexes.
        QVERIFY(chat.vm->chatMessages().isEmpty());
        QCOMPARE(chat.indexersMade, 0);
        QCOMPARE(chat.editorApplier->cacheClears, 0);
        QVERIFY(!chat.vm->isProjectSwitching());
    }

    void anIndexTheChatWindowCannotOpenIsLogged()
    {
        ProjectChangeChat chat;
        g_log.clear();
        setLogSink(&captureLog);
        // There is no settle before the sink is removed, so the failure has to be logged by the
        // time this call returns.
        chat.vm->handleProjectChange(ChatViewModel::ChatWindowProjectEvent::appeared, std::nullopt,
                                     QStringLiteral("/work/Unreadable"));
        // The sink is global state; left in place, it would go on collecting lines from later
        // tests.
        setLogSink(nullptr);
        // The attempt is recorded although it fails, which shows that the log line comes from a
        // real try at opening the index.
        QCOMPARE(chat.index->switches, QStringList{QStringLiteral("/work/Unreadable")});
        QCOMPARE(g_log.filter(u"Project index not switched: cannot open the index of /work/Unreadable"_qs).size(), 1);

        // Without an index there is nothing to open.
        test::ChatFixture fixture;
        ChatViewModel vm(fixture.services());
        // Nothing is compared afterwards: the test passes if the call returns normally without an
        // index to switch.
        vm.handleProjectChange(ChatViewModel::ChatWindowProjectEvent::appeared, std::nullopt, QStringLiteral("/work/App"));
    }

    void withoutAnIndexASwitchOnlyForgetsTheEditorWindows()
    {
        test::ChatFixture fixture;
        auto editorApplier = std::make_shared<test::XcodeApplierDouble>();
        ChatServices services = fixture.services();
        services.xcodeMCPCodeApplier = editorApplier;
        ChatViewModel vm(std::move(services));
        fixture.observer->projectDidChange().publish(ProjectChange{std::nullopt, QStringLiteral("/work/App")});
        test::ChatFixture::settle();
        // Clearing the editor's cache must not depend on an index being present. With no index
        // there is nothing to wait for either, so settling is enough and the clock stays still.
        QCOMPARE(editorApplier->cacheClears, 1);
        QVERIFY(vm.chatMessages().isEmpty());
        QVERIFY(!vm.isProjectSwitching());
    }
};

} // namespace chat_project_change_test

TANDRO_TEST_MAIN(chat_project_change_test::ChatProjectChangeTest)
#include "tst_chat_project_change.moc"
