// AutocompleteSuggestion: one inline completion answer with the context it was made for.
#pragma once

#include "model/CodeContext.h"
#include "model/ProgrammingLanguage.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// One inline-completion answer. Two suggestions are equal when their id and
// their text are equal; the other fields are not compared.
struct AutocompleteSuggestion {
    QUuid id;
    QString text;
    std::optional<ProgrammingLanguage> language;
    CodeContext context;
    QDateTime timestamp;
    std::optional<QString> model;

    bool operator==(const AutocompleteSuggestion &other) const { return id == other.id && text == other.text; }
};

} // namespace tandro
