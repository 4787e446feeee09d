// Finding the editor window that shows the project and writing or deleting a file through its tools.
#include "toolserver/XcodeMCPCodeApplier.h"

#include "apply/CodeApplyError.h"
#include "base/ProjectPath.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/MCPGallery.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace tandro {

namespace {

// Finds the editor window that shows a project and has the tool server write or delete a file
// through it. apply and deleteFile take the same path: a ready connection, then the file's path in
// the editor's form, then a tab from tabIdentifier, and last the tool call, whose result is
// checked for an error. tabIdentifier answers from the cached window list while it is fresh and
// asks the server again on a miss, so the list and its timestamp are the state that calls share.
// Failures leave as thrown errors.
std::optional<QString> firstXcodeResultText(const MCPToolResult &result)
{
    if (result.content.isEmpty())
        return std::nullopt;
    return result.content.first().text;
}

// A result that carries no error flag counts as success. With the flag set, the first content text
// becomes the message, or "Unknown error" when there is none.
void checkXcodeResult(const MCPToolResult &result, const QString &tool)
{
    if (result.isError.value_or(false))
        throw ApplyError::xcodeToolFailed(tool, firstXcodeResultText(result).value_or(QStringLiteral("Unknown error")));
}

// Cleaning the path first drops a trailing slash, which would otherwise leave an empty file name:
// "/work/App/" gives "App".
QString xcodeProjectFolderName(const QString &projectRoot)
{
    return QFileInfo(QDir::cleanPath(projectRoot)).fileName();
}

} // namespace

XcodeMCPCodeApplier::XcodeMCPCodeApplier(MCPClientService &service, Clock &clock, Duration windowListLifetime)
    : m_service(service), m_clock(clock), m_lifetime(windowListLifetime)
{
}

// Hands out shared ownership, so a caller that keeps the pointer still has the connection object
// after a co_await, though its state may have changed by then. Null means no ready server of that
// name.
std::shared_ptr<MCPServerConnection> XcodeMCPCodeApplier::xcodeConnection() const
{
    for (const auto &server : m_service.serverConnections()) {
        if (server->configuration().serverName == xcodeNativeServerName() && server->state().isReady())
            return server;
    }
    return nullptr;
}

// Both fields go together, since tabIdentifier uses the list only when it has a timestamp too; the
// next call then asks the server.
void XcodeMCPCodeApplier::clearWindowCache()
{
    m_cachedWindowEntries.reset();
    m_windowEntriesTimestamp.reset();
}

QList<XcodeWindowEntry> XcodeMCPCodeApplier::parseWindowList(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isArray()) {
        QList<XcodeWindowEntry> entries;
        const QJsonArray array = doc.array();
        const bool allObjects = std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); });
        // One element that is not an object sends the whole array on to the text scan below, while
        // an object without both strings is just left out. An empty array passes this test but
        // yields no entries.
        if (allObjects) {
            for (const QJsonValue &v : array) {
                const QJsonObject o = v.toObject();
                const QJsonValue tab = o.value(QStringLiteral("tabIdentifier"));
                const QJsonValue workspace = o.value(QStringLiteral("workspacePath"));
                if (tab.isString() && workspace.isString())
                    entries.append({tab.toString(), workspace.toString()});
            }
            if (!entries.isEmpty())
                return entries;
        }
    }
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        const QJsonValue tab = o.value(QStringLiteral("tabIdentifier"));
        // A missing workspacePath becomes an empty string here, and chooseWindow then passes over
        // the entry because it does not start with a slash.
        if (tab.isString())
            return {{tab.toString(), o.value(QStringLiteral("workspacePath")).toString()}};
    }
    // The pattern's dot stops at a real newline, so escaped ones must be turned into real ones
    // first, or one path would swallow the entries after it.
    QString unescaped = text;
    unescaped.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\/"), QStringLiteral("/"));
    static const QRegularExpression line(QStringLiteral("tabIdentifier:\\s*(\\w+),\\s*workspacePath:\\s*(.+)"));
    QList<XcodeWindowEntry> entries;
    for (auto it = line.globalMatch(unescaped); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        entries.append({match.captured(1), match.captured(2).trimmed()});
    }
    return entries;
}

std::optional<XcodeWindowEntry> XcodeMCPCodeApplier::chooseWindow(const QList<XcodeWindowEntry> &windows,
                                                                  const QString &projectRoot)
{
    for (const XcodeWindowEntry &window : windows) {
        // The slash test keeps out empty and relative workspace paths. With several matches the
        // order of the list decides.
        if (window.workspacePath.startsWith(QLatin1Char('/')) && isInsideProject(projectRoot, window.workspacePath))
            return window;
    }
    return std::nullopt;
}

// With the root /work/App, "./Sources/My%20View.swift" is decoded, loses its "./" and comes out as
// "App/Sources/My View.swift".
std::optional<QString> XcodeMCPCodeApplier::xcodePath(const QString &filePath, const QString &projectRoot)
{
    QString decoded = QUrl::fromPercentEncoding(filePath.toUtf8());
    if (decoded.isEmpty())
        decoded = filePath;
    if (decoded.startsWith(QStringLiteral("./")))
        decoded.remove(0, 2);
    const auto resolved = resolveInProject(projectRoot, decoded);
    // The relative path is taken from the root as physicalPath gives it, while the prefix below
    // uses the folder name as the caller gave it.
    const auto root = physicalPath(QDir::cleanPath(projectRoot));
    if (!resolved || !root)
        return std::nullopt;
    const QString inside = QDir(*root).relativeFilePath(*resolved);
    if (inside.isEmpty() || inside == QStringLiteral("."))
        return std::nullopt; // the project folder itself is no file
    return xcodeProjectFolderName(projectRoot) + QLatin1Char('/') + inside;
}

QCoro::Task<QString> XcodeMCPCodeApplier::tabIdentifier(QString projectRoot)
{
    // The age must be below the lifetime; a list exactly that old is asked for again.
    const bool fresh = m_cachedWindowEntries && m_windowEntriesTimestamp &&
                       m_clock.monotonicMs() - *m_windowEntriesTimestamp < m_lifetime.count();
    if (fresh) {
        if (auto window = chooseWindow(*m_cachedWindowEntries, projectRoot))
            co_return window->tabIdentifier;
        // The project's window may have opened since the list was made.
    }
    const auto server = xcodeConnection();
    if (!server)
        throw ApplyError::xcodeNotConnected();
    const MCPToolArguments noArguments;
    const MCPToolResult result =
        co_await m_service.callTool(server->id(), QStringLiteral("XcodeListWindows"), noArguments);
    if (result.isError.value_or(false))
        throw ApplyError::tabDiscoveryFailed(firstXcodeResultText(result).value_or(QStringLiteral("Unknown error")));
    const auto text = firstXcodeResultText(result);
    if (!text)
        throw ApplyError::tabDiscoveryFailed(QStringLiteral("Empty response from XcodeListWindows"));
    const QList<XcodeWindowEntry> windows = parseWindowList(*text);
    if (windows.isEmpty())
        throw ApplyError::tabDiscoveryFailed(QStringLiteral("Could not parse any window entries from: ") + text->left(200));
    // Stored before the project's window is looked up, so the list can serve other projects even
    // when this one has no window. Empty or failed answers throw earlier and leave the former list
    // in place.
    m_cachedWindowEntries = windows;
    m_windowEntriesTimestamp = m_clock.monotonicMs();
    const auto window = chooseWindow(windows, projectRoot);
    if (!window)
        throw ApplyError::tabDiscoveryFailed(QStringLiteral("No Xcode window shows the project at ") + projectRoot);
    co_return window->tabIdentifier;
}

QCoro::Task<void> XcodeMCPCodeApplier::apply(CodeChangeSummary change, QString projectPath)
{
    // Connection and path are checked before the first tool call, so a path outside the project
    // fails without the server being asked for anything.
    const auto server = xcodeConnection();
    if (!server)
        throw ApplyError::xcodeNotConnected();
    const auto path = xcodePath(change.filePath, projectPath);
    if (!path)
        throw CodeApplyError::outsideProject(change.filePath);
    const QString tab = co_await tabIdentifier(projectPath);
    // Deletion uses the tab and path worked out above and ignores the snippet; other suggestion
    // types go to XcodeWrite with the snippet as content.
    if (change.suggestionType == QStringLiteral("delete")) {
        co_await removeThroughXcode(server, tab, *path);
        co_return;
    }
    const MCPToolArguments arguments{
        {QStringLiteral("tabIdentifier"), {tab}},
        {QStringLiteral("filePath"), {*path}},
        {QStringLiteral("content"), {change.codeSnippet}},
    };
    const MCPToolResult result = co_await m_service.callTool(server->id(), QStringLiteral("XcodeWrite"), arguments);
    checkXcodeResult(result, QStringLiteral("XcodeWrite"));
}

// Makes the same checks in the same order as apply, so both ways of deleting refuse the same
// paths.
QCoro::Task<void> XcodeMCPCodeApplier::deleteFile(QString filePath, QString projectPath)
{
    const auto server = xcodeConnection();
    if (!server)
        throw ApplyError::xcodeNotConnected();
    const auto path = xcodePath(filePath, projectPath);
    if (!path)
        throw CodeApplyError::outsideProject(filePath);
    const QString tab = co_await tabIdentifier(projectPath);
    co_await removeThroughXcode(server, tab, *path);
}

QCoro::Task<void> XcodeMCPCodeApplier::removeThroughXcode(std::shared_ptr<MCPServerConnection> server, QString tab,
                                                         QString path)
{
    // XcodeRM gets the file under "path", while XcodeWrite gets it under "filePath"; keep the two
    // keys apart when changing either call.
    const MCPToolArguments arguments{
        {QStringLiteral("tabIdentifier"), {tab}},
        {QStringLiteral("path"), {path}},
        {QStringLiteral("deleteFiles"), {true}},
    };
    const MCPToolResult result = co_await m_service.callTool(server->id(), QStringLiteral("XcodeRM"), arguments);
    checkXcodeResult(result, QStringLiteral("XcodeRM"));
}

} // namespace tandro
