// How a chat message becomes a backend message: changes, code, files, docs and plans as model input.
#include "model/ChatMessage.h"

#include <algorithm>

#include "model/CodeContext.h"

namespace tandro {

namespace {

// The blocks below are model input: the texts inside them go in as they are.

QString changeBlock(const CodeChangeSummary &change)
{
    // With the type "edit" and the path "a.cpp" the block opens as "```@tandro:edit(a.cpp)", then
    // comes the snippet, then "```@tandro:end" on its own line. Both appendItems and
    // renderPartAsText use this form, so a change here alters the model input and the plain text
    // alike.
    return QStringLiteral("```@tandro:") + change.suggestionType + QStringLiteral("(") + change.filePath +
           QStringLiteral(")\n") + change.codeSnippet + QStringLiteral("\n```@tandro:end");
}

// Present only for a failed application that kept its code.
std::optional<QString> failedApplicationBlock(const CodeApplicationProgress &p)
{
    // This check also guards the dereference of suggestedCode below.
    if (!p.status.isError() || !p.suggestedCode)
        return std::nullopt;
    // The header has the shape of a change block with the failure added after the path, such as
    // "```@tandro:edit(a.cpp) [FAILED: no match]", so the model sees both the code and why it was
    // not applied.
    return QStringLiteral("```@tandro:") + p.commandType + QStringLiteral("(") + p.filePath +
           QStringLiteral(") [FAILED: ") + p.status.errorMessage() + QStringLiteral("]\n") + *p.suggestedCode +
           QStringLiteral("\n```@tandro:end");
}

QString capturedCodeBlock(const SelectedCodeInfo &code)
{
    // An absent language gives a bare fence, since fenceLanguage then returns an empty string.
    QString out = QStringLiteral("```") + fenceLanguage(code.language) + QStringLiteral("\n");
    if (code.fileName && code.lineRange)
        out += QStringLiteral("// ") + *code.fileName + QStringLiteral(" (lines ") + *code.lineRange +
               QStringLiteral(")\n");
    return out + code.code + QStringLiteral("\n```");
}

QString referencedFileBlock(const MentionedFileInfo &file)
{
    // The language is already text here and goes in unchanged, unlike captured code, whose
    // language passes through fenceLanguage.
    return QStringLiteral("### Referenced File: ") + file.fileName + QStringLiteral("\n**Path:** `") + file.filePath +
           QStringLiteral("`\n```") + file.language.value_or(QString()) + QStringLiteral("\n") + file.content +
           QStringLiteral("\n```");
}

QString documentationBlock(const MentionedDocInfo &doc)
{
    // Only the framework name and the URL go to the model; no documentation text is included.
    return QStringLiteral("### Referenced Apple Documentation: ") + doc.framework +
           QStringLiteral("\n**Documentation URL:** ") + doc.url +
           QStringLiteral("\nPlease refer to the official Apple documentation for ") + doc.framework +
           QStringLiteral(" for detailed API information.");
}

QString planBlock(const Plan &plan)
{
    QString out = QStringLiteral("## Plan: ") + plan.title + QStringLiteral("\nStatus: ") + rawValue(plan.status) +
                  QStringLiteral("\n");
    // Only a completed step is ticked, and every other status shows as open: step 2, completed,
    // becomes "2. [x] Title". The number comes from the step itself, not from its place in the
    // list.
    for (const PlanStep &step : plan.steps)
        out += QString::number(step.stepNumber) +
               (step.status == PlanStepStatus::completed ? QStringLiteral(". [x] ") : QStringLiteral(". [ ] ")) +
               step.title + QStringLiteral("\n");
    return out;
}

// The items one part contributes to an ordinary message.
void appendItems(const MessageContent &part, QList<MessageContentItem> &items)
{
    using Item = MessageContentItem;
    switch (part.kind()) {
    case MessageContent::Kind::text:
        // Empty texts and the app's own incomplete marks add no item. A text of blanks alone is
        // not empty and still goes in.
        if (const QString &t = part.get<MessageContent::Text>().text; !t.isEmpty() && !ChatMessage::isIncompleteMark(t))
            items.append(Item::text(t));
        break;
    case MessageContent::Kind::thinking:
        // The model's reasoning is not its answer: sent back as text, the
        // model would read it as its own words. Signed reasoning leads the
        // items (toMessagePayload); unsigned reasoning the backend refuses.
        break;
    case MessageContent::Kind::changeSummary:
        // Each change becomes an item of its own, whereas renderPartAsText joins them into one
        // string.
        for (const CodeChangeSummary &change : part.get<ChangeSet>().changes)
            items.append(Item::text(changeBlock(change)));
        break;
    case MessageContent::Kind::codeApplicationProgress:
        if (auto block = failedApplicationBlock(part.get<CodeApplicationProgress>()))
            items.append(Item::text(*std::move(block)));
        break;
    case MessageContent::Kind::capturedCode:
        items.append(Item::text(capturedCodeBlock(part.get<SelectedCodeInfo>())));
        break;
    case MessageContent::Kind::mentionedFile:
        items.append(Item::text(referencedFileBlock(part.get<MentionedFileInfo>())));
        break;
    case MessageContent::Kind::mentionedDoc:
        items.append(Item::text(documentationBlock(part.get<MentionedDocInfo>())));
        break;
    case MessageContent::Kind::image:
        // The data URL is encoded once per attachment and shared from then on.
        items.append(Item::imageUrl(part.get<ImageAttachment>().dataUrl(), Item::ImageDetail::automatic));
        break;
    case MessageContent::Kind::plan:
        items.append(Item::text(planBlock(part.get<Plan>())));
        break;
    // A tool call or tool result makes toMessagePayload return before it reaches this function,
    // and a command execution adds no item.
    case MessageContent::Kind::commandExecution:
    case MessageContent::Kind::toolCall:
    case MessageContent::Kind::toolResult:
        break;
    }
}

} // namespace

namespace {
const QString &incompleteMarkPrefix()
{
    // The writer and the recogniser of the mark share this one prefix. If its wording changes,
    // text parts written with the old wording are no longer recognised as marks.
    static const QString prefix = QStringLiteral("⚠️ This answer is incomplete: ");
    return prefix;
}
} // namespace

QString ChatMessage::incompleteMark(const QString &reason)
{
    return incompleteMarkPrefix() + reason;
}

bool ChatMessage::isIncompleteMark(const QString &text)
{
    // Only the beginning is compared, so a mark is recognised whatever its reason says.
    return text.startsWith(incompleteMarkPrefix());
}

QString ChatMessage::lengthLimitReason()
{
    return QStringLiteral("The answer reached the model's length limit.");
}

bool ChatMessage::showsNothing() const
{
    // A toolCalls field that is set counts as something to show, even when its list is empty.
    if (isFromUser || toolCalls)
        return false;
    // With no parts at all the result is true, which covers an answer that has just started. A
    // part of another kind, reasoning included, gives a null text pointer and makes it false.
    return std::all_of(content.cbegin(), content.cend(), [](const MessageContent &part) {
        const auto *text = part.as<MessageContent::Text>();
        return text && QStringView(text->text).trimmed().isEmpty();
    });
}

bool ChatMessage::isSendable(const MessagePayload &payload)
{
    // Only assistant turns are held to the content rule; user and tool messages pass whatever they
    // hold. An empty list of calls does not count as calls.
    if (payload.role != u"assistant" || (payload.tool_calls && !payload.tool_calls->isEmpty()))
        return true;
    // An answer whose only part is an incomplete mark ends here: toMessagePayload finds no item
    // for it and leaves the content unset.
    if (!payload.content)
        return false;
    if (const QString *text = payload.content->stringValue())
        return !text->isEmpty();
    const QList<MessageContentItem> &items = *payload.content->arrayValue();
    // An empty array fails as well, since there is no item that could be something other than
    // reasoning.
    return std::any_of(items.cbegin(), items.cend(),
                       [](const MessageContentItem &item) { return !item.thinkingContent(); });
}

std::optional<MessageContentItem> ChatMessage::thinkingItem(const MessageContent::Thinking &thinking)
{
    // An empty signature counts as none. The text is not checked, so a signed block goes back even
    // when its text is empty.
    if (!thinking.signature || thinking.signature->isEmpty())
        return std::nullopt;
    return MessageContentItem::thinking(thinking.text, *thinking.signature);
}

MessagePayload ChatMessage::toMessagePayload() const
{
    // A tool result is looked for first and takes over the whole payload. The first one found
    // returns at once and the other parts are not sent, so each result needs a message of its own.
    for (const MessageContent &part : content) {
        if (const auto *result = part.as<MessageContent::ToolResult>()) {
            MessagePayload payload;
            payload.role = QStringLiteral("tool");
            // An empty result is replaced by a short phrase, so the tool message has text in it.
            payload.content =
                MessagePayloadContent::string(result->result.isEmpty() ? QStringLiteral("No result") : result->result);
            // The id tells the model which of its calls this result answers.
            payload.tool_call_id = result->toolCallId;
            return payload;
        }
    }
    // The answer's signed reasoning, ahead of its words and calls.
    QList<MessageContentItem> thinking;
    if (!isFromUser)
        for (const MessageContent &part : content)
            if (const auto *t = part.as<MessageContent::Thinking>())
                if (auto item = thinkingItem(*t))
                    thinking.append(*std::move(item));

    // The first tool call part decides this form. The payload carries that one call, and the
    // message's own toolCalls field is used only in the ordinary form further down.
    for (const MessageContent &part : content) {
        if (const auto *call = part.as<ToolCall>()) {
            MessagePayload payload;
            payload.role = QStringLiteral("assistant");
            payload.tool_calls = QList<ToolCall>{*call};
            QStringList pieces;
            // Reasoning is skipped because renderPartAsText would return it as plain text; its
            // signed blocks are already in the thinking list. The call itself has no text
            // rendering and adds no piece.
            for (const MessageContent &other : content)
                if (other.kind() != MessageContent::Kind::thinking)
                    if (auto text = renderPartAsText(other))
                        pieces.append(*std::move(text));
            QString text = pieces.join(QStringLiteral("\n\n"));
            // Signed reasoning forces the array form, with the joined text as one item after it.
            // Without reasoning the text goes as a plain string, and with neither the content
            // stays unset and the call stands alone.
            if (!thinking.isEmpty()) {
                if (!text.isEmpty())
                    thinking.append(MessageContentItem::text(std::move(text)));
                payload.content = MessagePayloadContent::array(std::move(thinking));
            } else if (!text.isEmpty()) {
                payload.content = MessagePayloadContent::string(std::move(text));
            }
            return payload;
        }
    }

    // The order of the items is fixed here: signed reasoning, then file context, then the parts in
    // message order. The list can be moved from because the loop above returns whenever it has
    // used it.
    QList<MessageContentItem> items = std::move(thinking);
    if (fileContextPayload)
        items.append(MessageContentItem::text(*fileContextPayload));
    for (const MessageContent &part : content)
        appendItems(part, items);

    MessagePayload payload;
    payload.role = isFromUser ? QStringLiteral("user") : QStringLiteral("assistant");
    // Without items the content stays unset rather than becoming an empty array; isSendable then
    // refuses an assistant payload that has no calls either.
    if (!items.isEmpty())
        payload.content = MessagePayloadContent::array(std::move(items));
    payload.tool_calls = toolCalls;
    return payload;
}

std::optional<QString> ChatMessage::renderPartAsText(const MessageContent &part)
{
    // Unlike appendItems, this renders reasoning too, so a caller building model input must filter
    // it out first. There is no default label, which lets a compiler that checks switches report a
    // new kind.
    switch (part.kind()) {
    case MessageContent::Kind::text:
        return part.get<MessageContent::Text>().text;
    case MessageContent::Kind::thinking:
        return part.get<MessageContent::Thinking>().text;
    case MessageContent::Kind::changeSummary: {
        QStringList blocks;
        for (const CodeChangeSummary &change : part.get<ChangeSet>().changes)
            blocks.append(changeBlock(change));
        // A set without changes gives an empty string, not an absent value, so it still counts as
        // a piece for the callers.
        return blocks.join(QStringLiteral("\n\n"));
    }
    case MessageContent::Kind::codeApplicationProgress:
        return failedApplicationBlock(part.get<CodeApplicationProgress>());
    case MessageContent::Kind::capturedCode:
        return capturedCodeBlock(part.get<SelectedCodeInfo>());
    case MessageContent::Kind::mentionedFile:
        return referencedFileBlock(part.get<MentionedFileInfo>());
    case MessageContent::Kind::mentionedDoc:
        return documentationBlock(part.get<MentionedDocInfo>());
    case MessageContent::Kind::plan:
        return planBlock(part.get<Plan>());
    case MessageContent::Kind::commandExecution:
    case MessageContent::Kind::toolCall:
    case MessageContent::Kind::toolResult:
    case MessageContent::Kind::image:
        break;
    }
    return std::nullopt;
}

QString ChatMessage::plainTextContent() const
{
    QStringList pieces;
    // Parts without a rendering leave no gap: the text "A", an image and the text "B" give "A" and
    // "B" with one blank line between them.
    for (const MessageContent &part : content)
        if (auto text = renderPartAsText(part))
            pieces.append(*std::move(text));
    return pieces.join(QStringLiteral("\n\n"));
}

} // namespace tandro
