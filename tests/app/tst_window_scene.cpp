#include "app/WindowScene.h"
#include "support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

using tandro::WindowScene;

class WindowSceneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void geometry_data()
    {
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("no screen") << false << QRect() << int(Qt::LeftToRight) << QRect(0, 0, 500, 800);
        QTest::newRow("trailing edge, full height")
            << true << QRect(0, 25, 1440, 850) << int(Qt::LeftToRight) << QRect(940, 25, 500, 850);
        QTest::newRow("right to left docks left")
            << true << QRect(0, 25, 1440, 850) << int(Qt::RightToLeft) << QRect(0, 25, 500, 850);
        QTest::newRow("screen narrower than the window")
            << true << QRect(100, 0, 400, 600) << int(Qt::LeftToRight) << QRect(100, 0, 400, 600);
    }
    void geometry()
    {
        QFETCH(bool, hasScreen);
        QFETCH(QRect, available);
        QFETCH(int, direction);
        QFETCH(QRect, expected);
        QCOMPARE(WindowScene::defaultGeometry(hasScreen ? &available : nullptr, Qt::LayoutDirection(direction)),
                 expected);
    }
    void windowHasNoTitleBar()
    {
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window->width(), 500);
    }

    // The frameless window's ways out end the application through its quit
    // path: the event loop ends and aboutToQuit runs the quit work.
    void quitAndClosingTheWindowEndTheApplication_data()
    {
        QTest::addColumn<bool>("byShortcut");
        QTest::newRow("Ctrl+Q") << true;
        QTest::newRow("closing the window") << false;
    }
    void quitAndClosingTheWindowEndTheApplication()
    {
        QFETCH(bool, byShortcut);
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        QAction *quit = WindowScene::installQuitCommand(window.get());
        QCOMPARE(quit->text(), QStringLiteral("Quit Tandro"));
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        QWidget *target = window.get();
        QTimer::singleShot(0, target, [target, byShortcut] {
            if (byShortcut)
                QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
            else
                target->close();
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        limit.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(aboutToQuit.size(), 1);
    }
};

TANDRO_TEST_GUI_MAIN(WindowSceneTest)
#include "tst_window_scene.moc"
