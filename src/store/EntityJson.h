// The JSON that entities keep in one column: lists of texts and maps of texts, read strictly.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The JSON that entities keep in one column: lists of texts and maps of texts.
// Writers give compact JSON; readers give nullopt for anything that is not
// exactly such a list or map (empty bytes and bad JSON included).
namespace tandro::entityJson {

QByteArray encodeStringList(const QStringList &list);
std::optional<QStringList> decodeStringList(const QByteArray &bytes);

QByteArray encodeStringMap(const QMap<QString, QString> &map);
std::optional<QMap<QString, QString>> decodeStringMap(const QByteArray &bytes);

} // namespace tandro::entityJson
