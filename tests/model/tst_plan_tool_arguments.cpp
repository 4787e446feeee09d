// The plan tools' arguments: reading them and turning them into plans and step states.
#include "base/Json.h"
#include "model/PlanToolResponse.h"
#include "support/TestMain.h"

#include <QSet>

using namespace tandro;

class PlanToolArgumentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reader_data();
    void reader();
    void toPlan();
    void stepStatus_data();
    void stepStatus();
};

// Tables after the class: moc does not read raw string literals reliably.

void PlanToolArgumentsTest::reader_data()
{
    QTest::addColumn<bool>("update");         // update_plan_step rather than create_plan
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty
    auto ok = [](const char *name, bool update, const char *in, const char *out) {
        QTest::newRow(name) << update << QByteArray(in) << QByteArray(out) << QString();
    };
    auto bad = [](const char *name, bool update, const char *in, const char *err) {
        QTest::newRow(name) << update << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
    };
    ok("no steps", false, R"({"title":"T","steps":[]})", R"({"title":"T","steps":[]})");
    ok("null detail, unknown keys", false, R"({"title":"T","steps":[{"title":"a","detail":null,"x":1}],"y":2})",
       R"({"title":"T","steps":[{"title":"a"}]})");
    bad("missing steps", false, R"({"title":"T"})", R"(Key "steps" is missing)");
    bad("null title", false, R"({"title":null,"steps":[]})", R"(Key "title" is null)");
    bad("step without title", false, R"({"title":"T","steps":[{"detail":"d"}]})", R"(Key "title" is missing)");
    bad("step not an object", false, R"({"title":"T","steps":["a"]})",
        R"(Key "steps" holds an element that is not an object)");
    ok("update", true, R"({"step_number":2,"status":"in_progress"})", R"({"step_number":2,"status":"in_progress"})");
    ok("unknown status still reads", true, R"({"step_number":1,"status":"done"})", R"({"step_number":1,"status":"done"})");
    bad("step number as text", true, R"({"step_number":"2","status":"completed"})",
        R"(Key "step_number" is not an integer)");
    bad("missing status", true, R"({"step_number":2})", R"(Key "status" is missing)");
    bad("not JSON", true, R"({"step_number":2,)", "");
}

void PlanToolArgumentsTest::reader()
{
    QFETCH(bool, update);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    const auto roundTrip = [&] {
        return update ? UpdatePlanStepResponse::parse(input).toJson() : PlanToolResponse::parse(input).toJson();
    };
    if (expected.isEmpty()) {
        try {
            roundTrip();
            QFAIL("read, expected failure");
        } catch (const json::JsonError &e) {
            if (!error.isEmpty())
                QCOMPARE(e.message(), error);
        }
        return;
    }
    QCOMPARE(roundTrip(), json::parseObject(expected));
}

void PlanToolArgumentsTest::toPlan()
{
    const auto args = PlanToolResponse::parse(R"({"title":"T","steps":[{"title":"a"},{"title":" b ","detail":"d"}]})");
    const Plan plan = args.toPlan();
    QCOMPARE(plan.title, QStringLiteral("T"));
    QCOMPARE(plan.status, PlanStatus::awaitingApproval);
    QCOMPARE(plan.steps.size(), 2);
    QCOMPARE(plan.steps[0].stepNumber, 1);
    QCOMPARE(plan.steps[1].stepNumber, 2);
    QCOMPARE(plan.steps[0].detail, std::nullopt);
    QCOMPARE(plan.steps[1].title, QStringLiteral(" b "));
    QCOMPARE(plan.steps[1].detail, std::optional(QStringLiteral("d")));
    for (const PlanStep &step : plan.steps)
        QCOMPARE(step.status, PlanStepStatus::pending);

    const Plan again = args.toPlan();
    const QSet<QUuid> ids{plan.id, plan.steps[0].id, plan.steps[1].id, again.id, again.steps[0].id, again.steps[1].id};
    QCOMPARE(ids.size(), 6);
    QVERIFY(!ids.contains(QUuid()));

    const Plan empty = PlanToolResponse::parse(R"({"title":"","steps":[]})").toPlan();
    QVERIFY(empty.steps.isEmpty());
    QCOMPARE(empty.title, QString());
}

void PlanToolArgumentsTest::stepStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<std::optional<PlanStepStatus>>("expected");
    QTest::newRow("in_progress") << QStringLiteral("in_progress") << std::optional(PlanStepStatus::inProgress);
    QTest::newRow("completed") << QStringLiteral("completed") << std::optional(PlanStepStatus::completed);
    QTest::newRow("failed") << QStringLiteral("failed") << std::optional(PlanStepStatus::failed);
    QTest::newRow("skipped") << QStringLiteral("skipped") << std::optional(PlanStepStatus::skipped);
    for (const char *other : {"pending", "inProgress", "in-progress", "IN_PROGRESS", "Completed", " failed"})
        QTest::newRow(other) << QString::fromLatin1(other) << std::optional<PlanStepStatus>();
}

void PlanToolArgumentsTest::stepStatus()
{
    QFETCH(QString, status);
    QFETCH(std::optional<PlanStepStatus>, expected);
    QCOMPARE((UpdatePlanStepResponse{2, status}.planStepStatus()), expected);
}

TANDRO_TEST_MAIN(PlanToolArgumentsTest)
#include "tst_plan_tool_arguments.moc"
