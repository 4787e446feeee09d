// XcodeMCPCodeApplier: writes and deletes project files through the editor's own tool server.
#pragma once

#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Clock.h"
#include "base/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tandro {

class MCPClientService;
class MCPServerConnection;

enum class ApplyErrorKind { tabDiscoveryFailed, xcodeToolFailed, xcodeNotConnected };
class ApplyError : public KindError<ApplyError, ApplyErrorKind> {
public:
    using KindError::KindError;
    static ApplyError tabDiscoveryFailed(const QString &message)
    {
        return {Kind::tabDiscoveryFailed, QStringLiteral("Failed to discover Xcode tab identifier: ") + message};
    }
    static ApplyError xcodeToolFailed(const QString &tool, const QString &message)
    {
        return {Kind::xcodeToolFailed, tool + QStringLiteral(" failed: ") + message};
    }
    static ApplyError xcodeNotConnected()
    {
        return {Kind::xcodeNotConnected, QStringLiteral("Xcode MCP server is not connected")};
    }
};

// One editor window as "XcodeListWindows" describes it.
struct XcodeWindowEntry {
    QString tabIdentifier;
    QString workspacePath;
    bool operator==(const XcodeWindowEntry &) const = default;
};

// Writes and deletes project files through the editor's own tool server
// ("Xcode Native"): finds the window that shows the project, turns the file's
// path into the project-relative form the editor takes and calls "XcodeWrite"
// or "XcodeRM". Paths are confined to the project, and a project that no
// window shows fails instead of being written into another project's window.
// The window list is kept for two minutes. Main thread.
class XcodeMCPCodeApplier : public XcodeMCPCodeApplierProtocol {
public:
    explicit XcodeMCPCodeApplier(MCPClientService &service, Clock &clock = Clock::system(),
                                 Duration windowListLifetime = std::chrono::seconds(120));

    // The ready connection named "Xcode Native", if any.
    std::shared_ptr<MCPServerConnection> xcodeConnection() const;

    bool hasReadyXcodeConnection() const override { return xcodeConnection() != nullptr; }
    QCoro::Task<void> apply(CodeChangeSummary change, QString projectPath) override;
    void clearWindowCache() override;
    // Removes one file (absolute, or relative to the project root).
    QCoro::Task<void> deleteFile(QString filePath, QString projectPath);

    // The window list in any of the forms the tool answers with: a JSON array
    // of entries, one JSON object, or lines "tabIdentifier: X, workspacePath: P"
    // (also with escaped newlines and slashes).
    static QList<XcodeWindowEntry> parseWindowList(const QString &text);
    // The first window whose workspace lies inside the project folder.
    static std::optional<XcodeWindowEntry> chooseWindow(const QList<XcodeWindowEntry> &windows,
                                                        const QString &projectRoot);
    // "<project folder name>/<path inside the project>" for a path that is
    // absolute or relative to the root, possibly percent-encoded or starting
    // with "./"; nothing for a path outside the project.
    static std::optional<QString> xcodePath(const QString &filePath, const QString &projectRoot);

private:
    QCoro::Task<QString> tabIdentifier(QString projectRoot);
    QCoro::Task<void> removeThroughXcode(std::shared_ptr<MCPServerConnection> server, QString tab, QString path);

    MCPClientService &m_service;
    Clock &m_clock;
    Duration m_lifetime;
    std::optional<QList<XcodeWindowEntry>> m_cachedWindowEntries;
    std::optional<qint64> m_windowEntriesTimestamp;
};

} // namespace tandro
