// A message part's id from its kind and a hash of its text's start, and equality compared canonically.
#include "model/MessageContent.h"

#include "base/Text.h"

namespace tandro {

namespace {

// The hash text of the first 50 user-perceived characters.
QString prefixHash(const QString &text)
{
    // The id of a growing text settles once it has 50 characters, as later ones are not hashed.
    // Texts that agree that far share an id.
    return text::hashText(text::graphemePrefix(text, 50));
}

bool same(const QString &a, const QString &b)
{
    // QString's own == compares code units, and would tell an "é" stored as one character from an
    // "e" followed by a combining accent.
    return text::canonicallyEqual(a, b);
}

bool same(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two absent values are equal, and an absent one differs from an empty text. Once the first
    // test has passed, checking a alone is enough before both are read.
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// Makes the id of each kind of part. The prefix keeps kinds apart, so the same words as text and
// as thinking get different ids. There is no general overload, so a new kind of part needs one of
// its own here.
struct IdOf {
    QString operator()(const MessageContent::Text &t) const { return QStringLiteral("text_") + prefixHash(t.text); }
    QString operator()(const ChangeSet &s) const { return QStringLiteral("change_") + text::uuidText(s.id); }
    QString operator()(const CodeApplicationProgress &p) const
    {
        return QStringLiteral("progress_") + text::uuidText(p.id);
    }
    QString operator()(const CommandExecution &e) const { return QStringLiteral("exec_") + text::uuidText(e.id); }
    QString operator()(const MessageContent::Thinking &t) const
    {
        return QStringLiteral("thinking_") + prefixHash(t.text);
    }
    QString operator()(const ToolCall &c) const { return QStringLiteral("toolcall_") + c.id; }
    QString operator()(const MessageContent::ToolResult &r) const { return QStringLiteral("toolresult_") + r.toolCallId; }
    QString operator()(const SelectedCodeInfo &c) const { return QStringLiteral("capturedcode_") + prefixHash(c.code); }
    QString operator()(const MentionedFileInfo &f) const
    {
        // Only the path is hashed, so a file mentioned again with changed content keeps its id.
        return QStringLiteral("mentionedfile_") + text::hashText(f.filePath);
    }
    QString operator()(const MentionedDocInfo &d) const
    {
        return QStringLiteral("mentioneddoc_") + text::hashText(d.framework);
    }
    QString operator()(const ImageAttachment &i) const { return QStringLiteral("image_") + text::uuidText(i.id()); }
    QString operator()(const Plan &p) const { return QStringLiteral("plan_") + text::uuidText(p.id); }
};

// Both arguments hold the same alternative.
struct Equal {
    bool operator()(const MessageContent::Text &a, const MessageContent::Text &b) const { return same(a.text, b.text); }
    bool operator()(const MessageContent::Thinking &a, const MessageContent::Thinking &b) const
    {
        // The signature is compared exactly, not canonically like the text.
        return same(a.text, b.text) && a.isStreaming == b.isStreaming && a.signature == b.signature;
    }
    bool operator()(const ToolCall &a, const ToolCall &b) const
    {
        return same(a.id, b.id) && same(a.type, b.type) && same(a.function.name, b.function.name) &&
               same(a.function.arguments, b.function.arguments);
    }
    bool operator()(const MessageContent::ToolResult &a, const MessageContent::ToolResult &b) const
    {
        return same(a.result, b.result) && same(a.toolCallId, b.toolCallId);
    }
    bool operator()(const MentionedFileInfo &a, const MentionedFileInfo &b) const
    {
        return same(a.fileName, b.fileName) && same(a.filePath, b.filePath) && same(a.content, b.content) &&
               same(a.language, b.language);
    }
    bool operator()(const MentionedDocInfo &a, const MentionedDocInfo &b) const
    {
        return same(a.framework, b.framework) && same(a.url, b.url);
    }
    // Change sets, progress records, executions, captured code, images and plans
    // compare by their own equality.
    template <class T>
    bool operator()(const T &a, const T &b) const
    {
        // Chosen only for types without an overload above, since an exact non-template match wins.
        // A new kind of part lands here unless it gets its own overload.
        return a == b;
    }
};

} // namespace

QString MessageContent::id() const
{
    return std::visit(IdOf{}, m_value);
}

bool MessageContent::operator==(const MessageContent &other) const
{
    // Has to come first: std::get below throws when the other part holds a different kind.
    // Equality looks at the content and not at id(), so two long texts that differ only after
    // their 50th character share an id but are unequal.
    if (m_value.index() != other.m_value.index())
        return false;
    return std::visit(
        [&other](const auto &a) {
            using T = std::decay_t<decltype(a)>;
            // T is the bare type of the part held here, without const and reference, as std::get
            // needs it to pick the same alternative from the other part.
            return Equal{}(a, std::get<T>(other.m_value));
        },
        m_value);
}

} // namespace tandro
