// One declaration per JSON record: its fields' keys and members, from which reader and writers come.
#pragma once

#include "base/Json.h"
#include "wire/JsonForms.h"
#include "wire/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

// One declaration per JSON record: each field names its key and its member
// once, and the reader, the QJsonObject writer and the straight JsonWriter
// output all come from that list.
//
//   // Usage.cpp
//   constexpr wire::Field<Usage> usageFields[] = {
//       wire::field<&Usage::input_tokens>(u"input_tokens"),   // std::optional member: optional key
//       wire::field<&Usage::output_tokens>(u"output_tokens"), // plain member: required key
//   };
//   QJsonObject Usage::toJson() const { return wire::toJson(usageFields, *this); }
//   Usage Usage::fromJson(const QJsonObject &object) { return wire::read(usageFields, object); }
//
// Presence follows the member's type: a plain member is a required key (the
// strict json::required texts), a std::optional member an optional key (absent
// or null reads as nullopt; nullopt is left out when written). A plain member
// declared with `wire::orDefault` reads a missing or null key as the value the
// member is initialised with, and is always written.
//
// The value's JSON form is its codec, chosen from the member's type:
//   QString, bool, qint64, double, QUuid, QJsonObject, QJsonArray, QJsonValue
//                      as json::as reads them (QUuid written upper case)
//   float              a JSON number
//   QList<T>           an array; a bad element fails the record with
//                      Key "k" holds an element that is not <kind>
//   QMap<QString, T>   an object of values, the same way
//   a type with static fromJson(QJsonObject) and toJson(): a nested object
//   a type with static fromJson(QJsonValue) and toJson(): any JSON value
// or given as the second template argument for anything else:
//   wire::Object<nestedFields>           a nested struct declared the same way
//   wire::Enum<E, &fromRaw, &rawValue>   an enumeration as its text
//   wire::List<C>, wire::Map<C>          containers of a given codec
//   wire::InternetDate<...>, wire::ReferenceDate (wire/WireDates.h)
// A codec is a struct with `Value` (the member's type without optional),
// `Json` (the kind json::required reads: QString, QJsonObject, …), and
//   static Value read(Json json, const QString &key);   // fails with a text naming the key
//   static QJsonValue toJson(const Value &value);
//   static void write(JsonWriter &writer, const Value &value);   // optional: else toJson is written
//
// Field tables are constexpr arrays: nothing is built or allocated per call.
// Reading goes through the fields in declaration order, so the first bad field
// in that order names the error. Records whose shape depends on their content
// (tagged unions, text-or-array values) keep hand-written fromJson/toJson and
// plug into other declarations through those functions.
namespace tandro::wire {

using jsonform::failElement;
using jsonform::failUnknownValue;

// ---- codecs -----------------------------------------------------------------

template <class T>
struct Scalar {
    using Value = T;
    using Json = T;
    static T read(T value, const QString &) { return value; }
    static QJsonValue toJson(const T &value) { return json::toValue(value); }
    static void write(JsonWriter &writer, const T &value)
    {
        if constexpr (std::is_same_v<T, QString>)
            writer.string(value);
        else if constexpr (std::is_same_v<T, bool>)
            writer.boolean(value);
        else if constexpr (std::is_same_v<T, qint64>)
            writer.integer(value);
        else if constexpr (std::is_same_v<T, double>)
            writer.number(value);
        else
            writer.value(json::toValue(value));
    }
};

struct Float {
    using Value = float;
    using Json = double;
    static float read(double value, const QString &) { return float(value); }
    static QJsonValue toJson(float value) { return double(value); }
    static void write(JsonWriter &writer, float value) { writer.number(double(value)); }
};

// Writes one value with its codec's straight writer, or its QJsonValue form.
template <class C>
void writeValue(JsonWriter &writer, const typename C::Value &value)
{
    if constexpr (requires { C::write(writer, value); })
        C::write(writer, value);
    else
        writer.value(C::toJson(value));
}

// One element of an array or object value, of the codec's JSON kind.
template <class C>
typename C::Value readElement(const QJsonValue &element, const QString &key)
{
    auto json = json::as<typename C::Json>(element);
    if (!json)
        failElement(key, json::kindName<typename C::Json>());
    return C::read(*std::move(json), key);
}

template <class C>
struct List {
    using Value = QList<typename C::Value>;
    using Json = QJsonArray;
    static Value read(const QJsonArray &array, const QString &key)
    {
        Value out;
        out.reserve(array.size());
        for (const QJsonValue &element : array)
            out.append(readElement<C>(element, key));
        return out;
    }
    static QJsonValue toJson(const Value &list)
    {
        QJsonArray out;
        for (const auto &item : list)
            out.append(C::toJson(item));
        return out;
    }
    static void write(JsonWriter &writer, const Value &list)
    {
        writer.beginArray();
        for (const auto &item : list)
            writeValue<C>(writer, item);
        writer.endArray();
    }
};

template <class C>
struct Map {
    using Value = QMap<QString, typename C::Value>;
    using Json = QJsonObject;
    static Value read(const QJsonObject &object, const QString &key)
    {
        Value out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), readElement<C>(it.value(), key));
        return out;
    }
    static QJsonValue toJson(const Value &map)
    {
        QJsonObject out;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(it.key(), C::toJson(it.value()));
        return out;
    }
    static void write(JsonWriter &writer, const Value &map)
    {
        writer.beginObject();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writer.key(it.key());
            writeValue<C>(writer, it.value());
        }
        writer.endObject();
    }
};

// A type that reads itself from any JSON value rather than from an object.
template <class T>
concept ReadsAnyValue = requires(const QJsonValue &json) {
    { T::fromJson(json) } -> std::same_as<T>;
};

// A type with its own fromJson/toJson (declared or hand-written), and write() when it has one.
template <class T>
struct Record {
    using Value = T;
    using Json = std::conditional_t<ReadsAnyValue<T>, QJsonValue, QJsonObject>;
    static T read(const Json &json, const QString &) { return T::fromJson(json); }
    static QJsonValue toJson(const T &value) { return value.toJson(); }
    static void write(JsonWriter &writer, const T &value)
    {
        if constexpr (requires { value.write(writer); })
            value.write(writer);
        else
            writer.value(value.toJson());
    }
};

template <class E, std::optional<E> (*FromRaw)(QStringView), QString (*RawValue)(E)>
struct Enum {
    using Value = E;
    using Json = QString;
    static E read(const QString &raw, const QString &key)
    {
        if (auto value = FromRaw(raw))
            return *value;
        failUnknownValue(key, raw);
    }
    static QJsonValue toJson(E value) { return RawValue(value); }
    static void write(JsonWriter &writer, E value) { writer.string(RawValue(value)); }
};

// The codec a member of type T gets unless the field names another.
template <class T>
struct CodecFor {
    using type = Record<T>;
};
template <> struct CodecFor<QString> { using type = Scalar<QString>; };
template <> struct CodecFor<bool> { using type = Scalar<bool>; };
template <> struct CodecFor<qint64> { using type = Scalar<qint64>; };
template <> struct CodecFor<double> { using type = Scalar<double>; };
template <> struct CodecFor<QUuid> { using type = Scalar<QUuid>; };
template <> struct CodecFor<QJsonObject> { using type = Scalar<QJsonObject>; };
template <> struct CodecFor<QJsonArray> { using type = Scalar<QJsonArray>; };
template <> struct CodecFor<QJsonValue> { using type = Scalar<QJsonValue>; };
template <> struct CodecFor<float> { using type = Float; };
template <class T>
struct CodecFor<QList<T>> {
    using type = List<typename CodecFor<T>::type>;
};
template <class T>
struct CodecFor<QMap<QString, T>> {
    using type = Map<typename CodecFor<T>::type>;
};

// ---- fields -----------------------------------------------------------------

template <class R>
struct Field {
    using Record = R;
    QStringView key;
    void (*read)(const QJsonObject &object, const QString &key, R &record);
    void (*put)(QJsonObject &object, QStringView key, const R &record);
    void (*write)(JsonWriter &writer, QStringView key, const R &record);
};

// Tag: a missing or null key keeps the member's initial value.
struct OrDefault {};
inline constexpr OrDefault orDefault{};

namespace detail {

template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Type = T;
};

template <class T>
struct Unwrap {
    using type = T;
    static constexpr bool optional = false;
};
template <class T>
struct Unwrap<std::optional<T>> {
    using type = T;
    static constexpr bool optional = true;
};

template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;
template <auto Member>
using ValueOf = typename Unwrap<typename MemberPointer<decltype(Member)>::Type>::type;
template <auto Member>
inline constexpr bool isOptional = Unwrap<typename MemberPointer<decltype(Member)>::Type>::optional;

enum class Presence { required, optional, defaulted };

template <auto Member, class C, Presence P>
struct Ops {
    using R = RecordOf<Member>;
    using Json = typename C::Json;
    static_assert(std::is_same_v<typename C::Value, ValueOf<Member>>, "the codec reads another type than the member's");

    static void read(const QJsonObject &object, const QString &key, R &record)
    {
        if constexpr (P == Presence::required) {
            record.*Member = C::read(json::required<Json>(object, key), key);
        } else {
            if (auto value = json::optional<Json>(object, key))
                record.*Member = C::read(*std::move(value), key);
        }
    }

    static void put(QJsonObject &object, QStringView key, const R &record)
    {
        if constexpr (P == Presence::optional) {
            if (const auto &value = record.*Member)
                object.insert(key, C::toJson(*value));
        } else {
            object.insert(key, C::toJson(record.*Member));
        }
    }

    static void write(JsonWriter &writer, QStringView key, const R &record)
    {
        if constexpr (P == Presence::optional) {
            if (const auto &value = record.*Member) {
                writer.key(key);
                writeValue<C>(writer, *value);
            }
        } else {
            writer.key(key);
            writeValue<C>(writer, record.*Member);
        }
    }
};

template <auto Member, class C, Presence P>
constexpr Field<RecordOf<Member>> makeField(QStringView key)
{
    using O = Ops<Member, C, P>;
    return {key, &O::read, &O::put, &O::write};
}

// The key as a QString over the literal's own characters (no copy).
inline QString keyText(QStringView key)
{
    return QString::fromRawData(reinterpret_cast<const QChar *>(key.utf16()), key.size());
}

} // namespace detail

// A required field (plain member) or an optional one (std::optional member).
template <auto Member, class C = typename CodecFor<detail::ValueOf<Member>>::type>
constexpr Field<detail::RecordOf<Member>> field(QStringView key)
{
    using P = detail::Presence;
    return detail::makeField<Member, C, detail::isOptional<Member> ? P::optional : P::required>(key);
}

// A field that may be missing or null and then keeps the member's initial value.
template <auto Member, class C = typename CodecFor<detail::ValueOf<Member>>::type>
constexpr Field<detail::RecordOf<Member>> field(QStringView key, OrDefault)
{
    static_assert(!detail::isOptional<Member>, "an optional member is already absent by default");
    return detail::makeField<Member, C, detail::Presence::defaulted>(key);
}

// ---- records ----------------------------------------------------------------

template <class R, std::size_t N>
R read(const Field<R> (&fields)[N], const QJsonObject &object)
{
    R record{};
    for (const Field<R> &f : fields)
        f.read(object, detail::keyText(f.key), record);
    return record;
}

template <class R, std::size_t N>
QJsonObject toJson(const Field<R> (&fields)[N], const R &record)
{
    QJsonObject out;
    for (const Field<R> &f : fields)
        f.put(out, f.key, record);
    return out;
}

// The same JSON as toJson, written straight, keys in declaration order.
template <class R, std::size_t N>
void write(const Field<R> (&fields)[N], const R &record, JsonWriter &writer)
{
    writer.beginObject();
    for (const Field<R> &f : fields)
        f.write(writer, f.key, record);
    writer.endObject();
}

// A nested struct declared with its own field table.
template <const auto &Fields>
struct Object {
    using Value = typename std::remove_cvref_t<decltype(Fields[0])>::Record;
    using Json = QJsonObject;
    static Value read(const QJsonObject &object, const QString &) { return wire::read(Fields, object); }
    static QJsonValue toJson(const Value &value) { return wire::toJson(Fields, value); }
    static void write(JsonWriter &writer, const Value &value) { wire::write(Fields, value, writer); }
};

} // namespace tandro::wire
