// Following the editor's open project for the project pages, and awaiting their store calls safely.
#include "ui/models/ProjectSettingsSupport.h"

#include "base/Attempt.h"
#include "base/Error.h"

namespace tandro::ui {

// Links project pages to the editor's current project and to their store writes. Following filters
// a context feed down to path changes through state shared by the callback's copies. Awaiting a
// write turns its failure into a value and checks that the view model survived before reporting.
Subscription followProjectPath(const std::shared_ptr<XcodeEditorStateProtocol> &observer, bool skipAbsent,
                               std::function<void(const std::optional<QString> &)> onPath)
{
    if (!observer)
        return {};
    struct FollowState {
        // Tells "nothing delivered yet" from "no project delivered", so a first absent path still
        // gets through.
        bool delivered = false;
        std::optional<QString> last;
    };
    auto state = std::make_shared<FollowState>();
    auto deliver = [state, skipAbsent, onPath = std::move(onPath)](const std::optional<CodeContext> &context) {
        std::optional<QString> path = context ? context->projectPath : std::nullopt;
        if (skipAbsent && !path)
            return;
        if (state->delivered && state->last == path)
            return;
        // Recorded before the callback runs, so a nested delivery of the same path is dropped.
        state->delivered = true;
        state->last = path;
        onPath(path);
    };
    Subscription subscription = observer->feeds().currentContext.subscribe(deliver);
    // Runs after subscribing, so no change falls in between; onPath can therefore run before the
    // caller holds the subscription.
    deliver(observer->currentContext());
    return subscription;
}

QCoro::Task<bool> awaitProjectStoreCall(QPointer<QObject> viewModel, QCoro::Task<void> call, QString action,
                                        QString logPrefix, std::function<void(QString)> report)
{
    auto calling = attempt(std::move(call));
    const Attempt<void> called = co_await std::move(calling);
    // Checked before report, which may use the view model; even a successful write returns false
    // here.
    if (!viewModel)
        co_return false;
    if (called.failure) {
        projectSettingsDebugLine(logPrefix + *called.failure);
        report(QStringLiteral("Failed to ") + action + QStringLiteral(": ") + *called.failure);
        co_return false;
    }
    co_return true;
}

} // namespace tandro::ui
