// Log lines filtered by their module's category: the default levels, rules, and QT_LOGGING_RULES.
#include "base/Logging.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace Qt::StringLiterals;

namespace log_test {
namespace {

// A second module's category, declared the way each module declares its own.
Q_LOGGING_CATEGORY(lcSample, "tandro.sample", QtInfoMsg)

// Set in the child this test starts: it writes every level and exits.
constexpr char writeVariable[] = "TANDRO_TEST_LOG_WRITE";

// Filled by the sink that rulesChooseEachModulesLines() installs. It outlives a row, so each row
// clears it before writing.
QStringList g_lines;

// Writes one info and one debug line per category in a fixed order, which the expected lists and
// the child's expected output depend on.
void writeEachLevel()
{
    using tandro::logDebug;
    using tandro::logLine;
    logLine(tandro::lcBase(), u"✅"_s, u"[BASE]"_s, u"info"_s);
    logDebug(tandro::lcBase(), u"🔍"_s, u"[BASE]"_s, u"debug"_s);
    logLine(lcSample(), u"✅"_s, u"[SAMPLE]"_s, u"info"_s);
    logDebug(lcSample(), u"🔍"_s, u"[SAMPLE]"_s, u"debug"_s);
}

} // namespace

// Tries the rules in two ways: inside this process, with setFilterRules() and a sink that collects
// the lines, and in a child process, because Qt takes QT_LOGGING_RULES from the environment a
// program starts with.
class LogTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every row, even a failed one. The sink and the filter rules belong
    // to the whole process and would otherwise carry over into the next row.
    void cleanup()
    {
        tandro::setLogSink(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    void rulesChooseEachModulesLines_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("lines");
        const QString baseInfo = u"✅ [BASE] info"_s, baseDebug = u"🔍 [BASE] debug"_s;
        const QString sampleInfo = u"✅ [SAMPLE] info"_s, sampleDebug = u"🔍 [SAMPLE] debug"_s;
        // With no rules the categories' own thresholds decide; QtInfoMsg on lcSample lets info
        // through and holds debug back.
        QTest::newRow("default: info, no debug") << QString() << QStringList{baseInfo, sampleInfo};
        QTest::newRow("one module's detail on")
            << u"tandro.base.debug=true"_s << QStringList{baseInfo, baseDebug, sampleInfo};
        QTest::newRow("every module's detail on")
            << u"tandro.*.debug=true"_s << QStringList{baseInfo, baseDebug, sampleInfo, sampleDebug};
        QTest::newRow("one module quiet") << u"tandro.base.info=false"_s << QStringList{sampleInfo};
        // Later rules win: the second line names no level, so it turns off all of them, including
        // the debug output enabled just before.
        QTest::newRow("detail on, then everything off")
            << u"tandro.sample.debug=true\ntandro.*=false"_s << QStringList{};
        // The first rule matches neither category and changes nothing; the second removes the
        // sample's info line, which leaves only the base one.
        QTest::newRow("a category of another program")
            << u"other.base.debug=true\ntandro.sample.info=false"_s << QStringList{baseInfo};
    }

    void rulesChooseEachModulesLines()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, lines);
        g_lines.clear();
        QLoggingCategory::setFilterRules(rules);
        tandro::setLogSink([](const QString &line) { g_lines.append(line); });
        writeEachLevel();
        QCOMPARE(g_lines, lines);
    }

    // A user's QT_LOGGING_RULES reaches a started program; lines still go to
    // standard output, escaped as before.
    void theEnvironmentsRulesApply()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Sends the child into the writing branch of the entry function; without it the child
        // would run the tests and start a child of its own.
        environment.insert(QString::fromLatin1(writeVariable), u"1"_s);
        // Rules in the environment variable are separated by semicolons, where setFilterRules()
        // takes line breaks.
        environment.insert(u"QT_LOGGING_RULES"_s, u"tandro.base.debug=true;tandro.sample.info=false"_s);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {u"log"_s});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // Sample's info is off by rule and its debug by default, so only base lines remain. The
        // line break inside the last message appears as a backslash and an n, keeping one message
        // on one line.
        QCOMPARE(output, u"✅ [BASE] info\n🔍 [BASE] debug\n⚠️ [BASE] two\\nlines\n"_s);
    }
};

} // namespace log_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    tandro::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    app.setApplicationName(u"TandroTests"_s);
    // Taken only when the variable is set, as in the started child; it returns before Qt Test can
    // add its own report to standard output.
    if (!qgetenv(log_test::writeVariable).isEmpty()) {
        log_test::writeEachLevel();
        tandro::logLine(tandro::lcBase(), u"⚠️"_s, u"[BASE]"_s, u"two\nlines"_s);
        return 0;
    }
    log_test::LogTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
})

#include "tst_log.moc"
