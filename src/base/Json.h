// Strict reading and writing of JSON records: required and optional fields of exact kinds, nothing defaulted.
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

// Strict reading and writing of JSON records over the Qt JSON classes.
//
// Reading rules shared by every record:
//   - required<T>: a missing key or a null fails; a value of another JSON kind fails.
//   - optional<T>: a missing key and a null both read as absent; another kind fails.
//   - unknown keys are ignored; nothing is defaulted.
// Kinds (see as<T>):
//   QString      a JSON string
//   bool         true / false (never a number)
//   qint64       a JSON number whose value is exactly a 64-bit integer: 3, -7, 3.0 and 3e2
//                read, 3.5, "3" and 1e19 do not
//   double       any JSON number
//   QJsonObject  an object;  QJsonArray  an array
//   QUuid        a string in the 36-character hyphenated form (either case, no braces)
//   QJsonValue   any value (for required: anything but null)
//
//   const auto obj = json::parseObject(bytes);
//   Usage u;
//   u.outputTokens = json::required<qint64>(obj, "output_tokens");
//   u.inputTokens  = json::optional<qint64>(obj, "input_tokens");
//   // a fixed text for a failure:
//   auto role = json::required<QString>(obj, "role", u"Unknown role"_s);
//
//   QJsonObject out;
//   out.insert("output_tokens", u.outputTokens);
//   json::putOptional(out, "input_tokens", u.inputTokens);   // left out when absent
//   QByteArray body = json::toBytes(out);
//
// Note: QJsonObject keeps its keys sorted, so written key order is alphabetical;
// the JSON is equivalent to a writer that keeps declaration order.
namespace tandro::json {

// A JSON text that does not parse, or a record that does not read.
class JsonError : public Error {
public:
    using Error::Error;
};

[[noreturn]] void fail(const QString &message);

// ---- documents --------------------------------------------------------------

// Parses bytes that must hold one JSON object (an array, scalar or bad text fails).
QJsonObject parseObject(const QByteArray &bytes);
// Parses bytes that must hold one JSON array.
QJsonArray parseArray(const QByteArray &bytes);
// Parses any JSON value, scalars included ("5", "\"x\"", "null").
QJsonValue parseValue(const QByteArray &bytes);

// Compact UTF-8 text. Fails on a non-finite double anywhere inside (Qt would
// silently write null for it).
QByteArray toBytes(const QJsonObject &object);
QByteArray toBytes(const QJsonArray &array);
QByteArray toBytes(const QJsonValue &value);

// ---- reading one value ------------------------------------------------------

// Strict kind conversion of one value; nullopt when the value is of another kind
// (a null is of no kind but QJsonValue's own).
template <class T>
std::optional<T> as(const QJsonValue &)
{
    static_assert(sizeof(T) == 0, "json::as supports QString, bool, qint64, double, QJsonObject, QJsonArray, "
                                  "QUuid and QJsonValue");
    return std::nullopt;
}

template <> std::optional<QString> as<QString>(const QJsonValue &value);
template <> std::optional<bool> as<bool>(const QJsonValue &value);
template <> std::optional<qint64> as<qint64>(const QJsonValue &value);
template <> std::optional<double> as<double>(const QJsonValue &value);
template <> std::optional<QJsonObject> as<QJsonObject>(const QJsonValue &value);
template <> std::optional<QJsonArray> as<QJsonArray>(const QJsonValue &value);
template <> std::optional<QUuid> as<QUuid>(const QJsonValue &value);
template <> std::optional<QJsonValue> as<QJsonValue>(const QJsonValue &value);

// The name of a kind as used in messages: "a text", "an integer", ...
template <class T> QString kindName()
{
    static_assert(sizeof(T) == 0, "no kind name for this type");
    return {};
}
template <> QString kindName<QString>();
template <> QString kindName<bool>();
template <> QString kindName<qint64>();
template <> QString kindName<double>();
template <> QString kindName<QJsonObject>();
template <> QString kindName<QJsonArray>();
template <> QString kindName<QUuid>();
template <> QString kindName<QJsonValue>();

// True when the key is missing or null.
bool isAbsent(const QJsonObject &object, const QString &key);

// ---- reading keys -----------------------------------------------------------

// Messages: Key "k" is missing / Key "k" is null / Key "k" is not an integer.
template <class T>
T required(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined())
        fail(QStringLiteral("Key \"%1\" is missing").arg(key));
    if (v.isNull())
        fail(QStringLiteral("Key \"%1\" is null").arg(key));
    if (auto r = as<T>(v))
        return *std::move(r);
    fail(QStringLiteral("Key \"%1\" is not %2").arg(key, kindName<T>()));
}

// Same, but every failure throws JsonError(errorText).
template <class T>
T required(const QJsonObject &object, const QString &key, const QString &errorText)
{
    const QJsonValue v = object.value(key);
    if (auto r = as<T>(v); r && !v.isNull())
        return *std::move(r);
    fail(errorText);
}

template <class T>
std::optional<T> optional(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (auto r = as<T>(v))
        return r;
    fail(QStringLiteral("Key \"%1\" is not %2").arg(key, kindName<T>()));
}

template <class T>
std::optional<T> optional(const QJsonObject &object, const QString &key, const QString &errorText)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (auto r = as<T>(v))
        return r;
    fail(errorText);
}

// ---- writing ----------------------------------------------------------------

// The JSON form of a value: QUuid as upper-case 36-character text, the rest as QJsonValue does.
inline QJsonValue toValue(const QJsonValue &v) { return v; }
QJsonValue toValue(const QUuid &uuid);

template <class T>
void put(QJsonObject &object, const QString &key, const T &value)
{
    object.insert(key, toValue(value));
}

// Leaves the key out when the value is absent (never writes null).
template <class T>
void putOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, toValue(*value));
}

} // namespace tandro::json
