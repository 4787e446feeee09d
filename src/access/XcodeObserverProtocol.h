// What the chat reads of the editor observer: the frontmost editor's context and project switches.
#pragma once

#include "base/Publisher.h"
#include "model/CodeContext.h"

#include <QString>

#include <optional>

namespace tandro {

// The editor switched from one project to another. The paths are the project
// folders; either may be absent.
struct ProjectChange {
    std::optional<QString> oldPath;
    std::optional<QString> newPath;
    bool operator==(const ProjectChange &) const = default;
};

// What the chat reads of the editor observer: the context of the frontmost
// editor, whose project path becomes Copilot's workspace root and the folder
// the agent's tools work in, and the announcement of project switches.
// The observer implements this interface; tests use a double.
class XcodeObserverProtocol {
public:
    virtual ~XcodeObserverProtocol() = default;
    virtual std::optional<CodeContext> currentContext() const = 0;

    // The observer publishes each switch of the open project here, on the main
    // thread.
    Publisher<ProjectChange> &projectDidChange() const { return m_projectDidChange; }

private:
    mutable Publisher<ProjectChange> m_projectDidChange;
};

} // namespace tandro
