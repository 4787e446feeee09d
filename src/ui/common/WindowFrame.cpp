// How the frameless window's mouse events become system moves, resizes and maximising.
#include "ui/common/WindowFrame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace tandro::ui {

namespace {

Qt::CursorShape cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// Watches every mouse event of the application for those of its window:
// the edges win over the controls under them; the header is the window's
// only where no control took the press.
class FrameFilter final : public QObject {
public:
    explicit FrameFilter(QWidget *window) : QObject(window), m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~FrameFilter() override { setEdgeCursor({}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease && type != QEvent::Leave)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !m_window || widget->window() != m_window)
            return false;
        if (type == QEvent::Leave) {
            if (widget == m_window)
                setEdgeCursor({});
            return false;
        }
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = m_window->mapFromGlobal(mouse->globalPosition().toPoint());
        const Qt::Edges edges = resizable() ? WindowFrame::edgesAt(pos, m_window->size()) : Qt::Edges();
        if (type == QEvent::MouseMove) {
            if (mouse->buttons() == Qt::NoButton)
                setEdgeCursor(edges);
            return m_movePress && followPressedMove(*mouse);
        }
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (type == QEvent::MouseButtonRelease) {
            // A click on the header ends here, the window unmoved.
            const bool wasHeaderPress = m_movePress.has_value();
            m_movePress.reset();
            return wasHeaderPress;
        }
        if (type == QEvent::MouseButtonPress && edges) {
            if (QWindow *handle = m_window->windowHandle(); handle && windowSystemRequests().startResize)
                windowSystemRequests().startResize(handle, edges);
            return true;
        }
        // The header: only a press that travelled up to the window unclaimed.
        if (widget != m_window || pos.y() >= WindowFrame::dragHeight)
            return false;
        if (type == QEvent::MouseButtonDblClick) {
            m_movePress.reset();
            m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized();
            return true;
        }
        // The move starts once the pointer travels: a window manager takes
        // the pointer for a system move at once, and the second press of a
        // double click would never come back to us.
        m_movePress = mouse->globalPosition().toPoint();
        return true;
    }

private:
    bool followPressedMove(const QMouseEvent &mouse)
    {
        if (!(mouse.buttons() & Qt::LeftButton)) {
            m_movePress.reset();
            return false;
        }
        const QPoint travelled = mouse.globalPosition().toPoint() - *m_movePress;
        if (travelled.manhattanLength() < QApplication::startDragDistance())
            return true;
        m_movePress.reset();
        if (QWindow *handle = m_window->windowHandle(); handle && windowSystemRequests().startMove)
            windowSystemRequests().startMove(handle);
        return true;
    }

    bool resizable() const
    {
        return !m_window->isMaximized() && !m_window->isFullScreen() &&
               m_window->minimumSize() != m_window->maximumSize();
    }

    void setEdgeCursor(Qt::Edges edges)
    {
        if (edges == m_cursorEdges)
            return;
        if (m_cursorEdges)
            QGuiApplication::restoreOverrideCursor();
        m_cursorEdges = edges;
        if (edges)
            QGuiApplication::setOverrideCursor(QCursor(cursorFor(edges)));
    }

    QPointer<QWidget> m_window;
    Qt::Edges m_cursorEdges;
    // Where the left button went down on the header, until it is released
    // or the move starts.
    std::optional<QPoint> m_movePress;
};

} // namespace

WindowSystemRequests &windowSystemRequests()
{
    static WindowSystemRequests requests{
        [](QWindow *window) { return window->startSystemMove(); },
        [](QWindow *window, Qt::Edges edges) { return window->startSystemResize(edges); },
    };
    return requests;
}

void WindowFrame::install(QWidget *window)
{
    if (window->property("tandroWindowFrame").toBool())
        return;
    window->setProperty("tandroWindowFrame", true);
    new FrameFilter(window);
}

Qt::Edges WindowFrame::edgesAt(QPoint pos, QSize size)
{
    Qt::Edges edges;
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height())
        return edges;
    if (pos.x() < edgeWidth)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - edgeWidth)
        edges |= Qt::RightEdge;
    if (pos.y() < edgeWidth)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - edgeWidth)
        edges |= Qt::BottomEdge;
    return edges;
}

} // namespace tandro::ui
