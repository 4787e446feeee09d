// The JSON fields of captured code, its language in the stored form.
#include "model/SelectedCodeInfo.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

// The language in its stored form, {"swift":{}}.
struct Language {
    using Value = ProgrammingLanguage;
    using Json = QJsonObject;
    static Value read(const QJsonObject &object, const QString &) { return programmingLanguageFromJson(object); }
    static QJsonValue toJson(Value language) { return tandro::toJson(language); }
};

constexpr wire::Field<SelectedCodeInfo> codeFields[] = {
    wire::field<&SelectedCodeInfo::code>(u"code"),
    wire::field<&SelectedCodeInfo::fileName>(u"fileName"),
    wire::field<&SelectedCodeInfo::lineRange>(u"lineRange"),
    wire::field<&SelectedCodeInfo::language, Language>(u"language"),
    wire::field<&SelectedCodeInfo::fullFilePath>(u"fullFilePath"),
};

} // namespace

QJsonObject SelectedCodeInfo::toJson() const { return wire::toJson(codeFields, *this); }
SelectedCodeInfo SelectedCodeInfo::fromJson(const QJsonObject &object) { return wire::read(codeFields, object); }

} // namespace tandro
