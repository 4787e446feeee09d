#include "model/AppleTechnologiesResponse.h"

#include "base/Json.h"
#include "wire/JsonLists.h"

namespace tandro {

namespace {

template <class T>
std::optional<QList<T>> optionalList(const QJsonObject &object, const QString &key)
{
    const auto array = json::optional<QJsonArray>(object, key);
    if (!array)
        return std::nullopt;
    return jsonlist::objects<T>(*array, key, T::fromJson);
}

template <class T>
void putList(QJsonObject &out, const QString &key, const std::optional<QList<T>> &list)
{
    if (list)
        out.insert(key, jsonlist::toArray(*list, [](const T &item) { return item.toJson(); }));
}

std::optional<QString> optText(const QJsonObject &object, const char *key)
{
    return json::optional<QString>(object, QString::fromLatin1(key));
}

} // namespace

QJsonObject AppleSymbolReference::toJson() const
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("identifier"), identifier);
    return out;
}

AppleSymbolReference AppleSymbolReference::fromJson(const QJsonObject &object)
{
    return {optText(object, "identifier")};
}

QJsonObject AppleGroup::toJson() const
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("title"), title);
    putList(out, QStringLiteral("symbols"), symbols);
    return out;
}

AppleGroup AppleGroup::fromJson(const QJsonObject &object)
{
    return {optText(object, "title"), optionalList<AppleSymbolReference>(object, QStringLiteral("symbols"))};
}

QJsonObject AppleSection::toJson() const
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("title"), title);
    putList(out, QStringLiteral("groups"), groups);
    return out;
}

AppleSection AppleSection::fromJson(const QJsonObject &object)
{
    return {optText(object, "title"), optionalList<AppleGroup>(object, QStringLiteral("groups"))};
}

QJsonObject AppleAbstractPart::toJson() const
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("type"), type);
    json::putOptional(out, QStringLiteral("text"), text);
    return out;
}

AppleAbstractPart AppleAbstractPart::fromJson(const QJsonObject &object)
{
    return {optText(object, "type"), optText(object, "text")};
}

QJsonObject AppleReference::toJson() const
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("title"), title);
    json::putOptional(out, QStringLiteral("url"), url);
    putList(out, QStringLiteral("abstract"), abstract);
    json::putOptional(out, QStringLiteral("identifier"), identifier);
    json::putOptional(out, QStringLiteral("kind"), kind);
    json::putOptional(out, QStringLiteral("role"), role);
    return out;
}

AppleReference AppleReference::fromJson(const QJsonObject &object)
{
    AppleReference r;
    r.title = optText(object, "title");
    r.url = optText(object, "url");
    r.abstract = optionalList<AppleAbstractPart>(object, QStringLiteral("abstract"));
    r.identifier = optText(object, "identifier");
    r.kind = optText(object, "kind");
    r.role = optText(object, "role");
    return r;
}

QJsonObject AppleTechnologiesResponse::toJson() const
{
    QJsonObject out;
    putList(out, QStringLiteral("sections"), sections);
    if (references) {
        QJsonObject map;
        for (auto it = references->cbegin(); it != references->cend(); ++it)
            map.insert(it.key(), it.value().toJson());
        out.insert(QStringLiteral("references"), map);
    }
    return out;
}

AppleTechnologiesResponse AppleTechnologiesResponse::fromJson(const QJsonObject &object)
{
    AppleTechnologiesResponse r;
    r.sections = optionalList<AppleSection>(object, QStringLiteral("sections"));
    if (auto map = json::optional<QJsonObject>(object, QStringLiteral("references"))) {
        QMap<QString, AppleReference> references;
        for (auto it = map->begin(); it != map->end(); ++it) {
            const auto value = json::as<QJsonObject>(it.value());
            if (!value)
                jsonlist::failElement(QStringLiteral("references"), json::kindName<QJsonObject>());
            references.insert(it.key(), AppleReference::fromJson(*value));
        }
        r.references = std::move(references);
    }
    return r;
}

AppleTechnologiesResponse AppleTechnologiesResponse::parse(const QByteArray &document)
{
    return fromJson(json::parseObject(document));
}

} // namespace tandro
