// Sending: from the chat input to the start of a request, and the small
// input-side operations around it.
#include "chat/ChatViewModel.h"

#include "access/XcodeObserverProtocol.h"
#include "base/Text.h"
#include "chat/ChatLog.h"
#include "store/AutomaticErrorCorrectionSettings.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

namespace tandro {

namespace {

constexpr qint64 scrollThrottleIntervalMs = 300;

// Every line terminator the build-output rules split at or stop at.
const QString &buildOutputLineTerminators()
{
    // The doubled backslashes leave the escapes for QRegularExpression to read. The text is only
    // the inside of a character class: callers put "[" or "[^" before it and "]" after it.
    static const QString terminators = QStringLiteral("\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}");
    return terminators;
}

// The first line of the output that contains marker, trimmed.
std::optional<QString> firstBuildOutputLineWith(const QString &output, const QString &marker)
{
    // Splits at each single terminator, so "a\r\nb" gives "a", an empty piece and "b". The empty
    // piece cannot contain a marker and does no harm.
    static const QRegularExpression lineBreaks(QLatin1Char('[') + buildOutputLineTerminators() + QLatin1Char(']'));
    const QStringList lines = output.split(lineBreaks);
    for (const QString &line : lines) {
        if (line.contains(marker))
            return line.trimmed();
    }
    return std::nullopt;
}

// The first run from marker to the next line feed, trimmed. The run crosses
// no other line terminator, so a carriage return before the line feed gives
// no match.
std::optional<QString> buildOutputMarkerRun(const QString &output, const QString &marker)
{
    // The marker is escaped to match literally. "Compilation failed: 2 errors\nmore" yields
    // "Compilation failed: 2 errors", while the same text without a line feed after it yields
    // nothing.
    const QRegularExpression pattern(QRegularExpression::escape(marker) + QStringLiteral("[^") +
                                     buildOutputLineTerminators() + QStringLiteral("]*?\\n"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    // The match includes the closing line feed, which trimming removes.
    return match.captured(0).trimmed();
}

} // namespace

// Passes the input through gates in a fixed order: model, context limit, plan feedback, command,
// and only then an ordinary message. The first two return with the draft still in the input, so
// the user can send it later.
void ChatViewModel::sendMessage()
{
    if (m_models->selected().id.isEmpty()) {
        setErrorMessage(QStringLiteral("Please select a model before sending a message"));
        setShowErrorAlert(true);
        return;
    }
    if (m_isContextLimitReached)
        return;
    // Has to run before the mentions are read below, for the message parts as well as for the
    // usage event.
    pruneMentionsNotInText();
    const QString text = m_newMessage.trimmed();

    const std::optional<Plan> &activePlan = m_plans->activePlan();
    // While a plan awaits approval in feedback mode, the text goes to the plan and no chat message
    // is made. It was copied out of the input above, so clearing the input first loses nothing.
    if (m_isPlanFeedbackMode && activePlan && activePlan->status == PlanStatus::awaitingApproval) {
        setIsPlanFeedbackMode(false);
        setNewMessage({});
        m_plans->requestChanges(*activePlan, text);
        return;
    }
    // Commands branch off before the captured code is taken, so the selection, images and mentions
    // are still set when handleCommand runs.
    if (const auto command = ChatCommand::parse(text)) {
        handleCommand(command->command, command->argument);
        return;
    }

    // The order matters beyond display: ChatSessions::titleOf names a chat after the first part of
    // its first user message, so captured code or an image comes before the text there.
    QList<MessageContent> parts;
    if (m_capturedCodeSelection) {
        parts.append(MessageContent::capturedCode(*m_capturedCodeSelection));
        setCapturedCodeSelection(std::nullopt);
    }
    for (const ImageAttachment &image : std::as_const(m_attachments->attachedImages()))
        parts.append(MessageContent::image(image));
    if (!text.isEmpty())
        parts.append(MessageContent::text(text));
    // The mentioned files and pages go with the message, so the model sees them.
    for (const MentionedFileInfo &file : std::as_const(m_attachments->mentionedFiles()))
        parts.append(MessageContent::mentionedFile(file));
    for (const MentionedDocInfo &doc : std::as_const(m_attachments->mentionedDocs()))
        parts.append(MessageContent::mentionedDoc(doc));
    // Input of spaces alone trims to nothing; with nothing attached either, the input is cleared
    // and no message is sent. An image without text is still sent.
    if (parts.isEmpty()) {
        setNewMessage({});
        return;
    }

    std::optional<QString> fileContextPayload;
    if (m_services.xcodeObserver) {
        if (const auto context = m_services.xcodeObserver->currentContext())
            fileContextPayload = context->fileContextPayload();
    }
    // Filled in before the mentions and images are cleared below, otherwise both flags would be
    // false.
    ChatAnalyticsProtocol::MessageSent event;
    event.messageLength = text::graphemeCount(text);
    event.hasImages = !m_attachments->attachedImages().isEmpty();
    event.hasMentions = !m_attachments->mentionedFiles().isEmpty() || !m_attachments->mentionedDocs().isEmpty();
    event.modelId = m_models->selected().id;

    // Set before the message is added and saved, so projectChangeRefusal already refuses a project
    // change before the request itself is running.
    setIsSendingMessage(true);
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.content = std::move(parts);
    message.isFromUser = true;
    message.timestamp = chatClock(m_services).now();
    message.fileContextPayload = std::move(fileContextPayload);
    QList<ChatMessage> messages = m_chatMessages;
    messages.append(std::move(message));
    setChatMessages(std::move(messages));
    // What the user wrote is stored before the answer starts.
    saveConversation();

    setNewMessage({});
    m_attachments->clearMentions();
    m_attachments->clearAttachedImages();
    m_services.analyticsService->chatMessageSent(event);
    sendToAI();
}

void ChatViewModel::captureCode(SelectedCodeInfo selection)
{
    setCapturedCodeSelection(std::move(selection));
}

// Replaces the draft and the captured code with those of the request. With preview on they wait in
// the input for the user to send.
void ChatViewModel::handleErrorCorrectionRequest(const AutomaticErrorCorrectionRequest &request)
{
    setCapturedCodeSelection(request.codeInfo);
    setNewMessage(request.message);
    bool preview = false;
    try {
        preview = AutomaticErrorCorrectionSettings::shared().showPreviewBeforeSending();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("Error-correction settings unavailable, sending without preview: ") +
                      tandro::errorMessage(e));
    }
    // Goes through the same gates as a typed message, so with no model selected the request stays
    // in the input and the error is shown.
    if (!preview)
        sendMessage();
}

void ChatViewModel::scrollToBottomThrottled()
{
    const qint64 now = chatClock(m_services).monotonicMs();
    // The first call passes because no time is stored yet. After a scroll at 1000 ms, a call at
    // 1300 is dropped and one at 1301 goes through.
    if (m_lastScrollTime && now - *m_lastScrollTime <= scrollThrottleIntervalMs)
        return;
    // Dropped calls leave the time alone; if they moved it, a steady stream of calls would hold
    // scrolling back until it paused.
    m_lastScrollTime = now;
    Q_EMIT scrollToBottomRequested();
}

// Tries the markers in order of preference, not by their place in the output: "BUILD
// FAILED\nerror: x\n" gives "error: x". A marker that is present but yields no run falls through
// to the next rule.
std::optional<QString> ChatViewModel::extractBuildError(const std::optional<QString> &output)
{
    if (!output)
        return std::nullopt;
    const QString &text = *output;
    if (text.contains(QLatin1String("Compilation failed"))) {
        if (auto run = buildOutputMarkerRun(text, QStringLiteral("Compilation failed")))
            return run;
    }
    if (text.contains(QLatin1String("error:"))) {
        if (auto line = firstBuildOutputLineWith(text, QStringLiteral("error:")))
            return line;
    }
    if (text.contains(QLatin1String("BUILD FAILED"))) {
        if (auto run = buildOutputMarkerRun(text, QStringLiteral("BUILD FAILED")))
            return run;
    }
    if (text.contains(QStringLiteral("❌")))
        return firstBuildOutputLineWith(text, QStringLiteral("❌"));
    return std::nullopt;
}

void ChatViewModel::openAccessibilitySettings()
{
    const QUrl url(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    // Without an openURL service the call does nothing.
    if (url.isValid() && m_services.openURL)
        m_services.openURL(url);
}

void ChatViewModel::sendToAI()
{
    endRunningToolRows(); // the request this one replaces
    m_agentLoop->start([this](std::stop_token stop) { return runRequest(std::move(stop)); },
                       QStringLiteral("chat request"));
}

// Repeats the request kept from the failure, with its own messages and command flag, so no new
// user message is added. The first check also guarantees that the dereference below finds a
// request.
void ChatViewModel::retryFailedAnswer()
{
    if (!m_agentLoop->hasFailedRequest() || m_isSendingMessage)
        return;
    // Taken out of the loop and then moved into the lambda, which owns it for as long as the loop
    // keeps the lambda.
    ChatAgentLoop::FailedRequest request = *m_agentLoop->takeFailedRequest();
    setFailedAnswer(std::nullopt);
    m_agentLoop->start(
        [this, request = std::move(request)](std::stop_token stop) {
            return getAIResponse(request.messages, request.isCommand, std::move(stop));
        },
        QStringLiteral("chat request"));
}

// Both halves go together: the request kept in the loop and the failure held by the view model.
// With the request left behind, retryFailedAnswer could still send it.
void ChatViewModel::clearFailedAnswer()
{
    m_agentLoop->forgetFailedRequest();
    setFailedAnswer(std::nullopt);
}

} // namespace tandro
