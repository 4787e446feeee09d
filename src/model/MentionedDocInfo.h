// MentionedDocInfo: a documentation page mentioned in a message.
#pragma once

#include <QJsonObject>
#include <QString>

namespace tandro {

// A documentation page mentioned in a message.
struct MentionedDocInfo {
    QString framework;
    QString url;

    bool operator==(const MentionedDocInfo &) const = default;

    QJsonObject toJson() const;
    static MentionedDocInfo fromJson(const QJsonObject &object);
};

} // namespace tandro
