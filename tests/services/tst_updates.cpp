// Tests of the update feed: reading its items, release notes kept on failure, automatic checks, reports.
#include "base/AppPaths.h"
#include "services/UpdaterService.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QSignalSpy>

using namespace tandro;

namespace {

// Builds one feed item. The extra text goes in unescaped after the version, so callers must pass
// complete elements.
QByteArray feedItem(const QString &version, const QString &extra = {})
{
    return (QStringLiteral("<item><title>v</title>\n<tandro:shortVersionString>") + version +
            QStringLiteral("</tandro:shortVersionString>") + extra + QStringLiteral("</item>\n"))
        .toUtf8();
}

// Wraps the items in the order given. The order matters to the rows that put a newer item first or
// repeat a version.
QByteArray feed(const QList<QByteArray> &items)
{
    QByteArray text = "<?xml version=\"1.0\"?><rss><channel>\n";
    for (const QByteArray &item : items)
        text += item;
    return text + "</channel></rss>";
}

// Nested tags, a line break between items and blanks inside one are there for listItems to clean
// up, while parse must hand the HTML on unchanged. The date has an offset to check its conversion:
// 14:30 at +0200 is 12:30 UTC.
const QString notesOf12 = QStringLiteral("<description><![CDATA[<ul><li><b>Faster</b> start</li>\n<li>  Fixes  </li></ul>]]></description>"
                                         "<pubDate>Mon, 02 Jun 2025 14:30:00 +0200</pubDate><link>https://tandro.app/r/1.2</link>");

void addFeedRows()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("version"); // empty: no notes
    QTest::addColumn<QString>("html");
    QTest::addColumn<QDateTime>("date");
    const QDateTime published(QDate(2025, 6, 2), QTime(12, 30), Qt::UTC);
    // The newer item stands first, so taking the top of the feed instead of looking for the
    // installed version would return "new".
    QTest::newRow("installed version, not the newest")
        << feed({feedItem(QStringLiteral("1.3"), QStringLiteral("<description><![CDATA[new]]></description>")),
                 feedItem(QStringLiteral("1.2"), notesOf12)})
        << "1.2" << "1.2" << "<ul><li><b>Faster</b> start</li>\n<li>  Fixes  </li></ul>" << published;
    QTest::newRow("first of two items with the version")
        << feed({feedItem(QStringLiteral("1.2"), QStringLiteral("<description><![CDATA[first]]></description>")),
                 feedItem(QStringLiteral("1.2"), QStringLiteral("<description><![CDATA[second]]></description>"))})
        << "1.2" << "1.2" << "first" << QDateTime();
    // Tag names match in any case and the version is trimmed before it is compared. An item
    // without a description still gives notes, with empty HTML.
    QTest::newRow("blanks around the version, capital tags, item over lines")
        << QByteArray("<rss><ITEM>\n<TANDRO:shortVersionString>\n 1.2 \n</tandro:shortversionstring>\n</Item></rss>")
        << "1.2" << "1.2" << "" << QDateTime();
    // A date in another form costs only the date; the notes are still returned.
    QTest::newRow("date as year-month-day gives none")
        << feed({feedItem(QStringLiteral("1.2"), QStringLiteral("<pubDate>2025-06-02</pubDate>"))}) << "1.2" << "1.2"
        << "" << QDateTime();
    // Only text inside CDATA is taken as the notes, so this item yields a version with empty HTML.
    QTest::newRow("description without CDATA")
        << feed({feedItem(QStringLiteral("1.2"), QStringLiteral("<description>plain</description>"))}) << "1.2"
        << "1.2" << "" << QDateTime();
    QTest::newRow("no item with the installed version") << feed({feedItem(QStringLiteral("1.3"))}) << "1.2" << ""
                                                        << "" << QDateTime();
    // The byte 0xFF cannot occur in valid UTF-8; such a body is expected to give no notes.
    QTest::newRow("not UTF-8") << QByteArray("<item>\xff</item>") << "1.2" << "" << "" << QDateTime();
}

// Clears the preferences before setting the address, so that a setting written by an earlier test,
// such as the automatic checks switch, cannot affect the next one. Clearing afterwards would
// remove the address as well.
std::shared_ptr<QSettings> preferencesWithFeed(const QString &url)
{
    std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
    preferences->clear();
    preferences->setValue(FeedSoftwareUpdater::feedURLKey, url);
    return preferences;
}

} // namespace

class UpdatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once, before the first test. The version is the same one the tests pass
    // to the updater.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.2")); }

    void parsesTheFeed_data() { addFeedRows(); }
    void parsesTheFeed()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, installed);
        QFETCH(QString, version);
        QFETCH(QString, html);
        QFETCH(QDateTime, date);
        const std::optional<ReleaseNotes> notes = ReleaseNotes::parse(body, installed);
        // An empty version column stands for no notes. The row has to end here, since the checks
        // below read through the optional.
        if (version.isEmpty()) {
            QVERIFY(!notes);
            return;
        }
        QVERIFY(notes);
        QCOMPARE(notes->version, version);
        QCOMPARE(notes->htmlContent, html);
        // A missing date is compared as a null QDateTime, so one column covers rows with and
        // without a date. Valid dates compare as points in time, whatever their offset.
        QCOMPARE(notes->date.value_or(QDateTime()), date);
    }

    void listItems()
    {
        // Covers an upper-case list tag, tags nested in an item and blanks around its text. An
        // item with nothing but tags stays in the list as an empty string, so positions are kept.
        const ReleaseNotes notes{QStringLiteral("1"), std::nullopt,
                                 QStringLiteral("<UL><li><b>Bold</b> first</li>\n<li>\n  second  \n</li><li><i></i></li></ul>")};
        QCOMPARE(notes.listItems(), (QStringList{"Bold first", "second", ""}));
    }

    void fetchesNotesAndKeepsThemOnFailure()
    {
        test::FakeHttpServer server;
        // The answers are used up in order, one for each request: a good feed, an error status,
        // then a connection closed without a reply.
        server.on("GET", QStringLiteral("/appcast.xml"),
                  test::FakeHttpServer::sequence({test::FakeHttpServer::text(200, feed({feedItem("1.2", notesOf12)})),
                                                  test::FakeHttpServer::text(503, "down"),
                                                  test::FakeHttpServer::drop()}));
        auto updater = std::make_shared<FeedSoftwareUpdater>(preferencesWithFeed(server.url() + QStringLiteral("/appcast.xml")),
                                                             QStringLiteral("1.2"), nullptr);
        UpdaterService service(updater);
        QVERIFY(service.hasFeedURL());
        QSignalSpy loading(&service, &UpdaterService::isLoadingReleaseNotesChanged);
        service.fetchReleaseNotes();
        // The flag must already be set when fetchReleaseNotes returns, before any event is
        // processed; the waits below rely on this, as they would otherwise end at once.
        QVERIFY(service.isLoadingReleaseNotes());
        QVERIFY(QTest::qWaitFor([&] { return !service.isLoadingReleaseNotes(); }, 5000));
        QVERIFY(service.releaseNotes());
        // The bold tags are gone from the first item and the outer blanks from the second.
        QCOMPARE(service.releaseNotes()->listItems(), (QStringList{"Faster start", "Fixes"}));

        for (int attempt = 0; attempt < 2; ++attempt) { // an error status, then a dropped connection
            service.fetchReleaseNotes();
            QVERIFY(QTest::qWaitFor([&] { return !service.isLoadingReleaseNotes(); }, 5000));
            // The notes of the first fetch must survive both failures.
            QVERIFY(service.releaseNotes());
        }
        // Three fetches, each switching the flag on and off again, make six signals.
        QCOMPARE(loading.count(), 6);
    }

    void withoutFeed()
    {
        auto updater = std::make_shared<FeedSoftwareUpdater>(preferencesWithFeed(QString()), QStringLiteral("1.2"), nullptr);
        UpdaterService service(updater);
        QVERIFY(!service.hasFeedURL());
        // Without an address the call has to return without entering the loading state, which no
        // reply would ever end.
        service.fetchReleaseNotes();
        QVERIFY(!service.isLoadingReleaseNotes());
        // Only https, or plain http to this computer.
        QVERIFY(!FeedSoftwareUpdater::isAllowedFeedURL(QUrl(QStringLiteral("http://updates.example.com/feed"))));
        QVERIFY(FeedSoftwareUpdater::isAllowedFeedURL(QUrl(QStringLiteral("https://updates.example.com/feed"))));
    }

    void automaticChecksSwitch()
    {
        auto preferences = preferencesWithFeed(QString());
        auto updater = std::make_shared<FeedSoftwareUpdater>(preferences, QStringLiteral("1.2"), nullptr);
        UpdaterService service(updater);
        QVERIFY(service.automaticallyChecksForUpdates());
        QSignalSpy changed(&service, &UpdaterService::automaticallyChecksForUpdatesChanged);
        // With the key removed, finding it again after the setter shows that the value was
        // written, even though it did not change and no signal was sent.
        preferences->remove(FeedSoftwareUpdater::automaticChecksKey);
        service.setAutomaticallyChecksForUpdates(true); // passed on, though unchanged
        QCOMPARE(changed.count(), 0);
        QCOMPARE(preferences->value(FeedSoftwareUpdater::automaticChecksKey), QVariant(true));
        service.setAutomaticallyChecksForUpdates(false);
        QCOMPARE(changed.count(), 1);
        // Asks the updater itself, to show that the switch went through the service and did not
        // stop there.
        QVERIFY(!updater->automaticallyChecksForUpdates());
    }

    void checkForUpdatesReports()
    {
        test::FakeHttpServer server;
        // One answer for each of the three checks below. In the first, 1.10 is newer than 1.2
        // because 10 is greater than 2; sorted as text it would come before 1.2.
        server.on("GET", QStringLiteral("/appcast.xml"),
                  test::FakeHttpServer::sequence(
                      {test::FakeHttpServer::text(200, feed({feedItem("1.10", "<link>https://tandro.app/r/1.10</link>"),
                                                             feedItem("1.2")})),
                       test::FakeHttpServer::text(200, feed({feedItem("1.2")})),
                       test::FakeHttpServer::text(404, "gone")}));
        // The callback below records addresses here instead of opening a browser. It holds a
        // reference, so the list is declared before the updater and outlives it.
        QList<QUrl> opened;
        auto updater = std::make_shared<FeedSoftwareUpdater>(
            preferencesWithFeed(server.url() + QStringLiteral("/appcast.xml")), QStringLiteral("1.2"),
            [&opened](const QUrl &url) {
                opened << url;
                return true;
            });
        UpdaterService service(updater);
        QSignalSpy finished(&service, &UpdaterService::updateCheckFinished);

        service.checkForUpdates();
        // The wait sees only signals sent after it begins, so this also requires that the result
        // is not reported from within checkForUpdates.
        QVERIFY(finished.wait(5000));
        // Taking the entry out leaves the spy empty, so the next check cannot read this result
        // again.
        auto result = finished.takeFirst().at(0).value<UpdateCheckResult>();
        QCOMPARE(result.kind, UpdateCheckResult::Kind::updateAvailable);
        QCOMPARE(result.latestVersion, QStringLiteral("1.10")); // compared as versions, not text
        QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("https://tandro.app/r/1.10"))}));

        service.checkForUpdates();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.takeFirst().at(0).value<UpdateCheckResult>().kind, UpdateCheckResult::Kind::upToDate);

        service.checkForUpdates();
        QVERIFY(finished.wait(5000));
        result = finished.takeFirst().at(0).value<UpdateCheckResult>();
        QCOMPARE(result.kind, UpdateCheckResult::Kind::failed);
        QCOMPARE(result.errorText, QStringLiteral("HTTP 404"));
        // Still one address: neither an up-to-date result nor a failure opens a page.
        QCOMPARE(opened.size(), 1);
    }
};

TANDRO_TEST_MAIN(UpdatesTest)
#include "tst_updates.moc"
