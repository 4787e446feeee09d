// Doubles of what the chat window works with: its observer, the desktop's applications, analytics, the index.
#pragma once

// Doubles of what the chat window works with: the editor observer as the
// window sees it, the desktop's applications, analytics and the project index.

#include "model/ProjectIndexProtocols.h"
#include "platform/desktop/DesktopApplications.h"
#include "services/AnalyticsEvent.h"
#include "services/AnalyticsService.h"
#include "ui/chat/ChatWindowObserver.h"

#include <QStringList>

#include <stdexcept>

namespace tandro::test {

class FakeChatWindowObserver final : public ui::ChatWindowObserver {
public:
    std::optional<CodeContext> currentContext() const override { return context; }
    bool isObserver() const override { return observing; }
    bool isDetectingProject() const override { return detecting; }
    QString statusMessage() const override { return status; }
    void setProjectPathManually(const QString &path) override
    {
        manualPaths.append(path);
        setProject(path);
    }

    void setProject(std::optional<QString> path)
    {
        if (path) {
            CodeContext c;
            c.projectPath = path;
            context = c;
        } else {
            context.reset();
        }
        Q_EMIT currentContextChanged();
    }
    void setState(bool isObserver, bool isDetecting, QString message = {})
    {
        observing = isObserver;
        detecting = isDetecting;
        status = std::move(message);
        Q_EMIT stateChanged();
    }

    std::optional<CodeContext> context;
    bool observing = false;
    bool detecting = false;
    QString status;
    QStringList manualPaths;
};

class FakeDesktopApplications final : public DesktopApplicationsProtocol {
public:
    std::optional<QUrl> urlForApplication(const QString &bundleIdentifier) override
    {
        asked.append(bundleIdentifier);
        return installed;
    }
    void openApplication(const QUrl &url) override { launched.append(url); }
    void open(const QUrl &url) override { opened.append(url); }

    std::optional<QUrl> installed;
    QStringList asked;
    QList<QUrl> launched;
    QList<QUrl> opened;
};

class RecordingAnalyticsService final : public AnalyticsServiceProtocol {
public:
    void configure() override {}
    void setAnalyticsEnabled(bool) override {}
    void track(const AnalyticsEvent &event) override { events.append(event); }
    void identify(const QString &, const QJsonObject &) override {}
    void flush() override {}

    QList<AnalyticsEvent> events;
};

class RecordingIndexCoordinator final : public ProjectIndexCoordinatorProtocol {
public:
    std::shared_ptr<ProjectIndexDatabaseProtocol> switchToProject(const QString &projectPath) override
    {
        switched.append(projectPath);
        if (fail)
            throw std::runtime_error("cannot open the index");
        return nullptr;
    }

    QStringList switched;
    bool fail = false;
};

} // namespace tandro::test
