// CodeContext: the editor snapshot the editor observer publishes, and the open file as model context.
#pragma once

#include "model/ProgrammingLanguage.h"

#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

namespace tandro {

// The editor snapshot the editor observer publishes.
struct CodeContext {
    QString currentLine;
    QStringList previousLines;
    qint64 numberCurrentLine = 0;
    qint64 cursorPosition = 0;
    std::optional<QString> fileName;
    std::optional<QString> targetName;
    std::optional<ProgrammingLanguage> language;
    std::optional<QString> projectPath;
    std::optional<QString> fileContent;
    std::optional<QString> fullFilePath;
    std::optional<QPointF> cursorScreenPosition;

    // The open file described for the model: "`Name` (`/full/path`)\n```lang\n<content>\n```".
    // Absent without a full path or without content (empty ones count as present).
    std::optional<QString> fileContextPayload() const;
};

// The text after the last "/", trailing slashes ignored; the whole text when
// there is no slash.
QString lastPathComponent(const QString &path);

// The lower-cased display name of the language, empty when absent; the info
// string of a Markdown fence.
QString fenceLanguage(const std::optional<ProgrammingLanguage> &language);

} // namespace tandro
