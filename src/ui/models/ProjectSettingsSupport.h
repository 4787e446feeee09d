// What the project pages share: following the editor's open project, and their store calls and status lines.
#pragma once

#include "base/Publisher.h"
#include "xcode/XcodeEditorState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What the three project pages (code indexing, custom prompts, memories)
// share: following the editor's open project and their status lines.
namespace tandro::ui {

// Follows the observer's project path: delivers the current one at once, then
// every path that differs from the one delivered before it. The observer
// republishes its context on every cursor move, so this is what keeps reloads
// to real project changes. With skipAbsent, contexts without a project are
// not delivered (and do not count as a change). A null observer delivers
// nothing.
Subscription followProjectPath(const std::shared_ptr<XcodeEditorStateProtocol> &observer, bool skipAbsent,
                               std::function<void(const std::optional<QString> &)> onPath);

// The project pages' status lines ("✅ Loaded 3 memories for project: /p").
// They are composed for a diagnostic output that is not connected: nothing is
// written.
inline void projectSettingsDebugLine(const QString &) {}

// Awaits one write of a project page's view model. When it fails and the
// view model still exists, writes logPrefix and the error as a status line
// and hands the view model's text, "Failed to " + action + ": " + the error,
// to report. True when it succeeded and the view model still exists.
QCoro::Task<bool> awaitProjectStoreCall(QPointer<QObject> viewModel, QCoro::Task<void> call, QString action,
                                        QString logPrefix, std::function<void(QString)> report);

} // namespace tandro::ui
