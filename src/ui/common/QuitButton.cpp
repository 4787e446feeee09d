// How the window's quit button is made, and kept in the corner unless a view shows one of its own.
#include "ui/common/QuitButton.h"

#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace tandro::ui {

namespace {

// Set on the button as its object name and looked up by installCornerQuitButton, so a second call
// for the same window adds nothing.
constexpr const char *cornerButtonName = "tandroCornerQuitButton";
constexpr const char *cornerKeeperName = "tandroCornerQuitKeeper";

// Keeps the corner button in the corner, above the window's content, and
// out of sight while a view shows a quit button of its own.
class CornerKeeper final : public QObject {
public:
    // The keeper is a child of the window, so the window owns it and m_window needs no guard; the
    // button is guarded because it may be deleted first.
    CornerKeeper(QWidget *window, QWidget *button) : QObject(window), m_window(window), m_button(button)
    {
        setObjectName(QLatin1String(cornerKeeperName));
        window->installEventFilter(this);
        place();
    }

    void follow(QWidget *view)
    {
        // Views report on every show and hide, so a known one is skipped to avoid a second
        // destroyed connection.
        for (const QPointer<QWidget> &known : std::as_const(m_views))
            if (known == view)
                return;
        m_views.append(view);
        // Queued, so place() runs from the event loop once the view is gone and its QPointer reads
        // null.
        connect(view, &QObject::destroyed, this, [this] { QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection); });
    }

    void place()
    {
        if (!m_button)
            return;
        bool elsewhere = false;
        // isVisible() is also false when an ancestor is hidden, so a view on a hidden page does
        // not hide the corner button.
        for (const QPointer<QWidget> &view : std::as_const(m_views))
            elsewhere |= view && view->isVisible();
        m_button->setVisible(!elsewhere);
        if (elsewhere)
            return;
        const QSize size = m_button->sizeHint();
        const int inset = scaledLength(10);
        // With a window 400 wide, an unscaled inset of 10 and a hint 28 wide, x is 400 - 10 - 28 =
        // 362; right to left it is 10.
        const int x = m_window->layoutDirection() == Qt::RightToLeft ? inset : m_window->width() - inset - size.width();
        m_button->setGeometry(x, inset, size.width(), size.height());
        // A child added later is stacked above its siblings and would cover the button.
        m_button->raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Queued because ChildAdded arrives while the child is still being set up; the event
        // itself is passed on.
        if (watched == m_window &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::ChildAdded ||
             event->type() == QEvent::LayoutDirectionChange))
            QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    QPointer<QWidget> m_button;
    QList<QPointer<QWidget>> m_views;
};

} // namespace

void runQuitCommand(QWidget *from)
{
    // A null `from` goes straight to the application's quit.
    if (QWidget *window = from ? from->window() : nullptr) {
        for (QAction *action : window->actions()) {
            // The first match ends the search, so the fallback below runs only when no action of
            // the window has this shortcut.
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
                action->trigger();
                return;
            }
        }
    }
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

QAbstractButton *makeQuitButton(QWidget *parent)
{
    auto *face = vstack();
    face->addWidget(new SymbolView(QStringLiteral("xmark"), 13, ThemeColors::textSecondary), 0, Qt::AlignCenter);
    auto *button = new RowButton(face, parent);
    button->setRadius(6);
    setScaledFixedSize(button, {28, 28});
    button->setFocusPolicy(Qt::TabFocus);
    button->setAccessibleName(QStringLiteral("Quit Tandro"));
    button->setToolTip(QStringLiteral("Quit Tandro (Ctrl+Q)"));
    // The window is looked up at click time, so the button may be reparented after it is made.
    QObject::connect(button, &QAbstractButton::clicked, button, [button] { runQuitCommand(button); });
    return button;
}

void installCornerQuitButton(QWidget *window)
{
    if (window->findChild<QWidget *>(QLatin1String(cornerButtonName), Qt::FindDirectChildrenOnly))
        return;
    QAbstractButton *button = makeQuitButton(window);
    button->setObjectName(QLatin1String(cornerButtonName));
    // For the mouse (the keys have Ctrl+Q): it never takes the focus the
    // window gives its first control as it opens.
    button->setFocusPolicy(Qt::NoFocus);
    // Made last, as its constructor places the finished button at once.
    new CornerKeeper(window, button);
}

void setQuitShownInView(QWidget *view, bool)
{
    QObject *found = view->window()->findChild<QObject *>(QLatin1String(cornerKeeperName), Qt::FindDirectChildrenOnly);
    // The cast relies on this name being given to CornerKeeper objects only; without a keeper the
    // call does nothing.
    if (auto *keeper = static_cast<CornerKeeper *>(found)) {
        keeper->follow(view);
        // After the show or hide has taken effect.
        QMetaObject::invokeMethod(keeper, [keeper] { keeper->place(); }, Qt::QueuedConnection);
    }
}

} // namespace tandro::ui
