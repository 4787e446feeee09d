// Tests of the browser sign-in session: callbacks, states, cancels, the hand-over socket and its limits.
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include "base/Log.h"
#include "support/TestFolder.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tandro;

namespace {

// Follows a sign-in callback through its two halves, which are tested apart. In the first, a
// DesktopWebAuthSession opens its page through a FakeBrowser and waits in a CallbackURLRouter,
// whose deliver() hands a URL to the session with the matching scheme and state; the completion
// writes into an Outcome. In the second, CallbackURLForwarder::forward sends a URL over a local
// socket to a listening forwarder, which announces it with urlReceived. The socket tests turn the
// event loop with spinUntil to let the listening side act, and use sockets in a temporary folder
// of their own.
const QUrl signInPage(QStringLiteral("https://backend.example/google?state=1"));

// What a session's completion was given.
struct Outcome {
    // Counted and not just flagged, so a test can tell a completion called twice from one called
    // once.
    int calls = 0;
    std::optional<QUrl> url;
    QString error;
    int errorCode = 0;
};

// Makes a completion that writes through the pointer it is given, so the Outcome has to outlive
// the session.
WebAuthSession::Completion recordInto(Outcome *outcome)
{
    return [outcome](std::optional<QUrl> url, std::exception_ptr error) {
        ++outcome->calls;
        outcome->url = std::move(url);
        if (error) {
            outcome->error = errorMessage(error);
            // An exception_ptr shows its type only when thrown again. Errors other than
            // WebAuthSessionError leave errorCode at 0, while their message is still kept.
            try {
                std::rethrow_exception(error);
            } catch (const WebAuthSessionError &e) {
                outcome->errorCode = e.code();
            } catch (...) {
            }
        }
    };
}

// The browser, as far as the session sees it.
struct FakeBrowser {
    QList<QUrl> opened;
    // When false, the opener reports failure and records no page.
    bool works = true;

    // The opener holds a pointer to this object, so the browser must stay in place as long as a
    // session may open a page.
    DesktopWebAuthSession::Opener opener()
    {
        return [this](const QUrl &url) {
            if (works)
                opened.append(url);
            return works;
        };
    }
};

// The state the sessions here wait for.
const QString state = QStringLiteral("s-1");

// A callback URL with the query and the sessions' state.
QUrl callback(const char *query)
{
    return QUrl(QStringLiteral("tandro://auth/callback?") + QLatin1String(query) + QStringLiteral("&state=") + state);
}

// Returns a session that is ready but not started. The state is set here because start() refuses a
// session without one, as the "no state" row of refusedStarts shows.
std::unique_ptr<DesktopWebAuthSession> makeSession(CallbackURLRouter &router, const QUrl &page,
                                                   WebAuthSession::Completion completion, FakeBrowser &browser)
{
    auto session = std::make_unique<DesktopWebAuthSession>(router, page, "tandro", std::move(completion), browser.opener());
    session->setCallbackState(state);
    return session;
}

// The log sink has no place of its own for what it receives, so the lines are kept for the whole
// process; a test clears them before it listens.
QStringList &logged()
{
    static QStringList lines;
    return lines;
}

void logInto(const QString &line)
{
    logged().append(line);
}

// Waits up to timeoutMs for descriptor to be readable.
bool readable(int descriptor, int timeoutMs)
{
    pollfd entry{descriptor, POLLIN, 0};
    // A closed or broken peer also counts as readable, and the read that follows then finds the
    // end. A timeout or a failed poll gives false.
    return ::poll(&entry, 1, timeoutMs) == 1;
}

// The listener of another user: a child that binds name as root, becomes
// the user nobody, listens, and reports on its pipe first that it listens,
// then how many bytes the one connection it takes brought.
pid_t startForeignListener(const QString &name, int report)
{
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero in sun_path; the zero-initialised address
    // supplies it.
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding happens while still root, so the socket file belongs to the test's user and only the
    // process behind it is foreign. Linux records the credentials a connecting client sees at
    // listen(), which is why the child changes user before it listens.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    ::chmod(path.constData(), 0666);
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(listener);
        // The parent gets the child's process id, or -1 when the fork failed. It has closed its
        // copy of the listener, so the child alone holds the socket.
        return child;
    }
    // Only system calls from here on.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 || ::listen(listener, 4) != 0)
        ::_exit(1);
    const char ready = 'L';
    // The byte goes out only after listen(), so a parent that has read it can connect without
    // racing the child. The child then waits at most ten seconds for a connection.
    if (::write(report, &ready, 1) != 1 || !readable(listener, 10000))
        ::_exit(1);
    const int connection = ::accept(listener, nullptr, nullptr);
    // Stays 0 when a connection is closed without a word, which is the result the test hopes to
    // read.
    long total = 0;
    char buffer[512];
    // Counting ends when the peer closes, a read fails or two seconds pass in silence. A failed
    // accept skips the loop.
    while (connection >= 0 && readable(connection, 2000)) {
        const ssize_t n = ::read(connection, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        total += n;
    }
    ::_exit(::write(report, &total, sizeof(total)) == sizeof(total) ? 0 : 1);
}

} // namespace

// Each test builds its own router or forwarder. What they share is the process: the log sink and
// the descriptor limit are global, so the test that changes them puts them back before it can
// fail.
class WebAuthSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aStartedSessionTakesItsCallback()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        Outcome outcome;
        auto session = makeSession(router, signInPage, recordInto(&outcome), browser);
        // Making a session does not yet enter it in the router; only start() does.
        QVERIFY(!router.deliver(callback("access_token=early"))); // not started yet
        QVERIFY(session->start());
        QCOMPARE(browser.opened, QList<QUrl>{signInPage});
        QVERIFY(!session->start()); // once only

        // The state matches here, so it is the scheme alone that turns this URL away.
        QVERIFY(!router.deliver(QUrl("other://auth?access_token=x&state=s-1")));
        // The scheme is matched whatever its case: QUrl lowers it when parsing, as the comparison
        // below shows.
        QVERIFY(router.deliver(QUrl("TANDRO://auth/callback?access_token=a&state=s-1")));
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.url, QUrl("tandro://auth/callback?access_token=a&state=s-1"));
        QVERIFY(outcome.error.isEmpty());

        // Afterwards nothing is taken any more.
        QVERIFY(!router.hasWaitingSession());
        QVERIFY(!router.deliver(callback("access_token=late")));
        // A cancel after the callback must not call the completion a second time.
        session->cancel();
        QCOMPARE(outcome.calls, 1);
    }

    void onlyTheSessionWithTheCallbacksStateTakesIt()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        Outcome first;
        Outcome second;
        // Both sessions use the same scheme, so only the state can tell them apart.
        auto older = makeSession(router, signInPage, recordInto(&first), browser);
        QVERIFY(older->start());
        DesktopWebAuthSession newer(router, signInPage, "tandro", recordInto(&second), browser.opener());
        newer.setCallbackState(QStringLiteral("s-2"));
        QVERIFY(newer.start());
        // The older one's state reaches the older one, though the newer one waits too.
        QVERIFY(router.deliver(callback("access_token=a")));
        QCOMPARE(first.calls, 1);
        QCOMPARE(second.calls, 0);
        // The older session is done, and the newer one waiting for "s-2" must not take a callback
        // that carries "s-1".
        QVERIFY(!router.deliver(callback("access_token=b")));
        // States are compared with their case, so "S-2" is not "s-2".
        QVERIFY(!router.deliver(QUrl("tandro://auth/callback?access_token=b&state=S-2")));
        QVERIFY(router.deliver(QUrl("tandro://auth/callback?access_token=b&state=s-2")));
        QCOMPARE(second.calls, 1);
    }

    void cancellingEndsWithCodeOne()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        Outcome outcome;
        auto session = makeSession(router, signInPage, recordInto(&outcome), browser);
        // Before start() there is nothing to end, so the completion stays uncalled; the same call
        // on a running session reports code 1.
        session->cancel(); // not running: nothing
        QCOMPARE(outcome.calls, 0);
        QVERIFY(session->start());
        session->cancel();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.errorCode, 1);
        QVERIFY(!outcome.url);
        // The cancelled session has also left the router, so a late callback finds no taker.
        QVERIFY(!router.deliver(callback("access_token=a")));
    }

    void refusedStarts_data()
    {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<bool>("browserWorks");
        QTest::addColumn<QString>("sessionState");
        QTest::newRow("plain http") << QUrl("http://backend.example/google") << true << state;
        QTest::newRow("a local file") << QUrl("file:///etc/passwd") << true << state;
        QTest::newRow("another program") << QUrl("ssh://host") << true << state;
        QTest::newRow("no address") << QUrl() << true << state;
        // The page is acceptable here and only the opener fails, so this row reaches further into
        // start() than the rows with a bad address.
        QTest::newRow("no browser") << signInPage << false << state;
        // The page and the browser are fine, and the empty state alone is the reason to refuse.
        QTest::newRow("no state") << signInPage << true << QString();
    }

    void refusedStarts()
    {
        QFETCH(QUrl, page);
        QFETCH(bool, browserWorks);
        QFETCH(QString, sessionState);
        CallbackURLRouter router;
        FakeBrowser browser;
        browser.works = browserWorks;
        Outcome outcome;
        DesktopWebAuthSession session(router, page, "tandro", recordInto(&outcome), browser.opener());
        session.setCallbackState(sessionState);
        QVERIFY(!session.start());
        // In the "no browser" row the fake records nothing anyway; in the other rows this shows
        // that the refusal comes before the browser is asked.
        QVERIFY(browser.opened.isEmpty());
        // The callback carries the state most rows use, so a session left behind in the router by
        // a failed start would take it.
        QVERIFY(!router.deliver(callback("access_token=a")));
        // A refused start is told by the return value alone. The completion is not called as well,
        // so a caller has to check what start() returns.
        QCOMPARE(outcome.calls, 0);
    }

    void theSessionMayBeDestroyedFromItsCompletion()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        int calls = 0;
        // Declared before the completion, which captures it by reference in order to destroy it.
        std::unique_ptr<DesktopWebAuthSession> session;
        const auto completion = [&](std::optional<QUrl>, std::exception_ptr) {
            ++calls;
            // Destroys the session while it is still calling this function, so the session must
            // not touch its own members once the completion has run.
            session.reset();
        };
        session = makeSession(router, signInPage, completion, browser);
        QVERIFY(session->start());
        QVERIFY(router.deliver(callback("access_token=a")));
        QCOMPARE(calls, 1);
        QVERIFY(!session);

        // A destroyed waiting session leaves the router without calling back.
        session = makeSession(router, signInPage, completion, browser);
        QVERIFY(session->start());
        // Destroying a waiting session is not a cancel: the count stays at 1, where cancel() would
        // have called the completion.
        session.reset();
        QVERIFY(!router.hasWaitingSession());
        QCOMPARE(calls, 1);
    }

    void theFactoryMakesDesktopSessions()
    {
        // Held by pointer so that the router can be destroyed while the factory lives on.
        auto router = std::make_unique<CallbackURLRouter>();
        WebAuthSessionFactory factory = desktopWebAuthSessionFactory(*router);
        Outcome outcome;
        std::unique_ptr<WebAuthSession> session = factory(signInPage, "tandro", recordInto(&outcome));
        auto *desktop = dynamic_cast<DesktopWebAuthSession *>(session.get());
        QVERIFY(desktop);
        QCOMPARE(desktop->callbackURLScheme(), QStringLiteral("tandro"));
        // The session goes before the router it was made with.
        session.reset();
        router.reset();
        // The factory has to notice that its router is gone and return null instead of making a
        // session that refers to it.
        QVERIFY(!factory(signInPage, "tandro", recordInto(&outcome)));
    }

    void aSecondProcessHandsItsURLOver()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        CallbackURLForwarder forwarder(name);
        QVERIFY(forwarder.listen());
        QSignalSpy received(&forwarder, &CallbackURLForwarder::urlReceived);

        // Only the user may open the socket.
        const QFileInfo socketFile(name);
        QVERIFY(socketFile.exists());
        // The mask picks the read and write bits of group and others, and none of them may be set.
        QCOMPARE(socketFile.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        // The token holds an encoded plus sign. It has to arrive as %2B, since a bare + is a
        // different URL and can be read as a space in a query.
        const QUrl url("tandro://auth/callback?access_token=a%2Bb&refresh_token=r");
        QVERIFY(CallbackURLForwarder::forward(url, name));
        // forward() returning true says that the URL was sent, not that it was announced; the
        // signal needs the event loop to turn.
        QVERIFY(test::spinUntil([&] { return received.size() == 1; }));
        QCOMPARE(received.first().first().toUrl(), url);

        // A second instance does not take the name over.
        CallbackURLForwarder second(name);
        // A name in use by a live listener gives false and not an exception, and the first
        // listener must come through the attempt unharmed.
        QVERIFY(!second.listen());
        QVERIFY(forwarder.isListening());
    }

    void whatTheSocketDrops()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        CallbackURLForwarder forwarder(name);
        QVERIFY(forwarder.listen());
        QSignalSpy received(&forwarder, &CallbackURLForwarder::urlReceived);

        // Not a URL; a line too long; a message without its line feed.
        const QList<QByteArray> messages{"tandro://a b%zz\n", QByteArray(CallbackURLForwarder::maxMessageBytes + 10, 'a'),
                                         "tandro://auth?access_token=x"};
        // Each message gets a connection of its own, so what is left of one cannot run into the
        // next.
        for (const QByteArray &message : messages) {
            QLocalSocket client;
            client.connectToServer(name);
            QVERIFY(client.waitForConnected(2000));
            client.write(message);
            // waitForBytesWritten() also returns false when nothing is left to write, so an empty
            // buffer counts as success.
            QVERIFY(client.waitForBytesWritten(2000) || client.bytesToWrite() == 0);
            // The condition is never true, which makes this a plain wait of 100 ms with the event
            // loop running.
            test::spinUntil([] { return false; }, 100);
            // For the message without a line feed this is the decisive step: the end of the
            // connection must not turn the unfinished line into a URL.
            client.disconnectFromServer();
        }
        test::spinUntil([] { return false; }, 100);
        QCOMPARE(received.size(), 0);

        // Two clients in turn each hand over one URL.
        for (const char *text : {"tandro://one\n", "tandro://two\n"}) {
            QLocalSocket client;
            client.connectToServer(name);
            QVERIFY(client.waitForConnected(2000));
            client.write(text);
            client.flush();
            // The client never hangs up itself, so reaching this state means that the forwarder
            // closed the connection.
            QVERIFY(test::spinUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
        }
        // Checked without a further wait: a URL has to be announced by the time its connection is
        // seen closed.
        QCOMPARE(received.size(), 2);
        QCOMPARE(received[1].first().toUrl(), QUrl("tandro://two"));
    }

    void aSocketLeftBehindIsReplaced()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        // A plain file that nobody listens on takes the place of a socket whose process has ended.
        // listen() must clear it away, unlike the name of a live listener.
        QFile stale(name);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        CallbackURLForwarder forwarder(name);
        QVERIFY(forwarder.listen());
        QVERIFY(CallbackURLForwarder::forward(QUrl("tandro://x"), name));
        // Where nobody listens, forward() returns false, so a caller can tell this from the Error
        // thrown for a folder it refuses.
        QVERIFY(!CallbackURLForwarder::forward(QUrl("tandro://x"), dir.filePath("nobody.sock"), 200));
    }

    // A socket another user could reach, or put a listener at first, is never made or used.
    void aSocketOutsideAPrivateFolderIsNeverUsed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("open to others") << "shared";
        QTest::newRow("through a link") << "link";
    }

    void aSocketOutsideAPrivateFolderIsNeverUsed()
    {
        QFETCH(QString, folder);
        tandro::test::TestFolder dir;
        QVERIFY(QDir(dir.path()).mkdir("shared"));
        // Others may read and enter this folder but not write to it, and that is already enough
        // for it to be refused.
        QVERIFY(QFile::setPermissions(dir.filePath("shared"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                  QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QDir(dir.path()).mkdir("private"));
        // The link leads to a folder that is not the shared one, so this row is about the link on
        // the way and not about where it ends.
        QVERIFY(QFile::link(dir.filePath("private"), dir.filePath("link")));
        const QString name = dir.filePath(folder + "/callback.sock");

        CallbackURLForwarder forwarder(name);
        // A refused folder throws, while a name already taken only makes listen() return false.
        QVERIFY_THROWS_EXCEPTION(Error, forwarder.listen());
        QVERIFY(!forwarder.isListening());
        // The folder has to be checked before the socket is bound, or a file would be left here.
        QVERIFY(!QFileInfo::exists(name));
        QVERIFY_THROWS_EXCEPTION(Error, CallbackURLForwarder::forward(QUrl("tandro://x?access_token=a"), name));
    }

    void aListenerOfAnotherUserIsToldNothing()
    {
        if (::geteuid() != 0)
            QSKIP("Running a listener as another user needs root");
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        int report[2];
        // The child writes to the pipe in two steps, first the ready byte and later the byte
        // count, and the parent reads them in that order.
        QVERIFY(::pipe2(report, O_CLOEXEC) == 0);
        // The parent closes its writing end right after this, so if the child dies early the reads
        // below find the end of the pipe and do not wait out their time.
        const pid_t child = startForeignListener(name, report[1]);
        ::close(report[1]);
        QVERIFY(child > 0);
        char ready = 0;
        // Waits for the ready byte, so that forward() meets a listener and not just a bound
        // socket.
        QVERIFY(readable(report[0], 10000) && ::read(report[0], &ready, 1) == 1);

        // Written out as try and catch because the message is inspected too: it must name the
        // cause without repeating the URL and its token.
        try {
            CallbackURLForwarder::forward(QUrl("tandro://auth/callback?access_token=SECRET&state=s"), name);
            QFAIL("the URL was handed to another user's listener");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains("another user") && !e.message().contains("SECRET"), qPrintable(e.message()));
        }
        // Starts at -1 so that the 0 expected below can only come from the child's report.
        long received = -1;
        QVERIFY(readable(report[0], 10000) && ::read(report[0], &received, sizeof(received)) == sizeof(received));
        QCOMPARE(received, 0L);
        ::close(report[0]);
        int status = 0;
        // Collects the child so that no zombie is left. Its exit status is 0 only if it wrote the
        // whole count.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    void connectionsAreCappedAndIdleOnesDropped()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        CallbackURLForwarder forwarder(name);
        // Ten minutes, so that no place is freed by the idle limit while the cap is being tested.
        forwarder.setIdleTimeout(600000);
        QVERIFY(forwarder.listen());
        QSignalSpy received(&forwarder, &CallbackURLForwarder::urlReceived);

        // More silent connections than the cap: only the cap is taken in.
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        // The three connections beyond the cap succeed as well, because the system completes a
        // connection to a listening socket before the program accepts it.
        for (int i = 0; i < CallbackURLForwarder::maxOpenConnections + 3; ++i) {
            silent.push_back(std::make_unique<QLocalSocket>());
            silent.back()->connectToServer(name);
            QVERIFY(silent.back()->waitForConnected(2000));
        }
        QVERIFY(test::spinUntil([&] { return forwarder.openConnectionCount() == CallbackURLForwarder::maxOpenConnections; }));
        // Reaching the cap is not enough: the extra wait gives the forwarder time to go past it if
        // it would.
        test::spinUntil([] { return false; }, 100);
        QCOMPARE(forwarder.openConnectionCount(), CallbackURLForwarder::maxOpenConnections);

        // A URL sent meanwhile waits in the queue and arrives once places free up.
        const QUrl url("tandro://auth/callback?access_token=a&state=s");
        // Returns true although every place is taken: the bytes wait in the socket until the
        // connection is accepted.
        QVERIFY(CallbackURLForwarder::forward(url, name));
        QCOMPARE(received.size(), 0);
        // Destroying the clients closes their connections, which frees the places the queued ones
        // are waiting for.
        silent.clear();
        QVERIFY(test::spinUntil([&] { return received.size() == 1; }));
        QCOMPARE(received.first().first().toUrl(), url);
        QVERIFY(test::spinUntil([&] { return forwarder.openConnectionCount() == 0; }));

        // A connection that stays silent is dropped.
        forwarder.setIdleTimeout(50);
        QLocalSocket quiet;
        quiet.connectToServer(name);
        QVERIFY(quiet.waitForConnected(2000));
        QVERIFY(test::spinUntil([&] { return quiet.state() == QLocalSocket::UnconnectedState; }));
        QVERIFY(test::spinUntil([&] { return forwarder.openConnectionCount() == 0; }));
        QVERIFY(forwarder.isListening());
    }

    // The idle limit runs on the forwarder's clock: a silent connection
    // stays open to the last millisecond of it and is dropped at its end;
    // a connection that ends first leaves nothing pending.
    void theIdleLimitRunsOnTheClock()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        test::VirtualClock clock;
        // The forwarder takes its time from this clock, so the limit is tested to the millisecond
        // without really waiting.
        CallbackURLForwarder forwarder(name, nullptr, clock);
        forwarder.setIdleTimeout(5000);
        QVERIFY(forwarder.listen());
        QSignalSpy received(&forwarder, &CallbackURLForwarder::urlReceived);
        QLocalSocket quiet;
        quiet.connectToServer(name);
        QVERIFY(quiet.waitForConnected(2000));
        // The connection has to be taken in before the clock moves, since its idle time cannot
        // begin earlier.
        QVERIFY(test::spinUntil([&] { return forwarder.openConnectionCount() == 1; }));
        clock.advance(std::chrono::milliseconds(4999));
        // Lets a drop that came too early show itself before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(forwarder.openConnectionCount(), 1);
        QCOMPARE(quiet.state(), QLocalSocket::ConnectedState);
        // 4999 + 1 reaches the limit of 5000 exactly, so the drop is due at the limit and not one
        // step after it.
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(test::spinUntil([&] { return quiet.state() == QLocalSocket::UnconnectedState; }));
        // The clock ran the drop from this level, outside any event loop: what
        // it deleted later goes here.
        QVERIFY(test::spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return forwarder.openConnectionCount() == 0;
        }));

        QLocalSocket sender;
        sender.connectToServer(name);
        QVERIFY(sender.waitForConnected(2000));
        sender.write("tandro://auth/callback\n");
        QVERIFY(sender.waitForBytesWritten(2000) || sender.bytesToWrite() == 0);
        QVERIFY(test::spinUntil([&] { return received.size() == 1; }));
        QVERIFY(test::spinUntil([&] { return forwarder.openConnectionCount() == 0; }));
        // This connection ended by delivering its URL, well before its limit. Its timeout must
        // have been cancelled, or it would still be pending on the clock.
        QCOMPARE(clock.pendingCount(), 0);
    }

    void runningOutOfDescriptorsKeepsTheSocketListening()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        CallbackURLForwarder forwarder(name);
        QVERIFY(forwarder.listen());
        QSignalSpy received(&forwarder, &CallbackURLForwarder::urlReceived);
        // The client connects and writes before the limit is lowered, because it needs a
        // descriptor itself. The event loop has not turned since, so the forwarder has yet to
        // accept it.
        QLocalSocket client;
        client.connectToServer(name);
        QVERIFY(client.waitForConnected(2000));
        client.write("tandro://after\n");
        QVERIFY(client.waitForBytesWritten(2000) || client.bytesToWrite() == 0);

        // No descriptor free: accepting fails.
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // dup() returns the lowest free number, so all numbers below it are in use. If it is 23, a
        // limit of 23 allows 0 to 22 and no new descriptor can be had.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        logged().clear();
        setLogSink(&logInto);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        // The result is kept and checked later, because a failing QVERIFY returns at once and
        // would leave the lowered limit and the sink in place for the tests that follow.
        const bool told = test::spinUntil([] { return !logged().isEmpty(); });
        ::setrlimit(RLIMIT_NOFILE, &saved);
        setLogSink(nullptr);
        QVERIFY(told);
        QVERIFY2(logged().first().contains("cannot take a connection now"), qPrintable(logged().first()));

        // It listens on: the connection is taken once descriptors are free again.
        QVERIFY(forwarder.isListening());
        QVERIFY(QFileInfo::exists(name));
        // The client does nothing more here, so the forwarder has to try the waiting connection
        // again by itself.
        QVERIFY(test::spinUntil([&] { return received.size() == 1; }));
        QCOMPARE(received.first().first().toUrl(), QUrl("tandro://after"));
        // A fresh connection shows that the listener works as before and did not just finish the
        // one it had waiting.
        QVERIFY(CallbackURLForwarder::forward(QUrl("tandro://again"), name));
        QVERIFY(test::spinUntil([&] { return received.size() == 2; }));
    }

    void theDefaultNameIsInTheUsersRuntimeFolder()
    {
        // Only the folder with its prefix and the ending are fixed here; what stands between them
        // is left open.
        const QString name = CallbackURLForwarder::defaultServerName();
        QVERIFY2(name.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tandro-"), qPrintable(name));
        QVERIFY(name.endsWith(".callback"));
    }
};

TANDRO_TEST_MAIN(WebAuthSessionTest)
#include "tst_web_auth_session.moc"
