// The ready-made tool servers the user can add without typing a command, at pinned versions.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The ready-made tool servers the user can add without typing a command.
// Outside servers run pinned versions: what the user adds is exactly the
// command line shown to them before adding.
namespace tandro {

enum class MCPServerCategory { xcodeIntegration, buildAndDeploy, documentation, codeAnalysis };

// "Xcode Integration", "Build & Deploy", "Documentation", "Code Analysis".
QString rawValue(MCPServerCategory category);
std::optional<MCPServerCategory> mcpServerCategoryFromRaw(const QString &raw);
QList<MCPServerCategory> allMCPServerCategories();

struct MCPEnvVar {
    QString id;
    QString key;
    bool required = false;
    QString description;
    QString placeholder;
    bool operator==(const MCPEnvVar &) const = default;
};

enum class MCPGalleryServer { xcode, xcodeBuild, appleDocs, swiftLens };

// The entries in the order the gallery lists them.
QList<MCPGalleryServer> allMCPGalleryServers();
// "xcode-mcp", "xcodebuild", "apple-docs", "swiftlens".
QString rawValue(MCPGalleryServer server);
// Exactly one of the four ids (case matters); nothing for any other text.
std::optional<MCPGalleryServer> mcpGalleryServerFromRaw(const QString &raw);

struct MCPGalleryEntry {
    MCPGalleryServer server;
    QString id;
    QString displayName;
    MCPServerCategory category;
    bool isBuiltIn = false;
    QString command;
    QStringList args;
    // A symbol name and a named accent colour.
    QString icon;
    QString accentColor;
    QString description;
    QStringList features;
    QStringList requirements;
    QList<MCPEnvVar> envVars;

    // The command and its arguments as the user sees them before adding the
    // server (arguments with blanks or quotes are quoted for reading).
    QString commandLine() const;
};

MCPGalleryEntry mcpGalleryEntry(MCPGalleryServer server);

// The built-in entry's display name, "Xcode Native".
QString xcodeNativeServerName();
// The built-in entry's id, "xcode-mcp".
QString xcodeNativeGalleryId();

} // namespace tandro
