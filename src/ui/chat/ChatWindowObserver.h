// What the chat window reads of the editor observer: its context, connection state, status and project.
#pragma once

#include "model/CodeContext.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tandro {
class XcodeObserver;
}

// What the chat window reads of the editor observer: the context (whose
// project path decides between the chat and the welcome view), the
// connection state the welcome view explains, the status line, and the
// user's own choice of project. ChatView and XcodeWelcomeView take this
// interface; XcodeChatWindowObserver adapts the application's XcodeObserver,
// tests use a double.
namespace tandro::ui {

class ChatWindowObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<CodeContext> currentContext() const = 0;
    // Attached to a running editor.
    virtual bool isObserver() const = 0;
    virtual bool isDetectingProject() const = 0;
    virtual QString statusMessage() const = 0;
    // The project folder the user picked by hand.
    virtual void setProjectPathManually(const QString &path) = 0;

    // The project folder of the current context; absent without a context,
    // without a path, or with an empty path.
    std::optional<QString> projectPath() const;

Q_SIGNALS:
    void currentContextChanged();
    // isObserver, isDetectingProject or statusMessage changed.
    void stateChanged();
};

// The application's editor observer as the chat window sees it.
class XcodeChatWindowObserver final : public ChatWindowObserver {
    Q_OBJECT
public:
    explicit XcodeChatWindowObserver(XcodeObserver &observer, QObject *parent = nullptr);

    std::optional<CodeContext> currentContext() const override;
    bool isObserver() const override;
    bool isDetectingProject() const override;
    QString statusMessage() const override;
    void setProjectPathManually(const QString &path) override;

private:
    XcodeObserver &m_observer;
};

} // namespace tandro::ui
