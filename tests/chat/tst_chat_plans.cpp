#include "chat/ChatViewModel.h"

#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace chat_plans_test {

using namespace tandro;

namespace {

Plan planWithSteps(const QList<PlanStepStatus> &statuses, PlanStatus status = PlanStatus::approved)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = QStringLiteral("Plan");
    plan.status = status;
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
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
    message.content = {MessageContent::text(QStringLiteral("Here is the plan")), MessageContent::plan(plan)};
    ToolCall call;
    call.id = QStringLiteral("c1");
    call.function.name = QStringLiteral("create_plan");
    message.toolCalls = QList<ToolCall>{call};
    message.fileContextPayload = QStringLiteral("file context");
    return message;
}

ToolCall planToolCall(const QString &name, const QString &arguments)
{
    ToolCall call;
    call.id = QStringLiteral("call-1");
    call.function.name = name;
    call.function.arguments = arguments;
    return call;
}

} // namespace

class ChatPlansTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultTextsAreExact_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("approved") << ChatViewModel::planAnswerText(PlanApprovalResult::approved())
                                  << "{\"status\": \"approved\", \"message\": \"Plan approved by user. Proceed with execution. Use update_plan_step to report progress on each step.\"}";
        QTest::newRow("rejected") << ChatViewModel::planAnswerText(PlanApprovalResult::rejected())
                                  << "{\"status\": \"rejected\", \"message\": \"Plan rejected by user. Ask what changes they would like.\"}";
        QTest::newRow("changes with quotes")
            << ChatViewModel::planAnswerText(PlanApprovalResult::requestChanges("He said \"no\""))
            << "{\"status\": \"rejected\", \"message\": \"Plan rejected by user. Requested changes: He said \\\"no\\\"\"}";
        QTest::newRow("changes over lines")
            << ChatViewModel::planAnswerText(PlanApprovalResult::requestChanges("a\\b\nc"))
            << "{\"status\": \"rejected\", \"message\": \"Plan rejected by user. Requested changes: a\\\\b\\nc\"}";
        QTest::newRow("step updated") << ChatViewModel::planStepUpdatedText(2, QStringLiteral("in_progress"))
                                      << "{\"status\": \"success\", \"step_number\": 2, \"new_status\": \"in_progress\"}";
        QTest::newRow("tool failure with a quote")
            << ChatViewModel::toolFailureText(QStringLiteral("read_files"), "No file \"A.swift\"")
            << "{\n    \"status\": \"error\",\n    \"tool\": \"read_files\",\n    \"error\": \"No file \\\"A.swift\\\"\",\n"
               "    \"message\": \"The tool execution failed. Please analyze the error and suggest a fix or alternative "
               "approach.\"\n}";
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

    void planToolCallsAnswerWithoutRunningTools_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QList<PlanStepStatus>>("steps"); // after the call

        const QList<PlanStepStatus> untouched{PlanStepStatus::pending, PlanStepStatus::pending, PlanStepStatus::pending};
        const QString planFailure = "{\"status\": \"error\", \"error\": \"Failed to parse plan arguments\"}";
        const QString stepFailure = "{\"status\": \"error\", \"error\": \"Failed to parse update_plan_step arguments\"}";
        QTest::newRow("plan not json") << "create_plan" << "{\"title\":" << planFailure << untouched;
        QTest::newRow("step status pending") << "update_plan_step" << "{\"step_number\":1,\"status\":\"pending\"}"
                                             << stepFailure << untouched;
        QTest::newRow("step status unknown") << "update_plan_step" << "{\"step_number\":1,\"status\":\"done\"}"
                                             << stepFailure << untouched;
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

        test::ChatFixture f;
        auto chat = f.make();
        const Plan plan = planWithSteps({PlanStepStatus::pending, PlanStepStatus::pending, PlanStepStatus::pending});
        chat->setActivePlan(plan);
        auto state = std::make_shared<ChatViewModel::RequestState>();
        const QString text = test::runSync(chat->handleToolCalls(planToolCall(name, arguments), state, nullptr, {}));
        QCOMPARE(text, expected);
        QCOMPARE(state->toolResults, QStringList{expected});
        QCOMPARE(state->executedToolCalls.size(), 1);
        QVERIFY(state->shouldContinue);
        QVERIFY(chat->activePlan());
        QCOMPARE(chat->activePlan()->id, plan.id);
        QList<PlanStepStatus> now;
        for (const PlanStep &s : chat->activePlan()->steps)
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
        QTest::newRow("first step started") << QList<S>{S::pending, S::pending} << 1 << S::inProgress
                                            << PlanStatus::executing << true;
        QTest::newRow("completed and skipped") << QList<S>{S::completed, S::pending} << 2 << S::skipped
                                               << PlanStatus::completed << true;
        QTest::newRow("completed and failed") << QList<S>{S::completed, S::pending} << 2 << S::failed
                                              << PlanStatus::executing << true;
        QTest::newRow("pending and failed") << QList<S>{S::pending, S::pending} << 2 << S::failed
                                            << PlanStatus::approved << true;
        QTest::newRow("step past the end") << QList<S>{S::pending, S::pending, S::pending} << 7 << S::completed
                                           << PlanStatus::approved << false;
        QTest::newRow("step zero") << QList<S>{S::pending} << 0 << S::completed << PlanStatus::approved << false;
    }

    void stepUpdatesDeriveThePlanStatus()
    {
        QFETCH(QList<PlanStepStatus>, before);
        QFETCH(int, step);
        QFETCH(PlanStepStatus, status);
        QFETCH(PlanStatus, expected);
        QFETCH(bool, changed);

        test::ChatFixture f;
        auto chat = f.make();
        const Plan plan = planWithSteps(before);
        chat->setChatMessages({messageShowing(plan)});
        chat->setActivePlan(plan);
        chat->updatePlanStepStatus(step, status);

        QCOMPARE(chat->activePlan()->status, expected);
        const ChatMessage &message = chat->chatMessages().first();
        const Plan shown = message.content.at(1).get<Plan>();
        QVERIFY(shown == *chat->activePlan());
        QCOMPARE(shown != plan, changed);
        if (changed)
            QCOMPARE(shown.steps.at(step - 1).status, status);
        // Rebuilding the message keeps what it carried besides the plan.
        QVERIFY(message.toolCalls);
        QCOMPARE(message.fileContextPayload, QStringLiteral("file context"));
    }

    void planActionsActOnlyOnTheActivePlan()
    {
        test::ChatFixture f;
        auto chat = f.make();
        const Plan plan = planWithSteps({PlanStepStatus::pending}, PlanStatus::awaitingApproval);
        chat->setActivePlan(plan);
        QList<PlanApprovalResult> answers;
        chat->setPlanApprovalContinuation([&answers](PlanApprovalResult r) { answers.append(r); });

        chat->approvePlan(planWithSteps({PlanStepStatus::pending}));
        QCOMPARE(chat->activePlan()->status, PlanStatus::awaitingApproval);
        QVERIFY(answers.isEmpty());

        chat->requestPlanChanges(plan, QStringLiteral("fewer steps"));
        QVERIFY(answers == QList<PlanApprovalResult>{PlanApprovalResult::requestChanges(QStringLiteral("fewer steps"))});
        QCOMPARE(chat->activePlan()->status, PlanStatus::rejected);
        // The answer is given once.
        chat->rejectPlan(plan);
        QCOMPARE(answers.size(), 1);
    }

    void aRejectedPlanLeavesTheCardAfterTwoSecondsUnlessItChanged()
    {
        test::ChatFixture f;
        auto chat = f.make();
        const Plan plan = planWithSteps({PlanStepStatus::pending}, PlanStatus::awaitingApproval);
        chat->setActivePlan(plan);
        chat->rejectPlan(plan);
        f.clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(chat->activePlan());
        f.clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!chat->activePlan());

        // A new plan proposed meanwhile stays.
        chat->setActivePlan(plan);
        chat->rejectPlan(plan);
        const Plan next = planWithSteps({PlanStepStatus::pending}, PlanStatus::awaitingApproval);
        chat->setActivePlan(next);
        f.clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(chat->activePlan() == std::optional<Plan>(next));
    }
};

} // namespace chat_plans_test

TANDRO_TEST_MAIN(chat_plans_test::ChatPlansTest)
#include "tst_chat_plans.moc"
