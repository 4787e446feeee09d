#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include "support/TestFolder.h"

using namespace tandro;

namespace {

const QUrl signInPage(QStringLiteral("https://backend.example/google?state=1"));

// What a session's completion was given.
struct Outcome {
    int calls = 0;
    std::optional<QUrl> url;
    QString error;
    int errorCode = 0;
};

WebAuthSession::Completion recordInto(Outcome *outcome)
{
    return [outcome](std::optional<QUrl> url, std::exception_ptr error) {
        ++outcome->calls;
        outcome->url = std::move(url);
        if (error) {
            outcome->error = errorMessage(error);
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
    bool works = true;

    DesktopWebAuthSession::Opener opener()
    {
        return [this](const QUrl &url) {
            if (works)
                opened.append(url);
            return works;
        };
    }
};

QUrl callback(const char *query)
{
    return QUrl(QStringLiteral("tandro://auth/callback?") + QLatin1String(query));
}

} // namespace

class WebAuthSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aStartedSessionTakesItsCallback()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        Outcome outcome;
        DesktopWebAuthSession session(router, signInPage, "tandro", recordInto(&outcome), browser.opener());
        QVERIFY(!router.deliver(callback("access_token=early"))); // not started yet
        QVERIFY(session.start());
        QCOMPARE(browser.opened, QList<QUrl>{signInPage});
        QVERIFY(!session.start()); // once only

        QVERIFY(!router.deliver(QUrl("other://auth?access_token=x")));
        QVERIFY(router.deliver(QUrl("TANDRO://auth/callback?access_token=a")));
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.url, QUrl("tandro://auth/callback?access_token=a"));
        QVERIFY(outcome.error.isEmpty());

        // Afterwards nothing is taken any more.
        QVERIFY(!router.hasWaitingSession());
        QVERIFY(!router.deliver(callback("access_token=late")));
        session.cancel();
        QCOMPARE(outcome.calls, 1);
    }

    void cancellingEndsWithCodeOne()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        Outcome outcome;
        DesktopWebAuthSession session(router, signInPage, "tandro", recordInto(&outcome), browser.opener());
        session.cancel(); // not running: nothing
        QCOMPARE(outcome.calls, 0);
        QVERIFY(session.start());
        session.cancel();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.errorCode, 1);
        QVERIFY(!outcome.url);
        QVERIFY(!router.deliver(callback("access_token=a")));
    }

    void refusedStarts_data()
    {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<bool>("browserWorks");
        QTest::newRow("plain http") << QUrl("http://backend.example/google") << true;
        QTest::newRow("a local file") << QUrl("file:///etc/passwd") << true;
        QTest::newRow("another program") << QUrl("ssh://host") << true;
        QTest::newRow("no address") << QUrl() << true;
        QTest::newRow("no browser") << signInPage << false;
    }

    void refusedStarts()
    {
        QFETCH(QUrl, page);
        QFETCH(bool, browserWorks);
        CallbackURLRouter router;
        FakeBrowser browser;
        browser.works = browserWorks;
        Outcome outcome;
        DesktopWebAuthSession session(router, page, "tandro", recordInto(&outcome), browser.opener());
        QVERIFY(!session.start());
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(!router.deliver(callback("access_token=a")));
        QCOMPARE(outcome.calls, 0);
    }

    void theSessionMayBeDestroyedFromItsCompletion()
    {
        CallbackURLRouter router;
        FakeBrowser browser;
        int calls = 0;
        std::unique_ptr<DesktopWebAuthSession> session;
        const auto completion = [&](std::optional<QUrl>, std::exception_ptr) {
            ++calls;
            session.reset();
        };
        session = std::make_unique<DesktopWebAuthSession>(router, signInPage, "tandro", completion, browser.opener());
        QVERIFY(session->start());
        QVERIFY(router.deliver(callback("access_token=a")));
        QCOMPARE(calls, 1);
        QVERIFY(!session);

        // A destroyed waiting session leaves the router without calling back.
        session = std::make_unique<DesktopWebAuthSession>(router, signInPage, "tandro", completion, browser.opener());
        QVERIFY(session->start());
        session.reset();
        QVERIFY(!router.hasWaitingSession());
        QCOMPARE(calls, 1);
    }

    void theFactoryMakesDesktopSessions()
    {
        auto router = std::make_unique<CallbackURLRouter>();
        WebAuthSessionFactory factory = desktopWebAuthSessionFactory(*router);
        Outcome outcome;
        std::unique_ptr<WebAuthSession> session = factory(signInPage, "tandro", recordInto(&outcome));
        auto *desktop = dynamic_cast<DesktopWebAuthSession *>(session.get());
        QVERIFY(desktop);
        QCOMPARE(desktop->callbackURLScheme(), QStringLiteral("tandro"));
        session.reset();
        router.reset();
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
        QCOMPARE(socketFile.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        const QUrl url("tandro://auth/callback?access_token=a%2Bb&refresh_token=r");
        QVERIFY(CallbackURLForwarder::forward(url, name));
        QVERIFY(test::spinUntil([&] { return received.size() == 1; }));
        QCOMPARE(received.first().first().toUrl(), url);

        // A second instance does not take the name over.
        CallbackURLForwarder second(name);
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
        for (const QByteArray &message : messages) {
            QLocalSocket client;
            client.connectToServer(name);
            QVERIFY(client.waitForConnected(2000));
            client.write(message);
            QVERIFY(client.waitForBytesWritten(2000) || client.bytesToWrite() == 0);
            test::spinUntil([] { return false; }, 100);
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
            QVERIFY(test::spinUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
        }
        QCOMPARE(received.size(), 2);
        QCOMPARE(received[1].first().toUrl(), QUrl("tandro://two"));
    }

    void aSocketLeftBehindIsReplaced()
    {
        tandro::test::TestFolder dir;
        const QString name = dir.filePath("callback.sock");
        QFile stale(name);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        CallbackURLForwarder forwarder(name);
        QVERIFY(forwarder.listen());
        QVERIFY(CallbackURLForwarder::forward(QUrl("tandro://x"), name));
        QVERIFY(!CallbackURLForwarder::forward(QUrl("tandro://x"), dir.filePath("nobody.sock"), 200));
    }

    void theDefaultNameIsInTheUsersRuntimeFolder()
    {
        const QString name = CallbackURLForwarder::defaultServerName();
        QVERIFY2(name.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tandro-"), qPrintable(name));
        QVERIFY(name.endsWith(".callback"));
    }
};

TANDRO_TEST_MAIN(WebAuthSessionTest)
#include "tst_web_auth_session.moc"
