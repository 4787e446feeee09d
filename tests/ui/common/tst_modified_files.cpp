// Tests of the modified-files views: subtitle counts, file icons, the detail sheet and copying new code.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/CodeDiffSnippetView.h"
#include "ui/common/CodeFileDetail.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/CodeSnippetView.h"
#include "ui/common/CopyButton.h"
#include "ui/common/ModifiedFilesList.h"
#include "ui/common/Toolkit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QTest>

namespace modified_files_test {

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace {

CodeChangeSummary changeOf(const QString &fileName, qint64 additions, qint64 deletions,
                           std::optional<QList<DiffLine>> diffLines = std::nullopt)
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.fileName = fileName;
    change.additions = additions;
    change.deletions = deletions;
    change.codeSnippet = QStringLiteral("struct ContentView: View {\n    var body: some View { Text(\"Hi\") }\n}");
    change.startingLine = 12;
    change.diffLines = std::move(diffLines);
    return change;
}

// The controls Tab stops at inside `root` that have no accessible name.
QStringList unnamedStops(QWidget *root)
{
    // `findChildren` goes down through all levels but leaves out `root` itself, so a nameless root
    // would not be listed.
    QStringList unnamed;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Strong and wheel focus contain the Tab bit and pass this test; click-only focus does
        // not.
        if (!widget->isVisibleTo(root) || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(widget);
        // A widget with no accessible interface counts as unnamed too. The class name is returned
        // so that a failure message tells which kind of widget to look for.
        if (!access || access->text(QAccessible::Name).isEmpty())
            unnamed << QString::fromLatin1(widget->metaObject()->className());
    }
    return unnamed;
}

void clickWidget(QWidget *widget)
{
    // The press and release go to the middle of the widget, then the posted events run, so direct
    // effects can be checked on the next line. Deletion of a closed dialog may take longer, and
    // the tests wait for that separately.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test calls each `_data` slot first, then the slot of the same name once per row. Tests with a
// copy button hand the views a virtual clock, so a label reset happens only when the test advances
// it and never by real waiting.
class ModifiedFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theSubtitleCountsChangesAndFiles_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("subtitle");
        // The number is cast because Qt Test wants the exact type of the column: a bare 0 is an
        // int and would not match qint64. The noun depends on the file count alone and takes its
        // plural from two files on, so zero reads "0 file".
        QTest::newRow("empty") << qint64(0) << 0 << "0 changes in 0 file";
        QTest::newRow("one") << qint64(1) << 1 << "1 changes in 1 file";
        QTest::newRow("two") << qint64(5) << 2 << "5 changes in 2 files";
        QTest::newRow("three") << qint64(21) << 3 << "21 changes in 3 files";
    }
    void theSubtitleCountsChangesAndFiles()
    {
        QFETCH(qint64, total);
        QFETCH(int, files);
        QFETCH(QString, subtitle);
        QCOMPARE(modifiedFilesSubtitle(total, files), subtitle);
    }

    void theIconFollowsTheLastExtensionInAnyCase_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("color");
        // The file name doubles as the row name. Only the light colour is kept, so the dark one is
        // not compared here.
        const auto row = [](const char *name, const char *icon, DynamicColor color) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(icon) << color.light;
        };
        row("View.swift", "swift", SystemColors::orange);
        row("View.SWIFT", "swift", SystemColors::orange);
        row("tool.py", "doc.text.fill", SystemColors::blue);
        // Only what follows the last dot counts: "js" decides here, not "min".
        row("bundle.min.js", "curlybraces", SystemColors::yellow);
        row("App.tsx", "curlybraces", SystemColors::yellow);
        row("package.json", "curlybraces.square", ComponentColors::success);
        row("README.md", "doc.text", SystemColors::purple);
        row("notes.TXT", "doc.plaintext", SystemColors::secondary);
        // A name without a dot and an extension without an icon of its own, as in the next row,
        // share the plain document icon and the secondary colour.
        row("Makefile", "doc", SystemColors::secondary);
        row("Main.m", "doc", SystemColors::secondary);
    }
    void theIconFollowsTheLastExtensionInAnyCase()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, icon);
        QFETCH(QColor, color);
        QCOMPARE(modifiedFileIcon(fileName), icon);
        QCOMPARE(modifiedFileIconColor(fileName).light, color);
    }

    void theDetailSheetShowsTheChangeAndCopiesTheNewCode()
    {
        test::VirtualClock clock;
        int dismissed = 0;
        const QList<DiffLine> diff{{QUuid::createUuid(), QStringLiteral("let old = 1"), DiffLineType::removed, 12},
                                   {QUuid::createUuid(), QStringLiteral("let new = 2"), DiffLineType::added, 12}};
        CodeFileDetailView detail(changeOf(QStringLiteral("ContentView.swift"), 0, 0, diff), [&] { ++dismissed; },
                                  clock);
        detail.show();
        QVERIFY(detail.width() >= 800 && detail.height() >= 600);
        // The diff has one added and one removed line, yet the labels read +0 and -0: they come
        // from the summary's counts and are not counted from the diff.
        QCOMPARE(detail.additionsLabel()->text(), QStringLiteral("+0"));
        QCOMPARE(detail.deletionsLabel()->text(), QStringLiteral("-0"));
        QVERIFY(detail.snippet()->isDiffMode());
        QVERIFY(!detail.snippet()->header());
        // The snippet has no header here, so the sheet's own copy button must be the only one.
        QCOMPARE(detail.findChildren<CopyButton *>().size(), 1);

        clickWidget(detail.copyButton());
        QCOMPARE(QGuiApplication::clipboard()->text(), detail.summary().codeSnippet);
        QCOMPARE(detail.copyButton()->label(), QStringLiteral("Copied"));
        clock.advance(1s);
        // The clicks fall at 0 s and 1 s. At 2 s the label is back to "Copy" although the second
        // click is only 1 s old, so a new click does not put off a reset already running.
        clickWidget(detail.copyButton());
        clock.advance(1s); // the first click's reset
        QCOMPARE(detail.copyButton()->label(), QStringLiteral("Copy"));
        test::saveScreenshots(&detail, QStringLiteral("code-file-detail-diff"));

        clickWidget(detail.doneButton());
        QCOMPARE(dismissed, 1);

        CodeFileDetailView plain(changeOf(QStringLiteral("ContentView.swift"), 3, 1), {}, clock);
        QVERIFY(!plain.snippet()->isDiffMode());
        // Line labels start at the change's `startingLine`, so the first one is 12 and not 1.
        QCOMPARE(plain.snippet()->lines()->lineLabel(0), QStringLiteral("12"));
        test::saveScreenshots(&plain, QStringLiteral("code-file-detail-code"));
    }

    void aPendingCopyResetEndsWithItsSheet()
    {
        test::VirtualClock clock;
        auto detail = std::make_unique<CodeFileDetailView>(changeOf(QStringLiteral("A.swift"), 1, 0), nullptr, clock);
        clickWidget(detail->copyButton());
        // The view dies with its label reset still due. The clock outlives it and then passes that
        // moment; there is nothing to compare, and the test passes by not crashing.
        detail.reset();
        clock.advance(3s); // nothing left to run into a deleted button
    }

    void theListOpensEachFileInTheDetailSheetOverIt()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {changeOf(QStringLiteral("ContentView.swift"), 10, 2), changeOf(QStringLiteral("Model.py"), 5, 0),
                       changeOf(QStringLiteral("README.md"), 0, 4)};
        // Additions and deletions both count: 10 + 2 + 5 + 0 + 0 + 4 = 21.
        QCOMPARE(changeSetTotalChanges(set), 21);
        QCOMPARE(changeSetTotalChanges(ChangeSet{}), 0);

        QDialog *sheet = presentModifiedFilesList(set, nullptr, clock);
        auto *list = sheet->findChild<ModifiedFilesListView *>();
        QCOMPARE(list->subtitleLabel()->text(), QStringLiteral("21 changes in 3 files"));
        QCOMPARE(list->rows().size(), 3);
        QVERIFY(!list->showCodeModal());
        test::saveScreenshots(list, QStringLiteral("modified-files-list"));

        // Rows keep the order of the change set, so index 1 is Model.py.
        clickWidget(list->rows().at(1));
        QVERIFY(list->showCodeModal());
        QCOMPARE(list->showCodeModal()->fileName, QStringLiteral("Model.py"));
        QDialog *detail = list->detailSheet();
        QVERIFY(detail && detail->isVisible());
        // Every stop in the list and the sheet has a name: the list's
        // scrolling area is none, the sheet's is named by its file, and the
        // copy button reads as what it does.
        QVERIFY2(unnamedStops(list).isEmpty(), qPrintable(unnamedStops(list).join(u", ")));
        // The detail sheet hangs under the list's dialog and not under the list, so the walk over
        // the list does not reach it and it needs its own.
        QVERIFY2(unnamedStops(detail).isEmpty(), qPrintable(unnamedStops(detail).join(u", ")));
        QCOMPARE(detail->parentWidget(), sheet);
        // The dialog deletes itself after closing. The guarded pointer turns null then, which is
        // how the test sees it without touching freed memory.
        QPointer<QDialog> detailAlive(detail);
        clickWidget(detail->findChild<CodeFileDetailView *>()->doneButton());
        QVERIFY(QTest::qWaitFor([&] { return detailAlive.isNull(); }));
        QVERIFY(!list->showCodeModal());
        QVERIFY(sheet->isVisible());

        QPointer<QDialog> sheetAlive(sheet);
        clickWidget(list->doneButton());
        // `list` is a child of this sheet and dies with it, so it must not be used from here on.
        QVERIFY(QTest::qWaitFor([&] { return sheetAlive.isNull(); }));

        ModifiedFilesListView empty(ChangeSet{}, {}, clock);
        QCOMPARE(empty.subtitleLabel()->text(), QStringLiteral("0 changes in 0 file"));
        QVERIFY(empty.rows().isEmpty());
    }
};

} // namespace modified_files_test

TANDRO_TEST_GUI_MAIN(modified_files_test::ModifiedFilesTest)
#include "tst_modified_files.moc"
