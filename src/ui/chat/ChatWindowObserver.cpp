// The chat window's view of the editor observer, adapting the application's observer.
#include "ui/chat/ChatWindowObserver.h"

#include "xcode/XcodeObserver.h"

namespace tandro::ui {

// Narrows the application's editor observer to what the chat window reads: the adapter keeps no
// copy of the state, passes each call to the observer it refers to, and folds four change signals
// into two, while projectPath() rests on whatever currentContext() returns.
std::optional<QString> ChatWindowObserver::projectPath() const
{
    const std::optional<CodeContext> context = currentContext();
    if (!context || !context->projectPath || context->projectPath->isEmpty())
        return std::nullopt;
    return context->projectPath;
}

XcodeChatWindowObserver::XcodeChatWindowObserver(XcodeObserver &observer, QObject *parent)
    : ChatWindowObserver(parent), m_observer(observer)
{
    // Signals are chained to signals, so the receivers hear of a change directly. The last three
    // share stateChanged, which does not tell which value changed: a receiver reads all of them
    // again.
    connect(&observer, &XcodeObserver::currentContextChanged, this, &ChatWindowObserver::currentContextChanged);
    connect(&observer, &XcodeObserver::isObserverChanged, this, &ChatWindowObserver::stateChanged);
    connect(&observer, &XcodeObserver::isDetectingProjectChanged, this, &ChatWindowObserver::stateChanged);
    connect(&observer, &XcodeObserver::statusMessageChanged, this, &ChatWindowObserver::stateChanged);
}

std::optional<CodeContext> XcodeChatWindowObserver::currentContext() const { return m_observer.currentContext(); }
bool XcodeChatWindowObserver::isObserver() const { return m_observer.isObserver(); }
bool XcodeChatWindowObserver::isDetectingProject() const { return m_observer.isDetectingProject(); }
QString XcodeChatWindowObserver::statusMessage() const { return m_observer.statusMessage(); }
void XcodeChatWindowObserver::setProjectPathManually(const QString &path) { m_observer.setProjectPathManually(path); }

} // namespace tandro::ui
