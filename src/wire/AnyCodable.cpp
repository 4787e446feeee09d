// Reading and writing any JSON value as native values, within the nesting limit.
#include "wire/AnyCodable.h"

#include "base/Json.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tandro {

namespace {

// Converts between QJsonValue and AnyCodable by recursion, passing along a depth that starts at 1
// and grows by one inside each array or object. Containers check the depth before visiting their
// elements, which bounds the recursion; exactly maxDepth levels pass and one more fails. readMap
// and writeMap serve nested objects as well as the public map functions, which count the outer
// object as level 1.
void checkDepth(int depth)
{
    if (depth > AnyCodable::maxDepth)
        json::fail(QStringLiteral("JSON value nested deeper than %1 levels").arg(AnyCodable::maxDepth));
}

AnyCodable read(const QJsonValue &json, int depth);

AnyCodable::Map readMap(const QJsonObject &object, int depth)
{
    checkDepth(depth);
    AnyCodable::Map map;
    // The end hint spares a search when keys arrive in the map's own order; a wrong hint costs
    // only time.
    for (auto it = object.begin(); it != object.end(); ++it)
        map.emplace_hint(map.end(), it.key(), read(it.value(), depth + 1));
    return map;
}

AnyCodable read(const QJsonValue &json, int depth)
{
    // Integers are tried before doubles because a whole number such as 3 can be read as either,
    // and the other order would turn it into a double.
    if (auto i = json::as<qint64>(json))
        return {*i};
    if (auto d = json::as<double>(json))
        return {*d};
    if (json.isBool())
        return {json.toBool()};
    if (json.isString())
        return {json.toString()};
    if (json.isArray()) {
        // For [[1]] the outer array is checked at depth 1 and the inner at 2; the number is read
        // at depth 3 without a check, since scalars add no level.
        checkDepth(depth);
        const QJsonArray array = json.toArray();
        AnyCodable::List list;
        list.reserve(static_cast<size_t>(array.size()));
        for (const QJsonValue &v : array)
            list.push_back(read(v, depth + 1));
        return {std::move(list)};
    }
    if (json.isObject())
        return {readMap(json.toObject(), depth)};
    // Null ends up here, and so does an undefined value, which therefore reads as null.
    return {AnyCodable::Null{}};
}

QJsonValue write(const AnyCodable &any, int depth);

QJsonObject writeMap(const AnyCodable::Map &map, int depth)
{
    checkDepth(depth);
    QJsonObject out;
    for (const auto &[key, v] : map)
        out.insert(key, write(v, depth + 1));
    return out;
}

QJsonValue write(const AnyCodable &any, int depth)
{
    return std::visit(
        [depth](const auto &v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, AnyCodable::Null>) {
                return QJsonValue(QJsonValue::Null);
            } else if constexpr (std::is_same_v<T, AnyCodable::List>) {
                checkDepth(depth);
                QJsonArray out;
                for (const AnyCodable &e : v)
                    out.append(write(e, depth + 1));
                return out;
            } else if constexpr (std::is_same_v<T, AnyCodable::Map>) {
                // The depth is passed on unchanged because writeMap handles this same level and
                // does the check itself.
                return writeMap(v, depth);
            } else {
                // Takes each remaining alternative of the variant, so a newly added type must
                // convert to QJsonValue or get its own branch above.
                return QJsonValue(v);
            }
        },
        any.value);
}

} // namespace

AnyCodable AnyCodable::fromJson(const QJsonValue &json)
{
    return read(json, 1);
}

QJsonValue AnyCodable::toJson() const
{
    return write(*this, 1);
}

AnyCodable::Map AnyCodable::mapFromJson(const QJsonObject &object)
{
    return readMap(object, 1);
}

QJsonObject AnyCodable::mapToJson(const Map &map)
{
    return writeMap(map, 1);
}

} // namespace tandro
