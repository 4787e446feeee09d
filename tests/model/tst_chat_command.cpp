// Recognising slash commands in the chat input.
#include "model/ChatCommand.h"
#include "support/TestMain.h"

using namespace tandro;

// Checks how chat input is recognised as a slash command, in two stages: a loose test for input
// that is still being typed, and a full parse into command and argument. Both are table-driven,
// and a last slot pins the raw texts and their order. The declaration below lets an optional parse
// result travel through a test column, where an empty optional means that the input is no command.
Q_DECLARE_METATYPE(std::optional<ChatCommand::Parsed>)

class ChatCommandTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void isCommandInput_data();
    void isCommandInput();
    void rawValues();
};

// Tables after the class: moc does not read every literal reliably.

void ChatCommandTest::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<std::optional<ChatCommand::Parsed>>("expected");
    using P = ChatCommand::Parsed;
    auto row = [](const char *name, const QString &in, std::optional<P> out) { QTest::newRow(name) << in << out; };

    // Outer white space goes, the command matches in any case, and the gap before the argument is
    // dropped.
    row("spaces, capitals and a line feed", QStringLiteral("  /TESTS   write edge cases\n"),
        P{ChatCommand::tests, QStringLiteral("write edge cases")});
    // No argument is an empty optional, not an empty string; trailing spaces do not change that.
    row("bare docs", QStringLiteral("/docs"), P{ChatCommand::docs, std::nullopt});
    row("docs with trailing spaces", QStringLiteral("/docs   "), P{ChatCommand::docs, std::nullopt});
    // The command is matched as a prefix: "/testsuite" is "/tests" followed by "uite".
    row("no word boundary", QStringLiteral("/testsuite"), P{ChatCommand::tests, QStringLiteral("uite")});
    // Lower case serves the matching only; the argument comes from the original text and loses
    // just its outer white space.
    row("argument keeps its case and inner lines", QStringLiteral("\t/Docs For This\nand that "),
        P{ChatCommand::docs, QStringLiteral("For This\nand that")});
    row("too short", QStringLiteral("/doc"), std::nullopt);
    row("inside a sentence", QStringLiteral("please /tests"), std::nullopt);
    row("no slash", QStringLiteral("tests"), std::nullopt);
    row("empty", QString(), std::nullopt);
    // The mark U+0301 joins the final "s" into one accented letter, so a comparison by code units
    // alone would wrongly accept this.
    row("combining mark on the last letter", QStringLiteral("/tests\u0301 x"), std::nullopt);
}

void ChatCommandTest::parse()
{
    QFETCH(QString, input);
    QFETCH(std::optional<ChatCommand::Parsed>, expected);
    const auto parsed = ChatCommand::parse(input);
    // A mismatch returns here, so parsed is dereferenced below only when it holds a value.
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(ChatCommand::Case(parsed->command), ChatCommand::Case(expected->command));
        QCOMPARE(parsed->argument, expected->argument);
    }
}

void ChatCommandTest::isCommandInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("expected");
    // The slash alone is enough here, whereas parse() needs the whole command.
    QTest::newRow("slash") << QStringLiteral("/") << true;
    QTest::newRow("partial") << QStringLiteral("/te") << true;
    QTest::newRow("after a line feed") << QStringLiteral("\n/docs") << true;
    QTest::newRow("tab after the slash") << QStringLiteral("/tests\tnow") << true;
    // The space ends command input; the tab in the row above does not.
    QTest::newRow("space after the command") << QStringLiteral("/tests now") << false;
    QTest::newRow("plain text") << QStringLiteral("greetings") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("white space only") << QStringLiteral(" \n ") << false;
}

void ChatCommandTest::isCommandInput()
{
    QFETCH(QString, input);
    QFETCH(bool, expected);
    QCOMPARE(ChatCommand::isCommandInput(input), expected);
}

void ChatCommandTest::rawValues()
{
    QCOMPARE(ChatCommand::allCases().size(), 2);
    QCOMPARE(ChatCommand::allCases().first().rawValue(), QStringLiteral("/tests"));
    QCOMPARE(ChatCommand::allCases().last().rawValue(), QStringLiteral("/docs"));
    QVERIFY(ChatCommand::fromRawValue(u"/docs") == ChatCommand::docs);
    // Raw values match exactly, unlike parse(), which accepts other cases and trailing spaces.
    QVERIFY(!ChatCommand::fromRawValue(u"/DOCS"));
    QVERIFY(!ChatCommand::fromRawValue(u"/docs "));
}

TANDRO_TEST_MAIN(ChatCommandTest)
#include "tst_chat_command.moc"
