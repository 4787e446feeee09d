// Tests of the daily update check: a notice for a newer version, the switch, a feed over plain HTTP.
#include "base/AppPaths.h"
#include "services/AutomaticUpdateCheck.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>

namespace automatic_update_check_test {

using namespace tandro;

namespace {

QByteArray automaticCheckFeed(const QString &version)
{
    return (QStringLiteral("<rss><channel><item><tandro:shortVersionString>") + version +
            QStringLiteral("</tandro:shortVersionString><link>https://tandro.app/r</link></item></channel></rss>"))
        .toUtf8();
}

} // namespace

// Timers run on a virtual clock, but the feed is fetched over real HTTP, so a test moves the clock
// to make a check due and then waits for checkFinished.
class AutomaticUpdateCheckTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<QSettings> m_preferences;
    // Not reset by init(), so time runs on from one test to the next; the tests therefore count
    // from m_clock.now() or in intervals.
    test::VirtualClock m_clock;
    QList<AppError> m_notices;

    // The check is given a reference to the service. Members are destroyed from last to first, so
    // the check goes before the service, and the unique_ptr keeps the service's address when the
    // Rig is moved.
    struct Rig {
        std::shared_ptr<FeedSoftwareUpdater> updater;
        std::unique_ptr<UpdaterService> service;
        std::unique_ptr<AutomaticUpdateCheck> check;
    };
    Rig rig(const QString &feedURL)
    {
        m_preferences->setValue(FeedSoftwareUpdater::feedURLKey, feedURL);
        Rig r;
        r.updater = std::make_shared<FeedSoftwareUpdater>(m_preferences, QStringLiteral("1.2"), nullptr);
        r.service = std::make_unique<UpdaterService>(r.updater);
        r.check = std::make_unique<AutomaticUpdateCheck>(
            *r.service, r.updater, m_preferences, QStringLiteral("1.2"),
            [this](AppError notice) { m_notices.append(std::move(notice)); }, m_clock);
        return r;
    }

private Q_SLOTS:
    void init()
    {
        m_preferences = appPaths::openPreferences();
        m_preferences->clear();
        m_notices.clear();
    }

    // A first check at once, a notice for a newer version only, then one check a day.
    void checksDailyAndPostsANoticeForNewerVersions()
    {
        test::FakeHttpServer server;
        // 1.10 is newer than the installed 1.2 when compared by number, though it would sort lower
        // as text. 1.2 is the same version. 9.0 comes with status 404, so its body must not count.
        server.on("GET", QStringLiteral("/appcast.xml"),
                  test::FakeHttpServer::sequence({test::FakeHttpServer::text(200, automaticCheckFeed("1.10")),
                                                  test::FakeHttpServer::text(200, automaticCheckFeed("1.2")),
                                                  test::FakeHttpServer::text(404, automaticCheckFeed("9.0"))}));
        Rig r = rig(server.url() + QStringLiteral("/appcast.xml"));
        QSignalSpy finished(r.check.get(), &AutomaticUpdateCheck::checkFinished);
        r.check->start();
        // The first check is due at once but still goes through the clock; advancing by zero sets
        // it off.
        m_clock.advance(Duration(0));
        QVERIFY(finished.wait(5000));
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices[0].severity, AppErrorSeverity::info);
        QCOMPARE(m_notices[0].message,
                 QStringLiteral("Tandro 1.10 is available. Check for Updates in Settings > Updates opens its page."));
        // The clock stood still during the request, so the stored time equals now() exactly.
        QCOMPARE(m_preferences->value(AutomaticUpdateCheck::lastCheckKey).toDateTime(), m_clock.now());

        // Stops one step short of a full interval to show that no check comes early; the next
        // advance completes it.
        m_clock.advance(AutomaticUpdateCheck::interval - Duration(1));
        QCOMPARE(server.requests().size(), 1);
        m_clock.advance(Duration(1));
        QVERIFY(finished.wait(5000));
        m_clock.advance(AutomaticUpdateCheck::interval);
        QVERIFY(finished.wait(5000));
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(m_notices.size(), 1); // the same version, then an error page: nothing to tell
        // The failed third check must not end the daily rhythm.
        QVERIFY(r.check->isScheduled());
    }

    void followsTheSwitchAndTheLastCheck()
    {
        test::FakeHttpServer server;
        server.on("GET", QStringLiteral("/appcast.xml"), test::FakeHttpServer::text(200, automaticCheckFeed("2.0")));
        // One hour of the day is already used up, so the next check is due in 24 - 1 = 23 hours.
        m_preferences->setValue(AutomaticUpdateCheck::lastCheckKey, m_clock.now().addSecs(-3600));
        Rig r = rig(server.url() + QStringLiteral("/appcast.xml"));
        QSignalSpy finished(r.check.get(), &AutomaticUpdateCheck::checkFinished);
        r.service->setAutomaticallyChecksForUpdates(false);
        r.check->start();
        QVERIFY(!r.check->isScheduled());
        // Turning the switch on schedules the check without a second start().
        r.service->setAutomaticallyChecksForUpdates(true);
        QVERIFY(r.check->isScheduled());
        m_clock.advance(std::chrono::hours(23) - Duration(1));
        QCOMPARE(server.requests().size(), 0); // a restart an hour after a check waits for the day to end
        m_clock.advance(Duration(1));
        QVERIFY(finished.wait(5000));
        QCOMPARE(m_notices.size(), 1);
        r.service->setAutomaticallyChecksForUpdates(false);
        // Two whole intervals would have brought further checks; the count stays at one because
        // turning the switch off cancels the scheduled check.
        m_clock.advance(AutomaticUpdateCheck::interval * 2);
        QCOMPARE(server.requests().size(), 1);
    }

    // Plain http to another computer is no feed: nothing is read.
    void refusesAFeedOverPlainHttp()
    {
        Rig r = rig(QStringLiteral("http://updates.tandro.app/appcast.xml"));
        r.check->start();
        m_clock.advance(AutomaticUpdateCheck::interval * 2);
        QVERIFY(m_notices.isEmpty());
        // No check time is recorded for a refused feed, even after two intervals.
        QVERIFY(!m_preferences->contains(AutomaticUpdateCheck::lastCheckKey));
    }
};

} // namespace automatic_update_check_test

TANDRO_TEST_MAIN(automatic_update_check_test::AutomaticUpdateCheckTest)
#include "tst_automatic_update_check.moc"
