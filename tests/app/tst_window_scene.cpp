// Tests of the window scene: its geometry on the screen, its name and icon, no title bar, quitting.
#include "app/ApplicationInfo.h"
#include "app/WindowScene.h"
#include "support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <memory>

using tandro::WindowScene;

class WindowSceneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void geometry_data()
    {
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<int>("direction");
        QTest::addColumn<qreal>("typeScale");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("no screen") << false << QRect() << int(Qt::LeftToRight) << 1.0 << QRect(0, 0, 500, 800);
        QTest::newRow("trailing edge, full height")
            << true << QRect(0, 25, 1440, 850) << int(Qt::LeftToRight) << 1.0 << QRect(940, 25, 500, 850);
        QTest::newRow("right to left docks left")
            << true << QRect(0, 25, 1440, 850) << int(Qt::RightToLeft) << 1.0 << QRect(0, 25, 500, 850);
        QTest::newRow("screen narrower than the window")
            << true << QRect(100, 0, 400, 600) << int(Qt::LeftToRight) << 1.0 << QRect(100, 0, 400, 600);
        QTest::newRow("18 pt: wider in proportion")
            << true << QRect(0, 25, 1440, 850) << int(Qt::LeftToRight) << 1.8 << QRect(540, 25, 900, 850);
        QTest::newRow("18 pt: no wider than the screen")
            << true << QRect(0, 0, 800, 600) << int(Qt::LeftToRight) << 1.8 << QRect(0, 0, 800, 600);
        QTest::newRow("18 pt without a screen") << false << QRect() << int(Qt::LeftToRight) << 1.8 << QRect(0, 0, 900, 800);
    }
    void geometry()
    {
        QFETCH(bool, hasScreen);
        QFETCH(QRect, available);
        QFETCH(int, direction);
        QFETCH(qreal, typeScale);
        QFETCH(QRect, expected);
        QCOMPARE(WindowScene::defaultGeometry(hasScreen ? &available : nullptr, Qt::LayoutDirection(direction), typeScale),
                 expected);
    }
    // Wayland hides the panels from Qt: an available area as large as the
    // output opens the window shorter, centred, so a panel at the top or the
    // bottom covers neither the header nor the footer. Known panels, and
    // other platforms, keep the available height.
    void openingGeometry_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect output(0, 0, 1920, 1080);
        QTest::newRow("wayland, no panels known") << u"wayland"_qs << output << output << QRect(1420, 81, 500, 918);
        QTest::newRow("wayland-egl, no panels known")
            << u"wayland-egl"_qs << output << output << QRect(1420, 81, 500, 918);
        QTest::newRow("wayland, a panel known")
            << u"wayland"_qs << output << QRect(0, 32, 1920, 1048) << QRect(1420, 32, 500, 1048);
        QTest::newRow("wayland, second output")
            << u"wayland"_qs << QRect(1920, 0, 2560, 1440) << QRect(1920, 0, 2560, 1440)
            << QRect(3980, 108, 500, 1224);
        QTest::newRow("xcb, no panels") << u"xcb"_qs << output << output << QRect(1420, 0, 500, 1080);
        QTest::newRow("xcb, a panel") << u"xcb"_qs << output << QRect(0, 32, 1920, 1048) << QRect(1420, 32, 500, 1048);
        QTest::newRow("offscreen") << u"offscreen"_qs << output << output << QRect(1420, 0, 500, 1080);
    }
    void openingGeometry()
    {
        QFETCH(QString, platform);
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect opened = WindowScene::openingGeometry(screen, available, platform, Qt::LeftToRight);
        QCOMPARE(opened, expected);
        QVERIFY(available.contains(opened));
    }

    // Every window's room: on Wayland, where the panels are unknown (the
    // available area is the whole output), 85 % of the height, centred; a
    // known panel (X11, or a compositor that tells) is left out as it is.
    void everyWindowsRoomOnTheScreen_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("wayland, panels unknown") << u"wayland"_qs << screen << QRect(0, 81, 1920, 918);
        QTest::newRow("wayland-egl, panels unknown") << u"wayland-egl"_qs << screen << QRect(0, 81, 1920, 918);
        QTest::newRow("wayland, bottom panel known") << u"wayland"_qs << QRect(0, 0, 1920, 1048) << QRect(0, 0, 1920, 1048);
        QTest::newRow("x11, bottom panel") << u"xcb"_qs << QRect(0, 0, 1920, 1048) << QRect(0, 0, 1920, 1048);
        QTest::newRow("x11, no panel") << u"xcb"_qs << screen << screen;
    }
    void everyWindowsRoomOnTheScreen()
    {
        QFETCH(QString, platform);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(tandro::ui::usableScreenArea(QRect(0, 0, 1920, 1080), available, platform), expected);
    }

    // A dock finds the installed entry by the window's app id and shows its
    // icon; without a theme that has it, the icon compiled in.
    void theWindowCarriesTheEntrysNameAndIcon()
    {
        tandro::applicationInfo::stampDesktopIdentity();
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("app.tandro.Tandro"));
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        QVERIFY(!window->windowIcon().isNull());
        QVERIFY(!window->windowIcon().pixmap(QSize(48, 48)).isNull());
    }

    void windowHasNoTitleBar()
    {
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window->width(), 500);
    }

    // The frameless window's ways out end the application through its quit
    // path: the event loop ends and aboutToQuit runs the quit work while the
    // window still shows. A quit (Ctrl+Q, a quit signal) first asks the
    // window to close, which it turns down to end the loop itself.
    void quitAndClosingTheWindowEndTheApplication_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Ctrl+Q") << QStringLiteral("shortcut");
        QTest::newRow("closing the window") << QStringLiteral("close");
        QTest::newRow("a quit signal") << QStringLiteral("quit");
    }
    void quitAndClosingTheWindowEndTheApplication()
    {
        QFETCH(QString, way);
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        QAction *quit = WindowScene::installQuitCommand(window.get());
        WindowScene::quitOnClose(window.get());
        QCOMPARE(quit->text(), QStringLiteral("Quit Tandro"));
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QWidget *target = window.get();
        QList<bool> shownAtQuit;
        const QMetaObject::Connection seen = QObject::connect(
            qApp, &QCoreApplication::aboutToQuit, target, [&shownAtQuit, target] { shownAtQuit << target->isVisible(); });
        QTimer::singleShot(0, target, [target, way] {
            if (way == QLatin1String("shortcut"))
                QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
            else if (way == QLatin1String("close"))
                target->close();
            else
                QCoreApplication::quit();
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        limit.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QObject::disconnect(seen);
        QCOMPARE(shownAtQuit, QList<bool>{true});
        // Once quitting, the window closes as any other.
        QVERIFY(target->close());
        QVERIFY(!target->isVisible());
    }
};

TANDRO_TEST_GUI_MAIN(WindowSceneTest)
#include "tst_window_scene.moc"
