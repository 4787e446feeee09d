// MessageContentParser: a chat message's text cut into markdown, code blocks and file suggestion blocks.
#pragma once

#include <QList>
#include <QString>

#include <variant>

// Splits the text of a chat message into what the chat window draws: markdown
// paragraphs, code blocks, and suggestion blocks (code that names a file and
// how it is offered: "edit", "create" or "preview"), by its fence lines.
namespace tandro {

class MessageContentParser {
public:
    struct Text {
        QString text;
        bool operator==(const Text &) const = default;
    };
    struct CodeBlock {
        QString code;
        QString language;
        bool operator==(const CodeBlock &) const = default;
    };
    struct SuggestBlock {
        QString code;
        QString filePath;
        QString language;
        QString suggestionType;
        bool operator==(const SuggestBlock &) const = default;
    };
    using ContentElement = std::variant<Text, CodeBlock, SuggestBlock>;

    // The elements of a message text, in text order.
    static QList<ContentElement> parse(const QString &text);

    // The display language of a file extension (any case); "swift" for
    // extensions it does not know.
    static QString normalizeLanguage(const QString &extension);
    // The language of a fence header that starts with "edit:", "create:" or
    // "preview:": from the path's extension, "swift" without one.
    static QString languageForSuggestHeader(const QString &header);
    // Any other fence header: a path (it holds ":" or "/") gives the
    // language of its extension; a name is taken as written.
    static QString languageForFenceHeader(const QString &header);
};

} // namespace tandro
