/*
 * Text-list cases of the strict array helpers: requiredTexts() fetches the array member and passes
 * it to texts(), where an element that is no string ends in failElement(), which never returns.
 */
#include "wire/JsonLists.h"

namespace tandro::jsonlist {

void failElement(const QString &key, const QString &kind)
{
    // Both values go into one arg() call, so a "%2" inside key is not replaced.
    json::fail(QStringLiteral("Key \"%1\" holds an element that is not %2").arg(key, kind));
}

QStringList texts(const QJsonArray &array, const QString &key)
{
    return values<QString>(array, key);
}

QStringList requiredTexts(const QJsonObject &object, const QString &key)
{
    return texts(json::required<QJsonArray>(object, key), key);
}

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace tandro::jsonlist
