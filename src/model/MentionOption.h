// MentionOption: a choice of the "@" mention list, a project file or a documentation page.
#pragma once

#include "model/SystemColor.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace tandro {

enum class MentionType { file, appleDoc };

// {"file":{}} or {"appleDoc":{}}. Reading needs exactly one of the two keys
// ("Invalid number of keys found, expected one." otherwise); others are ignored.
QJsonObject toJson(MentionType type);
MentionType mentionTypeFromJson(const QJsonObject &object);

struct FileMetadata {
    QString filePath;
    QString fileName;
    std::optional<QString> language;
    bool operator==(const FileMetadata &) const = default;
};

struct AppleDocMetadata {
    QString identifier;
    QString framework;
    QString url;
    bool operator==(const AppleDocMetadata &) const = default;
};

using MentionMetadata = std::variant<FileMetadata, AppleDocMetadata>;

// One suggestion of the mention menus. Equal exactly when the ids are.
struct MentionOption {
    QUuid id;
    MentionType type = MentionType::file;
    QString displayName;
    QString insertText;
    QString icon; // symbol name
    SystemColor iconColor = SystemColor::primary;
    std::optional<QString> subtitle;
    MentionMetadata metadata;

    bool operator==(const MentionOption &other) const { return id == other.id; }
};

} // namespace tandro
