// The baseline of bench_cold_start: a bare Qt window of the app's size that
// reports its first painted frame, built with the same flags as the app.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_reported) {
            m_reported = true;
            std::printf("First window painted\n");
            std::fflush(stdout);
        }
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(500, 800);
    window.show();
    return QApplication::exec();
}
