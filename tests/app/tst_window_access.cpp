// The small screen's window for assistive technology and the window system:
// assistive technology reads names, roles and states; the window, the
// signed-in chat and the settings sheet stay inside the available area; the
// frameless window's header and edges ask the window system to move and
// resize it.
#include "app/SmallScreenWindow.h"

using namespace tandro;

namespace window_access_test {
using namespace tandro::test::small_screen;

class WindowAccessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void assistiveTechnologyReadsTheControls()
    {
        ui::installAccessibility();
        const auto face = [](QObject *object) { return QAccessible::queryAccessibleInterface(object); };

        GitFileChange change;
        change.id = QUuid::createUuid();
        change.path = QStringLiteral("Sources/App/ContentView.swift");
        bool selected = true;
        ui::GitFileRowView *rowPointer = nullptr;
        ui::GitFileRowView row(change, true, false, [&] { rowPointer->setSelected(selected = !selected); }, [] {});
        rowPointer = &row;
        QAbstractButton *box = nullptr;
        for (QAbstractButton *button : row.findChildren<QAbstractButton *>())
            if (button->accessibleName() == change.path)
                box = button;
        QVERIFY(box);
        QCOMPARE(face(box)->role(), QAccessible::CheckBox);
        QVERIFY(face(box)->state().checked);
        face(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!selected);
        QVERIFY(!face(box)->state().checked);

        ui::ChatEmptyStateView empty([](const QString &) {});
        QStringList cardNames;
        for (QAbstractButton *card : empty.findChildren<QAbstractButton *>()) {
            QCOMPARE(face(card)->role(), QAccessible::Button);
            cardNames << face(card)->text(QAccessible::Name);
        }
        QCOMPARE(cardNames.size(), 3);
        for (const QString &name : cardNames)
            QVERIFY2(!name.isEmpty() && name.contains(QStringLiteral(", ")), qPrintable(name));
        bool heading = false;
        for (ui::TextLabel *label : empty.findChildren<ui::TextLabel *>())
            heading |= face(label)->role() == QAccessible::Heading &&
                       face(label)->text(QAccessible::Name) == QStringLiteral("What can I help you with?");
        QVERIFY(heading);

        ui::SettingsServices services;
        services.preferences = std::make_shared<QSettings>();
        ui::SettingsView sheet(services, nullptr, [](const ui::SettingsOption &option, const ui::SettingsServices &) -> QWidget * {
            return new ui::TextLabel(ui::rawValue(option));
        });
        QAbstractButton *profile = sheet.rowButton(ui::AccountOption::profile);
        QAbstractButton *shortcuts = sheet.rowButton(ui::PreferencesOption::shortcuts);
        QCOMPARE(face(profile)->role(), QAccessible::PageTab);
        QCOMPARE(face(profile)->text(QAccessible::Name), QStringLiteral("Profile"));
        QVERIFY(face(profile)->state().selected);
        QVERIFY(!face(shortcuts)->state().selected);
        face(shortcuts)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(sheet.currentOption(), ui::SettingsOption(ui::PreferencesOption::shortcuts));
        QVERIFY(face(shortcuts)->state().selected);

        ui::CodeSnippetView code(QStringLiteral("let answer = 42\nprint(answer)"), 1, false, true);
        QString codeText;
        for (ui::SelectableRows *rows : code.findChildren<ui::SelectableRows *>())
            codeText += face(rows)->text(QAccessible::Value);
        QVERIFY2(codeText.contains(QStringLiteral("let answer = 42\nprint(answer)")), qPrintable(codeText));
    }

    // The chat and its sheet stay inside 960 × 540: the footer shows in the
    // window, and the settings sheet is at least 640 × 480, inside too.
    void theWindowAndTheSettingsSheetFitTheScreen()
    {
        WindowFixture f(true);
        QVERIFY(insideScreen(f.window.get()));
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QTest::qWait(50);
        QVERIFY2(insideScreen(f.window.get()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(f.window->x())
                                                               .arg(f.window->y())
                                                               .arg(f.window->width())
                                                               .arg(f.window->height())));
        // The whole column shows: its bottom (the footer) is inside the window.
        QWidget *input = chat->findChild<ui::ChatTextEditor *>();
        QVERIFY(input);
        const QRect inputInWindow(input->mapTo(f.window.get(), QPoint()), input->size());
        QVERIFY(f.window->rect().contains(inputInWindow));
        QVERIFY(chat->mapTo(f.window.get(), QPoint(0, chat->height())).y() <= f.window->height());
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-small-screen"));

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheet = chat->openSheet();
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Settings"));
        QTest::qWait(50);
        QVERIFY(insideScreen(sheet));
        QVERIFY(sheet->width() >= 640);
        QVERIFY(sheet->height() >= 480);
        tandro::test::saveScreenshots(sheet, QStringLiteral("settings-sheet-small-screen"));
        sheet->close();
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showSettings());
    }

    // The header moves the window and its edges resize it, through the
    // window system; a double click on the header maximises and restores.
    void theHeaderMovesAndTheEdgesResize()
    {
        QStringList requests;
        ui::WindowSystemRequests &system = ui::windowSystemRequests();
        const ui::WindowSystemRequests kept = system;
        system.startMove = [&requests](QWindow *) {
            requests << QStringLiteral("move");
            return true;
        };
        system.startResize = [&requests](QWindow *, Qt::Edges edges) {
            requests << QStringLiteral("resize %1").arg(int(edges));
            return true;
        };
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        window->resize(500, 500);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *header = new QWidget;
        header->setFixedHeight(40);
        auto *button = new QPushButton(QStringLiteral("New Chat"), header);
        button->setGeometry(100, 5, 80, 30);
        layout->addWidget(header);
        layout->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseMove(header, QPoint(250 + QApplication::startDragDistance(), 20)); // the move starts on travel
        QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseClick(button, Qt::LeftButton); // a control keeps its press
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(250, 300)); // below the header
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(498, 250));
        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(499, 499));
        QCOMPARE(requests, (QStringList{QStringLiteral("move"), QStringLiteral("resize %1").arg(int(Qt::RightEdge)),
                                        QStringLiteral("resize %1").arg(int(Qt::TopEdge | Qt::LeftEdge)),
                                        QStringLiteral("resize %1").arg(int(Qt::BottomEdge | Qt::RightEdge))}));

        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTRY_VERIFY(window->isMaximized());
        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTRY_VERIFY(!window->isMaximized());
        system = kept;
    }
};

} // namespace window_access_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    return tandro::test::small_screen::runOnTheSmallScreen<window_access_test::WindowAccessTest>(argc, argv);
})

#include "tst_window_access.moc"
