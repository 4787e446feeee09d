// How the chat's global shortcuts capture code from the editor, say why a capture failed and run actions.
#include "ui/chat/ChatShortcuts.h"

#include "base/Async.h"
#include "base/Text.h"
#include "ui/common/Theme.h"
#include "xcode/XcodeObserver.h"

#include <QEvent>
#include <QTimer>

namespace tandro::ui {

// The capture source -----------------------------------------------------------

EditorCodeCapture::EditorCodeCapture(XcodeObserver &observer, ax::Workspace &workspace, bool available)
    : m_observer(observer), m_available(available)
{
    // The front application is known only from these events, so it stays empty until the first
    // activation after construction.
    m_subscriptions.push_back(
        workspace.didActivate.subscribe([this](const ax::RunningApplication &application) { m_front = application; }));
    // Clears the front application only if it is the one leaving. If process 20 activates before
    // the deactivation of process 10 arrives, the late event must not erase 20.
    const auto leaves = [this](const ax::RunningApplication &application) {
        if (m_front && m_front->processIdentifier == application.processIdentifier)
            m_front.reset();
    };
    m_subscriptions.push_back(workspace.didDeactivate.subscribe(leaves));
    m_subscriptions.push_back(workspace.didTerminate.subscribe(leaves));
}

std::shared_ptr<EditorCodeCapture> EditorCodeCapture::forThisSystem(XcodeObserver &observer, ax::Workspace &workspace)
{
    return std::make_shared<EditorCodeCapture>(observer, workspace, false);
}

// Empty when no application is known to be in front or when it has no bundle identifier; capture()
// treats both as the editor not being active.
std::optional<QString> EditorCodeCapture::frontApplicationBundleIdentifier() const
{
    return m_front ? m_front->bundleIdentifier : std::nullopt;
}

QCoro::Task<std::optional<SelectedCodeInfo>> EditorCodeCapture::captureSelectedText()
{
    // The observer answers directly; the coroutine only wraps its answer in the task that
    // capture() awaits.
    co_return m_observer.captureSelectedText();
}

// Alerts -----------------------------------------------------------------------

CaptureAlert captureAlert(CaptureRefusal refusal, const QString &keysText, int count)
{
    // Only editorNotActive uses keysText and only selectionTooLarge uses count, so other callers
    // may leave count out.
    switch (refusal) {
    case CaptureRefusal::unavailable:
        return {QStringLiteral("Code Capture Unavailable"),
                QStringLiteral("Capturing code needs Xcode, which is not available on this system."),
                AlertSheet::Icon::information};
    case CaptureRefusal::editorNotActive:
        return {QStringLiteral("Xcode Not Active"),
                QStringLiteral("Please make sure Xcode is the active application before using %1 to capture code.")
                    .arg(keysText),
                AlertSheet::Icon::information};
    case CaptureRefusal::noSelection:
        return {QStringLiteral("No Code Selected"), QStringLiteral("Please select some code in Xcode and try again."),
                AlertSheet::Icon::information};
    case CaptureRefusal::selectionTooLarge:
        // The limit is written out in the text, while capture() compares with maxCaptureLength, so
        // the two have to change together. The count is shown without separators, such as 12345.
        return {QStringLiteral("Selection Too Large"),
                QStringLiteral("The selected code is ") + QString::number(count) +
                    QStringLiteral(" characters long. Please select less than 10,000 characters."),
                AlertSheet::Icon::warning};
    }
    return {};
}

AlertSheet *showCaptureAlert(QWidget *window, const CaptureAlert &alert)
{
    auto *box = AlertSheet::alert(window, alert.title, alert.informativeText, alert.icon);
    // Modality is set before show(), since Qt does not apply a change to a window already visible.
    // show() returns at once, so the caller gets the alert while it is still open.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

// The shortcuts -----------------------------------------------------------------

ChatShortcuts::ChatShortcuts(GlobalShortcutCenter &center, QWidget *window, ChatShortcutActions actions,
                             std::shared_ptr<CodeCaptureSourceProtocol> capture)
    : QObject(window), m_center(&center), m_window(window), m_actions(std::move(actions)), m_capture(std::move(capture))
{
    // No handler is registered here; the event filter does that when the window is shown. Without
    // a window there is neither an in-app host nor a filter.
    if (window) {
        center.setInAppHost(window);
        window->installEventFilter(this);
    }
}

ChatShortcuts::~ChatShortcuts() = default;

void ChatShortcuts::registerHandlers()
{
    if (!m_center)
        return;
    // The handlers are kept by the center and may be called after this object is gone, so they
    // hold a guarded pointer instead of this.
    const QPointer<ChatShortcuts> self(this);
    // Takes a pointer to the member, not the function itself, so the action is looked up in
    // m_actions when the shortcut fires.
    const auto handler = [self](std::function<void()> ChatShortcutActions::*action) {
        return [self, action] {
            if (self)
                self->post(self->m_actions.*action);
        };
    };
    // Capture does not go through post(), as it is a coroutine that may wait for its source. It
    // makes the same check for a live view model before it starts.
    m_center->setHandler(QString::fromLatin1(GlobalShortcuts::captureCode.name), [self] {
        if (self && self->m_actions.viewModel)
            spawn(capture(self), QStringLiteral("captureCode"));
    });
    m_center->setHandler(QString::fromLatin1(GlobalShortcuts::stopGeneration.name),
                         handler(&ChatShortcutActions::stopGeneration));
    m_center->setHandler(QString::fromLatin1(GlobalShortcuts::newChat.name), handler(&ChatShortcutActions::newChat));
    m_center->setHandler(QString::fromLatin1(GlobalShortcuts::openSettings.name),
                         handler(&ChatShortcutActions::openSettings));
    m_center->setHandler(QString::fromLatin1(GlobalShortcuts::openCommitDialog.name),
                         handler(&ChatShortcutActions::toggleCommitDialog));
    m_center->setHandler(QString::fromLatin1(GlobalShortcuts::openModelPicker.name),
                         handler(&ChatShortcutActions::toggleModelPicker));
    // Undoes the disabling done when the window was hidden; the other shortcuts are not switched
    // on or off here.
    m_center->setEnabled(QString::fromLatin1(GlobalShortcuts::captureCode.name), true);
}

bool ChatShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    // Hiding disables only the capture shortcut, and showing registers all handlers again. The
    // event is passed on to the base class, so the window still handles it itself.
    if (watched == m_window && m_center) {
        if (event->type() == QEvent::Hide)
            m_center->setEnabled(QString::fromLatin1(GlobalShortcuts::captureCode.name), false);
        else if (event->type() == QEvent::Show)
            registerHandlers();
    }
    return QObject::eventFilter(watched, event);
}

bool ChatShortcuts::windowIsOpen() const
{
    return m_window && m_window->isVisible();
}

// Runs the action from the event loop, after the shortcut's handler has returned. The view model
// is checked now and again when the timer fires, because it can go in between; the timer is
// dropped if this object is destroyed first. The lambda holds its own copy of the action.
void ChatShortcuts::post(const std::function<void()> &action)
{
    if (!m_actions.viewModel || !action)
        return;
    const QPointer<QObject> viewModel = m_actions.viewModel;
    QTimer::singleShot(0, this, [viewModel, action] {
        if (viewModel)
            action();
    });
}

// Checks run in order and the first that fails shows its alert and ends the capture. The guarded
// pointer is passed by value so that it lives in the coroutine, which may outlast the object.
QCoro::Task<void> ChatShortcuts::capture(QPointer<ChatShortcuts> self)
{
    // A shared copy keeps the source alive while its task is awaited, even if this object is
    // destroyed meanwhile. The keys' text is likewise read before the wait.
    const std::shared_ptr<CodeCaptureSourceProtocol> source = self->m_capture;
    const QString keysText =
        self->m_center ? self->m_center->keysText(QString::fromLatin1(GlobalShortcuts::captureCode.name)) : QString();
    if (!source || !source->isAvailable()) {
        showCaptureAlert(self->m_window, captureAlert(CaptureRefusal::unavailable, keysText));
        co_return;
    }
    // An unknown front application compares as different, so it is refused here too.
    if (source->frontApplicationBundleIdentifier() != QLatin1String(editorBundleIdentifier)) {
        showCaptureAlert(self->m_window, captureAlert(CaptureRefusal::editorNotActive, keysText));
        co_return;
    }
    // The only point where the coroutine can be suspended; whatever was checked before it has to
    // be checked again after it.
    const std::optional<SelectedCodeInfo> selection = co_await source->captureSelectedText();
    // A capture that ends after the window closed, or its chat went, is dropped.
    if (!self || !self->m_actions.viewModel || !self->windowIsOpen())
        co_return;
    if (!selection || selection->code.isEmpty()) {
        showCaptureAlert(self->m_window, captureAlert(CaptureRefusal::noSelection, keysText));
        co_return;
    }
    const int count = text::graphemeCount(selection->code);
    // Only a longer selection is refused; one of exactly maxCaptureLength passes. The count is in
    // graphemes, not in QString's UTF-16 units.
    if (count > maxCaptureLength) {
        showCaptureAlert(self->m_window, captureAlert(CaptureRefusal::selectionTooLarge, keysText, count));
        co_return;
    }
    // Called directly, not through post(): nothing has suspended since the view model and window
    // were checked.
    self->m_actions.acceptCapture(*selection);
}

} // namespace tandro::ui
