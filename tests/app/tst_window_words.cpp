// Labels keep their words whole: on screens at scales 1, 1.5 and 2, with
// either test font from 10 to 24 points and in either direction, no
// wrapping label of the sign-in screen, the chat, any settings page or the
// Add MCP Server sheet is narrower than one of its words.
#include "app/SmallScreenWindow.h"
#include "ui/common/TextFit.h"
#include "ui/models/SettingsNavigation.h"

#include <QHBoxLayout>
#include <QScopeGuard>

using namespace tandro;

namespace window_words_test {
using namespace tandro::test::small_screen;

namespace {

// The screens, side by side, each at its scale (the config below).
QRect screenOf(qreal scale)
{
    // 1.0, 1.5 and 2.0 are exact in binary, so comparing with == is reliable. A scale other than
    // the first two gets the third screen. The rectangles must match the screens configured in
    // runOnScaledScreens.
    if (scale == 1.0)
        return {0, 0, 1600, 1000};
    if (scale == 1.5)
        return {1600, 0, 1600, 1000};
    return {3200, 0, 1600, 1000};
}

// The window on the screen of that scale, as narrow as it goes.
void onScreenOf(QWidget *window, qreal scale)
{
    const QRect screen = screenOf(scale);
    // The window is moved, and the move handled, before its minimum width is read, so that the
    // width belongs to the screen it is now on. The 40 pixels leave room for the window's frame.
    window->move(screen.topLeft() + QPoint(40, 40));
    QCoreApplication::processEvents();
    window->resize(window->minimumWidth(), window->height());
    QCoreApplication::processEvents();
}

void settle()
{
    // One pass may not be enough: a new width can change a label's height, which in turn asks for
    // another layout.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
}

} // namespace

// The first test checks the checker: it shows that brokenWords reports a squeezed label and leaves
// a whole one alone. The second relies on that and walks the real screens with each combination of
// font, size, scale and direction.
class WindowWordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each row. It waits for the tasks the row started, so that none of them goes on
    // into the next row, and fails the row if they do not end.
    void cleanup() { QVERIFY(test::spinUntilSpawnedTasksEnd()); }

    // A label squeezed below a word breaks it, and the walk says so; one
    // that keeps its words whole holds its widest word's width in a layout
    // that would squeeze it, at 10 and at 24 points.
    void aLabelThatKeepsWordsWholeIsNeverNarrowerThanOne()
    {
        const test::KeptApplicationFont kept;
        for (const qreal points : {10.0, 24.0}) {
            test::setApplicationFont(test::testFontFamilies().constFirst(), points);
            QWidget holder;
            auto *row = new QHBoxLayout(&holder);
            row->setContentsMargins(0, 0, 0, 0);
            auto *squeezed = new ui::TextLabel(QStringLiteral("Choose Project Folder"));
            // 20 pixels is narrower than each of the three words at both sizes, so this label has
            // to be reported.
            squeezed->setFixedWidth(20);
            auto *whole = new ui::TextLabel(QStringLiteral("Choose Project Folder"));
            whole->setKeepsWordsWhole(true);
            row->addWidget(squeezed);
            row->addWidget(whole);
            // Of 40 pixels the squeezed label takes 20, which leaves far less than "Project"
            // needs. The second label must therefore hold its width by its own minimum.
            holder.resize(40, 400);
            holder.show();
            settle();
            // "Project" is the widest of the three words. It is measured in the font the label
            // itself uses, so the bound follows the point size.
            const qreal widest = QFontMetricsF(whole->fontSpec().font()).horizontalAdvance(QStringLiteral("Project"));
            QVERIFY2(whole->width() >= widest, qPrintable(QStringLiteral("%1 < %2").arg(whole->width()).arg(widest)));
            const QStringList broken = test::brokenWords(&holder);
            // Exactly one entry means that the squeezed label is found and the other is not. The
            // width in the entry's text then ties it to the squeezed label.
            QCOMPARE(broken.size(), 1);
            QVERIFY2(broken.constFirst().contains(QStringLiteral("has %1").arg(squeezed->width())), qPrintable(broken.join(u'\n')));
        }
    }

    void noLabelBreaksAWord_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("direction");
        // Gives 18 rows per font family: three sizes, three scales and two directions. Each row is
        // named after its values, so one combination can be run alone.
        for (const QString &family : test::testFontFamilies())
            for (const qreal points : {10.0, 16.0, 24.0})
                for (const qreal scale : {1.0, 1.5, 2.0})
                    for (const int direction : {int(Qt::LeftToRight), int(Qt::RightToLeft)})
                        QTest::addRow("%s %g pt @%gx %s", qPrintable(test::fontTag(family)), points, scale,
                                      direction == Qt::LeftToRight ? "ltr" : "rtl")
                            << family << points << scale << direction;
    }

    void noLabelBreaksAWord()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        QFETCH(qreal, scale);
        QFETCH(int, direction);
        ui::installAccessibility();
        const test::KeptApplicationFont kept;
        test::setApplicationFont(family, points);
        QGuiApplication::setLayoutDirection(Qt::LayoutDirection(direction));
        const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        QStringList broken;
        // Collects findings with the place they were seen instead of failing at the first, so one
        // run lists the broken labels of all the screens it walked.
        const auto walk = [&broken](const QString &where, QWidget *root) {
            settle();
            for (const QString &label : test::brokenWords(root))
                broken << where + QStringLiteral(": ") + label;
        };

        {
            // The braces end the signed-out window's life before the signed-in one is built, so
            // the two fixtures never exist together.
            WindowFixture f(false);
            onScreenOf(f.window.get(), scale);
            QVERIFY(f.startSignedOut());
            walk(QStringLiteral("sign-in"), f.window.get());
        }

        WindowFixture f(true);
        onScreenOf(f.window.get(), scale);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        // Makes sure the window really is drawn at the row's scale; otherwise the walks would pass
        // or fail for another one.
        QCOMPARE(f.window->devicePixelRatioF(), scale);
        walk(QStringLiteral("chat"), f.window.get());

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheetWindow = chat->openSheet();
        auto *sheet = qobject_cast<ui::SettingsView *>(sheetWindow);
        if (!sheet)
            sheet = sheetWindow->findChild<ui::SettingsView *>();
        QVERIFY(sheet);
        for (const ui::SettingsCategory category : ui::allCases<ui::SettingsCategory>())
            for (const ui::SettingsOption &option : ui::settingsOptions(category)) {
                // The option is selected before the walk, which starts at the sheet's window and
                // so covers the sidebar along with the page.
                sheet->select(option);
                walk(QStringLiteral("settings ") + ui::rawValue(option), sheetWindow);
            }

        // The loop above ended on the last option, so the page with the Add Server button has to
        // be selected again.
        sheet->select(ui::ExtensionsOption::mcpServers);
        settle();
        QAbstractButton *add = nullptr;
        for (QAbstractButton *button : sheet->currentPage()->findChildren<QAbstractButton *>())
            if (button->isVisible() && ui::accessibleControlName(button) == QStringLiteral("Add Server"))
                add = button;
        QVERIFY(add);
        // The windows that exist before the click are noted, so that the sheet it opens can be
        // told apart as the new visible one.
        QList<QWidget *> before = QApplication::topLevelWidgets();
        add->click();
        QWidget *addSheet = nullptr;
        // The list of windows is searched afresh on each poll, since the sheet need not be there
        // as soon as the click returns.
        QTRY_VERIFY([&] {
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible() && !before.contains(window))
                    addSheet = window;
            return addSheet != nullptr;
        }());
        walk(QStringLiteral("add server sheet"), addSheet);
        addSheet->close();
        sheetWindow->close();
        // The verdict on all the walks comes here, after both sheets are closed.
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

} // namespace window_words_test

// Three screens at scales 1, 1.5 and 2, their windows framed.
static int runOnScaledScreens(int argc, char *argv[])
{
    // The positions must agree with screenOf, which the tests use to place windows. Logical and
    // base DPI are equal on each screen, so the screens differ in scale through dpr alone.
    return tandro::test::runOnScreens<window_words_test::WindowWordsTest>(argc, argv,
        R"({"windowFrameMargins": true,
            "screens": [{"name": "one", "x": 0, "y": 0, "width": 1600, "height": 1000,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                        {"name": "one-and-a-half", "x": 1600, "y": 0, "width": 1600, "height": 1000,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.5},
                        {"name": "two", "x": 3200, "y": 0, "width": 1600, "height": 1000,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}]})");
}

TANDRO_TEST_ENTRY(runOnScaledScreens)

#include "tst_window_words.moc"
