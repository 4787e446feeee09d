// MCPServerEntity: the stored row of a tool server the app starts, its environment kept in the keychain.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tandro {

// A tool server the application starts as a local process. The arguments are
// kept as JSON bytes. The environment may hold keys and tokens: it is never
// logged, and the repository keeps it in the keychain, the row holding only a
// reference to the keychain item (rows of older releases hold the JSON map
// itself and stay readable).
struct MCPServerEntity {
    QUuid id;                              // unique
    QString name;
    QString command;
    QByteArray argsData;                   // JSON array of texts
    QByteArray envVarsData;                // JSON object of texts, or a keychain reference
    bool isEnabled = false;
    std::optional<QString> galleryId{};      // e.g. "xcode-mcp"; absent for a manual entry
    bool isBuiltIn = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    // The environment read from the keychain; held in memory only, never stored.
    std::optional<QMap<QString, QString>> resolvedEnvVars{};

    // A new random id when none is given; createdAt = updatedAt = now.
    static MCPServerEntity make(const std::optional<QUuid> &id, const QString &name, const QString &command,
                                const QStringList &args, const QMap<QString, QString> &envVars, bool isEnabled,
                                const std::optional<QString> &galleryId, bool isBuiltIn,
                                const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Decoded; anything that does not decode reads as empty. The environment
    // is the resolved one when the repository read it from the keychain.
    QStringList args() const;
    QMap<QString, QString> envVars() const;

    // The stored form of a reference to the keychain item `account`: a JSON
    // text, which older readers decode as no environment at all.
    static QByteArray envKeychainReference(const QString &account);
    // The keychain account the row refers to; none when it holds the map itself.
    std::optional<QString> envKeychainAccount() const;

    friend bool operator==(const MCPServerEntity &a, const MCPServerEntity &b) { return a.id == b.id; }
    static const persistence::Table<MCPServerEntity> &table();
};

} // namespace tandro
