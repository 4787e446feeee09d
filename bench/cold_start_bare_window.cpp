// The baseline of bench_cold_start: a bare Qt window with the app's window
// geometry (500 wide, the screen's available height, at its right edge,
// without frame) that reports its first painted frame the way the app does:
// one turn of the event loop after the paint, once the frame went to the
// screen. Built with the same flags as the app.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace {

class BareWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_painted) {
            m_painted = true;
            QTimer::singleShot(0, this, [] {
                std::printf("First window painted\n");
                std::fflush(stdout);
            });
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BareWindow window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    QRect geometry(0, 0, 500, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const int width = std::min(500, available.width());
        geometry = QRect(available.right() + 1 - width, available.top(), width, available.height());
    }
    window.setGeometry(geometry);
    window.show();
    return QApplication::exec();
}
