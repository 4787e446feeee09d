// AnyCodable: any JSON value as a native value (integer, double, flag, text, list, map or null).
#pragma once

#include <QJsonValue>
#include <QString>

#include <map>
#include <variant>
#include <vector>

namespace tandro {

// Any JSON value as a native value: integer, double, flag, text, list, map or
// the null marker. A number that is exactly a 64-bit integer reads as an
// integer, any other number as a double; true and false read as flags.
struct AnyCodable {
    struct Null {
        bool operator==(const Null &) const = default;
    };
    using List = std::vector<AnyCodable>;
    using Map = std::map<QString, AnyCodable>;
    using Value = std::variant<Null, qint64, double, bool, QString, List, Map>;

    // Values nest at most this deep; deeper documents fail to read and to write.
    static constexpr int maxDepth = 256;

    Value value;

    bool operator==(const AnyCodable &) const = default;

    // Reading never fails except for a value nested deeper than maxDepth.
    static AnyCodable fromJson(const QJsonValue &json);
    QJsonValue toJson() const;

    static Map mapFromJson(const QJsonObject &object);
    static QJsonObject mapToJson(const Map &map);
};

} // namespace tandro
