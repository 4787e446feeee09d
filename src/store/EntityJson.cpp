// Encoding and strictly decoding the lists and maps of texts entities keep as JSON.
#include "store/EntityJson.h"

#include "base/Json.h"

namespace tandro::entityJson {

// An empty list is written as [], which decodeStringList reads back as an empty list and not as
// nullopt.
QByteArray encodeStringList(const QStringList &list)
{
    return json::toBytes(QJsonArray::fromStringList(list));
}

// Decoding is all or nothing: a single element that is not a string, as in ["a",1], gives nullopt
// instead of a shortened list.
std::optional<QStringList> decodeStringList(const QByteArray &bytes)
{
    QJsonArray array;
    try {
        array = json::parseArray(bytes);
    } catch (const json::JsonError &) {
        return std::nullopt;
    }
    QStringList out;
    out.reserve(array.size());
    // The const view keeps the range loop from detaching the array's shared data.
    for (const QJsonValue &v : std::as_const(array)) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

QByteArray encodeStringMap(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return json::toBytes(object);
}

std::optional<QMap<QString, QString>> decodeStringMap(const QByteArray &bytes)
{
    QJsonObject object;
    try {
        object = json::parseObject(bytes);
    } catch (const json::JsonError &) {
        // A parse failure becomes nullopt here, so callers test one result instead of also
        // catching JsonError.
        return std::nullopt;
    }
    QMap<QString, QString> out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Null counts as a wrong type too: {"a":null} rejects the whole map.
        if (!it.value().isString())
            return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

} // namespace tandro::entityJson
