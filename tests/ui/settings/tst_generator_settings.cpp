// Tests of the test and doc generator settings: defaults, writes to the store, failed writes and loads.
#include "../common/Screenshot.h"
#include "platform/sqlite/ModelContext.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/common/AlertSheet.h"
#include "support/VirtualClock.h"
#include "ui/settings/DocGeneratorView.h"
#include "ui/settings/GeneratorPageWidgets.h"
#include "ui/models/GeneratorSettingsViewModels.h"
#include "ui/settings/SettingsPageTable.h"
#include "ui/settings/TestGeneratorView.h"
#include "ui/common/Accessible.h"

#include <QAccessible>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QSlider>
#include "support/TestFolder.h"
#include <QSignalSpy>
#include <QTest>

#include <SQLiteCpp/Database.h>

namespace generator_settings_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// A store in a temporary folder with both generator repositories over it,
// whose connection can be made read-only to fail every write.
class GeneratorStore {
public:
    // Opens the store in the temporary folder and builds both repositories over its one main
    // context and the one clock, so a setting written through one view is read back through the
    // same connection that setReadOnly switches.
    GeneratorStore()
    {
        auto result = SwiftDataContainer::open(m_dir.path());
        // An empty container means the open failed. Throwing here stops the repositories from
        // being built on a null pointer and carries the store's own message out.
        if (!result.container)
            throw StoreError(result.fatalMessage);
        m_container = std::move(result.container);
        docs = std::make_shared<DocGeneratorSettingsSwiftDataRepository>(m_container->mainContext(), clock);
        tests = std::make_shared<TestGeneratorSettingsSwiftDataRepository>(m_container->mainContext(), clock);
    }
    // SQLite's query_only makes this connection refuse changes while reads go on working, so a
    // test can still look at the row after a refused write. It covers both repositories and lasts
    // until it is switched off again.
    void setReadOnly(bool readOnly)
    {
        m_container->container().database().exec(readOnly ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF");
    }
    // Hands a page just the clock and the two repositories. The clock goes in as a pointer into
    // this object, so the store must outlive any page built from it; the page tests declare the
    // store before the holder widget for that reason.
    SettingsServices services()
    {
        SettingsServices s;
        s.clock = &clock;
        s.docGeneratorSettingsRepository = docs;
        s.testGeneratorSettingsRepository = tests;
        return s;
    }

    // Shared by both repositories. Tests move it with advance() to tell one write's updatedAt from
    // the next.
    test::VirtualClock clock;
    std::shared_ptr<DocGeneratorSettingsSwiftDataRepository> docs;
    std::shared_ptr<TestGeneratorSettingsSwiftDataRepository> tests;

private:
    // Declared before the container so that it is destroyed after it: the database is closed while
    // its folder object still exists.
    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_container;
};

// A widget with no graphics effect, or with one of another kind, counts as fully opaque, so
// callers can expect 1.0 whether the page removes the effect or sets it to full.
double opacityOf(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Builds the page for an option, gives it to the holder and shows it. Page must be the class that
// buildSettingsPage makes for that option, because the cast result is used without a check. The
// page may still be loading on return, so callers wait for the spinner to go.
template <class Page>
Page *openPage(GeneratorStore &store, AutomationOption option, QWidget &holder)
{
    auto *page = qobject_cast<Page *>(buildSettingsPage(option, store.services()));
    // The holder now owns the page, which is destroyed with it at the end of the test.
    page->setParent(&holder);
    (new QVBoxLayout(&holder))->addWidget(page);
    holder.resize(620, 900);
    holder.show();
    return page;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Each test that needs a store builds its own, so no settings carry over
// from one test to another.
class GeneratorSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void docViewModelLoadsDefaultsAndWritesThrough()
    {
        GeneratorStore store;
        DocGeneratorSettingsViewModel vm(store.docs);
        // The view model counts as loading from construction, before loadSettings has been called.
        QVERIFY(vm.isLoading());
        test::runSync(vm.loadSettings());
        QVERIFY(!vm.isLoading() && !vm.errorMessage());
        QVERIFY(!vm.isEnabled() && vm.generateExamples() && !vm.includePrivateMembers());
        QCOMPARE(vm.docStyle(), QStringLiteral("Swift DocC"));

        vm.updateEnabled(true);
        vm.updateDocStyle(QStringLiteral("Jazzy"));
        // Read back through the repository, not the view model, to show that the change reached
        // the store and not just the field.
        QVERIFY(store.docs->getSettings().isEnabled);
        QCOMPARE(store.docs->getSettings().docStyle, QStringLiteral("Jazzy"));

        // Choosing the same style again saves the row again.
        const QDateTime before = store.docs->getSettings().updatedAt;
        // Time has to move between the two saves: the check below is strictly greater, and two
        // writes at the same clock time would look like one.
        store.clock.advance(std::chrono::seconds(5));
        vm.updateDocStyle(QStringLiteral("Jazzy"));
        QVERIFY(store.docs->getSettings().updatedAt > before);
    }

    // A refused write must leave three things unchanged: the view model's field, the stored row,
    // and whatever waits to be saved with the next write.
    void failedWritesLeaveFieldRowAndQueueAlone()
    {
        GeneratorStore store;
        TestGeneratorSettingsViewModel vm(store.tests);
        // Loading comes before the store is made read-only, because the first load creates the row
        // and would itself fail otherwise.
        test::runSync(vm.loadSettings());
        store.setReadOnly(true);
        QSignalSpy refused(&vm, &TestGeneratorSettingsViewModel::saveFailed);
        vm.updateGenerateMocks(false);
        vm.updateCodeCoverageTarget(40);
        QVERIFY(vm.generateMocks());
        QCOMPARE(vm.codeCoverageTarget(), 80.0);
        // errorMessage belongs to failed loads. A refused save is reported through the saveFailed
        // signal instead, and leaves it empty.
        QVERIFY(!vm.errorMessage());
        // Each refused change is said, with the store's reason.
        QCOMPARE(refused.size(), 2);
        // The fixed prefix is 32 characters long, so a size above 33 means that at least two
        // characters of reason follow it.
        for (const QList<QVariant> &said : std::as_const(refused))
            QVERIFY2(said.at(0).toString().startsWith(QStringLiteral("The setting could not be saved: ")) &&
                         said.at(0).toString().size() > 33,
                     qPrintable(said.at(0).toString()));

        // A later successful write saves only its own change.
        store.setReadOnly(false);
        // Both updates go through the same context, so a refused change left pending there would
        // be written along with this one. The row must show the new isEnabled but still the
        // default mocks and 80.
        vm.updateEnabled(true);
        const TestGeneratorSettingsEntity row = store.tests->getSettings();
        QVERIFY(row.isEnabled);
        QVERIFY2(row.generateMocks, "a refused write was saved by a later one");
        QCOMPARE(row.codeCoverageTarget, 80.0);
    }

    // The view model stores what it is given: 37.5 is not rounded to a slider step, and a naming
    // convention outside the known lists is accepted. Snapping and resetting are left to the page.
    void testViewModelKeepsValuesBetweenSteps()
    {
        GeneratorStore store;
        TestGeneratorSettingsViewModel vm(store.tests);
        test::runSync(vm.loadSettings());
        vm.updateCodeCoverageTarget(37.5);
        QCOMPARE(vm.codeCoverageTarget(), 37.5);
        QCOMPARE(store.tests->getSettings().codeCoverageTarget, 37.5);
        vm.updateTestFramework(QStringLiteral("Swift Testing"));
        // Changing the framework here leaves the convention alone. Moving it to the new
        // framework's first entry happens when the picker on the page is used.
        QCOMPARE(vm.namingConvention(), QStringLiteral("testWhenShould"));
        vm.updateNamingConvention(QStringLiteral("anything"));
        QCOMPARE(store.tests->getSettings().namingConvention, QStringLiteral("anything"));
    }

    void failedLoadKeepsDefaults()
    {
        GeneratorStore store;
        store.setReadOnly(true);   // the first load must create the row, and cannot
        DocGeneratorSettingsViewModel docs(store.docs);
        test::runSync(docs.loadSettings());
        QVERIFY(!docs.isLoading() && docs.errorMessage());
        QCOMPARE(docs.docStyle(), QStringLiteral("Swift DocC"));
        // The second view model needs its own row, which cannot be created either, so its load
        // fails independently of the first.
        TestGeneratorSettingsViewModel tests(store.tests);
        test::runSync(tests.loadSettings());
        QVERIFY(!tests.isLoading() && tests.errorMessage());
        store.setReadOnly(false);
        // Loading again on the same view model, once writes are allowed, creates the row and
        // clears the earlier error.
        test::runSync(tests.loadSettings());
        QVERIFY(!tests.errorMessage());
    }

    // The rows sit around the two limits: 49.9 is still red, 50 starts orange and 75 starts green.
    // A negative target is outside the red range and falls through to green.
    void coverageColours_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<QString>("colour");
        const std::pair<double, const char *> rows[] = {{0, "red"},    {45, "red"},      {49.9, "red"},
                                                        {50, "orange"}, {70, "orange"},  {75, "green"},
                                                        {100, "green"}, {-1, "green"}};
        // The number doubles as the row's name, so a failure shows which target went wrong.
        for (const auto &[target, colour] : rows)
            QTest::newRow(qPrintable(QString::number(target))) << target << QString::fromLatin1(colour);
    }
    void coverageColours()
    {
        QFETCH(double, target);
        QFETCH(QString, colour);
        const QHash<QString, DynamicColor> colours{
            {"red", SystemColors::red}, {"orange", SystemColors::orange}, {"green", SystemColors::green}};
        // Compares the colours as resolved for the current appearance. A name missing from the
        // hash would yield a default colour, so a new name in the rows needs an entry here too.
        QCOMPARE(coverageColor(target).current(), colours.value(colour).current());
    }

    void namingTables()
    {
        QCOMPARE(testNamingConventions(QStringLiteral("XCTest")),
                 (QStringList{"testWhenShould", "testWithShould", "testMethodExpectation"}));
        // A framework name that is not XCTest gets the list without the "test" prefix; it need not
        // be a known one.
        QCOMPARE(testNamingConventions(QStringLiteral("Other")), (QStringList{"whenShould", "withShould", "methodExpectation"}));
        const std::pair<const char *, const char *> examples[] = {
            {"testWhenShould", "test_login_whenValidCredentials_shouldReturnSuccess()"},
            {"testWithShould", "test_login_withValidCredentials_shouldSaveToken()"},
            {"testMethodExpectation", "testLoginWithValidCredentialsReturnsSuccess()"},
            {"whenShould", "login_whenValidCredentials_shouldReturnSuccess()"},
            {"withShould", "login_withValidCredentials_shouldSaveToken()"},
            {"methodExpectation", "loginWithValidCredentialsReturnsSuccess()"},
            {"unknown", ""},
        };
        for (const auto &[convention, example] : examples)
            QCOMPARE(exampleTestName(QString::fromLatin1(convention)), QString::fromLatin1(example));
        // The previews are pinned by length alone, so an edit to either text that changes its
        // character count must change the number here.
        QCOMPARE(docStylePreview(QStringLiteral("Swift DocC")).size(), 226);
        QCOMPARE(docStylePreview(QStringLiteral("Jazzy")).size(), 186);
        // An unknown style falls back to the Jazzy preview, whereas its description is empty. The
        // lower-case "jazzy" below shows that the description lookup is case-sensitive.
        QCOMPARE(docStylePreview(QStringLiteral("other")), docStylePreview(QStringLiteral("Jazzy")));
        QVERIFY(docStyleDescription(QStringLiteral("jazzy")).isEmpty());
    }

    void docPageWritesEachControlAndFollowsTheStyle()
    {
        GeneratorStore store;
        QWidget holder;
        auto *page = openPage<DocGeneratorView>(store, AutomationOption::docGenerator, holder);
        // The page loads its settings after it is built; until the spinner is gone the controls do
        // not yet reflect the stored row.
        QVERIFY(test::spinUntil([&] { return !page->showsSpinner(); }));
        QVERIFY(!page->stylePicker()->isEnabled() && !page->privateMembersToggle()->isEnabled());
        QCOMPARE(opacityOf(page->stylePicker()), 0.5);
        QCOMPARE(page->stylePicker()->selectedIndex(), 0);
        test::saveScreenshots(&holder, QStringLiteral("doc-generator-off"));

        page->enableToggle()->checkBox()->click();
        QVERIFY(store.docs->getSettings().isEnabled);
        QVERIFY(page->stylePicker()->isEnabled());
        QCOMPARE(opacityOf(page->examplesToggle()), 1.0);
        page->stylePicker()->choose(QStringLiteral("Jazzy"));
        QCOMPARE(store.docs->getSettings().docStyle, QStringLiteral("Jazzy"));
        QCOMPARE(page->descriptionText(),
                 QStringLiteral("Popular third-party tool generating beautiful HTML documentation"));
        QVERIFY(page->previewText().startsWith(QStringLiteral("/**")));
        page->privateMembersToggle()->checkBox()->click();
        QVERIFY(store.docs->getSettings().includePrivateMembers);
        test::saveScreenshots(&holder, QStringLiteral("doc-generator-jazzy"));

        // A refused write puts the control back on the stored value.
        store.setReadOnly(true);
        // Examples are on by default, so this click asks for off. The write is refused and the box
        // must return to checked, matching the row read further down.
        page->examplesToggle()->checkBox()->click();
        QVERIFY(page->examplesToggle()->checkBox()->isChecked());
        // … and says so on the page.
        auto *alert = page->findChild<AlertSheet *>();
        QVERIFY(alert);
        QCOMPARE(alert->title(), QStringLiteral("Setting Not Saved"));
        QVERIFY(alert->message().startsWith(QStringLiteral("The setting could not be saved: ")));
        alert->close();
        store.setReadOnly(false);
        QVERIFY(store.docs->getSettings().generateExamples);

        // Written straight to the repository, behind the page's back, then reloaded: a stored
        // style that the picker does not offer selects no segment and shows no description.
        store.docs->setDocStyle(QStringLiteral("Markdown"));
        test::runSync(page->viewModel()->loadSettings());
        QCOMPARE(page->stylePicker()->selectedIndex(), -1);
        QVERIFY(page->descriptionText().isEmpty());
    }

    void testPageResetsNamingAndShowsStoredCoverageWithoutWriting()
    {
        GeneratorStore store;
        QWidget holder;
        auto *page = openPage<TestGeneratorView>(store, AutomationOption::testGenerator, holder);
        QVERIFY(test::spinUntil([&] { return !page->showsSpinner(); }));
        QCOMPARE(page->frameworkDescriptionText(), QStringLiteral("Apple's built-in testing framework with XCTestCase classes"));
        QCOMPARE(page->badgeText(), QStringLiteral("80%"));
        QCOMPARE(page->namingMenu()->currentText(), QStringLiteral("testWhenShould"));
        QCOMPARE(page->exampleText(), QStringLiteral("test_login_whenValidCredentials_shouldReturnSuccess()"));
        QVERIFY(!page->coverageSlider()->isEnabled() && !page->namingMenu()->isEnabled());
        QCOMPARE(opacityOf(page->coverageGroup()), 0.5);
        test::saveScreenshots(&holder, QStringLiteral("test-generator-off"));

        page->enableToggle()->checkBox()->click();
        QVERIFY(page->coverageSlider()->isEnabled());
        // A combo box does not emit activated when its index is set from code, so the signal is
        // sent by hand to stand for a user's choice.
        Q_EMIT page->namingMenu()->activated(1);   // testWithShould
        QCOMPARE(store.tests->getSettings().namingConvention, QStringLiteral("testWithShould"));

        page->frameworkPicker()->choose(QStringLiteral("Swift Testing"));
        QCOMPARE(store.tests->getSettings().testFramework, QStringLiteral("Swift Testing"));
        // The convention goes to the first entry of the new list, not to the matching one:
        // testWithShould becomes whenShould, not withShould.
        QCOMPARE(store.tests->getSettings().namingConvention, QStringLiteral("whenShould"));
        QCOMPARE(page->exampleText(), QStringLiteral("login_whenValidCredentials_shouldReturnSuccess()"));
        page->frameworkPicker()->choose(QStringLiteral("XCTest"));
        QCOMPARE(store.tests->getSettings().namingConvention, QStringLiteral("testWhenShould"));

        // One slider step is 5 percent, so position 9 gives 9 × 5 = 45. Setting the value from
        // code is enough to trigger the write.
        page->coverageSlider()->setValue(9);   // 45
        QCOMPARE(store.tests->getSettings().codeCoverageTarget, 45.0);
        QCOMPARE(page->badgeText(), QStringLiteral("45%"));
        test::saveScreenshots(&holder, QStringLiteral("test-generator-on"));

        // Showing a stored 37.5 moves the slider to a step but writes nothing.
        store.tests->setCodeCoverageTarget(37.5);
        const QDateTime written = store.tests->getSettings().updatedAt;
        // With the clock moved on, a stray write during the reload would change updatedAt even if
        // it stored the same 37.5.
        store.clock.advance(std::chrono::seconds(5));
        test::runSync(page->viewModel()->loadSettings());
        // The badge drops the fraction: 37.5 shows as 37%, not 38%.
        QCOMPARE(page->badgeText(), QStringLiteral("37%"));
        QCOMPARE(store.tests->getSettings().codeCoverageTarget, 37.5);
        QCOMPARE(store.tests->getSettings().updatedAt, written);

        // A convention outside the framework's list leaves the menu without a selection and the
        // example empty.
        store.tests->setNamingConvention(QStringLiteral("custom"));
        test::runSync(page->viewModel()->loadSettings());
        QCOMPARE(page->namingMenu()->currentIndex(), -1);
        QVERIFY(page->exampleText().isEmpty());
    }

    // The framework picker is a Tab stop the arrows drive (mirrored right to
    // left), read as a tab list of its options named by its label; the
    // naming menu is named by its label, its entry being its value.
    void theFrameworkPickerIsATabListTheKeyboardDrives()
    {
        // Comes before the first query for an accessible interface, since Qt keeps the interface
        // it creates for a widget and hands the same one out again.
        installAccessibility();
        GeneratorStore store;
        QWidget holder;
        auto *page = openPage<TestGeneratorView>(store, AutomationOption::testGenerator, holder);
        QVERIFY(test::spinUntil([&] { return !page->showsSpinner(); }));
        GeneratorSegmentedControl *picker = page->frameworkPicker();
        QVERIFY(picker->focusPolicy() & Qt::TabFocus);

        // Qt owns this interface. It stays valid as long as the picker does, so it is used
        // throughout the test and not deleted.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(picker);
        QCOMPARE(face->role(), QAccessible::PageTabList);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Framework"));
        QCOMPARE(face->childCount(), 2);
        QCOMPARE(face->child(0)->text(QAccessible::Name), QStringLiteral("XCTest"));
        QCOMPARE(face->child(1)->text(QAccessible::Name), QStringLiteral("Swift Testing"));
        // Lists the options that are both checked and selected. One with just one of the two
        // states is left out, so the comparisons below fail if the states drift apart.
        const auto chosen = [&] {
            QStringList names;
            for (int i = 0; i < face->childCount(); ++i)
                if (face->child(i)->state().checked && face->child(i)->state().selected)
                    names << face->child(i)->text(QAccessible::Name);
            return names;
        };
        QCOMPARE(chosen(), QStringList{QStringLiteral("XCTest")});

        // The generator starts switched off, with controls such as the naming menu disabled, so it
        // is turned on before the keyboard is tried.
        page->enableToggle()->checkBox()->click();
        picker->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker, Qt::Key_Right);
        QCOMPARE(store.tests->getSettings().testFramework, QStringLiteral("Swift Testing"));
        QCOMPARE(chosen(), QStringList{QStringLiteral("Swift Testing")});
        QTest::keyClick(picker, Qt::Key_Right); // the last stays
        QCOMPARE(store.tests->getSettings().testFramework, QStringLiteral("Swift Testing"));
        QTest::keyClick(picker, Qt::Key_Home);
        QCOMPARE(store.tests->getSettings().testFramework, QStringLiteral("XCTest"));
        // Right to left the first option is on the right: Left moves on.
        holder.setLayoutDirection(Qt::RightToLeft);
        // Confirms that the segments really are mirrored before the key is tested: option 0 now
        // lies to the right of option 1.
        QVERIFY(picker->segmentRect(0).left() > picker->segmentRect(1).left());
        QTest::keyClick(picker, Qt::Key_Left);
        QCOMPARE(store.tests->getSettings().testFramework, QStringLiteral("Swift Testing"));
        // Pressing an option through its accessible action must reach the store just as a key
        // press does.
        face->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(store.tests->getSettings().testFramework, QStringLiteral("XCTest"));

        QAccessibleInterface *naming = QAccessible::queryAccessibleInterface(page->namingMenu());
        QCOMPARE(naming->text(QAccessible::Name), QStringLiteral("Naming Convention"));
        // The framework changes above ended on XCTest, which put the convention back to that
        // list's first entry.
        QCOMPARE(naming->text(QAccessible::Value), QStringLiteral("testWhenShould"));
    }
};

} // namespace generator_settings_test

// Supplies the program's main function for this class. The moc file is included after it because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
TANDRO_TEST_GUI_MAIN(generator_settings_test::GeneratorSettingsTest)
#include "tst_generator_settings.moc"
