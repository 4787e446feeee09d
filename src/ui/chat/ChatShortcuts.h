// The chat window's six global shortcuts, the code capture from the editor and its alerts.
#pragma once

#include "base/Async.h"
#include "base/Publisher.h"
#include "model/SelectedCodeInfo.h"
#include "platform/accessibility/Accessibility.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/GlobalShortcutCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tandro {
class XcodeObserver;
}

namespace tandro::ui {

// Where a code capture reads the editor: the front application and the
// editor's selection.
class CodeCaptureSourceProtocol {
public:
    virtual ~CodeCaptureSourceProtocol() = default;
    // False where the editor cannot run on this system: capturing then says so
    // instead of running checks that cannot pass.
    virtual bool isAvailable() const = 0;
    // The bundle identifier of the front application; nullopt when no
    // application is in front or it has none.
    virtual std::optional<QString> frontApplicationBundleIdentifier() const = 0;
    // The editor's selection; nothing when there is none or it cannot be read.
    virtual QCoro::Task<std::optional<SelectedCodeInfo>> captureSelectedText() = 0;
};

// The capture over the editor observer, with the front application followed
// through the workspace's activations.
class EditorCodeCapture final : public CodeCaptureSourceProtocol {
public:
    EditorCodeCapture(XcodeObserver &observer, ax::Workspace &workspace, bool available);
    // This system's: its accessibility layer reaches no editor, so capturing is unavailable.
    static std::shared_ptr<EditorCodeCapture> forThisSystem(XcodeObserver &observer, ax::Workspace &workspace);

    bool isAvailable() const override { return m_available; }
    std::optional<QString> frontApplicationBundleIdentifier() const override;
    QCoro::Task<std::optional<SelectedCodeInfo>> captureSelectedText() override;

private:
    XcodeObserver &m_observer;
    bool m_available;
    std::optional<ax::RunningApplication> m_front;
    std::vector<Subscription> m_subscriptions;
};

// What the six shortcuts do, bound to one chat view model. viewModel is held
// weakly: once it is gone every action does nothing.
struct ChatShortcutActions {
    QPointer<QObject> viewModel;
    std::function<void()> stopGeneration;
    std::function<void()> newChat;
    std::function<void()> openSettings;
    std::function<void()> toggleCommitDialog;
    std::function<void()> toggleModelPicker;
    // Stores a capture that passed the checks, replacing the one before.
    std::function<void(SelectedCodeInfo)> acceptCapture;
};

// The window's own ways to open its parts; each left empty acts on the
// window's flag of that part (ChatPanels: showSettings, showCommitDialog,
// showAIServicePicker), which the window follows.
struct ChatShortcutHooks {
    std::function<void()> openSettings;
    std::function<void()> toggleCommitDialog;
    std::function<void()> toggleModelPicker;
};

// The actions over the chat view model and the window's panels, or any types
// with their operations and flags (tests use a small stand-in for both).
template <class ViewModel, class Panels>
ChatShortcutActions chatShortcutActions(ViewModel *viewModel, Panels *windowPanels, ChatShortcutHooks hooks = {})
{
    const QPointer<ViewModel> model(viewModel);
    const QPointer<Panels> panels(windowPanels);
    ChatShortcutActions actions;
    actions.viewModel = viewModel;
    actions.stopGeneration = [model] {
        if (model && model->isSendingMessage())
            model->stopStreaming();
    };
    actions.newChat = [model] {
        if (!model)
            return;
        if constexpr (std::is_void_v<decltype(model->startNewChat())>)
            model->startNewChat();
        else
            spawn(model->startNewChat(), QStringLiteral("new chat from the shortcut"));
    };
    actions.openSettings = hooks.openSettings ? std::move(hooks.openSettings) : std::function<void()>([panels] {
        if (panels)
            panels->setShowSettings(true);
    });
    actions.toggleCommitDialog =
        hooks.toggleCommitDialog ? std::move(hooks.toggleCommitDialog) : std::function<void()>([panels] {
            if (panels)
                panels->setShowCommitDialog(!panels->showCommitDialog());
        });
    actions.toggleModelPicker =
        hooks.toggleModelPicker ? std::move(hooks.toggleModelPicker) : std::function<void()>([panels] {
            if (panels)
                panels->setShowAIServicePicker(!panels->showAIServicePicker());
        });
    actions.acceptCapture = [model](SelectedCodeInfo selection) {
        if (model)
            model->captureCode(std::move(selection));
    };
    return actions;
}

// The alerts of a capture that cannot go on.
enum class CaptureRefusal { unavailable, editorNotActive, noSelection, selectionTooLarge };

struct CaptureAlert {
    QString title;
    QString informativeText;
    AlertSheet::Icon icon = AlertSheet::Icon::information;
};

// keysText: the capture shortcut's combination in force; count: the selection's
// length in user-perceived characters (selectionTooLarge only).
CaptureAlert captureAlert(CaptureRefusal refusal, const QString &keysText, int count = 0);

// Shows alert over window: application-modal, one "OK" button, plain texts.
// Returns at once; the box deletes itself when closed.
AlertSheet *showCaptureAlert(QWidget *window, const CaptureAlert &alert);

// The chat window's six global shortcuts. Made by the window when it first
// appears; registers one handler per shortcut with the facility, replacing
// any earlier one, and follows the window: while it is hidden the capture
// shortcut is off (its keys are released), and showing the window registers
// the handlers again. Main thread only.
class ChatShortcuts final : public QObject {
    Q_OBJECT
public:
    // A selection of this many user-perceived characters is captured; one more is refused.
    static constexpr int maxCaptureLength = 10000;
    static constexpr auto editorBundleIdentifier = "com.apple.dt.Xcode";

    // window: the chat window (parent of this object and of the alerts, and
    // the facility's in-app host); capture: null where nothing can be captured.
    ChatShortcuts(GlobalShortcutCenter &center, QWidget *window, ChatShortcutActions actions,
                  std::shared_ptr<CodeCaptureSourceProtocol> capture);
    ~ChatShortcuts() override;

    // Sets the six handlers, in the order of GlobalShortcuts::all, and turns
    // the capture shortcut on. Safe to call again: handlers are replaced, never added.
    void registerHandlers();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<void> capture(QPointer<ChatShortcuts> self);
    bool windowIsOpen() const;
    // Runs action on the event loop unless the view model is gone by then.
    void post(const std::function<void()> &action);

    QPointer<GlobalShortcutCenter> m_center;
    QPointer<QWidget> m_window;
    ChatShortcutActions m_actions;
    std::shared_ptr<CodeCaptureSourceProtocol> m_capture;
};

// What the chat window's registration hook does on its first appearance:
//   installChatShortcuts(this, viewModel, &panels(),
//                        EditorCodeCapture::forThisSystem(observer, workspace));
template <class ViewModel, class Panels>
ChatShortcuts *installChatShortcuts(QWidget *window, ViewModel *viewModel, Panels *panels,
                                    std::shared_ptr<CodeCaptureSourceProtocol> capture, ChatShortcutHooks hooks = {})
{
    auto *shortcuts = new ChatShortcuts(GlobalShortcutCenter::shared(), window,
                                        chatShortcutActions(viewModel, panels, std::move(hooks)), std::move(capture));
    shortcuts->registerHandlers();
    return shortcuts;
}

} // namespace tandro::ui
