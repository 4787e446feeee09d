#pragma once

#include "base/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Strict reading and writing of JSON arrays inside records: every element must
// be of the expected kind, or the whole record fails.
namespace tandro::jsonlist {

// Key "k" holds an element that is not <kind>.
[[noreturn]] void failElement(const QString &key, const QString &kind);

// Each element as an object, read with `read` (T read(const QJsonObject &)).
template <class T, class Read>
QList<T> objects(const QJsonArray &array, const QString &key, Read read)
{
    QList<T> out;
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        const auto object = json::as<QJsonObject>(v);
        if (!object)
            failElement(key, json::kindName<QJsonObject>());
        out.append(read(*object));
    }
    return out;
}

// Each element as a value of kind E (QString, qint64, double, …).
template <class E>
QList<E> values(const QJsonArray &array, const QString &key)
{
    QList<E> out;
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        auto value = json::as<E>(v);
        if (!value)
            failElement(key, json::kindName<E>());
        out.append(*std::move(value));
    }
    return out;
}

QStringList texts(const QJsonArray &array, const QString &key);
QStringList requiredTexts(const QJsonObject &object, const QString &key);

// Each element written with `write` (QJsonValue write(const T &)).
template <class T, class Write>
QJsonArray toArray(const QList<T> &list, Write write)
{
    QJsonArray out;
    for (const T &item : list)
        out.append(write(item));
    return out;
}

QJsonArray toArray(const QStringList &list);

} // namespace tandro::jsonlist
