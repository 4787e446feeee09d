// ChatPlans: the plan tools a request's model calls, and the user's answer on the plan card.
#pragma once

#include "base/Observable.h"
#include "chat/ChatAgentLoop.h"
#include "chat/ChatServices.h"
#include "chat/ChatTranscriptProtocol.h"
#include "chat/ChatTypes.h"
#include "model/ChatMessage.h"
#include "model/Plan.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {

// The plan of a chat: the plan tools a request's model calls and the user's
// answer on the plan card. "create_plan" shows the plan (activePlan) and
// waits for the answer, which approvePlan, rejectPlan and requestChanges give
// through the stored continuation, resumed once; "update_plan_step" moves a
// step. A stop of the request takes the waiting plan down as rejected, so a
// late answer on the card resumes nothing. The texts sent back to the model
// are valid JSON whatever the user typed. Main thread only.
class ChatPlans : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Plan> activePlan READ activePlan WRITE setActivePlan NOTIFY activePlanChanged)

public:
    // What a waiting plan asks of the chat besides its transcript.
    class Host {
    public:
        // The answer's parts, as the stream handler now holds them, in its message.
        virtual void showAnswerParts(const QUuid &messageId, const QList<MessageContent> &parts) = 0;
        // The request waits for the user's answer (false) or goes on (true).
        virtual void setRequestRunning(bool running) = 0;

    protected:
        ~Host() = default;
    };
    using RequestState = ChatAgentLoop::RequestState;
    // The waiting answer to a proposed plan; resumed once, then cleared.
    using ApprovalContinuation = std::function<void(PlanApprovalResult)>;

    // Uses the services' stream handler and clock.
    ChatPlans(ChatServices services, ChatTranscriptProtocol &transcript, Host &host, QObject *parent = nullptr);

    const std::optional<Plan> &activePlan() const { return m_activePlan; }
    void setActivePlan(std::optional<Plan> value)
    {
        assignProperty(this, m_activePlan, std::move(value), &ChatPlans::activePlanChanged);
    }

    // Answers "create_plan" (waiting for the user's answer) or
    // "update_plan_step", and records the call and its result in the state.
    QCoro::Task<QString> answerTool(ToolCall call, std::shared_ptr<RequestState> state, std::stop_token stop);

    // The user's answers to the plan shown on the card. Each acts only on the
    // active plan (same id) and resumes the waiting create_plan call; a
    // rejected plan is taken off the card 2 s later unless its status changed.
    void approve(const Plan &plan);
    void reject(const Plan &plan);
    void requestChanges(const Plan &plan, const QString &feedback);
    // Sets the state of the active plan's step n (counted from 1, by position)
    // and derives the plan's status; an out-of-range n changes nothing.
    void updateStepStatus(qint64 stepNumber, PlanStepStatus status);

    void setApprovalContinuation(ApprovalContinuation continuation);
    bool hasApprovalContinuation() const { return bool(m_approvalContinuation); }
    // Resumes the waiting answer (when there is one) and clears it.
    void resumeApproval(PlanApprovalResult result);

    // The result texts of the plan tools.
    static QString answerText(const PlanApprovalResult &answer);
    static QString stepUpdatedText(qint64 stepNumber, const QString &statusText);

Q_SIGNALS:
    void activePlanChanged();

private:
    QCoro::Task<QString> propose(ToolCall call, std::shared_ptr<RequestState> state, std::stop_token stop);
    QString applyStepUpdate(ToolCall call, RequestState &state);
    // Gives the active plan (when it is this one) the status and resumes the
    // waiting call with the answer; false when the plan is not the active one.
    bool answerActive(const Plan &plan, PlanStatus status, PlanApprovalResult answer);
    // Answers as rejected and schedules taking the plan off the card.
    void rejectActive(const Plan &plan, PlanApprovalResult answer);
    // Replaces the first plan part with the plan's id in the transcript.
    void updateInMessages(const Plan &plan);

    ChatServices m_services;
    ChatTranscriptProtocol &m_transcript;
    Host &m_host;
    std::optional<Plan> m_activePlan;
    ApprovalContinuation m_approvalContinuation;
};

} // namespace tandro
