// Strict JSON parsing (finite numbers only), writing, and the typed reads of record fields.
#include "base/Json.h"

#include "base/Text.h"

#include <QJsonParseError>

#include <cmath>

namespace tandro::json {

// The parse, write and field-reading helpers report their failures through here, so callers have
// one exception type to catch.
void fail(const QString &message)
{
    throw JsonError(message);
}

namespace {

QJsonDocument parseDocument(const QByteArray &bytes)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("Invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    return doc;
}

// Declared ahead because the array and object overloads call it for their members while it calls
// them for nested containers. The recursion goes as deep as the JSON is nested.
bool allFinite(const QJsonValue &value);

bool allFinite(const QJsonArray &array)
{
    for (const QJsonValue &v : array)
        if (!allFinite(v))
            return false;
    return true;
}

bool allFinite(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allFinite(it.value()))
            return false;
    return true;
}

bool allFinite(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        return allFinite(value.toArray());
    case QJsonValue::Object:
        return allFinite(value.toObject());
    // Texts, flags and null hold no number. An undefined value passes here too, so
    // toBytes(QJsonValue) rejects it separately.
    default:
        return true;
    }
}

void requireFinite(bool finite)
{
    if (!finite)
        fail(QStringLiteral("Cannot write a non-finite number to JSON"));
}

} // namespace

QJsonObject parseObject(const QByteArray &bytes)
{
    const QJsonDocument doc = parseDocument(bytes);
    if (!doc.isObject())
        fail(QStringLiteral("Expected a JSON object"));
    return doc.object();
}

QJsonArray parseArray(const QByteArray &bytes)
{
    const QJsonDocument doc = parseDocument(bytes);
    if (!doc.isArray())
        fail(QStringLiteral("Expected a JSON array"));
    return doc.array();
}

QJsonValue parseValue(const QByteArray &bytes)
{
    // QJsonDocument reads only objects and arrays: wrap the text in an array.
    const QJsonArray wrapped = parseArray("[" + bytes + "]");
    // Empty input becomes "[]" with size 0, and "1,2" becomes "[1,2]" with size 2; both parse as
    // arrays but fail here.
    if (wrapped.size() != 1)
        fail(QStringLiteral("Expected one JSON value"));
    return wrapped.first();
}

QByteArray toBytes(const QJsonObject &object)
{
    // The whole tree is checked before any text is made, so a bad number deep inside throws
    // instead of yielding partial output.
    requireFinite(allFinite(object));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray toBytes(const QJsonArray &array)
{
    requireFinite(allFinite(array));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray toBytes(const QJsonValue &value)
{
    if (value.isObject())
        return toBytes(value.toObject());
    if (value.isArray())
        return toBytes(value.toArray());
    // Must come before the finite check, which lets undefined through.
    if (value.isUndefined())
        fail(QStringLiteral("Cannot write an undefined JSON value"));
    requireFinite(allFinite(value));
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Strips the brackets of the wrapping array. Compact form adds no spaces, so 5 is written as
    // "[5]", and mid(1, 1) leaves "5".
    return text.mid(1, text.size() - 2);
}

template <> std::optional<QString> as<QString>(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

template <> std::optional<bool> as<bool>(const QJsonValue &value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

template <> std::optional<qint64> as<qint64>(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt keeps integer literals that fit 64 bits as integers (exactly, beyond
    // 2^53 too); other numbers are doubles and count when they hold a whole
    // value in range.
    const QVariant v = value.toVariant();
    // Taken as it is, without passing through a double, which would round large integers.
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper bound is exclusive because 2^63 is one more than the largest qint64, while -2^63
    // is itself a valid one. The range test also guards the cast, which is undefined for values
    // outside it. So 300.0 gives 300, 3.5 fails as trunc gives 3, and 1e19 fails as it exceeds
    // about 9.22e18.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -limit && d < limit)
        return static_cast<qint64>(d);
    return std::nullopt;
}

// Integers are accepted as well; one beyond 2^53 may be rounded to the nearest double.
template <> std::optional<double> as<double>(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

template <> std::optional<QJsonObject> as<QJsonObject>(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

template <> std::optional<QJsonArray> as<QJsonArray>(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

// A string is not enough: text::parseUuid decides whether its form is accepted.
template <> std::optional<QUuid> as<QUuid>(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return text::parseUuid(value.toString());
}

// Null passes here as a value. The readers in the header handle it themselves: required() refuses
// it, and optional() returns absent before calling as().
template <> std::optional<QJsonValue> as<QJsonValue>(const QJsonValue &value)
{
    if (value.isUndefined())
        return std::nullopt;
    return value;
}

// These complete the message 'Key "k" is not ...', so each carries its own article. A kind added
// to as() needs a name here too, or required() and optional() will not compile for it.
template <> QString kindName<QString>() { return QStringLiteral("a text"); }
template <> QString kindName<bool>() { return QStringLiteral("a flag"); }
template <> QString kindName<qint64>() { return QStringLiteral("an integer"); }
template <> QString kindName<double>() { return QStringLiteral("a number"); }
template <> QString kindName<QJsonObject>() { return QStringLiteral("an object"); }
template <> QString kindName<QJsonArray>() { return QStringLiteral("an array"); }
template <> QString kindName<QUuid>() { return QStringLiteral("a UUID text"); }
template <> QString kindName<QJsonValue>() { return QStringLiteral("a value"); }

bool isAbsent(const QJsonObject &object, const QString &key)
{
    // value() returns undefined for a missing key. An empty text, 0 or false counts as present.
    const QJsonValue v = object.value(key);
    return v.isUndefined() || v.isNull();
}

// Lets put() and putOptional() take a QUuid, which has no conversion to QJsonValue of its own; the
// other kinds reach the inline overload.
QJsonValue toValue(const QUuid &uuid)
{
    return text::uuidText(uuid);
}

} // namespace tandro::json
