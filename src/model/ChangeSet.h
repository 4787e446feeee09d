#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tandro {

enum class DiffLineType { removed, added, unchanged };

QString rawValue(DiffLineType type);
std::optional<DiffLineType> diffLineTypeFromRaw(QStringView raw);

// One line of a file's diff, without its line feed.
struct DiffLine {
    QUuid id;
    QString content;
    DiffLineType type = DiffLineType::unchanged;
    std::optional<qint64> lineNumber;

    bool operator==(const DiffLine &) const = default;

    QJsonObject toJson() const;
    static DiffLine fromJson(const QJsonObject &object);
};

// The change the agent made to one file.
struct CodeChangeSummary {
    QUuid id;
    QString fileName;       // last path component, for display
    QString filePath;       // as written in the code-block directive
    qint64 additions = 0;
    qint64 deletions = 0;
    QString codeSnippet;
    qint64 startingLine = 1;
    QString suggestionType; // the directive verb as written ("delete" marks a deletion)
    std::optional<QString> originalCode;
    std::optional<QList<DiffLine>> diffLines;

    bool operator==(const CodeChangeSummary &) const = default;

    QJsonObject toJson() const;
    static CodeChangeSummary fromJson(const QJsonObject &object);
};

// Changes applied together; `id` is also the key of their undo checkpoint.
struct ChangeSet {
    QUuid id;
    QList<CodeChangeSummary> changes;

    bool operator==(const ChangeSet &) const = default;

    QJsonObject toJson() const;
    static ChangeSet fromJson(const QJsonObject &object);
};

} // namespace tandro
