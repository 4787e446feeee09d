#include "app/WindowScene.h"
#include "support/TestMain.h"

#include <QApplication>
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
};

TANDRO_TEST_GUI_MAIN(WindowSceneTest)
#include "tst_window_scene.moc"
