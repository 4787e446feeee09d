// The gallery's categories and servers with their pinned command lines, and the editor's own server.
#include "toolserver/MCPGallery.h"

#include "base/CaseNames.h"

#include <algorithm>

namespace tandro {

QString rawValue(MCPServerCategory category)
{
    switch (category) {
    case MCPServerCategory::xcodeIntegration:
        return QStringLiteral("Xcode Integration");
    case MCPServerCategory::buildAndDeploy:
        return QStringLiteral("Build & Deploy");
    case MCPServerCategory::documentation:
        return QStringLiteral("Documentation");
    case MCPServerCategory::codeAnalysis:
        return QStringLiteral("Code Analysis");
    }
    return {};
}

QList<MCPServerCategory> allMCPServerCategories()
{
    return {MCPServerCategory::xcodeIntegration, MCPServerCategory::buildAndDeploy, MCPServerCategory::documentation,
            MCPServerCategory::codeAnalysis};
}

std::optional<MCPServerCategory> mcpServerCategoryFromRaw(const QString &raw)
{
    return caseNamed(allMCPServerCategories(), raw, [](MCPServerCategory category) { return rawValue(category); });
}

QList<MCPGalleryServer> allMCPGalleryServers()
{
    return {MCPGalleryServer::xcode, MCPGalleryServer::xcodeBuild, MCPGalleryServer::appleDocs,
            MCPGalleryServer::swiftLens};
}

QString rawValue(MCPGalleryServer server)
{
    switch (server) {
    case MCPGalleryServer::xcode:
        return QStringLiteral("xcode-mcp");
    case MCPGalleryServer::xcodeBuild:
        return QStringLiteral("xcodebuild");
    case MCPGalleryServer::appleDocs:
        return QStringLiteral("apple-docs");
    case MCPGalleryServer::swiftLens:
        return QStringLiteral("swiftlens");
    }
    return {};
}

std::optional<MCPGalleryServer> mcpGalleryServerFromRaw(const QString &raw)
{
    for (MCPGalleryServer s : allMCPGalleryServers()) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

QString xcodeNativeServerName()
{
    return QStringLiteral("Xcode Native");
}

QString xcodeNativeGalleryId()
{
    return rawValue(MCPGalleryServer::xcode);
}

MCPGalleryEntry mcpGalleryEntry(MCPGalleryServer server)
{
    MCPGalleryEntry e{server, rawValue(server), {}, {}, false, {}, {}, {}, {}, {}, {}, {}, {}};
    switch (server) {
    case MCPGalleryServer::xcode:
        e.displayName = xcodeNativeServerName();
        e.category = MCPServerCategory::xcodeIntegration;
        e.isBuiltIn = true;
        e.command = QStringLiteral("xcrun");
        e.args = {QStringLiteral("mcpbridge")};
        e.icon = QStringLiteral("hammer.circle.fill");
        e.accentColor = QStringLiteral("indigo");
        e.description = QStringLiteral("Native Xcode integration via MCP bridge. Read files, apply code changes, build, and manage your project directly.");
        e.features = {QStringLiteral("Read and write project files"), QStringLiteral("Apply code changes"),
                      QStringLiteral("Build projects"), QStringLiteral("Manage Xcode workspace"),
                      QStringLiteral("Navigate project structure")};
        e.requirements = {QStringLiteral("Xcode 26.3+")};
        break;
    case MCPGalleryServer::xcodeBuild:
        e.displayName = QStringLiteral("XcodeBuild MCP");
        e.category = MCPServerCategory::buildAndDeploy;
        e.command = QStringLiteral("npx");
        e.args = {QStringLiteral("xcodebuildmcp@2.7.0"), QStringLiteral("mcp")};
        e.icon = QStringLiteral("hammer.fill");
        e.accentColor = QStringLiteral("blue");
        e.description = QStringLiteral("Xcode project management, building, iOS simulators and physical device control");
        e.features = {QStringLiteral("Build Xcode projects"), QStringLiteral("Manage iOS Simulators"),
                      QStringLiteral("Deploy to physical devices"), QStringLiteral("Run UI tests"),
                      QStringLiteral("Swift Package management")};
        e.requirements = {QStringLiteral("macOS 14.5+"), QStringLiteral("Xcode 16.x+"), QStringLiteral("Node.js 18.x+")};
        e.envVars = {
            {QStringLiteral("INCREMENTAL_BUILDS_ENABLED"), QStringLiteral("INCREMENTAL_BUILDS_ENABLED"), false,
             QStringLiteral("Enable experimental incremental builds"), QStringLiteral("true or false")},
            {QStringLiteral("XCODEBUILDMCP_SENTRY_DISABLED"), QStringLiteral("XCODEBUILDMCP_SENTRY_DISABLED"), false,
             QStringLiteral("Opt out of error reporting"), QStringLiteral("true")},
        };
        break;
    case MCPGalleryServer::appleDocs:
        e.displayName = QStringLiteral("Apple Documentation");
        e.category = MCPServerCategory::documentation;
        e.command = QStringLiteral("npx");
        e.args = {QStringLiteral("apple-doc-mcp-server@1.9.6")};
        e.icon = QStringLiteral("book.fill");
        e.accentColor = QStringLiteral("orange");
        e.description = QStringLiteral("Search and access Apple Developer Documentation with smart symbol search");
        e.features = {QStringLiteral("Browse Apple frameworks"), QStringLiteral("Search symbols with wildcards"),
                      QStringLiteral("Get symbol documentation"), QStringLiteral("Technology-specific caching")};
        e.requirements = {QStringLiteral("Node.js 18.x+")};
        break;
    case MCPGalleryServer::swiftLens:
        e.displayName = QStringLiteral("SwiftLens");
        e.category = MCPServerCategory::codeAnalysis;
        e.command = QStringLiteral("uvx");
        e.args = {QStringLiteral("swiftlens@0.2.14")};
        e.icon = QStringLiteral("magnifyingglass.circle.fill");
        e.accentColor = QStringLiteral("purple");
        e.description = QStringLiteral("Deep semantic analysis of Swift codebases via SourceKit-LSP integration");
        e.features = {QStringLiteral("Symbol analysis"), QStringLiteral("Cross-file references"),
                      QStringLiteral("Type information"), QStringLiteral("Definition jumping"),
                      QStringLiteral("Code modification")};
        e.requirements = {QStringLiteral("Python 3.10+"), QStringLiteral("Full Xcode installation"),
                          QStringLiteral("SourceKit-LSP")};
        break;
    }
    return e;
}

QString MCPGalleryEntry::commandLine() const
{
    QStringList parts{command};
    for (const QString &arg : args) {
        const bool plain = !arg.isEmpty() && std::all_of(arg.begin(), arg.end(), [](QChar c) {
            return c.isLetterOrNumber() || QStringLiteral("@%+=:,./_-").contains(c);
        });
        parts.append(plain ? arg : QLatin1Char('\'') + QString(arg).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\''));
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace tandro
