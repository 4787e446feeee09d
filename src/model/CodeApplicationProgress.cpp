#include "model/CodeApplicationProgress.h"

#include "base/Json.h"
#include "wire/JsonForms.h"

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
    return QStringLiteral("error");
}

std::optional<StatusType> CodeApplicationProgress::Status::typeFromRaw(QStringView raw)
{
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
    if (type == StatusType::error)
        return error(json::required<QString>(object, QStringLiteral("errorMessage")));
    return Status(type);
}

QJsonObject CodeApplicationProgress::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("commandType"), commandType);
    out.insert(QStringLiteral("filePath"), filePath);
    out.insert(QStringLiteral("accumulatedChars"), accumulatedChars);
    out.insert(QStringLiteral("status"), status.toJson());
    json::putOptional(out, QStringLiteral("suggestedCode"), suggestedCode);
    return out;
}

CodeApplicationProgress CodeApplicationProgress::fromJson(const QJsonObject &object)
{
    CodeApplicationProgress p;
    p.id = json::required<QUuid>(object, QStringLiteral("id"));
    p.commandType = json::required<QString>(object, QStringLiteral("commandType"));
    p.filePath = json::required<QString>(object, QStringLiteral("filePath"));
    p.accumulatedChars = json::required<qint64>(object, QStringLiteral("accumulatedChars"));
    p.status = Status::fromJson(json::required<QJsonObject>(object, QStringLiteral("status")));
    p.suggestedCode = json::optional<QString>(object, QStringLiteral("suggestedCode"));
    return p;
}

} // namespace tandro
