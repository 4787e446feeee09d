// Finding and launching desktop applications and opening files with their default application.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Finding and launching desktop applications, and opening files with their
// default application.
namespace tandro {

class DesktopApplicationsProtocol {
public:
    virtual ~DesktopApplicationsProtocol() = default;
    // Where the application with this bundle identifier is installed; absent
    // when it is not.
    virtual std::optional<QUrl> urlForApplication(const QString &bundleIdentifier) = 0;
    // Launches the application; a failure is not reported.
    virtual void openApplication(const QUrl &applicationUrl) = 0;
    // Opens a file or folder with its default application.
    virtual void open(const QUrl &url) = 0;
};

// This desktop registers no applications by bundle identifier, so none is
// found or launched; files open through the desktop's default handler.
class LocalDesktopApplications final : public DesktopApplicationsProtocol {
public:
    std::optional<QUrl> urlForApplication(const QString &) override { return std::nullopt; }
    void openApplication(const QUrl &) override {}
    void open(const QUrl &url) override;
};

} // namespace tandro
