// SelectedCodeInfo: code the user captured from the editor, with its file, lines and language.
#pragma once

#include "model/ProgrammingLanguage.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tandro {

// Code the user captured from the editor. `lineRange` is already formatted for
// display ("12" or "12-18").
struct SelectedCodeInfo {
    QString code;
    std::optional<QString> fileName;
    std::optional<QString> lineRange;
    std::optional<ProgrammingLanguage> language;
    std::optional<QString> fullFilePath;

    bool operator==(const SelectedCodeInfo &) const = default;

    // "code" always; the others only when present (language in its stored form).
    QJsonObject toJson() const;
    static SelectedCodeInfo fromJson(const QJsonObject &object);
};

} // namespace tandro
