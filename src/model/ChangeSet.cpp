#include "model/ChangeSet.h"

#include "base/Json.h"
#include "wire/JsonForms.h"

#include <QJsonArray>

namespace tandro {

QString rawValue(DiffLineType type)
{
    switch (type) {
    case DiffLineType::removed: return QStringLiteral("removed");
    case DiffLineType::added: return QStringLiteral("added");
    case DiffLineType::unchanged: break;
    }
    return QStringLiteral("unchanged");
}

std::optional<DiffLineType> diffLineTypeFromRaw(QStringView raw)
{
    if (raw == u"removed")
        return DiffLineType::removed;
    if (raw == u"added")
        return DiffLineType::added;
    if (raw == u"unchanged")
        return DiffLineType::unchanged;
    return std::nullopt;
}

QJsonObject DiffLine::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("content"), content);
    out.insert(QStringLiteral("type"), rawValue(type));
    json::putOptional(out, QStringLiteral("lineNumber"), lineNumber);
    return out;
}

DiffLine DiffLine::fromJson(const QJsonObject &object)
{
    DiffLine line;
    line.id = json::required<QUuid>(object, QStringLiteral("id"));
    line.content = json::required<QString>(object, QStringLiteral("content"));
    line.type = jsonform::requiredEnum(object, QStringLiteral("type"), &diffLineTypeFromRaw);
    line.lineNumber = json::optional<qint64>(object, QStringLiteral("lineNumber"));
    return line;
}

QJsonObject CodeChangeSummary::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("fileName"), fileName);
    out.insert(QStringLiteral("filePath"), filePath);
    out.insert(QStringLiteral("additions"), additions);
    out.insert(QStringLiteral("deletions"), deletions);
    out.insert(QStringLiteral("codeSnippet"), codeSnippet);
    out.insert(QStringLiteral("startingLine"), startingLine);
    out.insert(QStringLiteral("suggestionType"), suggestionType);
    json::putOptional(out, QStringLiteral("originalCode"), originalCode);
    if (diffLines) {
        QJsonArray lines;
        for (const DiffLine &l : *diffLines)
            lines.append(l.toJson());
        out.insert(QStringLiteral("diffLines"), lines);
    }
    return out;
}

CodeChangeSummary CodeChangeSummary::fromJson(const QJsonObject &object)
{
    CodeChangeSummary s;
    s.id = json::required<QUuid>(object, QStringLiteral("id"));
    s.fileName = json::required<QString>(object, QStringLiteral("fileName"));
    s.filePath = json::required<QString>(object, QStringLiteral("filePath"));
    s.additions = json::required<qint64>(object, QStringLiteral("additions"));
    s.deletions = json::required<qint64>(object, QStringLiteral("deletions"));
    s.codeSnippet = json::required<QString>(object, QStringLiteral("codeSnippet"));
    s.startingLine = json::required<qint64>(object, QStringLiteral("startingLine"));
    s.suggestionType = json::required<QString>(object, QStringLiteral("suggestionType"));
    s.originalCode = json::optional<QString>(object, QStringLiteral("originalCode"));
    if (auto lines = json::optional<QJsonArray>(object, QStringLiteral("diffLines"))) {
        QList<DiffLine> list;
        list.reserve(lines->size());
        for (const QJsonValue &v : *lines)
            list.append(DiffLine::fromJson(jsonform::requiredObjectValue(v, QStringLiteral("A diff line"))));
        s.diffLines = std::move(list);
    }
    return s;
}

QJsonObject ChangeSet::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    QJsonArray list;
    for (const CodeChangeSummary &c : changes)
        list.append(c.toJson());
    out.insert(QStringLiteral("changes"), list);
    return out;
}

ChangeSet ChangeSet::fromJson(const QJsonObject &object)
{
    ChangeSet set;
    set.id = json::required<QUuid>(object, QStringLiteral("id"));
    const auto list = json::required<QJsonArray>(object, QStringLiteral("changes"));
    set.changes.reserve(list.size());
    for (const QJsonValue &v : list)
        set.changes.append(CodeChangeSummary::fromJson(jsonform::requiredObjectValue(v, QStringLiteral("A change"))));
    return set;
}

} // namespace tandro
