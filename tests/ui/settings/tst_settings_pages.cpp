// Tests of the privacy, updates and shortcuts pages: defaults, stored choices, update checks, recorded keys.
#include "../common/Screenshot.h"
#include "SettingsDoubles.h"
#include "base/AppPaths.h"
#include "services/UpdaterService.h"
#include "support/FakeHttpServer.h"
#include "support/FileModesHold.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/SettingsPageTable.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/ShortcutsView.h"
#include "ui/settings/UpdatesView.h"

#include <QAbstractButton>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QTest>

namespace settings_pages_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// The software-update machinery, scripted.
class ScriptedUpdater final : public SoftwareUpdaterProtocol {
public:
    // Empty until a test assigns feed. An empty feed gives the updates page a disabled check
    // button and nothing to fetch.
    std::optional<QUrl> feedURL() const override { return feed; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        automatic = enabled;
        // Counts calls, not changes, so a switch click that wrote twice would show as 2 even
        // though the value ends up the same.
        ++automaticWrites;
    }
    // The count goes up as soon as the body runs, and result is read at co_return. A test can
    // therefore change result between two checks to script a different answer for the next one.
    QCoro::Task<UpdateCheckResult> checkForUpdates() override
    {
        ++checks;
        co_return result;
    }

    std::optional<QUrl> feed;
    bool automatic = true;
    int automaticWrites = 0;
    int checks = 0;
    UpdateCheckResult result;
};

// Wraps html as the notes of a single feed item. The CDATA section keeps tags and entities as
// plain characters for the XML reader, so html must not contain "]]>". The text in extra lands
// inside the item after the description, which is where a pubDate element goes.
QByteArray releaseFeed(const QString &html, const QString &extra = {})
{
    return (QStringLiteral("<rss><channel><item><tandro:shortVersionString>1.2</tandro:shortVersionString>"
                           "<description><![CDATA[") +
            html + QStringLiteral("]]></description>") + extra + QStringLiteral("</item></channel></rss>"))
        .toUtf8();
}

// Clears whatever an earlier test left behind. Tests that compare allKeys() with an exact list
// depend on starting from an empty store.
std::shared_ptr<QSettings> freshPreferences()
{
    std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
    preferences->clear();
    return preferences;
}

bool isDimmed(const QWidget *widget)
{
    // Without a graphics effect the cast yields null and the widget counts as not dimmed. The
    // opacity has to be 0.7 within floating-point tolerance; a widget faded to 0.5 would not count
    // either.
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect && qFuzzyCompare(effect->opacity(), 0.7);
}

void clickButton(QAbstractButton *button)
{
    // For a null button this fails the test and leaves the helper before the click. It returns
    // from the helper alone, so the calling test goes on with its next line.
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

} // namespace

// The members hold what a test's pages write to: analytics calls, preferences and opened links.
// init() replaces or empties all three, so a page must be built inside the test that inspects
// them.
class SettingsPagesTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<test::RecordingAnalytics> m_analytics;
    std::shared_ptr<QSettings> m_preferences;
    QList<QUrl> m_opened;
    // Fills in what the privacy page needs; the screenshot test adds the updater, shortcuts and
    // clock itself. The openURL callback records the link and reports success instead of opening a
    // browser. It captures this, so it must not be used after the test object is gone.
    SettingsServices services()
    {
        SettingsServices s;
        s.analytics = m_analytics;
        s.preferences = m_preferences;
        s.openURL = [this](const QUrl &url) {
            m_opened.append(url);
            return true;
        };
        return s;
    }

    // An updates page over a feed the fake server serves; waits for its first fetch.
    struct FeedPage {
        // Members are destroyed in reverse order: the page first, then this hold on the service,
        // and the server last, so the address being fetched from outlives the page that asked for
        // it.
        test::FakeHttpServer server;
        std::shared_ptr<UpdaterService> service;
        std::unique_ptr<UpdatesView> page;
    };
    // Returns as soon as the page is shown, with the fetch possibly still running. Callers wait
    // until isLoadingReleaseNotes() turns false before they look at the notes. The page is built
    // over the caller's clock, so declare the clock before the fixture.
    std::unique_ptr<FeedPage> pageOverFeed(test::FakeResponse answer, Clock &clock)
    {
        auto fixture = std::make_unique<FeedPage>();
        fixture->server.on("GET", QStringLiteral("/appcast.xml"), std::move(answer));
        // The feed address is stored before the updater is built on these preferences, and the
        // route is registered before that, so the first request already finds an answer.
        m_preferences->setValue(FeedSoftwareUpdater::feedURLKey, fixture->server.url() + QStringLiteral("/appcast.xml"));
        fixture->service = std::make_shared<UpdaterService>(
            std::make_shared<FeedSoftwareUpdater>(m_preferences, QStringLiteral("1.2"), nullptr));
        fixture->page = std::make_unique<UpdatesView>(fixture->service, clock);
        // Showing the page is what starts the fetch, so the server, the preference and the service
        // must all be in place by now.
        fixture->page->show();
        return fixture;
    }

private Q_SLOTS:
    // The page without a feed still expects "Version 1.2", so that text comes from the application
    // version. It also equals the version in releaseFeed(), whose notes are the ones the page
    // looks for.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.2")); }
    // Qt Test runs this before every test function and again before every data row, so rows cannot
    // see each other's stored keys or recorded calls.
    void init()
    {
        m_analytics = std::make_shared<test::RecordingAnalytics>();
        m_preferences = freshPreferences();
        m_opened.clear();
    }

    // Privacy -------------------------------------------------------------

    void privacyFreshInstallShowsDefaultsAndWritesNothing()
    {
        PrivacySettingsView page(services());
        QCOMPARE(page.selectedMode(), PrivacyMode::training);
        QVERIFY(page.isSharingSectionShown());
        QVERIFY(page.switchFor("Storing Chat Requests")->isChecked());
        QVERIFY(page.switchFor("Storing Autocomplete Requests")->isChecked());
        QVERIFY(!page.switchFor("Storing Entire Codebases")->isChecked());
        QVERIFY(page.switchFor("Usage Analytics")->isChecked());
        SettingsSwitch *crash = page.switchFor("Crash Analytics");
        // Crash analytics is on but cannot be changed. The dimming sits on the parent widget, not
        // on the switch, and the click below must leave the switch on because a disabled widget
        // ignores mouse input.
        QVERIFY(crash->isChecked() && !crash->isEnabled());
        QVERIFY(isDimmed(crash->parentWidget()));
        clickButton(crash);
        QVERIFY(crash->isChecked());
        // Showing defaults must not store them. Neither building the page nor clicking the
        // disabled switch may leave a key behind.
        QCOMPARE(m_preferences->allKeys(), QStringList());
    }

    void privacyStoredModes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("training") << "Training Mode" << false;
        QTest::newRow("private") << "Private Mode" << true;
        // Differs from the stored form "Private Mode" only in letter case, so it pins an exact,
        // case-sensitive match. Text that does not match falls back to training.
        QTest::newRow("unknown text reads as training") << "private mode" << false;
    }
    void privacyStoredModes()
    {
        QFETCH(QString, stored);
        QFETCH(bool, isPrivate);
        m_preferences->setValue(PrivacySettingsView::privacyModeKey, stored);
        PrivacySettingsView page(services());
        QCOMPARE(page.selectedMode(), isPrivate ? PrivacyMode::privateMode : PrivacyMode::training);
        QCOMPARE(page.isSharingSectionShown(), !isPrivate);
        QCOMPARE(page.headerSubtitle(),
                 isPrivate ? QStringLiteral("Minimal data collection. Your code is never stored.")
                           : QStringLiteral("Your code remains encrypted and is never shared with third parties."));
        QCOMPARE(m_preferences->value(PrivacySettingsView::privacyModeKey).toString(), stored); // left as stored
    }

    void privacyPrivateModeTurnsSharingAndAnalyticsOff()
    {
        PrivacySettingsView page(services());
        page.show();
        clickButton(page.modeCard(PrivacyMode::privateMode));
        // Read through the literal key, not the page's constant, so a changed key name would fail
        // here instead of silently losing the choices users have stored.
        QCOMPARE(m_preferences->value("privacyMode").toString(), QStringLiteral("Private Mode"));
        // Compared as text because a missing key would also read as false through toBool(). Its
        // toString() is empty, so this proves that each key was really written.
        for (const char *key : {"storingChatRequests", "storingAutocomplete", "storingCodebases", "analyticsEnabled"})
            QCOMPARE(m_preferences->value(key).toString(), QStringLiteral("false"));
        // Exactly one call: private mode turns several settings off at once but tells analytics a
        // single time.
        QCOMPARE(m_analytics->enabledCalls, QList<bool>{false});
        QVERIFY(!page.isSharingSectionShown());
        QVERIFY(!page.switchFor("Usage Analytics")->isChecked());

        clickButton(page.modeCard(PrivacyMode::training));
        QVERIFY(page.isSharingSectionShown());
        // Going back to training shows the section again but does not restore the switches that
        // private mode turned off. Sharing stays off until the user turns it on, as the next click
        // does.
        QVERIFY(!page.switchFor("Storing Chat Requests")->isChecked());
        clickButton(page.switchFor("Storing Chat Requests"));
        QCOMPARE(m_preferences->value("storingChatRequests").toBool(), true);
        QCOMPARE(page.selectedMode(), PrivacyMode::training);
        QCOMPARE(m_analytics->enabledCalls, QList<bool>{false}); // training changes nothing else
    }

    void privacyUsageAnalyticsSwitchAndLinks()
    {
        PrivacySettingsView page(services());
        page.show();
        clickButton(page.switchFor("Usage Analytics"));
        QCOMPARE(m_preferences->value("analyticsEnabled").toString(), QStringLiteral("false"));
        clickButton(page.switchFor("Usage Analytics"));
        QCOMPARE(m_analytics->enabledCalls, (QList<bool>{false, true}));
        // Toggling analytics must not store the privacy mode or the sharing switches as a side
        // effect. After two clicks this is the one key present.
        QCOMPARE(m_preferences->allKeys(), QStringList{"analyticsEnabled"});

        clickButton(page.linkRow("Privacy Policy"));
        clickButton(page.linkRow("Terms of Service"));
        QCOMPARE(m_opened, (QList<QUrl>{PrivacySettingsView::privacyPolicyURL, PrivacySettingsView::termsOfServiceURL}));
    }

    void privacyChoicesThatCannotBeSavedShowTheStoredOnes()
    {
        QStringList told;
        // The listener holds a reference to the local told, so it has to be removed before this
        // function ends; the nullptr call further down does that.
        appPaths::setPreferencesFailureListener([&told](const QString &reason) { told.append(reason); });
        // The result is false when the write succeeds, hence the negation. This write also creates
        // the file, which must exist before its permissions can be changed, and it gives the page
        // a stored value to return to.
        QVERIFY(!appPaths::writePreference(*m_preferences, QStringLiteral("analyticsEnabled"), true));
        const QString file = m_preferences->fileName();
        // Takes away write permission, so each save the page attempts from here on fails while
        // reading still works.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        {
            const test::FileModesHold modes;
            PrivacySettingsView page(services());
            page.show();
            SettingsSwitch *analytics = page.switchFor("Usage Analytics");
            QVERIFY(analytics->isChecked());
            clickButton(analytics);
            // The click would normally turn the switch off. As the save fails, the switch must
            // show the stored value again, and analytics must not be told of a choice that was not
            // kept.
            QVERIFY(analytics->isChecked());
            QVERIFY(m_analytics->enabledCalls.isEmpty());
            clickButton(page.modeCard(PrivacyMode::privateMode));
            QCOMPARE(page.selectedMode(), PrivacyMode::training);
            QVERIFY(page.isSharingSectionShown());
        }
        // Each choice that could not be saved is told.
        const QString reason = file + QStringLiteral(" cannot be written (Permission denied)");
        // Two failed choices give two reports: one for the analytics switch and one for the
        // private mode card. The card stands for several keys, yet its failure is told once.
        QCOMPARE(told, (QStringList{reason, reason}));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        appPaths::setPreferencesFailureListener(nullptr);
        // The next start reads what the file holds.
        QFile stored(file);
        // Reads the raw file instead of asking QSettings, whose in-memory values could differ from
        // what reached the disk.
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray text = stored.readAll();
        QVERIFY2(text.contains("analyticsEnabled=true") && !text.contains("privacyMode"), text.constData());
    }

    // Updates -------------------------------------------------------------

    void updatesWithoutFeed()
    {
        auto updater = std::make_shared<ScriptedUpdater>();
        auto service = std::make_shared<UpdaterService>(updater);
        test::VirtualClock clock;
        UpdatesView page(service, clock);
        page.show();
        QVERIFY(!page.checkButton()->isEnabled());
        // Dimming marks a check in progress. A button that is disabled for lack of a feed keeps
        // its full opacity and explains itself through the subtitle.
        QVERIFY(!isDimmed(page.checkButton()));
        // Disabled, the row says why.
        QCOMPARE(page.checkSubtitle(),
                 QStringLiteral("Unavailable: no update feed is set (\"updateFeedURL\" in the preferences)"));
        QVERIFY(!page.isLoadingRowShown());
        QCOMPARE(page.shownLines(), QStringList{"Initial release of Tandro"});
        QCOMPARE(page.whatsNewSubtitle(), QStringLiteral("Version 1.2"));
        // The badge needs a finished check that found nothing newer. No check has run here, so
        // nothing may claim the app is up to date.
        QVERIFY(!page.isUpToDateBadgeShown());
    }

    void updatesCheckShowsCheckingForTwoSeconds()
    {
        auto updater = std::make_shared<ScriptedUpdater>();
        updater->feed = QUrl(QStringLiteral("https://updates.invalid/appcast.xml"));
        auto service = std::make_shared<UpdaterService>(updater);
        test::VirtualClock clock;
        UpdatesView page(service, clock);
        QVERIFY(page.checkButton()->isEnabled());
        clickButton(page.checkButton());
        QCOMPARE(page.checkSubtitle(), QStringLiteral("Checking..."));
        QVERIFY(isDimmed(page.checkButton()));
        // Repeated requests during a check are dropped, whether they come from the method or from
        // the button. The count below therefore stays at 1 after three requests.
        page.checkForUpdates();
        clickButton(page.checkButton());
        QTRY_COMPARE(updater->checks, 1);
        QVERIFY(page.isUpToDateBadgeShown()); // the check found nothing newer
        // The virtual clock tests the exact boundary without real waiting: at 1999 ms the page
        // still says it is checking, and one more millisecond, 2000 in all, ends it. The finished
        // check does not shorten this time.
        clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(page.isCheckingForUpdates());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!page.isCheckingForUpdates());
        QCOMPARE(page.checkSubtitle(), QStringLiteral("See if a new version is available"));
        QVERIFY(page.checkButton()->isEnabled() && !isDimmed(page.checkButton()));

        // A page built while another one checks starts idle; a newer version hides the badge everywhere.
        clickButton(page.checkButton());
        UpdatesView again(service, clock);
        QVERIFY(!again.isCheckingForUpdates());
        // The new page has run no check itself; it takes the earlier result from the service it
        // shares with the first page.
        QVERIFY(again.isUpToDateBadgeShown());
        updater->result.kind = UpdateCheckResult::Kind::updateAvailable;
        clock.advance(std::chrono::milliseconds(2000));
        clickButton(again.checkButton());
        // The total is one check from the first round, one from the click before the second page
        // was built, and this one. The ignored repeats added nothing.
        QTRY_COMPARE(updater->checks, 3);
        QVERIFY(!again.isUpToDateBadgeShown());
        // The first page did not start this check, but it follows the shared service and drops its
        // badge too.
        QVERIFY(!page.isUpToDateBadgeShown());
    }

    void updatesAutomaticSwitchWritesTheService()
    {
        auto updater = std::make_shared<ScriptedUpdater>();
        auto service = std::make_shared<UpdaterService>(updater);
        test::VirtualClock clock;
        auto page = std::make_unique<UpdatesView>(service, clock);
        QVERIFY(page->automaticUpdatesSwitch()->isChecked());
        clickButton(page->automaticUpdatesSwitch());
        QCOMPARE(updater->automaticWrites, 1);
        QVERIFY(!service->automaticallyChecksForUpdates());
        // A rebuilt page must read the switch from the service. If the off state lived in the old
        // page alone, this one would show the switch on again.
        page = std::make_unique<UpdatesView>(service, clock);
        QVERIFY(!page->automaticUpdatesSwitch()->isChecked());
    }

    // The lines of the release notes as the page shows them, read from a loopback feed.
    void updatesReleaseNoteLines_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("bold tags, upper-case tags with padding")
            << "<ul><li>A <b>bold</b> word</li><LI>  Second item  </LI></ul>" << QStringList{"A bold word", "Second item"};
        // Whitespace is trimmed at the two ends of an item only. The line break and the space
        // before "second" stay.
        QTest::newRow("item over several lines") << "<li>\n first\n second \n</li>" << QStringList{"first\n second"};
        // An empty item still counts as an item and gives one empty line. The fallback text is for
        // notes without any list item.
        QTest::newRow("empty item") << "<li></li>" << QStringList{""};
        // An item ends at the first closing tag, here the inner one. Its content
        // "Outer<ul><li>inner" loses its tags and becomes "Outerinner", while " after" falls
        // outside and is dropped.
        QTest::newRow("nested list") << "<ul><li>Outer<ul><li>inner</li></ul> after</li></ul>"
                                     << QStringList{"Outerinner"};
        QTest::newRow("entities as written") << "<li>Fish &amp; chips &lt;3</li>"
                                             << QStringList{"Fish &amp; chips &lt;3"};
        QTest::newRow("no list item: fallback") << "<p>Notes</p>" << QStringList{"Initial release of Tandro"};
        QTest::newRow("empty notes: fallback") << "" << QStringList{"Initial release of Tandro"};
    }
    void updatesReleaseNoteLines()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, lines);
        test::VirtualClock clock;
        auto fixture = pageOverFeed(test::FakeHttpServer::text(200, releaseFeed(html)), clock);
        // Checked before the wait below runs the event loop, while the fetch that show() started
        // is still pending.
        QVERIFY(fixture->page->isLoadingRowShown());
        QTRY_VERIFY(!fixture->service->isLoadingReleaseNotes());
        QVERIFY(!fixture->page->isLoadingRowShown());
        QCOMPARE(fixture->page->shownLines(), lines);
        QCOMPARE(fixture->page->whatsNewSubtitle(), QStringLiteral("Version 1.2"));
    }

    void updatesNotesDateAndFailedFeeds()
    {
        test::VirtualClock clock;
        {
            auto fixture = pageOverFeed(
                test::FakeHttpServer::text(200, releaseFeed(QStringLiteral("<li>One</li><li>A longer line about what changed in this version, long "
                                                                           "enough to wrap onto a second line of the card "
                                                                           "at the width of the settings sheet.</li>"),
                                                            QStringLiteral("<pubDate>Mon, 02 Jun 2025 12:00:00 +0000</pubDate>")))
                    .withDelay(std::chrono::milliseconds(200)),
                clock);
            QTRY_VERIFY(!fixture->service->isLoadingReleaseNotes());
            // The page shows the local date, so the expected text is converted too. Noon UTC on 2
            // June is already 01:00 on 3 June at UTC+13, and a fixed "Jun 2, 2025" would fail
            // there.
            const QString day = QLocale().toString(QDateTime(QDate(2025, 6, 2), QTime(12, 0), Qt::UTC).toLocalTime().date(),
                                                   QStringLiteral("MMM d, yyyy"));
            QCOMPARE(fixture->page->whatsNewSubtitle(), QStringLiteral("Version 1.2 • ") + day);
            // Every showing fetches again and shows the loading row until it ends.
            fixture->page->hide();
            fixture->page->show();
            QVERIFY(fixture->page->isLoadingRowShown());
            QTRY_VERIFY(!fixture->service->isLoadingReleaseNotes());
            // Counts list items, not rows on screen: the second note wraps but is still one line.
            // It also shows that the second fetch replaced the notes, since adding to them would
            // give 4.
            QCOMPARE(fixture->page->shownLines().size(), 2);
            fixture->page->resize(836, fixture->page->heightForWidth(836));
            QCOMPARE(test::saveScreenshots(fixture->page.get(), QStringLiteral("settings-updates-notes")).size(), test::screenshotsPerView());
        }
        // The 404 carries a well-formed feed, so its text would appear if the status were ignored.
        // The other body is one byte over the size limit. Both must end in the fallback line.
        const test::FakeResponse failures[] = {
            test::FakeHttpServer::text(404, releaseFeed(QStringLiteral("<li>from an error page</li>"))),
            test::FakeHttpServer::text(200, QByteArray(maxUpdateFeedBytes + 1, 'x')),
        };
        for (const test::FakeResponse &failure : failures) {
            auto fixture = pageOverFeed(failure, clock);
            // Allows 60 seconds instead of the default 5, because the oversized body has to travel
            // through the server first.
            QTRY_VERIFY_WITH_TIMEOUT(!fixture->service->isLoadingReleaseNotes(), 60000);
            QCOMPARE(fixture->page->shownLines(), QStringList{"Initial release of Tandro"});
        }
        // A feed over plain http to another computer is refused: no feed, nothing fetched.
        m_preferences->setValue(FeedSoftwareUpdater::feedURLKey, QStringLiteral("http://updates.tandro.app/appcast.xml"));
        auto service = std::make_shared<UpdaterService>(
            std::make_shared<FeedSoftwareUpdater>(m_preferences, QStringLiteral("1.2"), nullptr));
        UpdatesView page(service, clock);
        page.show();
        // A URL is stored, yet the service reports none, so the page behaves as if no feed were
        // set: button disabled and no loading row.
        QVERIFY(!service->hasFeedURL());
        QVERIFY(!page.checkButton()->isEnabled());
        QVERIFY(!page.isLoadingRowShown());
    }

    // Shortcuts -----------------------------------------------------------

    void shortcutsCardsAndDefaults()
    {
        auto shortcuts = std::make_shared<test::InMemoryShortcutSettings>();
        // Makes system-wide shortcuts unavailable, which must disable the switch and leave the
        // note about focus.
        shortcuts->available = false;
        ShortcutsView page(shortcuts);
        QCOMPARE(page.note(), QStringLiteral("These shortcuts work while Tandro is focused."));
        QVERIFY(!page.systemWideSwitch()->isEnabled());
        const std::pair<const char *, QStringList> cards[] = {
            {"App", {"openSettings"}},
            {"Chat", {"captureCode", "stopGeneration", "newChat"}},
            {"Tools", {"openCommitDialog", "openModelPicker"}},
        };
        QWidget *previous = nullptr;
        for (const auto &[title, names] : cards) {
            auto *card = page.findChild<QWidget *>(QString::fromLatin1(title));
            QVERIFY(card);
            if (previous)
                QVERIFY(card->y() >= previous->y());
            previous = card;
            QStringList shown;
            // Children come back in the order they sit in the card's object tree, so the
            // comparison below checks the order of the rows as well as their names.
            for (ShortcutRecorder *recorder : card->findChildren<ShortcutRecorder *>())
                shown.append(recorder->shortcutName());
            QCOMPARE(shown, names);
            int rules = 0;
            for (QWidget *child : card->findChildren<QWidget *>())
                rules += child->maximumHeight() == 1;
            // Each child limited to a height of 1 counts as a rule. One sits under the header and
            // n - 1 lie between n rows, n in total: 1 for App, 3 for Chat, 2 for Tools.
            QCOMPARE(rules, int(names.size())); // under the header, then between rows only
        }
        QCOMPARE(ShortcutsView::sectionSymbol("Chat"), QStringLiteral("bubble.left.and.bubble.right.fill"));
        // A title without a symbol of its own gets the general keyboard symbol.
        QCOMPARE(ShortcutsView::sectionSymbol("Other"), QStringLiteral("keyboard"));
        QCOMPARE(page.recorder("captureCode")->keySequence(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    }

    // A global shortcut needs a modifier, and a combination in force for another
    // action is refused with a line naming it; Esc ends a recording unchanged.
    void shortcutRecordingsAreChecked()
    {
        auto shortcuts = std::make_shared<test::InMemoryShortcutSettings>();
        ShortcutsView page(shortcuts);
        page.show();
        ShortcutRecorder *recorder = page.recorder("newChat");
        const QKeySequence before = shortcuts->keys("newChat");
        TextLabel *line = nullptr;
        // The refusal line is a label outside the recorder's own interface, found by its
        // accessible name. A null result fails the check below before the pointer is used.
        for (TextLabel *label : page.findChildren<TextLabel *>())
            if (label->accessibleName() == "newChat refusal")
                line = label;
        QVERIFY(line && line->isHidden());

        struct Press {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QString refusal;
        };
        // The first four lack Ctrl, Alt and Meta: Shift alone is not enough, and neither Backspace
        // nor a function key is exempt. The last two have a valid modifier but belong to
        // openSettings and openCommitDialog.
        const QList<Press> refused{
            {Qt::Key_Backspace, Qt::NoModifier, "Use Ctrl, Alt or Meta with the key"},
            {Qt::Key_A, Qt::NoModifier, "Use Ctrl, Alt or Meta with the key"},
            {Qt::Key_A, Qt::ShiftModifier, "Use Ctrl, Alt or Meta with the key"},
            {Qt::Key_F5, Qt::NoModifier, "Use Ctrl, Alt or Meta with the key"},
            {Qt::Key_Comma, Qt::ControlModifier, "Already used by Open Settings"},
            {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, "Already used by Commit Changes"},
        };
        for (const Press &press : refused) {
            recorder->setFocus();
            QTest::keyClick(recorder, press.key, press.modifiers);
            QCOMPARE(recorder->refusal(), press.refusal);
            // A refusal must leave both the stored keys and the recorder's display untouched,
            // otherwise the page would show a shortcut that is not in force.
            QCOMPARE(shortcuts->keys("newChat"), before);
            QCOMPARE(recorder->keySequence(), before);
            QVERIFY(line->isVisible());
            QCOMPARE(line->text(), press.refusal);
        }
        page.resize(640, 900);
        QVERIFY(!test::saveScreenshots(&page, u"settings-shortcuts-refused"_qs).isEmpty());

        // Esc alone ends the recording and changes nothing.
        recorder->setFocus();
        QTest::keyClick(recorder, Qt::Key_Escape);
        QCOMPARE(shortcuts->keys("newChat"), before);
        // The last refused press left its message up, so this also checks that Esc removes an old
        // refusal.
        QVERIFY(recorder->refusal().isEmpty());
        QVERIFY(line->isHidden());

        // A free combination with a modifier is recorded; its own keys again are fine.
        recorder->setFocus();
        QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(shortcuts->keys("newChat"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
        QVERIFY(recorder->refusal().isEmpty());
        // An empty string means the combination is allowed. newChat now holds these keys itself,
        // and a shortcut must not clash with its own entry.
        QCOMPARE(shortcutRefusal(*shortcuts, "newChat", Qt::CTRL | Qt::ALT | Qt::Key_K), QString());
        // A cleared shortcut holds no combination: its old keys are free.
        page.recorder("openSettings")->clear();
        // Ctrl+Comma was refused above as used by Open Settings. It is free now because clearing
        // the recorder also cleared the settings that shortcutRefusal() reads.
        QCOMPARE(shortcutRefusal(*shortcuts, "newChat", Qt::CTRL | Qt::Key_Comma), QString());
    }

    void shortcutsScopeSwitch()
    {
        auto shortcuts = std::make_shared<test::InMemoryShortcutSettings>();
        ShortcutsView page(shortcuts);
        QVERIFY(page.systemWideSwitch()->isEnabled() && !page.systemWideSwitch()->isChecked());
        clickButton(page.systemWideSwitch());
        QVERIFY(shortcuts->on);
        QCOMPARE(page.note(), QStringLiteral("These shortcuts work system-wide, even when Tandro is in the background or minimized."));
    }

    void shortcutsRecordedKeysSurviveReopeningAndRestart()
    {
        auto shortcuts = std::make_shared<PreferencesShortcutSettings>(m_preferences);
        {
            ShortcutsView page(shortcuts);
            page.show();
            ShortcutRecorder *recorder = page.recorder("newChat");
            recorder->setFocus();
            QTest::keyClick(recorder, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
            QTest::keyClick(recorder, Qt::Key_C, Qt::ControlModifier); // after the first chord: not recorded
            QCOMPARE(recorder->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
            // Clearing has to be stored as an explicit empty value. If the key were merely
            // removed, the reopened page would fall back to the default keys.
            page.recorder("stopGeneration")->clear();
        }
        // Another process reading the same preferences file.
        auto restarted = std::make_shared<PreferencesShortcutSettings>(appPaths::openPreferences());
        ShortcutsView page(restarted);
        QCOMPARE(page.recorder("newChat")->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
        QVERIFY(page.recorder("stopGeneration")->keySequence().isEmpty());
        // A shortcut nobody touched still shows its default, so saving the other two did not
        // disturb it.
        QCOMPARE(page.recorder("openSettings")->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }

    // Screenshots ---------------------------------------------------------

    void screenshots()
    {
        test::VirtualClock clock;
        auto updater = std::make_shared<ScriptedUpdater>();
        SettingsServices s = services();
        s.updaterService = std::make_shared<UpdaterService>(updater);
        s.shortcuts = std::make_shared<test::InMemoryShortcutSettings>();
        // The services hold a plain pointer to the clock, so the clock is declared first and
        // outlives the sheet and every page built below.
        s.clock = &clock;
        SettingsView sheet(s);
        sheet.resize(900, 700);
        const std::pair<SettingsOption, QString> shots[] = {
            {AccountOption::profile, "settings-sheet"},
            {PreferencesOption::privacy, "settings-privacy"},
            {PreferencesOption::shortcuts, "settings-shortcuts"},
            {PreferencesOption::updates, "settings-updates"},
        };
        for (const auto &[option, name] : shots) {
            sheet.select(option);
            QCOMPARE(test::saveScreenshots(&sheet, name).size(), test::screenshotsPerView());
        }
        // Each page whole, at the width the sheet gives it.
        for (const auto &[option, name] : std::span(shots).subspan(1)) {
            std::unique_ptr<QWidget> page(buildSettingsPage(option, s));
            // The height of 100 is provisional. The page is shown at its final width first and
            // then given the height its content needs there, taken from sizeHint() when the height
            // does not depend on the width.
            page->resize(836, 100);
            page->show();
            page->resize(836, page->hasHeightForWidth() ? page->heightForWidth(836) : page->sizeHint().height());
            QCOMPARE(test::saveScreenshots(page.get(), name + QStringLiteral("-whole")).size(), test::screenshotsPerView());
        }
    }
};

} // namespace settings_pages_test

// The class with Q_OBJECT is defined in this .cpp, so the .moc include that follows is needed to
// bring in its generated meta-object code.
TANDRO_TEST_GUI_MAIN(settings_pages_test::SettingsPagesTest)
#include "tst_settings_pages.moc"
