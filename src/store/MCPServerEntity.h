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

// A tool server the application starts as a local process. The arguments and
// the environment are kept as JSON bytes. The environment may hold secrets:
// it is never logged.
struct MCPServerEntity {
    QUuid id;                              // unique
    QString name;
    QString command;
    QByteArray argsData;                   // JSON array of texts
    QByteArray envVarsData;                // JSON object of texts
    bool isEnabled = false;
    std::optional<QString> galleryId{};      // e.g. "xcode-mcp"; absent for a manual entry
    bool isBuiltIn = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    // A new random id when none is given; createdAt = updatedAt = now.
    static MCPServerEntity make(const std::optional<QUuid> &id, const QString &name, const QString &command,
                                const QStringList &args, const QMap<QString, QString> &envVars, bool isEnabled,
                                const std::optional<QString> &galleryId, bool isBuiltIn,
                                const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Decoded; anything that does not decode reads as empty.
    QStringList args() const;
    QMap<QString, QString> envVars() const;

    friend bool operator==(const MCPServerEntity &a, const MCPServerEntity &b) { return a.id == b.id; }
    static const persistence::Table<MCPServerEntity> &table();
};

} // namespace tandro
