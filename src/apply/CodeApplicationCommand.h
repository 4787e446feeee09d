// CodeApplicationCommand: what a code-block directive asks for one file: edit, create, delete or rewrite.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tandro {

// What a code-block directive asks for one file.
struct CodeApplicationCommand {
    // `delete_` is the command "delete" (a C++ keyword).
    enum class CommandType { edit, create, delete_, rewrite };

    CommandType type = CommandType::edit;
    // As written in the directive: absolute, or relative to the project.
    QString filePath;
    // The new code; empty until the chat driver copies the block's code in.
    QString suggestedCode;
    // Language name derived from the path (see detectLanguage).
    QString language;

    bool operator==(const CodeApplicationCommand &) const = default;

    // "edit", "create", "delete", "rewrite".
    static QString rawValue(CommandType type);
    // Any other text gives no value.
    static std::optional<CommandType> commandTypeFromRaw(QStringView raw);

    // The language of a path from its extension (the text after the last dot of
    // the last path component, lower-cased): "swift", "python", …, "plaintext".
    static QString detectLanguage(const QString &path);
};

} // namespace tandro
