// The mention type's stored form, one key of two.
#include "model/MentionOption.h"

#include "wire/JsonForms.h"

namespace tandro {

// Writes a mention type as a single key holding an empty object, and reads it back from the key's
// name.
QJsonObject toJson(MentionType type)
{
    return QJsonObject{{type == MentionType::file ? QStringLiteral("file") : QStringLiteral("appleDoc"), QJsonObject()}};
}

MentionType mentionTypeFromJson(const QJsonObject &object)
{
    const QString name = jsonform::unionCase(object, {QStringLiteral("file"), QStringLiteral("appleDoc")});
    // Checks that the value is an object; its content is not used.
    jsonform::requiredObjectValue(object.value(name), QStringLiteral("Key \"%1\"").arg(name));
    return name == u"file" ? MentionType::file : MentionType::appleDoc;
}

} // namespace tandro
