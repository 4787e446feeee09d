// ChangeSet: the changes applied together, each file's change with its diff lines, state and Undo choice.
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

// Where a change set stands, kept with the chat so that a reopened chat shows it.
enum class ChangeSetState { applied, undone };

QString rawValue(ChangeSetState state);
std::optional<ChangeSetState> changeSetStateFromRaw(QStringView raw);

// What Undo does with files the user changed after the change set was applied.
enum class EditedFilesChoice { undoAnyway, keepEdits };

QString rawValue(EditedFilesChoice choice);
std::optional<EditedFilesChoice> editedFilesChoiceFromRaw(QStringView raw);

// Changes applied together; `id` is also the key of their undo checkpoint.
struct ChangeSet {
    QUuid id;
    QList<CodeChangeSummary> changes;
    // None while only suggested (and for chats stored before it was kept).
    std::optional<ChangeSetState> state{};
    // The user's answer when Undo found files changed after the apply.
    std::optional<EditedFilesChoice> editedFilesChoice{};

    bool operator==(const ChangeSet &) const = default;

    QJsonObject toJson() const;
    static ChangeSet fromJson(const QJsonObject &object);
};

} // namespace tandro
