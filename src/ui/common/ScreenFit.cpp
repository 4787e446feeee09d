// How windows and dialogs are kept inside their screen's usable area, their frames counted.
#include "ui/common/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tandro::ui {

namespace {

// What the window system adds around the window: nothing until it has framed
// it (a window manager does that once the window is mapped).
QMargins frameMarginsOf(const QWidget *window)
{
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

bool hasSystemFrame(const QWidget *window)
{
    return window->isWindow() && !window->windowFlags().testFlag(Qt::FramelessWindowHint) &&
           window->windowType() != Qt::ToolTip && window->windowType() != Qt::Popup;
}

// Holds a window inside its screen's available area (keepWithinScreen).
class ScreenKeeper final : public QObject {
public:
    explicit ScreenKeeper(QWidget *window) : QObject(window), m_window(window) {}

    void fit()
    {
        if (m_fitting || !m_window || !m_window->isWindow())
            return;
        const std::optional<QRect> available = availableScreenArea(m_window);
        if (!available || available->isEmpty())
            return;
        m_fitting = true;
        // The window system's frame (a title bar) counts too; until the
        // window has one, the frame it will have.
        const QMargins frame = expectedFrameMargins(m_window);
        m_fittedFrame = frameMarginsOf(m_window);
        const QRect inner = m_window->geometry();
        const QRect outer = inner.marginsAdded(frame);
        const QSize room = roomForWindow(*available, frame);
        if (m_window->maximumSize() != room)
            m_window->setMaximumSize(room);
        // A minimum larger than the screen (a layout's own) gives way too,
        // and comes back as far as a screen that grows again allows.
        if (m_window->minimumSize() != m_appliedMinimum)
            m_wantedMinimum = m_window->minimumSize();
        m_appliedMinimum = m_wantedMinimum.boundedTo(room);
        if (m_window->minimumSize() != m_appliedMinimum)
            m_window->setMinimumSize(m_appliedMinimum);
        if (!m_window->isMaximized() && !m_window->isFullScreen()) {
            const QRect fitted = fittedInto(outer, *available).marginsRemoved(frame);
            // Before it shows only its size: where it opens is decided as
            // it shows (a dialog over its parent), and a move now would
            // count as a place chosen for it.
            if (!m_window->isVisible() && fitted.size() != inner.size())
                m_window->resize(fitted.size());
            else if (m_window->isVisible() && fitted != inner)
                m_window->setGeometry(fitted);
        }
        m_fitting = false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::Show:
            watchScreen();
            fit();
            break;
        case QEvent::Resize:
            // A layout grew the window: back inside the area. Before it is
            // shown at once: a window larger than its screen would be made
            // on the screen its middle falls on.
            if (m_window->isVisible())
                QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
            else
                fit();
            break;
        case QEvent::Move:
            // A move the user makes is theirs; but a window manager frames
            // the window after it is shown, moving it by its title bar,
            // and the frame must fit too.
            if (m_window->isVisible() && frameMarginsOf(m_window) != m_fittedFrame)
                QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchScreen()
    {
        QWindow *handle = m_window->windowHandle();
        if (!handle || handle == m_watched)
            return;
        m_watched = handle;
        connect(handle, &QWindow::screenChanged, this, [this] {
            watchArea();
            fit();
        });
        watchArea();
    }

    // The screen grows or shrinks (a resolution, a panel): the limits follow.
    void watchArea()
    {
        disconnect(m_areaWatch);
        if (QScreen *screen = m_watched ? m_watched->screen() : nullptr)
            m_areaWatch = connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit(); });
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_watched;
    QMetaObject::Connection m_areaWatch;
    QSize m_wantedMinimum;
    QSize m_appliedMinimum{-1, -1};
    QMargins m_fittedFrame;
    bool m_fitting = false;
};

} // namespace

QMargins expectedFrameMargins(const QWidget *window)
{
    const QMargins own = frameMarginsOf(window);
    if (!own.isNull() || !hasSystemFrame(window))
        return own;
    // Not framed yet: the frame the window system gave another of our
    // windows, the largest (a dialog's title bar), if any.
    QMargins largest;
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !hasSystemFrame(other))
            continue;
        const QMargins frame = frameMarginsOf(other);
        if (frame.top() + frame.bottom() > largest.top() + largest.bottom())
            largest = frame;
    }
    return largest;
}

QSize roomForWindow(const QRect &available, const QMargins &frame)
{
    return available.marginsRemoved(frame).size().expandedTo(QSize(0, 0));
}

std::optional<QRect> availableScreenArea(const QWidget *widget)
{
    QScreen *screen = nullptr;
    if (widget) {
        const QWidget *window = widget->window();
        // A window not yet shown is placed on its parent's screen, else on
        // the one its top left corner is on (its middle may lie beyond a
        // screen it is too large for).
        if (const QWidget *parent = window->parentWidget())
            screen = parent->window()->screen();
        else if (!window->isVisible())
            screen = QGuiApplication::screenAt(window->geometry().topLeft());
        if (!screen)
            screen = window->screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screenAreaSource()(screen);
}

std::function<QRect(const QScreen *)> &screenAreaSource()
{
    static std::function<QRect(const QScreen *)> source = [](const QScreen *screen) {
        return usableScreenArea(screen->geometry(), screen->availableGeometry(), QGuiApplication::platformName());
    };
    return source;
}

QRect usableScreenArea(const QRect &screen, const QRect &available, QStringView platform)
{
    if (!platform.startsWith(u"wayland", Qt::CaseInsensitive) || available != screen)
        return available;
    const int height = available.height() * waylandPercentOfUnknownArea / 100;
    return QRect(available.left(), available.top() + (available.height() - height) / 2, available.width(), height);
}

QRect fittedInto(QRect frame, const QRect &available)
{
    frame.setSize(frame.size().boundedTo(available.size()));
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() + 1 - frame.height()));
    return frame;
}

void keepWithinScreen(QWidget *window)
{
    if (window->property("tandroKeptWithinScreen").toBool())
        return;
    window->setProperty("tandroKeptWithinScreen", true);
    auto *keeper = new ScreenKeeper(window);
    window->installEventFilter(keeper);
    keeper->fit();
}

namespace {

// Hands every framed dialog and sheet to keepWithinScreen as it is first shown.
class EveryWindowKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            const Qt::WindowType type = widget->windowType();
            if (widget->isWindow() && (type == Qt::Dialog || type == Qt::Sheet) &&
                hasSystemFrame(widget)) {
                if (!widget->testAttribute(Qt::WA_Moved))
                    placeOverParent(widget);
                keepWithinScreen(widget);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void placeOverParent(QWidget *window)
{
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (!parent || !parent->isVisible())
        return;
    // Centred on the parent's frame, the window's own frame counted.
    const QMargins frame = expectedFrameMargins(window);
    const QRect outer = window->geometry().marginsAdded(frame);
    QRect placed(QPoint(), outer.size());
    placed.moveCenter(parent->frameGeometry().center());
    if (const std::optional<QRect> available = availableScreenArea(window))
        placed = fittedInto(placed, *available);
    // Said outright, so a window manager keeps the place rather than
    // choosing one of its own (a free corner of the screen).
    window->move(placed.marginsRemoved(frame).topLeft());
}

void keepEveryWindowWithinScreen()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new EveryWindowKeeper(qApp));
}

ShrinkingScrollArea::ShrinkingScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Not a stop of its own: Tab goes to the content's controls.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    if (content) {
        setWidget(content);
        content->setAutoFillBackground(false);
    }
}

QSize ShrinkingScrollArea::sizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    return content->sizeHint().expandedTo(content->minimumSizeHint());
}

QSize ShrinkingScrollArea::minimumSizeHint() const
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return {bar * 4, bar * 4};
}

} // namespace tandro::ui
