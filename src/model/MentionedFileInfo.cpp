#include "model/MentionedFileInfo.h"

#include "base/Json.h"

namespace tandro {

QJsonObject MentionedFileInfo::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("fileName"), fileName);
    out.insert(QStringLiteral("filePath"), filePath);
    out.insert(QStringLiteral("content"), content);
    json::putOptional(out, QStringLiteral("language"), language);
    return out;
}

MentionedFileInfo MentionedFileInfo::fromJson(const QJsonObject &object)
{
    MentionedFileInfo info;
    info.fileName = json::required<QString>(object, QStringLiteral("fileName"));
    info.filePath = json::required<QString>(object, QStringLiteral("filePath"));
    info.content = json::required<QString>(object, QStringLiteral("content"));
    info.language = json::optional<QString>(object, QStringLiteral("language"));
    return info;
}

} // namespace tandro
