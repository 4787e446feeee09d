#include "model/SelectedCodeInfo.h"

#include "base/Json.h"

namespace tandro {

QJsonObject SelectedCodeInfo::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("code"), code);
    json::putOptional(out, QStringLiteral("fileName"), fileName);
    json::putOptional(out, QStringLiteral("lineRange"), lineRange);
    if (language)
        out.insert(QStringLiteral("language"), tandro::toJson(*language));
    json::putOptional(out, QStringLiteral("fullFilePath"), fullFilePath);
    return out;
}

SelectedCodeInfo SelectedCodeInfo::fromJson(const QJsonObject &object)
{
    SelectedCodeInfo info;
    info.code = json::required<QString>(object, QStringLiteral("code"));
    info.fileName = json::optional<QString>(object, QStringLiteral("fileName"));
    info.lineRange = json::optional<QString>(object, QStringLiteral("lineRange"));
    if (auto language = json::optional<QJsonObject>(object, QStringLiteral("language")))
        info.language = programmingLanguageFromJson(*language);
    info.fullFilePath = json::optional<QString>(object, QStringLiteral("fullFilePath"));
    return info;
}

} // namespace tandro
