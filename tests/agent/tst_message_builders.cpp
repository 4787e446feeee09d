// Tests of the system texts built for the model: persona, instructions, memories and the command prompts.
#include "agent/AgentsConfigService.h"
#include "agent/CommandMessageBuilder.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/SystemPromptTexts.h"
#include "model/CommandExecution.h"

#include "support/Sync.h"
#include "support/TestMain.h"

#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

// A type of its own, so a test can tell a failing source from the CommandError that the builders
// raise themselves.
struct FakeFailure : Error {
    FakeFailure() : Error(QStringLiteral("store unavailable")) {}
};

// Ignores the project path and hands out whatever the list holds at the time of the call, so a
// test can change prompts or fail after the builders have been created.
class FakePrompts : public PromptSourceProtocol {
public:
    QList<PromptEntity> prompts;
    bool fail = false;
    QCoro::Task<QList<PromptEntity>> getActivePrompts(QString) override
    {
        // Thrown inside a coroutine, the failure is kept in the task and comes out where the task
        // is awaited, not at the call itself.
        if (fail)
            throw FakeFailure();
        QList<PromptEntity> copy = prompts; // co_return moves from a named value
        co_return copy;
    }
};

class FakeMemories : public MemorySourceProtocol {
public:
    QList<MemoryEntity> memories;
    bool fail = false;
    QCoro::Task<QList<MemoryEntity>> getMemories(QString) override
    {
        if (fail)
            throw FakeFailure();
        QList<MemoryEntity> copy = memories;
        co_return copy;
    }
};

// Unlike the prompt and memory sources, this one is read synchronously, so its failure is thrown
// straight at the caller. Tests edit row between calls, and a builder sees the change at its next
// read.
class FakeDocSettings : public DocGeneratorSettingsSourceProtocol {
public:
    DocGeneratorSettingsEntity row;
    bool fail = false;
    DocGeneratorSettingsEntity getSettings() override
    {
        if (fail)
            throw FakeFailure();
        return row;
    }
};

class FakeTestSettings : public TestGeneratorSettingsSourceProtocol {
public:
    TestGeneratorSettingsEntity row;
    bool fail = false;
    TestGeneratorSettingsEntity getSettings() override
    {
        if (fail)
            throw FakeFailure();
        return row;
    }
};

// Gives the same configuration for any project, or for none. It has no failure switch; tests set
// the fields of config instead.
class FakeAgentsConfig : public AgentsConfigSourceProtocol {
public:
    AgentsConfigEntity config;
    AgentsConfigEntity getOrCreateConfig(const std::optional<QString> &) override { return config; }
};

PromptEntity prompt(const QString &name, const QString &content)
{
    PromptEntity p;
    p.name = name;
    p.content = content;
    return p;
}

MemoryEntity memory(const QString &title, const QString &content)
{
    MemoryEntity m;
    m.title = title;
    m.content = content;
    return m;
}

// Golden texts live outside the test class (moc drops classes holding some raw strings).
QString goldenTestSection()
{
    // The text for a row in which only the switch and a coverage target of 85.9 are set. The
    // framework, the naming style and the mocks therefore come from the entity's defaults, and a
    // changed default shows up here. 85.9 appears as 85 because the fraction is cut off, not
    // rounded.
    return QStringLiteral(
        "\n\n## Test Generation Requirements\n\nWhen generating new code, ALSO generate accompanying unit tests:\n"
        "- Use XCTest framework\n- Target approximately 85% code coverage\n- Use naming convention: testWhenShould\n"
        "- Generate mock objects for dependencies\n\n**IMPORTANT**: Mark test code with special delimiters:\n"
        "```\n<!-- TESTS_START -->\n// Test code here\n<!-- TESTS_END -->\n```\n"
        "This allows the system to automatically save tests to the appropriate test file.\n");
}

QString goldenTestPrompt()
{
    // The whole user message for the code "let x = 1" and the instruction "Cover overflow", the
    // values testCommand passes in. It is compared in full, so a change to a blank line or to the
    // order of sections fails too.
    return QStringLiteral(
        "Generate comprehensive unit tests for the following Swift code.\n\n## Test Framework\nUse XCTest "
        "framework.\n\n## Naming Convention\nUse testWhenShould naming convention\n\n## Requirements\n- Target code "
        "coverage: 85%\n- Generate mocks for dependencies: Yes\n- Test all public methods and important private "
        "logic\n- Include edge cases and error scenarios\n- Follow Swift testing best practices\n\n## XCTest "
        "Guidelines\n- Extend XCTestCase\n- Use XCTAssert* functions for assertions\n- Methods must start with "
        "\"test\"\n- Use setUp() and tearDown() for common setup\n\n## Source Code to Test\n```swift\nlet x = 1\n```\n"
        "\n## Additional Instructions\nCover overflow\n"
        "\n**IMPORTANT**: Return your response using `@tandro` code blocks to allow applying the tests directly to "
        "the project.\n\nFor example:\n```@tandro:create(Tests/MyTests.swift)\nimport XCTest\n@testable import "
        "MyModule\n\nclass MyTests: XCTestCase {\n    // Your tests here\n}\n```@tandro:end\n\nGenerate ONLY the "
        "test code within the @tandro block. The output should be a complete, compilable Swift test file.");
}

QString goldenPlanAgentMode()
{
    // The form used when plan mode is not active. The leading newlines are part of the section,
    // since sections are joined without separators of their own; chatSystemText trims just the
    // outer ends.
    return QStringLiteral(
        "\n\n\n## Plan Mode\n\nWhen the user requests a complex task that involves 3 or more steps, or modifications "
        "across multiple files, you SHOULD use the `create_plan` tool to present a structured plan before making "
        "changes.\n\n\n**How to use plan mode:**\n1. Call `create_plan` with a title and an array of steps (each "
        "with a title and optional detail)\n2. Wait for the user to approve or reject the plan\n3. If approved, "
        "execute each step and call `update_plan_step` to report progress:\n   - Set status to \"in_progress\" "
        "when starting a step\n   - Set status to \"completed\" when the step is done\n   - Set status to "
        "\"failed\" if the step encounters an error\n   - Set status to \"skipped\" if the step is no longer "
        "needed\n4. If rejected, ask the user what changes they would like to the plan\n\n**When NOT to use plan "
        "mode:**\n- Simple single-step tasks (quick fixes, one-line changes)\n- Direct questions or explanations\n"
        "- When the user explicitly says to skip planning");
}

QString goldenDocPromptJazzyTail()
{
    // Begins after the style name and stops at the closing note, so it fits in the middle of the
    // prompt. The blank line between the Swift fences is the empty captured code.
    return QStringLiteral(
        " documentation style.\n\n## Jazzy Style Guidelines\n- Use `///` or `/** */` for documentation\n- Document "
        "parameters inline with `:param:`\n- Document return values with `:returns:`\n- Use `:throws:` for error "
        "documentation\n\n## Requirements\n- Include private members: Yes\n- Generate code examples: No\n- Document "
        "ALL public types, methods, and properties\n- Be concise but informative\n- Follow Swift documentation best "
        "practices\n\n## Source Code to Document\n```swift\n\n```\n\n**IMPORTANT**:");
}

} // namespace

class TestMessageBuilders : public QObject {
    Q_OBJECT

private:
    // The fakes are shared with the builders, so a test can still change settings through these
    // pointers after init has handed them over.
    std::shared_ptr<FakePrompts> m_prompts;
    std::shared_ptr<FakeMemories> m_memories;
    std::shared_ptr<FakeDocSettings> m_doc;
    std::shared_ptr<FakeTestSettings> m_test;
    std::shared_ptr<FakeAgentsConfig> m_agentsConfig;
    // The builder is given a raw pointer to this service, and the command builder one to the
    // builder. Members are destroyed in reverse order, so each user goes before what it points to;
    // keep these three in this order.
    std::unique_ptr<AgentsConfigService> m_agents;
    std::unique_ptr<SystemMessageBuilder> m_builder;
    std::unique_ptr<CommandMessageBuilder> m_commands;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so a switch or failure set
    // in one test cannot reach the next. The order follows the dependencies: sources first, then
    // the service, then the two builders.
    void init()
    {
        m_prompts = std::make_shared<FakePrompts>();
        m_memories = std::make_shared<FakeMemories>();
        m_doc = std::make_shared<FakeDocSettings>();
        m_test = std::make_shared<FakeTestSettings>();
        m_agentsConfig = std::make_shared<FakeAgentsConfig>();
        m_agents = std::make_unique<AgentsConfigService>(m_agentsConfig);
        m_builder = std::make_unique<SystemMessageBuilder>(m_prompts, m_memories, m_agents.get(), m_doc, m_test);
        m_commands = std::make_unique<CommandMessageBuilder>(m_builder.get(), m_test, m_doc);
    }

    void fixedTexts()
    {
        const QString &toolUsage = systemPromptTexts::toolUsageStrategy();
        // Counts UTF-8 bytes, while the guideline check at the end of this test counts UTF-16
        // units. An intended change of the text has to update the number with it.
        QCOMPARE(toolUsage.toUtf8().size(), 479);
        QVERIFY(toolUsage.startsWith(QStringLiteral("\n\n## Tool Usage Strategy\n\n")));
        QCOMPARE(toolUsage.count(QLatin1Char('\n')), 10);
        QCOMPARE(SystemMessageBuilder::planModeSection(false), goldenPlanAgentMode());
        const QString plan = SystemMessageBuilder::planModeSection(true);
        QVERIFY(plan.startsWith(QStringLiteral("\n\n\n## Plan Mode (ACTIVE)\n\nYou MUST use the `create_plan`")));
        QVERIFY(plan.endsWith(QStringLiteral(
            "the plan\n\n**IMPORTANT:** Do NOT skip planning. Always create a plan first, even for seemingly simple tasks.")));
        // With plan mode active, the list of exceptions has to be absent, as it would contradict
        // the order to plan even simple tasks.
        QVERIFY(!plan.contains(QStringLiteral("When NOT to use plan mode")));
        QCOMPARE(CommandMessageBuilder::docCGuidelines().size(), 733);
    }

    void personaText()
    {
        const QString &persona = systemPromptTexts::byokSystemPrompt();
        // Splitting gives one part more than there are newlines, so 205 lines mean 204 newline
        // characters.
        QCOMPARE(persona.split(QLatin1Char('\n')).size(), 205);
        QCOMPARE(persona.toUtf8().size(), 5504);
        QVERIFY(persona.startsWith(QStringLiteral("You are Tandro Code Assistant, an expert AI coding companion "
                                                  "specialized in Swift and SwiftUI development.")));
        const QStringList inOrder{QStringLiteral("**Core Identity:**"), QStringLiteral("**Response Modes:**"),
                                  QStringLiteral("**Code Suggestion Format (@tandro blocks):**"),
                                  QStringLiteral("**Marker Guidelines:**"), QStringLiteral("**Why Markers Matter:**"),
                                  QStringLiteral("**For Deletions:**"), QStringLiteral("**Grouping Multiple Changes:**"),
                                  QStringLiteral("**Example Usage:**"), QStringLiteral("**IMPORTANT Guidelines:**"),
                                  QStringLiteral("**Response Style:**"),
                                  QStringLiteral("Remember: Use @tandro blocks ONLY when user explicitly requests code changes!"),
                                  QStringLiteral("**Provider-Specific Instructions (OpenAI GPT):**")};
        // Each search starts where the previous heading was found, so the headings must all be
        // present and in this order. A missing or misplaced one gives -1, which is below at and
        // fails with the heading as message.
        qsizetype at = 0;
        for (const QString &heading : inOrder) {
            const qsizetype found = persona.indexOf(heading, at);
            QVERIFY2(found >= at, qPrintable(heading));
            at = found;
        }
        QVERIFY(persona.contains(QStringLiteral("```@tandro:edit(/Views/ContentView.swift)\n")));
        QVERIFY(persona.contains(QStringLiteral("Always use @tandro:end to close a code block.")));
        QVERIFY(persona.contains(QStringLiteral("\u274c **Don't use tool calls** to suggest code - use @tandro blocks only")));
    }

    void customInstructionsAndMemories()
    {
        // The second prompt has no content but still gets its heading. Content is inserted as it
        // stands, so the "##" in the first one stays a heading of a higher level than the "###"
        // above it.
        m_prompts->prompts = {prompt(QStringLiteral("Style"), QStringLiteral("## Use tabs")),
                              prompt(QStringLiteral("Empty"), QString())};
        m_memories->memories = {memory(QStringLiteral("Newest"), QStringLiteral("a")),
                                memory(QStringLiteral("Older"), QStringLiteral("b"))};
        // Each entry is its heading, a newline, the content and two newlines. For the empty prompt
        // these three newlines follow each other directly.
        QCOMPARE(test::runSync(m_builder->appendCustomInstructions(QStringLiteral("/p"))),
                 QStringLiteral("\n\n## Custom Instructions\n\n### Style\n## Use tabs\n\n### Empty\n\n\n"));
        // Memories keep the order in which the source gives them; the builder does not sort them.
        QCOMPARE(test::runSync(m_builder->appendProjectMemory(QStringLiteral("/p"))),
                 QStringLiteral("\n\n## Project Memory\n\n**Newest**\na\n\n**Older**\nb\n\n"));
        // A failing source and an empty list lead to the same result: no text at all, not even the
        // section heading. The error does not reach the caller, so a chat can go on without its
        // instructions.
        m_prompts->fail = true;
        m_memories->memories.clear();
        QCOMPARE(test::runSync(m_builder->appendCustomInstructions(QStringLiteral("/p"))), QString());
        QCOMPARE(test::runSync(m_builder->appendProjectMemory(QStringLiteral("/p"))), QString());
    }

    void agentInstructions()
    {
        tandro::test::TestFolder dir;
        QFile file(dir.path() + QStringLiteral("/AGENTS.md"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Be brief.\n");
        // Closing writes out the buffered text before the builder opens the file by itself;
        // otherwise it could find the file empty.
        file.close();
        const QString open = dir.path() + QStringLiteral("/main.swift");
        // The file exists, but the default configuration leaves the feature off, so nothing is
        // added.
        QCOMPARE(test::runSync(m_builder->appendAgentInstructions(dir.path(), open)), QString());
        // The change is made after the service was built and takes effect at the next call. With
        // detection on, the file is found beside the open source file, and its final newline is
        // trimmed before the section adds its own two.
        m_agentsConfig->config.isEnabled = true;
        m_agentsConfig->config.autoDetect = true;
        QCOMPARE(test::runSync(m_builder->appendAgentInstructions(dir.path(), open)),
                 QStringLiteral("\n\n## Agent Instructions (AGENTS.md)\n\nBe brief.\n\n"));
    }

    void generatorSections()
    {
        m_test->row.codeCoverageTarget = 85.9;
        QCOMPARE(test::runSync(m_builder->appendTestGenerationRequirements()), QString()); // switched off
        m_test->row.isEnabled = true;
        QCOMPARE(test::runSync(m_builder->appendTestGenerationRequirements()), goldenTestSection());
        // The row is still enabled, so the empty result comes from the failed read alone. A
        // section that cannot be built is left out and does not stop the message.
        m_test->fail = true;
        QCOMPARE(test::runSync(m_builder->appendTestGenerationRequirements()), QString());

        // Private members are off by default and examples are switched off here, so this is the
        // shortest form of the section, without either optional line.
        m_doc->row.isEnabled = true;
        m_doc->row.generateExamples = false;
        QCOMPARE(test::runSync(m_builder->appendDocGenerationRequirements()),
                 QStringLiteral("\n\n## Documentation Generation Requirements\n\nALL code you generate MUST include "
                                "comprehensive documentation:\n- Use Swift DocC documentation style\n- Document all "
                                "public types, methods, and properties\n- Be concise but informative\n"));
        // Both optional lines are added at the end, private members before examples.
        m_doc->row.includePrivateMembers = true;
        m_doc->row.generateExamples = true;
        QVERIFY(test::runSync(m_builder->appendDocGenerationRequirements())
                    .endsWith(QStringLiteral("- Also document private members\n- Include usage examples in "
                                             "documentation when appropriate\n")));
    }

    void wholePercent_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("85.9") << 85.9 << "85";
        QTest::newRow("80") << 80.0 << "80";
        QTest::newRow("0") << 0.0 << "0";
        // Cutting towards zero gives 0, and the text must not become "-0".
        QTest::newRow("negative fraction") << -0.5 << "0";
        // Converting a NaN or an out-of-range value to an integer is undefined in C++, so both
        // need handling of their own: the first becomes 0, and 1e300 below ends at the largest
        // signed 64-bit number.
        QTest::newRow("nan") << std::nan("") << "0";
        QTest::newRow("huge") << 1e300 << "9223372036854775807";
    }
    void wholePercent()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(SystemMessageBuilder::wholePercent(value), expected);
    }

    void chatSystemText()
    {
        m_prompts->prompts = {prompt(QStringLiteral("P"), QStringLiteral("c"))};
        // Without a project the custom prompt is left out although the source holds one. What
        // remains is the tool usage text and the plan section, trimmed at the outer ends with the
        // blank lines between them intact.
        const QString noProject = test::runSync(m_builder->chatSystemText(std::nullopt, std::nullopt, false));
        QCOMPARE(noProject, (systemPromptTexts::toolUsageStrategy() + goldenPlanAgentMode()).trimmed());
        const QString withProject =
            test::runSync(m_builder->chatSystemText(QStringLiteral("/p"), std::nullopt, true));
        // The four newlines before "## Tool Usage" are two that end the prompt entry and two that
        // begin the next section. The memory list is empty and adds nothing between them.
        QVERIFY(withProject.startsWith(QStringLiteral("## Custom Instructions\n\n### P\nc\n\n\n\n## Tool Usage")));
        QVERIFY(withProject.endsWith(QStringLiteral("even for seemingly simple tasks.")));
    }

    void testCommand()
    {
        SelectedCodeInfo selected;
        selected.code = QStringLiteral("let x = 1");
        // The row's default is disabled, so the builder must refuse before it makes a message.
        // QFAIL catches the case in which nothing is thrown.
        try {
            test::runSync(m_commands->buildTestGenerationMessages(std::nullopt, selected, std::nullopt));
            QFAIL("a disabled generator must fail");
        } catch (const CommandError &e) {
            QCOMPARE(e.message(), QStringLiteral("Test Generator is disabled. Enable it in Settings > AI Features."));
        }
        m_test->row.isEnabled = true;
        m_test->row.codeCoverageTarget = 85.9;
        // The context offers the whole file as well, but the expected prompt contains just the
        // captured code: a selection comes before the open file.
        CodeContext context;
        context.fileContent = QStringLiteral("whole file");
        const auto messages = test::runSync(
            m_commands->buildTestGenerationMessages(context, selected, QStringLiteral("Cover overflow")));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].role, QStringLiteral("system"));
        // The system message is the test section alone, with its leading newlines kept, since it
        // is not trimmed as the chat text is.
        QCOMPARE(*messages[0].content->stringValue(), goldenTestSection());
        QCOMPARE(messages[1].role, QStringLiteral("user"));
        QCOMPARE(*messages[1].content->stringValue(), goldenTestPrompt());
        QVERIFY(!messages[1].name && !messages[1].tool_calls && !messages[1].tool_call_id);
    }

    void testPromptVariants()
    {
        TestGeneratorSettingsEntity row;
        row.testFramework = QStringLiteral("Swift Testing");
        QVERIFY(CommandMessageBuilder::buildTestPrompt(row, QString(), QString())
                    .contains(QStringLiteral("\n## Swift Testing Guidelines\n- Use @Test attribute")));
        // The framework name is compared with its case. In lower case it is not recognised, and
        // the guidelines fall back to XCTest without an error.
        row.testFramework = QStringLiteral("swift testing");
        QVERIFY(CommandMessageBuilder::buildTestPrompt(row, QString(), QString())
                    .contains(QStringLiteral("\n## XCTest Guidelines\n")));
        // A null instruction leaves out the whole section, heading included.
        QVERIFY(!CommandMessageBuilder::buildTestPrompt(row, QString(), QString()).contains(QStringLiteral("Additional")));
        QCOMPARE(CommandMessageBuilder::namingConventionDescription(QStringLiteral("givenWhenThen")),
                 QStringLiteral("Use Given-When-Then pattern (e.g., testGivenValidUserWhenLoginThenSuccess)"));
        QCOMPARE(CommandMessageBuilder::namingConventionDescription(QStringLiteral("shouldWhen")),
                 QStringLiteral("Use should...when pattern (e.g., shouldReturnErrorWhenInvalidInput)"));
        QCOMPARE(CommandMessageBuilder::namingConventionDescription(QStringLiteral("testMethodName")),
                 QStringLiteral("Use descriptive method names starting with 'test' (e.g., testUserLogin, testInvalidInput)"));
    }

    void docCommand()
    {
        m_doc->row.isEnabled = true;
        // The generator is enabled here, so the error comes from the second condition: neither
        // captured code nor the content of an open file is there.
        CodeContext noFile;
        try {
            test::runSync(m_commands->buildDocGenerationMessages(noFile, std::nullopt, std::nullopt));
            QFAIL("no code must fail");
        } catch (const CommandError &e) {
            QCOMPARE(e.message(), QStringLiteral("No code available. Please select code in Xcode or open a file."));
        }
        // The open file is used when nothing was captured; DocC guidelines and examples by default.
        CodeContext withFile;
        withFile.fileContent = QStringLiteral("struct A {}");
        auto messages = test::runSync(m_commands->buildDocGenerationMessages(withFile, std::nullopt, QString()));
        QCOMPARE(messages.size(), 2);
        const QString prompt = *messages[1].content->stringValue();
        // The guidelines have to stand directly between the style line and the requirements, with
        // nothing added on either side.
        QVERIFY(prompt.contains(QStringLiteral("Use Swift DocC documentation style.\n") + CommandMessageBuilder::docCGuidelines()
                                + QStringLiteral("\n## Requirements\n")));
        QVERIFY(prompt.contains(QStringLiteral("\n- Generate code examples: Yes")));
        QVERIFY(prompt.contains(QStringLiteral("\n## Code Examples\n")));
        QVERIFY(prompt.contains(QStringLiteral("```swift\nstruct A {}\n```\n\n**IMPORTANT**")));
        QVERIFY(prompt.endsWith(QStringLiteral("replacing the original undocumented code.")));

        // Captured empty code wins over the file; Jazzy; a failing second read leaves the user message alone.
        m_doc->row.docStyle = QStringLiteral("Jazzy");
        m_doc->row.includePrivateMembers = true;
        m_doc->row.generateExamples = false;
        // A selection that is present but empty differs from no selection: its empty code is used
        // and the builder does not turn to the file. The check for "struct A" below confirms that.
        SelectedCodeInfo empty;
        messages = test::runSync(m_commands->buildDocGenerationMessages(withFile, empty, std::nullopt));
        QVERIFY(messages[1].content->stringValue()->contains(goldenDocPromptJazzyTail()));
        QVERIFY(!messages[1].content->stringValue()->contains(QStringLiteral("struct A")));
    }

    void docCommandDisabledOrFailingRead()
    {
        SelectedCodeInfo selected;
        try {
            test::runSync(m_commands->buildDocGenerationMessages(std::nullopt, selected, std::nullopt));
            QFAIL("a disabled generator must fail");
        } catch (const CommandError &e) {
            // The kind is checked besides the text, so code that sorts errors by kind can rely on
            // it when the wording changes.
            QCOMPARE(e.kind(), CommandErrorKind::featureDisabled);
            QVERIFY(e.message().startsWith(QStringLiteral("Doc Generator is disabled.")));
        }
        // Here the failed read reaches the caller as it is, unlike in the section builders, which
        // turn a failure into an empty text. A command the user asked for has nothing to fall back
        // on.
        m_doc->fail = true;
        QVERIFY_THROWS_EXCEPTION(FakeFailure,
                                 test::runSync(m_commands->buildDocGenerationMessages(std::nullopt, selected,
                                                                                      std::nullopt)));
    }
};

TANDRO_TEST_MAIN(TestMessageBuilders)
#include "tst_message_builders.moc"
