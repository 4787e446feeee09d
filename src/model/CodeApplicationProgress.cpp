// The progress statuses' names and the progress part's JSON.
#include "model/CodeApplicationProgress.h"

#include "base/Json.h"
#include "wire/JsonForms.h"
#include "wire/WireRecord.h"

namespace tandro {

using StatusType = CodeApplicationProgress::Status::StatusType;

QString CodeApplicationProgress::Status::rawValue(StatusType type)
{
    switch (type) {
    case StatusType::queued: return QStringLiteral("queued");
    case StatusType::accumulating: return QStringLiteral("accumulating");
    case StatusType::processing: return QStringLiteral("processing");
    case StatusType::completed: return QStringLiteral("completed");
    case StatusType::error: break;
    }
    // The error case leaves the switch to reach this line, so the function returns a name on every
    // path. The names are written to JSON, and changing one makes progress parts stored under the
    // old name unreadable.
    return QStringLiteral("error");
}

std::optional<StatusType> CodeApplicationProgress::Status::typeFromRaw(QStringView raw)
{
    // Comparing against rawValue keeps the names in one place. A new status must be added to this
    // list too, or it can be written but not read back.
    for (StatusType t : {StatusType::queued, StatusType::accumulating, StatusType::processing, StatusType::completed,
                         StatusType::error})
        if (raw == rawValue(t))
            return t;
    return std::nullopt;
}

QJsonObject CodeApplicationProgress::Status::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("type"), rawValue(m_type));
    if (isError())
        out.insert(QStringLiteral("errorMessage"), m_errorMessage);
    return out;
}

CodeApplicationProgress::Status CodeApplicationProgress::Status::fromJson(const QJsonObject &object)
{
    const StatusType type = jsonform::requiredEnum(object, QStringLiteral("type"), &typeFromRaw);
    // The message is required only for an error; for the other types a stray "errorMessage" key is
    // ignored.
    if (type == StatusType::error)
        return error(json::required<QString>(object, QStringLiteral("errorMessage")));
    return Status(type);
}

namespace {

using Progress = CodeApplicationProgress;

// One table drives both toJson and fromJson, so an entry added here is written and read together,
// and a member without an entry is lost when a part is saved and loaded.
constexpr wire::Field<Progress> progressFields[] = {
    wire::field<&Progress::id>(u"id"),
    wire::field<&Progress::commandType>(u"commandType"),
    wire::field<&Progress::filePath>(u"filePath"),
    wire::field<&Progress::accumulatedChars>(u"accumulatedChars"),
    wire::field<&Progress::status>(u"status"),
    wire::field<&Progress::suggestedCode>(u"suggestedCode"),
};

} // namespace

QJsonObject Progress::toJson() const { return wire::toJson(progressFields, *this); }
Progress Progress::fromJson(const QJsonObject &object) { return wire::read(progressFields, object); }

} // namespace tandro
