// How the one window is made: its close ends the event loop and its width follows the type scale.
#include "app/WindowScene.h"

#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/Accessible.h"
#include "ui/common/FocusRing.h"
#include "ui/common/KeyboardReach.h"
#include "ui/common/QuitButton.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Theme.h"
#include "ui/common/WindowFrame.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tandro {

namespace {

// The window's close, turned into the end of the event loop.
class CloseEndsEventLoop final : public QObject {
public:
    explicit CloseEndsEventLoop(QWidget *window) : QObject(window)
    {
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_quitting = true; });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close || m_quitting)
            return QObject::eventFilter(watched, event);
        event->ignore();
        // Not QCoreApplication::quit(): a quit first asks every window to
        // close, which this one refuses, and would come back here for ever.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return true;
    }

private:
    bool m_quitting = false;
};

// The window's width follows the type scale: the header's and footer's
// controls grow with the text, and at the old width they would scroll
// sideways. A width the user chose changes in the same proportion.
class WidthFollowsTypeScale final : public QObject {
public:
    explicit WidthFollowsTypeScale(QWidget *window) : QObject(window), m_window(window), m_scale(ui::typeScale())
    {
        connect(&ui::Theme::instance(), &ui::Theme::typeScaleChanged, this, &WidthFollowsTypeScale::follow);
        applyMinimum();
    }

private:
    void applyMinimum()
    {
        QSize minimum(ui::scaledLength(WindowScene::minimumWidth), ui::scaledLength(WindowScene::minimumHeight));
        if (const std::optional<QRect> available = ui::availableScreenArea(m_window))
            minimum = minimum.boundedTo(available->size());
        m_window->setMinimumSize(minimum);
    }

    void follow()
    {
        const qreal scale = ui::typeScale();
        if (qFuzzyCompare(scale, m_scale))
            return;
        const qreal ratio = scale / m_scale;
        m_scale = scale;
        // Taken before the new minimum can widen it.
        QRect frame = m_window->geometry();
        applyMinimum();
        if (m_window->isMaximized() || m_window->isFullScreen())
            return;
        int width = std::max(m_window->minimumWidth(), qRound(frame.width() * ratio));
        const std::optional<QRect> available = ui::availableScreenArea(m_window);
        if (available)
            width = std::min(width, available->width());
        // The edge the window docks at stays where it is.
        if (QGuiApplication::layoutDirection() == Qt::RightToLeft)
            frame.setWidth(width);
        else
            frame.setLeft(frame.right() + 1 - width);
        if (available)
            frame = ui::fittedInto(frame, *available);
        m_window->setGeometry(frame);
    }

    QWidget *m_window;
    qreal m_scale;
};

} // namespace

QRect WindowScene::defaultGeometry(const QRect *available, Qt::LayoutDirection direction, qreal typeScale)
{
    const int scaledWidth = qRound(defaultWidth * std::max<qreal>(1, typeScale));
    if (!available)
        return QRect(0, 0, scaledWidth, defaultHeightWithoutScreen);
    const int height = available->height();
    const int width = std::min(scaledWidth, available->width());
    const int x = direction == Qt::RightToLeft ? available->left() : available->right() + 1 - width;
    const int y = available->top() + (available->height() - height) / 2;
    return QRect(x, y, width, height);
}

QRect WindowScene::openingGeometry(const QRect &screen, const QRect &available, QStringView platform,
                                   Qt::LayoutDirection direction, qreal typeScale)
{
    const QRect area = ui::usableScreenArea(screen, available, platform);
    return defaultGeometry(&area, direction, typeScale);
}

QWidget *WindowScene::createWindow()
{
    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("TandroWindow"));
    window->setWindowTitle(QStringLiteral("Tandro"));
    // A frameless window keeps the system's decorations off, like a hidden title bar.
    window->setWindowFlag(Qt::FramelessWindowHint);
    // The last window closing ends the application (QGuiApplication's rule).
    window->setAttribute(Qt::WA_QuitOnClose);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->setGeometry(openingGeometry(screen->geometry(), screen->availableGeometry(),
                                            QGuiApplication::platformName(), QGuiApplication::layoutDirection(),
                                            ui::typeScale()));
    else
        window->setGeometry(defaultGeometry(nullptr, QGuiApplication::layoutDirection(), ui::typeScale()));
    new WidthFollowsTypeScale(window);
    ui::keepWithinScreen(window);
    // The sheets and dialogs too.
    ui::keepEveryWindowWithinScreen();
    // Without the system's title bar the window still moves by its header
    // and resizes by its edges.
    ui::WindowFrame::install(window);
    // Every control of the application marks the keyboard focus.
    ui::FocusRing::install();
    // ... and tells assistive technology what they are.
    ui::installAccessibility();
    // Return presses the focused button; the focused control shows.
    ui::installKeyboardReach();
    // Without the system's title bar, quitting stays in view.
    ui::installCornerQuitButton(window);
    return window;
}

QAction *WindowScene::installQuitCommand(QWidget *window)
{
    auto *quit = new QAction(QStringLiteral("Quit Tandro"), window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, window, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return quit;
}

void WindowScene::quitOnClose(QWidget *window)
{
    window->installEventFilter(new CloseEndsEventLoop(window));
}

StartWindow WindowScene::createStartWindow(Clock &clock)
{
    StartWindow start;
    start.window = createWindow();
    auto *layout = new QVBoxLayout(start.window);
    layout->setContentsMargins(0, 0, 0, 0);
    start.splash = new ui::AuthCheckLoadingView(clock, start.window);
    // The first frame draws no text: reading the font database would hold it up.
    start.splash->setTextHeld(true);
    layout->addWidget(start.splash);
    start.quit = installQuitCommand(start.window);
    quitOnClose(start.window);
    return start;
}

} // namespace tandro
