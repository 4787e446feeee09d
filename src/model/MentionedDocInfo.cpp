#include "model/MentionedDocInfo.h"

#include "base/Json.h"

namespace tandro {

QJsonObject MentionedDocInfo::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("framework"), framework);
    out.insert(QStringLiteral("url"), url);
    return out;
}

MentionedDocInfo MentionedDocInfo::fromJson(const QJsonObject &object)
{
    return {json::required<QString>(object, QStringLiteral("framework")),
            json::required<QString>(object, QStringLiteral("url"))};
}

} // namespace tandro
