// Tests of the settings sheet: categories and options, tab names, the page opened first, tab events.
#include "SettingsDoubles.h"
#include "support/TestMain.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsPageTable.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutsView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace settings_sheet_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// "Category/Option" as the sidebar shows them.
SettingsOption optionNamed(const QString &path)
{
    // The text before the first slash is the category and all that follows it is the title, so a
    // title could itself hold a slash. "Account/Billing & Usage" gives "Account" and "Billing &
    // Usage".
    const QString category = path.section(QLatin1Char('/'), 0, 0);
    const QString title = path.section(QLatin1Char('/'), 1);
    // The parsed category is dereferenced without a test, so the part before the slash must be the
    // exact title of a category.
    for (const SettingsOption &option : settingsOptions(*fromRawValue<SettingsCategory>(category)))
        if (rawValue(option) == title)
            return option;
    // qFatal ends the process, which is why no return follows. A mistyped option in a test's path
    // stops the whole run here instead of failing one comparison.
    qFatal("no option %s", qPrintable(path));
}

// Picks the tab names out of everything recorded and keeps their order, so callers check the
// number, the order and the absence of events with one list comparison.
QStringList tabEvents(const test::RecordingAnalytics &analytics)
{
    QStringList tabs;
    for (const auto &[name, properties] : analytics.events)
        if (name == QLatin1String("settings_tab_selected"))
            tabs.append(properties.value(QStringLiteral("tab_name")).toString());
    return tabs;
}

// The "screen_viewed" events, each as its screen and previous screen.
QStringList screenViews(const test::RecordingAnalytics &analytics)
{
    // An event with screen "settings" and previous screen "none" becomes "settings/none", the form
    // the tests compare with.
    QStringList views;
    for (const auto &[name, properties] : analytics.events)
        if (name == QLatin1String("screen_viewed"))
            views.append(properties.value(QStringLiteral("screen_name")).toString() + QLatin1Char('/') +
                         properties.value(QStringLiteral("previous_screen")).toString());
    return views;
}

// Pages are placeholders here; each build is counted per option.
struct CountingPages {
    // Keyed by title alone, without the category, which works because no two options share a
    // title. Comparing the whole hash also proves that no other page was built.
    QHash<QString, int> built;
    SettingsPageBuilder builder()
    {
        // The lambda keeps a pointer to this struct, so the struct must outlive every sheet that
        // was given the builder. The tests declare it before the sheet, which makes it the later
        // of the two to be destroyed.
        return [this](const SettingsOption &option, const SettingsServices &) -> QWidget * {
            ++built[rawValue(option)];
            return new SettingsPlaceholderPage(option);
        };
    }
};

// Sends a real mouse click to the sidebar row, so the row's own handling is tested too, where
// select() would go round it. A failed QVERIFY returns from this helper only: the test is marked
// as failed but its next lines still run.
void click(SettingsView &sheet, const QString &path)
{
    QAbstractButton *row = sheet.rowButton(optionNamed(path));
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot ending in _data is
// not a test of its own: it supplies the rows for the test whose name it extends.
class SettingsSheetTest : public QObject {
    Q_OBJECT
private:
    // Held by the fixture and shared with the sheets, so a test can read what a sheet recorded
    // even after that sheet is deleted.
    std::shared_ptr<test::RecordingAnalytics> m_analytics;
    std::shared_ptr<test::InMemoryShortcutSettings> m_shortcuts;
    // Each call hands out the same analytics and shortcut objects, so two sheets made in one test
    // write to one record. Only the QSettings object is new each time.
    SettingsServices services()
    {
        SettingsServices s;
        s.analytics = m_analytics;
        s.shortcuts = m_shortcuts;
        s.preferences = std::make_shared<QSettings>();
        return s;
    }

private Q_SLOTS:
    // Qt Test calls this before each test and before each data row, so every row starts with no
    // recorded events and with untouched shortcuts.
    void init()
    {
        m_analytics = std::make_shared<test::RecordingAnalytics>();
        m_shortcuts = std::make_shared<test::InMemoryShortcutSettings>();
    }

    void titlesMapBackToTheirCases()
    {
        // Both lists are collected in the order of enumeration, so the comparisons below fix the
        // order of the sidebar as well as the spelling of the titles.
        QStringList categories;
        QStringList titles;
        for (const SettingsCategory category : allCases<SettingsCategory>()) {
            categories.append(rawValue(category));
            // Checks the round trip from case to title and back. Two categories with the same
            // title could not both pass.
            QCOMPARE(fromRawValue<SettingsCategory>(rawValue(category)), category);
            for (const SettingsOption &option : settingsOptions(category)) {
                QCOMPARE(categoryOf(option), category);
                titles.append(rawValue(option));
            }
        }
        QCOMPARE(categories, (QStringList{"Account", "Project", "Models", "Automation", "Extensions", "Preferences"}));
        QCOMPARE(titles, (QStringList{"Profile", "Billing & Usage", "Code Indexing", "Memory", "Custom Prompts",
                                      "Chat Models", "Custom Providers", "Test Generator", "Doc Generator",
                                      "MCP Servers", "Tools", "Privacy & Data", "Shortcuts", "Updates"}));
        // These cases have names unlike their titles, such as agentTools for "Tools", so the round
        // trip has to go through the title table and not the name of the enumerator.
        QCOMPARE(fromRawValue<AccountOption>(QStringLiteral("Billing & Usage")), AccountOption::billing);
        QCOMPARE(fromRawValue<ExtensionsOption>(QStringLiteral("Tools")), ExtensionsOption::agentTools);
        QCOMPARE(fromRawValue<AutomationOption>(QStringLiteral("Doc Generator")), AutomationOption::docGenerator);
        // The index counts from zero within the category: Privacy & Data, Shortcuts, then Updates
        // at 2.
        QCOMPARE(allCases<PreferencesOption>()[2], PreferencesOption::updates);
    }

    void rawValuesAreExact_data()
    {
        // Most rows are a real title changed slightly, in case, blanks or wording. A lookup that
        // trims, ignores case or matches loosely would accept at least one of them.
        QTest::addColumn<QString>("raw");
        QTest::newRow("other letter case") << "mcp servers";
        QTest::newRow("leading blank") << " Tools";
        QTest::newRow("trailing blank") << "Updates ";
        QTest::newRow("and for &") << "Privacy and Data";
        QTest::newRow("empty") << "";
    }
    void rawValuesAreExact()
    {
        QFETCH(QString, raw);
        // Each row is tried against all three enums, so a near miss of an extension title must not
        // turn up as a preference or a category either.
        QVERIFY(!fromRawValue<ExtensionsOption>(raw));
        QVERIFY(!fromRawValue<PreferencesOption>(raw));
        QVERIFY(!fromRawValue<SettingsCategory>(raw));
    }

    void tabNames()
    {
        // A tab name is the category, an underscore and the title, in lower case with blanks
        // turned into underscores. The ampersand stays: "Billing & Usage" under Account gives
        // "account_billing_&_usage".
        QStringList names;
        for (const SettingsCategory category : allCases<SettingsCategory>())
            for (const SettingsOption &option : settingsOptions(category))
                names.append(tabName(option));
        QCOMPARE(names, (QStringList{"account_profile", "account_billing_&_usage", "project_code_indexing",
                                     "project_memory", "project_custom_prompts", "models_chat_models",
                                     "models_custom_providers", "automation_test_generator",
                                     "automation_doc_generator", "extensions_mcp_servers", "extensions_tools",
                                     "preferences_privacy_&_data", "preferences_shortcuts", "preferences_updates"}));
        // A default ModelInfo already carries this text, so a model without a description still
        // has something to show.
        QCOMPARE(ModelInfo{}.description, QStringLiteral("No description available"));
    }

    void opensAtProfileWithOneScreenView()
    {
        CountingPages pages;
        // The sheet is shown twice below. The screen view belongs to the sheet and not to each
        // show event, so hiding and showing it again must not add a second one.
        SettingsView sheet(services(), nullptr, pages.builder());
        sheet.show();
        sheet.hide();
        sheet.show();
        QCOMPARE(sheet.detailTitle(), QStringLiteral("Profile"));
        QVERIFY(sheet.rowButton(AccountOption::profile)->isChecked());
        QVERIFY(!sheet.rowButton(PreferencesOption::updates)->isChecked()); // remembered, not marked
        // Each category has a chosen option from the start, even one whose page was never opened.
        // Preferences starts at Updates, its last option, not its first.
        QCOMPARE(sheet.selectedOption(SettingsCategory::preferences), SettingsOption(PreferencesOption::updates));
        QCOMPARE(screenViews(*m_analytics), QStringList{"settings/none"});
        // Only Profile was built, and once: the remembered Updates has no page yet, and the second
        // show reuses the page that is there.
        QCOMPARE(pages.built, (QHash<QString, int>{{"Profile", 1}}));
        QCOMPARE(sheet.findChildren<SettingsPlaceholderPage *>().size(), 1);
    }

    // Clicks through the sidebar and the tab events they send.
    void tabEventsFollowChangesOfACategorysOption_data()
    {
        // "clicks" holds sidebar paths in order, "events" the tab names expected from them, and
        // "title" the heading after the last click.
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("title");
        // The page changes from Profile to Updates, but the option remembered for Preferences was
        // Updates already, so no event is due.
        QTest::newRow("Updates first: Preferences already there") << QStringList{"Preferences/Updates"} << QStringList{}
                                                                   << "Updates";
        QTest::newRow("Privacy first") << QStringList{"Preferences/Privacy & Data"}
                                       << QStringList{"preferences_privacy_&_data"} << "Privacy & Data";
        // Four page changes without one event, because each click lands on the option its category
        // already remembers.
        QTest::newRow("first options of their categories")
            << QStringList{"Project/Code Indexing", "Models/Chat Models", "Automation/Test Generator",
                           "Extensions/MCP Servers"}
            << QStringList{} << "MCP Servers";
        QTest::newRow("Memory") << QStringList{"Project/Memory"} << QStringList{"project_memory"} << "Memory";
        QTest::newRow("the chosen row again") << QStringList{"Account/Profile", "Account/Profile"} << QStringList{}
                                              << "Profile";
        // Memory replaces Code Indexing in Project and sends an event, then Billing replaces
        // Profile in Account and sends another. The third click returns to Memory, which Project
        // still remembers, so it sends none.
        QTest::newRow("back to a remembered option")
            << QStringList{"Project/Memory", "Account/Billing & Usage", "Project/Memory"}
            << QStringList{"project_memory", "account_billing_&_usage"} << "Memory";
        // Both clicks change the option of Account, from Profile to Billing and back, so both send
        // an event although the sheet ends where it began.
        QTest::newRow("back and forth in one category")
            << QStringList{"Account/Billing & Usage", "Account/Profile"}
            << QStringList{"account_billing_&_usage", "account_profile"} << "Profile";
    }
    void tabEventsFollowChangesOfACategorysOption()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, events);
        QFETCH(QString, title);
        CountingPages pages;
        SettingsView sheet(services(), nullptr, pages.builder());
        sheet.show();
        for (const QString &path : clicks)
            click(sheet, path);
        QCOMPARE(tabEvents(*m_analytics), events);
        QCOMPARE(sheet.detailTitle(), title);
        // Counts the checked buttons of the whole sheet, adding 0 or 1 for each. A count of one
        // shows that rows of different categories exclude each other too, not just those within a
        // category.
        int checked = 0;
        for (QAbstractButton *row : sheet.findChildren<QAbstractButton *>())
            checked += row->isCheckable() && row->isChecked();
        QCOMPARE(checked, 1);
        // constLast() needs a non-empty list, so every data row must have at least one click.
        QVERIFY(sheet.rowButton(optionNamed(clicks.constLast()))->isChecked());
    }

    void onlyTheChosenPageExistsAndComesBackFresh()
    {
        CountingPages pages;
        SettingsView sheet(services(), nullptr, pages.builder());
        sheet.show();
        // A QPointer becomes null when its widget is destroyed, so it can be tested after the page
        // is gone, where a plain pointer would dangle.
        QPointer<QWidget> profile = sheet.currentPage();
        click(sheet, "Account/Billing & Usage");
        // Checked straight after the click with no waiting, so the old page has to be gone by the
        // time the click has been handled.
        QVERIFY(profile.isNull());
        QPointer<QWidget> billing = sheet.currentPage();
        click(sheet, "Account/Billing & Usage");
        QCOMPARE(sheet.currentPage(), billing.data()); // the same row keeps its page
        click(sheet, "Account/Profile");
        click(sheet, "Account/Billing & Usage");
        QVERIFY(billing.isNull());
        // Profile was built on opening and on the return to it, Billing on its first click and on
        // the return. The repeated click on Billing added nothing, so both stand at 2.
        QCOMPARE(pages.built, (QHash<QString, int>{{"Profile", 2}, {"Billing & Usage", 2}}));
        QCOMPARE(sheet.findChildren<SettingsPlaceholderPage *>().size(), 1);
    }

    void theRealTableBuildsItsPages()
    {
        // No builder is passed, so the sheet uses its default one instead of the counting
        // placeholders.
        SettingsView sheet(services());
        for (const SettingsCategory category : allCases<SettingsCategory>()) {
            for (const SettingsOption &option : settingsOptions(category)) {
                if (option == SettingsOption(PreferencesOption::updates))
                    continue; // needs the update service: the updates page tests build it
                sheet.select(option);
                // The cast gives null for any other page type, so the flag is true only for a
                // placeholder.
                const bool placeholder = qobject_cast<SettingsPlaceholderPage *>(sheet.currentPage());
                // Lists the categories whose options have pages of their own; Project, Models and
                // Extensions are expected to show placeholders. Giving one of those a real page
                // means changing this condition too.
                const bool built = category == SettingsCategory::preferences || category == SettingsCategory::account
                                   || category == SettingsCategory::automation;
                QCOMPARE(placeholder, !built);
            }
        }
        // The loop only shows that Shortcuts is no placeholder. This checks that it is the right
        // page.
        sheet.select(PreferencesOption::shortcuts);
        QVERIFY(qobject_cast<ShortcutsView *>(sheet.currentPage()));
    }

    void closingAndReopeningStartsAfresh()
    {
        CountingPages pages;
        // Created on the heap because the test deletes it halfway, before the second sheet is
        // made.
        auto *sheet = new SettingsView(services(), nullptr, pages.builder());
        QSignalSpy closed(sheet, &SettingsView::closed);
        sheet->show();
        click(*sheet, "Preferences/Privacy & Data");
        // The back button hides the sheet and emits closed() once. The sheet object is still alive
        // afterwards, so its visibility can be read before the delete.
        QTest::mouseClick(sheet->backButton(), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!sheet->isVisible());
        delete sheet;

        SettingsView again(services(), nullptr, pages.builder());
        again.show();
        QCOMPARE(again.detailTitle(), QStringLiteral("Profile"));
        // The first sheet left Preferences at Privacy & Data. A new sheet starts from Updates
        // again, so the choice lives in the sheet and is not stored.
        QCOMPARE(again.selectedOption(SettingsCategory::preferences), SettingsOption(PreferencesOption::updates));
        // Both sheets wrote to the same analytics, hence one entry for each. The tab event below
        // is the first sheet's click alone.
        QCOMPARE(screenViews(*m_analytics), (QStringList{"settings/none", "settings/none"}));
        QCOMPARE(tabEvents(*m_analytics), QStringList{"preferences_privacy_&_data"});
    }

    // 900 x 700 where the screen has room (800 x 600 here: it is bounded by
    // it), never smaller than 640 x 480.
    void neverSmallerThan640By480NorLargerThanTheScreen()
    {
        // The parent is narrower than the sheet's minimum width, so the sheet cannot simply take
        // over its size.
        QWidget chat;
        chat.resize(500, 600);
        chat.show();
        SettingsView sheet(services(), &chat);
        sheet.show();
        // Having a parent would normally embed a widget. The sheet has to stay a window of its own
        // that blocks only the window it belongs to.
        QVERIFY(sheet.isWindow());
        QCOMPARE(sheet.windowModality(), Qt::WindowModal);
        const QRect available = sheet.screen()->availableGeometry();
        QCoreApplication::processEvents();
        // Compares the frame geometry, which includes any window border, so a title bar outside
        // the screen would fail as well.
        QVERIFY(available.contains(sheet.frameGeometry()));
        QVERIFY(sheet.width() >= 640 && sheet.height() >= 480);
        // A request below the minimum must be raised to it, and the one for 1400 x 900 further
        // down must be cut to what the screen offers.
        sheet.resize(400, 300);
        QVERIFY(sheet.width() >= 640 && sheet.height() >= 480);
        sheet.resize(1400, 900);
        QCoreApplication::processEvents();
        QVERIFY(available.contains(sheet.frameGeometry()));
        QCOMPARE(sheet.rowButton(AccountOption::profile)->window(), &sheet);
        // findChild returns the first match, so this relies on the sidebar being the first
        // RoundedPanel found. Its width must be unchanged after the resizes above.
        QCOMPARE(sheet.findChild<RoundedPanel *>()->width(), SettingsView::sidebarWidth);
    }

    // At the smallest size the sidebar overflows; the selected row is scrolled into sight.
    void theSelectedRowIsScrolledIntoSight()
    {
        CountingPages pages;
        SettingsView sheet(services(), nullptr, pages.builder());
        sheet.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
        sheet.show();
        // A page may have scroll areas of its own, so the sidebar is recognised by containing a
        // known row.
        QScrollArea *sidebar = nullptr;
        for (QScrollArea *scroll : sheet.findChildren<QScrollArea *>())
            if (scroll->isAncestorOf(sheet.rowButton(AccountOption::profile)))
                sidebar = scroll;
        QVERIFY(sidebar);
        // Maps the row into viewport coordinates and asks for the whole rectangle. A row scrolled
        // off the top gets a negative y, and one that is cut off does not count as in sight.
        const auto inSight = [&](const SettingsOption &option) {
            QAbstractButton *row = sheet.rowButton(option);
            const QRect shown(row->mapTo(sidebar->viewport(), QPoint()), row->size());
            return sidebar->viewport()->rect().contains(shown);
        };
        // Without an overflow every row would be visible and the checks below would prove nothing.
        // The layout settles through events, hence the retry.
        QTRY_VERIFY(sidebar->verticalScrollBar()->maximum() > 0); // it does overflow
        // Goes from the last row to the first and down again, so the sidebar has to scroll in both
        // directions.
        for (const SettingsOption option : {SettingsOption(PreferencesOption::updates), SettingsOption(AccountOption::profile),
                                            SettingsOption(PreferencesOption::shortcuts)}) {
            sheet.select(option);
            QTRY_VERIFY2(inSight(option), qPrintable(rawValue(option)));
        }
        // Also when the sheet shrinks back to its smallest size.
        sheet.resize(1000, 1200);
        // Lets the tall layout take effect first, so that the next resize really shrinks a sheet
        // that had room for its rows.
        QCoreApplication::processEvents();
        sheet.resize(SettingsView::minimumWidth, SettingsView::minimumHeight);
        // Shortcuts is still selected from the last pass of the loop; nothing selects it again
        // after the resize.
        QTRY_VERIFY(inSight(PreferencesOption::shortcuts));
    }

    // Opened the way the chat window opens it; a combination recorded for
    // Open Settings opens it again once the sheet is closed.
    void recordedOpenSettingsKeysOpenTheSheetAgain()
    {
        QWidget chat;
        chat.resize(500, 800);
        int openings = 0;
        // The sheet deletes itself when it closes, so this pointer turning null is how the test
        // sees that it has gone.
        QPointer<SettingsView> sheet;
        const auto showSettings = [&] {
            ++openings;
            sheet = new SettingsView(services(), &chat);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        };
        // The chat's handler of the shortcut name follows the keys in force.
        auto *handler = new QShortcut(m_shortcuts->keys(QStringLiteral("openSettings")), &chat);
        QObject::connect(handler, &QShortcut::activated, &chat, showSettings);
        // Follows the shortcut store while the sheet is still open: a recorded combination reaches
        // the store, the store emits keysChanged, and the handler takes the new keys. Other names
        // are ignored.
        QObject::connect(m_shortcuts.get(), &ShortcutSettingsProtocol::keysChanged, &chat, [&](const QString &name) {
            if (name == QLatin1String("openSettings"))
                handler->setKey(m_shortcuts->keys(name));
        });
        chat.show();
        // A QShortcut of a window fires only while that window is active, so the test waits for
        // activation here and again after the sheet has closed.
        QVERIFY(QTest::qWaitForWindowActive(&chat));

        showSettings();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        click(*sheet, "Preferences/Shortcuts");
        auto *page = qobject_cast<ShortcutsView *>(sheet->currentPage());
        QVERIFY(page);
        ShortcutRecorder *recorder = page->recorder(QStringLiteral("openSettings"));
        QCOMPARE(recorder->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        recorder->setFocus();
        // The recorder writes to the store as soon as the combination is pressed; there is no
        // separate step to save it.
        QTest::keyClick(recorder, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(m_shortcuts->keys(QStringLiteral("openSettings")), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));
        QTest::mouseClick(sheet->backButton(), Qt::LeftButton);
        // Deletion on close happens through the event loop, so it is waited for.
        QTRY_VERIFY(sheet.isNull());

        chat.activateWindow(); // the window manager's part when a sheet goes
        QVERIFY(QTest::qWaitForWindowActive(&chat));
        QTest::keyClick(&chat, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(openings, 1); // the old combination no longer opens it
        QTest::keyClick(&chat, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        // The first opening was the direct call above and the second came from the recorded keys,
        // so the count is 2.
        QCOMPARE(openings, 2);
        QVERIFY(sheet);
        // The first sheet was closed at Shortcuts, yet the new one opens at Profile.
        QCOMPARE(sheet->detailTitle(), QStringLiteral("Profile"));
        sheet->close();
        QTRY_VERIFY(sheet.isNull());
    }
};

} // namespace settings_sheet_test

TANDRO_TEST_GUI_MAIN(settings_sheet_test::SettingsSheetTest)
#include "tst_settings_sheet.moc"
