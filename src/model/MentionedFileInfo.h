#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tandro {

// A project file mentioned in a message, with its content as read when it was mentioned.
struct MentionedFileInfo {
    QString fileName;
    QString filePath;
    QString content;
    std::optional<QString> language;

    bool operator==(const MentionedFileInfo &) const = default;

    QJsonObject toJson() const;
    static MentionedFileInfo fromJson(const QJsonObject &object);
};

} // namespace tandro
