// Tests of the chat's plans: tool calls answered, step states, actions on the active plan, rejection.
#include "chat/ChatPlans.h"

#include "base/Error.h"

#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace chat_plans_test {

using namespace tandro;

namespace {

// Builds a plan with one step for each given status, in the given order. Ids are created anew on
// each call, so two plans made from the same arguments still differ, which the tests use to stand
// for "some other plan".
Plan planWithSteps(const QList<PlanStepStatus> &statuses, PlanStatus status = PlanStatus::approved)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = QStringLiteral("Plan");
    plan.status = status;
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        // Step numbers start at 1 while list positions start at 0, so step n is found at index n -
        // 1; the third status of a list becomes step 3.
        step.stepNumber = i + 1;
        step.title = QStringLiteral("Step %1").arg(i + 1);
        step.status = statuses.at(i);
        plan.steps.append(step);
    }
    return plan;
}

// A transcript whose assistant message shows the plan and carries a tool call.
ChatMessage messageShowing(const Plan &plan)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = false;
    // The plan has to stay the second part: stepUpdatesDeriveThePlanStatus reads it back with
    // content.at(1).
    message.content = {MessageContent::text(QStringLiteral("Here is the plan")), MessageContent::plan(plan)};
    ToolCall call;
    call.id = QStringLiteral("c1");
    call.function.name = QStringLiteral("create_plan");
    // The tool call and the file context below are here only so that a test can check they survive
    // when the message is rebuilt around a changed plan.
    message.toolCalls = QList<ToolCall>{call};
    message.fileContextPayload = QStringLiteral("file context");
    return message;
}

// The arguments go in as raw text and are not parsed here, so a row can pass broken JSON as easily
// as a valid object.
ToolCall planToolCall(const QString &name, const QString &arguments)
{
    ToolCall call;
    call.id = QStringLiteral("call-1");
    call.function.name = name;
    call.function.arguments = arguments;
    return call;
}

// The plans of a chat whose transcript and request state are held here.
struct Plans final : ChatTranscriptProtocol, ChatPlans::Host {
    // Declared before plans, because members are initialised in order and plans is built from
    // fixture.services(); destruction runs the other way, so plans goes first.
    test::ChatFixture fixture;
    QList<ChatMessage> held;
    QList<QList<MessageContent>> shownParts;
    // Keeps each value passed to setRequestRunning in order, so a test can tell "paused once"
    // ({false}) from "paused, then resumed" ({false, true}) and from "never touched" (empty).
    QList<bool> running;
    // This object is passed twice, once as the transcript and once as the host. Both bases and the
    // lists above already exist when this initialiser runs, so calls back into them are valid from
    // the start.
    ChatPlans plans{fixture.services(), *this, *this};

    const QList<ChatMessage> &messages() const override { return held; }
    void setMessages(QList<ChatMessage> messages) override { held = std::move(messages); }
    void showAnswerParts(const QUuid &, const QList<MessageContent> &parts) override { shownParts.append(parts); }
    void setRequestRunning(bool isRunning) override { running.append(isRunning); }
};

} // namespace

// Tests that need a chat build their own Plans object, so no active plan, waiting answer or
// recorded call carries over from one test to the next. Time passes only where a test advances the
// fixture's clock.
class ChatPlansTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultTextsAreExact_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("approved") << ChatPlans::answerText(PlanApprovalResult::approved())
                                  << "{\"status\": \"approved\", \"message\": \"Plan approved by user. Proceed with execution. Use update_plan_step to report progress on each step.\"}";
        QTest::newRow("rejected") << ChatPlans::answerText(PlanApprovalResult::rejected())
                                  << "{\"status\": \"rejected\", \"message\": \"Plan rejected by user. Ask what changes they would like.\"}";
        // Quotes typed by the user must be escaped inside the JSON string: He said "no" comes out
        // as He said \"no\". Unescaped, the first quote would end the message early.
        QTest::newRow("changes with quotes")
            << ChatPlans::answerText(PlanApprovalResult::requestChanges("He said \"no\""))
            << "{\"status\": \"rejected\", \"message\": \"Plan rejected by user. Requested changes: He said \\\"no\\\"\"}";
        // The input is a, one backslash, b, a line break, c. In the result the backslash is
        // doubled and the line break becomes the two characters \n, since JSON allows no raw line
        // break inside a string.
        QTest::newRow("changes over lines")
            << ChatPlans::answerText(PlanApprovalResult::requestChanges("a\\b\nc"))
            << "{\"status\": \"rejected\", \"message\": \"Plan rejected by user. Requested changes: a\\\\b\\nc\"}";
        QTest::newRow("step updated") << ChatPlans::stepUpdatedText(2, QStringLiteral("in_progress"))
                                      << "{\"status\": \"success\", \"step_number\": 2, \"new_status\": \"in_progress\"}";
    }

    void resultTextsAreExact()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
        // Whatever the user typed, the model gets one JSON object back.
        QJsonParseError error;
        QJsonDocument::fromJson(actual.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }

    // These rows hold calls that are answered at once. A create_plan call with valid arguments
    // would wait for the user instead, and has its own test further down.
    void planToolCallsAnswerWithoutRunningTools_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QList<PlanStepStatus>>("steps"); // after the call

        // Equal to the steps the test starts with, so a row expecting this list says that the call
        // changed no step.
        const QList<PlanStepStatus> untouched{PlanStepStatus::pending, PlanStepStatus::pending, PlanStepStatus::pending};
        const QString planFailure = "{\"status\": \"error\", \"error\": \"Failed to parse plan arguments\"}";
        const QString stepFailure = "{\"status\": \"error\", \"error\": \"Failed to parse update_plan_step arguments\"}";
        QTest::newRow("plan not json") << "create_plan" << "{\"title\":" << planFailure << untouched;
        // Although pending is a real step status, a call may not set it: the answer is the same
        // parse failure as for an unknown word such as "done".
        QTest::newRow("step status pending") << "update_plan_step" << "{\"step_number\":1,\"status\":\"pending\"}"
                                             << stepFailure << untouched;
        QTest::newRow("step status unknown") << "update_plan_step" << "{\"step_number\":1,\"status\":\"done\"}"
                                             << stepFailure << untouched;
        // The plan has three steps. A call for step 7 is still answered with success and echoes
        // the number, but no step changes.
        QTest::newRow("step out of range") << "update_plan_step" << "{\"step_number\":7,\"status\":\"completed\"}"
                                           << "{\"status\": \"success\", \"step_number\": 7, \"new_status\": \"completed\"}"
                                           << untouched;
        QTest::newRow("step in progress")
            << "update_plan_step" << "{\"step_number\":2,\"status\":\"in_progress\"}"
            << "{\"status\": \"success\", \"step_number\": 2, \"new_status\": \"in_progress\"}"
            << QList<PlanStepStatus>{PlanStepStatus::pending, PlanStepStatus::inProgress, PlanStepStatus::pending};
    }

    void planToolCallsAnswerWithoutRunningTools()
    {
        QFETCH(QString, name);
        QFETCH(QString, arguments);
        QFETCH(QString, expected);
        QFETCH(QList<PlanStepStatus>, steps);

        Plans chat;
        const Plan plan = planWithSteps({PlanStepStatus::pending, PlanStepStatus::pending, PlanStepStatus::pending});
        chat.plans.setActivePlan(plan);
        // The state is shared with the task, which records its outcome there; the checks below
        // read it after the task has ended.
        auto state = std::make_shared<ChatPlans::RequestState>();
        // The empty stop token can never be triggered, so the task can only end with a text or a
        // failure of its own.
        const QString text = test::runSync(chat.plans.answerTool(planToolCall(name, arguments), state, {}));
        QCOMPARE(text, expected);
        // The answer is both returned and recorded, exactly once, and failed calls are recorded
        // like successful ones.
        QCOMPARE(state->toolResults, QStringList{expected});
        QCOMPARE(state->executedToolCalls.size(), 1);
        QVERIFY(state->shouldContinue);
        QVERIFY(chat.plans.activePlan());
        // An unreadable create_plan call must leave the current plan in place, so the id is
        // compared and not just the presence of a plan.
        QCOMPARE(chat.plans.activePlan()->id, plan.id);
        // None of these calls pauses the request, so the host hears nothing about its running
        // state.
        QVERIFY(chat.running.isEmpty());
        QList<PlanStepStatus> now;
        for (const PlanStep &s : chat.plans.activePlan()->steps)
            now.append(s.status);
        QCOMPARE(now, steps);
    }

    void stepUpdatesDeriveThePlanStatus_data()
    {
        QTest::addColumn<QList<PlanStepStatus>>("before");
        QTest::addColumn<int>("step");
        QTest::addColumn<PlanStepStatus>("status");
        QTest::addColumn<PlanStatus>("expected");
        QTest::addColumn<bool>("changed");

        using S = PlanStepStatus;
        // One step in progress is enough to move an approved plan to executing, even with the
        // other step still pending.
        QTest::newRow("first step started") << QList<S>{S::pending, S::pending} << 1 << S::inProgress
                                            << PlanStatus::executing << true;
        // A skipped step counts as dealt with: completed plus skipped makes the plan completed.
        QTest::newRow("completed and skipped") << QList<S>{S::completed, S::pending} << 2 << S::skipped
                                               << PlanStatus::completed << true;
        // A failed step does not count as dealt with, so completed plus failed leaves the plan
        // executing although no step is pending.
        QTest::newRow("completed and failed") << QList<S>{S::completed, S::pending} << 2 << S::failed
                                              << PlanStatus::executing << true;
        // A failure alone does not start a plan: with the other step pending, the status stays
        // approved.
        QTest::newRow("pending and failed") << QList<S>{S::pending, S::pending} << 2 << S::failed
                                            << PlanStatus::approved << true;
        QTest::newRow("step past the end") << QList<S>{S::pending, S::pending, S::pending} << 7 << S::completed
                                           << PlanStatus::approved << false;
        // Zero lies just below the first valid number; taken as a list position it would be -1.
        // Like step 7 of three, it must change nothing.
        QTest::newRow("step zero") << QList<S>{S::pending} << 0 << S::completed << PlanStatus::approved << false;
    }

    void stepUpdatesDeriveThePlanStatus()
    {
        QFETCH(QList<PlanStepStatus>, before);
        QFETCH(int, step);
        QFETCH(PlanStepStatus, status);
        QFETCH(PlanStatus, expected);
        QFETCH(bool, changed);

        Plans chat;
        const Plan plan = planWithSteps(before);
        // The same plan goes into the transcript and becomes the active plan, so one update has to
        // reach both copies.
        chat.held = {messageShowing(plan)};
        chat.plans.setActivePlan(plan);
        chat.plans.updateStepStatus(step, status);

        QCOMPARE(chat.plans.activePlan()->status, expected);
        const ChatMessage &message = chat.held.first();
        const Plan shown = message.content.at(1).get<Plan>();
        // Both copies must agree after the update, also in the rows where the step does not exist
        // and neither copy changes.
        QVERIFY(shown == *chat.plans.activePlan());
        QCOMPARE(shown != plan, changed);
        // The guard keeps at() in range: the unchanged rows use steps 7 and 0, which would give
        // the indexes 6 and -1.
        if (changed)
            QCOMPARE(shown.steps.at(step - 1).status, status);
        // Rebuilding the message keeps what it carried besides the plan.
        QVERIFY(message.toolCalls);
        QCOMPARE(message.fileContextPayload, QStringLiteral("file context"));
    }

    void planActionsActOnlyOnTheActivePlan()
    {
        Plans chat;
        const Plan plan = planWithSteps({PlanStepStatus::pending}, PlanStatus::awaitingApproval);
        chat.plans.setActivePlan(plan);
        QList<PlanApprovalResult> answers;
        chat.plans.setApprovalContinuation([&answers](PlanApprovalResult r) { answers.append(r); });

        // This plan has the same content but another id. Approving it must neither change the
        // active plan's status nor use up the waiting answer.
        chat.plans.approve(planWithSteps({PlanStepStatus::pending}));
        QCOMPARE(chat.plans.activePlan()->status, PlanStatus::awaitingApproval);
        QVERIFY(answers.isEmpty());

        // Asking for changes is a rejection that carries text: the continuation receives the
        // wording and the plan ends as rejected.
        chat.plans.requestChanges(plan, QStringLiteral("fewer steps"));
        QVERIFY(answers ==
                QList<PlanApprovalResult>{PlanApprovalResult::requestChanges(QStringLiteral("fewer steps"))});
        QCOMPARE(chat.plans.activePlan()->status, PlanStatus::rejected);
        // The answer is given once.
        chat.plans.reject(plan);
        // The first answer used up the continuation, so rejecting the same plan afterwards adds no
        // second entry.
        QCOMPARE(answers.size(), 1);
    }

    void aRejectedPlanLeavesTheCardAfterTwoSecondsUnlessItChanged()
    {
        Plans chat;
        const Plan plan = planWithSteps({PlanStepStatus::pending}, PlanStatus::awaitingApproval);
        chat.plans.setActivePlan(plan);
        chat.plans.reject(plan);
        // One millisecond short of the delay the plan must still be there; the next step reaches
        // 2000 ms exactly and removes it. This pins the limit from both sides.
        chat.fixture.clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(chat.plans.activePlan());
        chat.fixture.clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!chat.plans.activePlan());

        // A new plan proposed meanwhile stays.
        chat.plans.setActivePlan(plan);
        chat.plans.reject(plan);
        const Plan next = planWithSteps({PlanStepStatus::pending}, PlanStatus::awaitingApproval);
        chat.plans.setActivePlan(next);
        // The full delay since the rejection passes here. The removal belongs to the rejected
        // plan, so it must leave the plan that has since taken its place.
        chat.fixture.clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(chat.plans.activePlan() == std::optional<Plan>(next));
    }

    // A proposed plan waits for the answer with the request marked not
    // running; the answer resumes it once. A stop takes the waiting plan down
    // as rejected, and the card's late answer resumes nothing.
    void aProposedPlanWaitsForTheAnswerAndAStopRejectsIt_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("approved") << false;
        QTest::newRow("stopped") << true;
    }
    void aProposedPlanWaitsForTheAnswerAndAStopRejectsIt()
    {
        QFETCH(bool, stopped);
        Plans chat;
        const QString arguments = QStringLiteral("{\"title\":\"Refactor\",\"steps\":[{\"title\":\"Read\"}]}");
        auto state = std::make_shared<ChatPlans::RequestState>();
        std::stop_source stop;
        // A QCoro task starts running when it is called, so the plan is already proposed when this
        // returns and the task is suspended on the user's answer. That is why the checks below
        // need no event loop.
        QCoro::Task<QString> answering =
            chat.plans.answerTool(planToolCall(QStringLiteral("create_plan"), arguments), state, stop.get_token());
        QVERIFY(!answering.isReady());
        QVERIFY(chat.plans.activePlan());
        // A copy, since the active plan's status changes later. It keeps the id made by
        // answerTool, which approve needs to recognise the plan.
        const Plan proposed = *chat.plans.activePlan();
        QCOMPARE(proposed.title, QStringLiteral("Refactor"));
        QCOMPARE(proposed.status, PlanStatus::awaitingApproval);
        QCOMPARE(chat.running, QList<bool>{false});
        QVERIFY(chat.plans.hasApprovalContinuation());

        if (stopped) {
            stop.request_stop();
            // The stop surfaces as an exception from the task and not as an answer text, so
            // nothing is recorded for the model.
            QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(std::move(answering)));
            QCOMPARE(chat.plans.activePlan()->status, PlanStatus::rejected);
            QVERIFY(!chat.plans.hasApprovalContinuation());
            // The late approval names the right plan but finds no continuation: no result is added
            // and the request is not marked running again.
            chat.plans.approve(proposed);
            QVERIFY(state->toolResults.isEmpty());
            QCOMPARE(chat.running, QList<bool>{false});
            return;
        }
        chat.plans.approve(proposed);
        QCOMPARE(test::runSync(std::move(answering)), ChatPlans::answerText(PlanApprovalResult::approved()));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(chat.running, (QList<bool>{false, true}));
        QCOMPARE(chat.plans.activePlan()->status, PlanStatus::approved);
        QCOMPARE(state->toolResults, QStringList{ChatPlans::answerText(PlanApprovalResult::approved())});
    }
};

} // namespace chat_plans_test

TANDRO_TEST_MAIN(chat_plans_test::ChatPlansTest)
#include "tst_chat_plans.moc"
