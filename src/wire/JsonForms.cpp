// The failure texts of record elements and unknown enum values, and single-key union reading.
#include "wire/JsonForms.h"

namespace tandro::jsonform {

// The two-argument arg() fills both places in one pass, so a "%2" inside the key is kept as text.
void failElement(const QString &key, const QString &kind)
{
    json::fail(QStringLiteral("Key \"%1\" holds an element that is not %2").arg(key, kind));
}

void failUnknownValue(const QString &key, const QString &raw)
{
    json::fail(QStringLiteral("Key \"%1\" has an unknown value \"%2\"").arg(key, raw));
}

QString invalidKeyCountText()
{
    return QStringLiteral("Invalid number of keys found, expected one.");
}

// The loop runs on after a match so that a second known key is noticed. With known keys "a" and
// "b", {"a":{},"x":1} gives "a", while {} and {"a":{},"b":{}} fail. A key holding null counts as
// present.
QString unionCase(const QJsonObject &object, const QStringList &knownKeys)
{
    QString found;
    int count = 0;
    for (const QString &key : knownKeys) {
        if (object.contains(key)) {
            found = key;
            ++count;
        }
    }
    if (count != 1)
        json::fail(invalidKeyCountText());
    return found;
}

// The check must come first, as toObject() turns a non-object into an empty object.
QJsonObject requiredObjectValue(const QJsonValue &value, const QString &what)
{
    if (!value.isObject())
        json::fail(QStringLiteral("%1 is not an object").arg(what));
    return value.toObject();
}

} // namespace tandro::jsonform
