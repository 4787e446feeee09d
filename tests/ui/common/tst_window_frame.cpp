// Tests of the window frame: the header moves the window once the pointer travels, a double click maximises.
#include "support/TestMain.h"
#include "ui/common/WindowFrame.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace tandro;
using namespace tandro::ui;

namespace {

// Records what the frame asks of the window system instead of asking it, as
// a window manager that takes the pointer at once for a move would.
class RecordedRequests {
public:
    RecordedRequests() : m_kept(windowSystemRequests())
    {
        windowSystemRequests().startMove = [this](QWindow *) {
            m_requests << QStringLiteral("move");
            return true;
        };
        windowSystemRequests().startResize = [this](QWindow *, Qt::Edges edges) {
            m_requests << QStringLiteral("resize %1").arg(int(edges));
            return true;
        };
    }
    ~RecordedRequests() { windowSystemRequests() = m_kept; }
    RecordedRequests(const RecordedRequests &) = delete;
    RecordedRequests &operator=(const RecordedRequests &) = delete;

    QStringList take() { return std::exchange(m_requests, {}); }

private:
    WindowSystemRequests m_kept;
    QStringList m_requests;
};

// A frameless window with a 40-point header holding one button.
struct FramedWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget *header = new QWidget;
    QPushButton *button = new QPushButton(QStringLiteral("New Chat"), header);

    FramedWindow()
    {
        window->setWindowFlag(Qt::FramelessWindowHint);
        window->resize(500, 500);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        header->setFixedHeight(40);
        button->setGeometry(100, 5, 80, 30);
        layout->addWidget(header);
        layout->addStretch();
        WindowFrame::install(window.get());
    }
};

// The events a window system sends for a double click.
void doubleClick(QWidget *widget, QPoint at)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

} // namespace

class WindowFrameTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A press on the header asks for no move until the pointer has
    // travelled the drag distance with the button held: a window manager
    // takes the pointer at the request, and the second press of a double
    // click would never reach the window.
    void theHeaderMovesOnlyOnceThePointerTravels()
    {
        RecordedRequests requests;
        FramedWindow f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        const int distance = QApplication::startDragDistance();

        QTest::mousePress(f.header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseMove(f.header, QPoint(250 + distance - 1, 20));
        QCOMPARE(requests.take(), QStringList());
        QTest::mouseMove(f.header, QPoint(250 + distance, 20));
        QTest::mouseMove(f.header, QPoint(250 + 3 * distance, 20));
        QTest::mouseRelease(f.header, Qt::LeftButton, {}, QPoint(250 + 3 * distance, 20));
        QCOMPARE(requests.take(), QStringList{QStringLiteral("move")}); // once per press

        // A click, a move after the release, a drag from a control or from
        // below the header: no move.
        QTest::mouseClick(f.header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseMove(f.header, QPoint(250, 30));
        QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(f.button, QPoint(10 + 3 * distance, 10));
        QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(10 + 3 * distance, 10));
        QTest::mousePress(f.window.get(), Qt::LeftButton, {}, QPoint(250, 300));
        QTest::mouseMove(f.window.get(), QPoint(250 + 3 * distance, 300));
        QTest::mouseRelease(f.window.get(), Qt::LeftButton, {}, QPoint(250 + 3 * distance, 300));
        QCOMPARE(requests.take(), QStringList());

        // The edges still resize at the press.
        QTest::mousePress(f.window.get(), Qt::LeftButton, {}, QPoint(498, 250));
        QTest::mouseRelease(f.window.get(), Qt::LeftButton, {}, QPoint(498, 250));
        QCOMPARE(requests.take(), QStringList{QStringLiteral("resize %1").arg(int(Qt::RightEdge))});
    }

    // A double click on the header maximises the window, another restores
    // it, and neither asks for a move.
    void aDoubleClickOnTheHeaderMaximisesAndRestores()
    {
        RecordedRequests requests;
        FramedWindow f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

        doubleClick(f.header, QPoint(250, 20));
        QTRY_VERIFY(f.window->isMaximized());
        doubleClick(f.header, QPoint(250, 20));
        QTRY_VERIFY(!f.window->isMaximized());
        QCOMPARE(requests.take(), QStringList());

        // On a control it stays the control's.
        doubleClick(f.button, QPoint(10, 10));
        QVERIFY(!f.window->isMaximized());
        QCOMPARE(requests.take(), QStringList());
    }
};

TANDRO_TEST_GUI_MAIN(WindowFrameTest)
#include "tst_window_frame.moc"
