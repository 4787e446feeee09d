// The plan the agent proposes ("create_plan") waits on the user's
// answer on the plan card; "update_plan_step" moves its steps.
#include "chat/ChatPlans.h"

#include "agent/StreamingResponseHandler.h"
#include "agent/ToolNames.h"
#include "base/Error.h"
#include "base/OneShot.h"
#include "chat/ChatLog.h"
#include "model/PlanToolResponse.h"

#include <QPointer>

#include <algorithm>

namespace tandro {

namespace {

// Answers the model's plan tool calls and ties them to the plan card. A proposal becomes the
// active plan, stores a continuation and suspends until approve, reject or requestChanges resumes
// it, while a step update is applied at once. Both ways end by recording the call and its result
// text in the request's state. The active plan is the shared state: answers and step updates
// change a copy, publish it, then write it into the transcript. The continuation must be stored
// before the wait begins, or an answer would have nothing to resume.
const QString planArgumentsFailureText =
    QStringLiteral(R"({"status": "error", "error": "Failed to parse plan arguments"})");
const QString planStepArgumentsFailureText =
    QStringLiteral(R"({"status": "error", "error": "Failed to parse update_plan_step arguments"})");

// Appends to both lists together, so a call and its result sit at matching positions.
void recordPlanToolResult(ChatAgentLoop::RequestState &state, ToolCall call, const QString &text)
{
    state.executedToolCalls.append(std::move(call));
    state.toolResults.append(text);
}

} // namespace

// The transcript and host are kept as references and must outlive this object.
ChatPlans::ChatPlans(ChatServices services, ChatTranscriptProtocol &transcript, Host &host, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_transcript(transcript), m_host(host)
{
}

QCoro::Task<QString> ChatPlans::answerTool(ToolCall call, std::shared_ptr<RequestState> state, std::stop_token stop)
{
    // Any other name is handled as a step update, so callers should pass just the two plan tools.
    if (call.function.name == tool_names::createPlan)
        co_return co_await propose(std::move(call), std::move(state), std::move(stop));
    co_return applyStepUpdate(std::move(call), *state);
}

QString ChatPlans::answerText(const PlanApprovalResult &answer)
{
    switch (answer.kind) {
    case PlanApprovalResult::Kind::approved:
        return QStringLiteral(R"({"status": "approved", "message": "Plan approved by user. Proceed with execution. )"
                              R"(Use update_plan_step to report progress on each step."})");
    case PlanApprovalResult::Kind::rejected:
        return QStringLiteral(
            R"({"status": "rejected", "message": "Plan rejected by user. Ask what changes they would like."})");
    // Also sent as "rejected" below; the feedback in the message is what tells the model this is a
    // request for changes.
    case PlanApprovalResult::Kind::requestChanges:
        break;
    }
    // The feedback is escaped so the answer stays one JSON object whatever was typed.
    return QStringLiteral(R"({"status": "rejected", "message": )") +
           ChatAgentLoop::jsonString(QStringLiteral("Plan rejected by user. Requested changes: ") + answer.feedback) +
           QLatin1Char('}');
}

QString ChatPlans::stepUpdatedText(qint64 stepNumber, const QString &statusText)
{
    // Step 2 with "completed" gives {"status": "success", "step_number": 2, "new_status":
    // "completed"}; jsonString supplies the quotes around the status.
    return QStringLiteral(R"({"status": "success", "step_number": )") + QString::number(stepNumber) +
           QStringLiteral(R"(, "new_status": )") + ChatAgentLoop::jsonString(statusText) + QLatin1Char('}');
}

QCoro::Task<QString> ChatPlans::propose(ToolCall call, std::shared_ptr<RequestState> state, std::stop_token stop)
{
    const QPointer<ChatPlans> self(this);
    std::optional<Plan> plan;
    // Unreadable arguments become an error text for the model instead of an exception, so the
    // request can go on.
    try {
        plan = PlanToolResponse::parse(call.function.arguments.toUtf8()).toPlan();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("The plan's arguments could not be read (the model is told they failed to parse): ") +
                      tandro::errorMessage(e));
    }
    if (!plan) {
        recordPlanToolResult(*state, std::move(call), planArgumentsFailureText);
        co_return planArgumentsFailureText;
    }

    setActivePlan(*plan);
    if (const std::shared_ptr<StreamingResponseHandler> handler = m_services.streamingResponseHandler)
        m_host.showAnswerParts(state->messageId, handler->removeCreatePlanExecution());

    // The plan actions answer through the stored continuation.
    OneShot<PlanApprovalResult> answers;
    // The lambda holds its own copy of answers, so it does not point into this coroutine's frame,
    // which may be gone when the card is used.
    setApprovalContinuation([answers](PlanApprovalResult result) mutable { answers.set(std::move(result)); });
    m_host.setRequestRunning(false);

    std::optional<PlanApprovalResult> answer;
    try {
        answer = co_await answers.wait(stop);
    } catch (const CancelledError &) {
        // A stopped request takes its plan down as rejected, so a late
        // answer on the card resumes nothing.
        if (self && !answers.isDone() && self->m_activePlan && self->m_activePlan->id == plan->id)
            self->rejectActive(*self->m_activePlan, PlanApprovalResult::rejected());
        // Passed on so that the stopped call records no tool result.
        throw;
    }
    // An answer and a stop can both arrive before this resumes; the stop then wins. The check also
    // keeps m_host from being used after the object is gone.
    if (!self || stop.stop_requested())
        throw CancelledError();
    m_host.setRequestRunning(true);
    // A wait that ends without a value counts as a rejection, so execution never starts without an
    // approval.
    const QString text = answerText(answer.value_or(PlanApprovalResult::rejected()));
    recordPlanToolResult(*state, std::move(call), text);
    co_return text;
}

QString ChatPlans::applyStepUpdate(ToolCall call, RequestState &state)
{
    std::optional<UpdatePlanStepResponse> update;
    try {
        update = UpdatePlanStepResponse::parse(call.function.arguments.toUtf8());
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("The plan step update's arguments could not be read (the model is told they "
                                     "failed to parse): ") +
                      tandro::errorMessage(e));
    }
    // Empty in two cases, arguments that did not parse and a status that maps to no step status;
    // both get the same error text.
    const std::optional<PlanStepStatus> status = update ? update->planStepStatus() : std::nullopt;
    if (!status) {
        recordPlanToolResult(state, std::move(call), planStepArgumentsFailureText);
        return planStepArgumentsFailureText;
    }
    updateStepStatus(update->stepNumber, *status);
    if (m_activePlan && m_services.streamingResponseHandler)
        m_host.showAnswerParts(state.messageId, m_services.streamingResponseHandler->currentSegments());
    // Echoes the status as the model wrote it, not the parsed value.
    const QString text = stepUpdatedText(update->stepNumber, update->status);
    recordPlanToolResult(state, std::move(call), text);
    return text;
}

void ChatPlans::approve(const Plan &plan)
{
    answerActive(plan, PlanStatus::approved, PlanApprovalResult::approved());
}

void ChatPlans::reject(const Plan &plan)
{
    rejectActive(plan, PlanApprovalResult::rejected());
}

void ChatPlans::requestChanges(const Plan &plan, const QString &feedback)
{
    rejectActive(plan, PlanApprovalResult::requestChanges(feedback));
}

bool ChatPlans::answerActive(const Plan &plan, PlanStatus status, PlanApprovalResult answer)
{
    // A card may still show an earlier plan; its answer must not resume the call waiting on the
    // current one.
    if (!m_activePlan || m_activePlan->id != plan.id)
        return false;
    // Starts from the active plan and not the argument, which may be an older copy, so step states
    // changed since are kept.
    Plan answered = *m_activePlan;
    answered.status = status;
    setActivePlan(answered);
    updateInMessages(answered);
    // Resumed last, so the card and the transcript already carry the new status when the waiting
    // call goes on.
    resumeApproval(std::move(answer));
    return true;
}

void ChatPlans::rejectActive(const Plan &plan, PlanApprovalResult answer)
{
    if (!answerActive(plan, PlanStatus::rejected, std::move(answer)))
        return;
    const QPointer<ChatPlans> self(this);
    // The status is checked again when the 2 s are over: a plan rejected at 0 s whose step update
    // made it executing at 1 s stays on the card.
    chatClock(m_services).callAfter(std::chrono::milliseconds(2000), [self] {
        if (self && self->m_activePlan && self->m_activePlan->status == PlanStatus::rejected)
            self->setActivePlan(std::nullopt);
    });
}

void ChatPlans::updateStepStatus(qint64 stepNumber, PlanStepStatus status)
{
    // With three steps, 1 to 3 are accepted while 0 and 4 are ignored. A plan without steps is
    // turned away here too, so all_of below never sees an empty list, for which it would be true.
    if (!m_activePlan || stepNumber < 1 || stepNumber > m_activePlan->steps.size())
        return;
    Plan plan = *m_activePlan;
    plan.steps[stepNumber - 1].status = status;
    const auto finished = [](const PlanStep &s) {
        return s.status == PlanStepStatus::completed || s.status == PlanStepStatus::skipped;
    };
    // Skipped counts as finished but not as started. Of three steps, completed, skipped, skipped
    // makes the plan completed; one skipped and two untouched leaves its status as it was.
    const auto started = [](const PlanStep &s) {
        return s.status == PlanStepStatus::inProgress || s.status == PlanStepStatus::completed;
    };
    // Tested first, because a plan whose steps are all completed also satisfies the started test.
    if (std::all_of(plan.steps.cbegin(), plan.steps.cend(), finished))
        plan.status = PlanStatus::completed;
    else if (std::any_of(plan.steps.cbegin(), plan.steps.cend(), started))
        plan.status = PlanStatus::executing;
    setActivePlan(plan);
    updateInMessages(plan);
}

void ChatPlans::updateInMessages(const Plan &plan)
{
    const QList<ChatMessage> &shownMessages = m_transcript.messages();
    for (qsizetype m = 0; m < shownMessages.size(); ++m) {
        const QList<MessageContent> &parts = shownMessages.at(m).content;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const Plan *shown = parts.at(p).as<Plan>();
            if (!shown || shown->id != plan.id)
                continue;
            // The message keeps its tool calls and file context: only the plan changes.
            QList<ChatMessage> messages = shownMessages;
            messages[m].content[p] = MessageContent::plan(plan);
            // Hands over a whole new list, after which the references into the old one may no
            // longer hold; hence the return straight after.
            m_transcript.setMessages(std::move(messages));
            return;
        }
    }
}

void ChatPlans::setApprovalContinuation(ApprovalContinuation continuation)
{
    // Replaces an earlier continuation without calling it.
    m_approvalContinuation = std::move(continuation);
}

void ChatPlans::resumeApproval(PlanApprovalResult result)
{
    // The member is emptied before the call, so a second answer, or one given from inside the
    // continuation, finds nothing to resume.
    if (auto continuation = std::exchange(m_approvalContinuation, {}))
        continuation(std::move(result));
}

} // namespace tandro
