// How the /tests and /docs messages are put together from the generator settings and the chosen code.
#include "agent/CommandMessageBuilder.h"

#include "agent/SystemMessageBuilder.h"
#include "model/CommandExecution.h"

namespace tandro {

namespace {

// Reads the generator's settings, picks the code to work on and returns a chat message list ready
// to send. Both public coroutines take the same path: settings, enabled check, choice of code,
// awaited system text, then a prompt from a static function that works from its arguments alone.
// Failures leave as exceptions, which co_await raises again in the caller. No state is kept
// between calls; the members are just the three sources given to the constructor.
QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// The captured code, even when empty; else the open file's content.
QString chooseCode(const std::optional<CodeContext> &context, const std::optional<SelectedCodeInfo> &selectedCode)
{
    // A present but empty selection still wins over the open file: with code "" and a file of 200
    // lines, the prompt carries an empty source block.
    if (selectedCode)
        return selectedCode->code;
    // Both levels are optional, so the context is tested before its content. A file that is open
    // but empty counts as code; only a missing value falls through to the error.
    if (context && context->fileContent)
        return *context->fileContent;
    throw CommandError::noCodeAvailable();
}

// Returns the whole section, heading included, or an empty string, so the prompt builders can
// append the result without a test of their own. Text made only of spaces is not empty and does
// get the heading.
QString additionalInstructionsPart(const std::optional<QString> &instructions)
{
    if (!instructions || instructions->isEmpty())
        return QString();
    return QStringLiteral("\n## Additional Instructions\n") + *instructions + QLatin1Char('\n');
}

} // namespace

// The system message builder is held by plain pointer and not owned, so it must outlive this
// object and the tasks started on it. The two settings sources are shared.
CommandMessageBuilder::CommandMessageBuilder(SystemMessageBuilder *systemMessageBuilder,
                                             std::shared_ptr<TestGeneratorSettingsSourceProtocol> testGeneratorSettingsRepository,
                                             std::shared_ptr<DocGeneratorSettingsSourceProtocol> docGeneratorSettingsRepository)
    : m_systemMessageBuilder(systemMessageBuilder)
    , m_testGeneratorSettingsRepository(std::move(testGeneratorSettingsRepository))
    , m_docGeneratorSettingsRepository(std::move(docGeneratorSettingsRepository))
{
}

// The parameters are taken by value because the coroutine suspends: the copies live in its frame,
// while references could dangle once the caller has moved on.
QCoro::Task<QList<MessagePayload>>
CommandMessageBuilder::buildTestGenerationMessages(std::optional<CodeContext> context,
                                                   std::optional<SelectedCodeInfo> selectedCode,
                                                   std::optional<QString> additionalInstructions)
{
    // Read once into a local, so the prompt built after the co_await uses the same settings that
    // passed the enabled check, even if they change in the meantime.
    const TestGeneratorSettingsEntity settings = m_testGeneratorSettingsRepository->getSettings();
    if (!settings.isEnabled)
        throw CommandError::featureDisabled(QStringLiteral("Test Generator"));
    // Chosen before the co_await, so a request without code fails before any system text is built.
    const QString code = chooseCode(context, selectedCode);
    const QString systemText = co_await buildGeneratorOnlySystemMessage(GeneratorType::test);
    co_return messages(systemText, buildTestPrompt(settings, code, additionalInstructions));
}

// Keeps the same order of steps as buildTestGenerationMessages, and its by-value parameters for
// the same reason. A change to the order of checks belongs in both, or the two commands will
// report different errors for the same input.
QCoro::Task<QList<MessagePayload>>
CommandMessageBuilder::buildDocGenerationMessages(std::optional<CodeContext> context,
                                                  std::optional<SelectedCodeInfo> selectedCode,
                                                  std::optional<QString> additionalInstructions)
{
    const DocGeneratorSettingsEntity settings = m_docGeneratorSettingsRepository->getSettings();
    if (!settings.isEnabled)
        throw CommandError::featureDisabled(QStringLiteral("Doc Generator"));
    const QString code = chooseCode(context, selectedCode);
    const QString systemText = co_await buildGeneratorOnlySystemMessage(GeneratorType::doc);
    co_return messages(systemText, buildDocPrompt(settings, code, additionalInstructions));
}

// Everything except GeneratorType::test takes the documentation branch, so a new generator type
// needs a branch of its own here.
QCoro::Task<QString> CommandMessageBuilder::buildGeneratorOnlySystemMessage(GeneratorType type)
{
    if (type == GeneratorType::test)
        co_return co_await m_systemMessageBuilder->appendTestGenerationRequirements();
    co_return co_await m_systemMessageBuilder->appendDocGenerationRequirements();
}

QList<MessagePayload> CommandMessageBuilder::messages(const QString &systemText, const QString &prompt)
{
    QList<MessagePayload> result;
    // An empty system text gives a list with the user message alone, rather than a system message
    // without content. Otherwise the list has two messages, the system one first.
    if (!systemText.isEmpty()) {
        MessagePayload system;
        system.role = QStringLiteral("system");
        system.content = MessagePayloadContent::string(systemText);
        result.append(system);
    }
    MessagePayload user;
    user.role = QStringLiteral("user");
    user.content = MessagePayloadContent::string(prompt);
    result.append(user);
    return result;
}

// The pieces are appended in reading order, not filled in with arg(), so a "%1" inside the user's
// code or instructions reaches the model unchanged.
QString CommandMessageBuilder::buildTestPrompt(const TestGeneratorSettingsEntity &settings, const QString &code,
                                               const std::optional<QString> &additionalInstructions)
{
    QString prompt = QStringLiteral(
        "Generate comprehensive unit tests for the following Swift code.\n\n## Test Framework\nUse ");
    prompt += settings.testFramework;
    prompt += QStringLiteral(" framework.\n\n## Naming Convention\n");
    prompt += namingConventionDescription(settings.namingConvention);
    prompt += QStringLiteral("\n\n## Requirements\n- Target code coverage: ");
    // The percent sign is at the start of the next literal, so this piece is expected to be the
    // bare number.
    prompt += SystemMessageBuilder::wholePercent(settings.codeCoverageTarget);
    prompt += QStringLiteral("%\n- Generate mocks for dependencies: ");
    prompt += yesNo(settings.generateMocks);
    prompt += QStringLiteral(
        "\n- Test all public methods and important private logic\n- Include edge cases and error scenarios\n"
        "- Follow Swift testing best practices\n");
    // The comparison is exact and case-sensitive; any other framework name gets the XCTest
    // guidelines.
    if (settings.testFramework == QStringLiteral("Swift Testing")) {
        prompt += QStringLiteral(
            "\n## Swift Testing Guidelines\n- Use @Test attribute for test functions\n- Use #expect() for "
            "assertions\n- Use @Suite for grouping related tests\n- Function names should be descriptive without "
            "\"test\" prefix\n");
    } else {
        prompt += QStringLiteral(
            "\n## XCTest Guidelines\n- Extend XCTestCase\n- Use XCTAssert* functions for assertions\n- Methods "
            "must start with \"test\"\n- Use setUp() and tearDown() for common setup\n");
    }
    // The line break before the closing fence keeps it on its own line when the code does not end
    // in one: "let a = 1" is followed by a break, then the fence.
    prompt += QStringLiteral("\n## Source Code to Test\n```swift\n") + code + QStringLiteral("\n```\n");
    prompt += additionalInstructionsPart(additionalInstructions);
    // Comes last, after the user's own instructions. The "@tandro:create" and "@tandro:end"
    // markers must be spelled as the code that applies the reply expects them.
    prompt += QStringLiteral(
        "\n**IMPORTANT**: Return your response using `@tandro` code blocks to allow applying the tests directly to "
        "the project.\n\nFor example:\n```@tandro:create(Tests/MyTests.swift)\nimport XCTest\n@testable import "
        "MyModule\n\nclass MyTests: XCTestCase {\n    // Your tests here\n}\n```@tandro:end\n\nGenerate ONLY the "
        "test code within the @tandro block. The output should be a complete, compilable Swift test file.");
    return prompt;
}

QString CommandMessageBuilder::buildDocPrompt(const DocGeneratorSettingsEntity &settings, const QString &code,
                                              const std::optional<QString> &additionalInstructions)
{
    QString prompt = QStringLiteral(
        "Add comprehensive documentation to the following Swift code.\n\n## Documentation Style\nUse ");
    prompt += settings.docStyle;
    prompt += QStringLiteral(" documentation style.\n");
    // Exact match again: any style other than "Swift DocC" gets the Jazzy guidelines, though the
    // line above still names the configured style.
    if (settings.docStyle == QStringLiteral("Swift DocC")) {
        prompt += docCGuidelines();
    } else {
        prompt += QStringLiteral(
            "\n## Jazzy Style Guidelines\n- Use `///` or `/** */` for documentation\n- Document parameters inline "
            "with `:param:`\n- Document return values with `:returns:`\n- Use `:throws:` for error documentation\n");
    }
    prompt += QStringLiteral("\n## Requirements\n- Include private members: ") + yesNo(settings.includePrivateMembers)
              + QStringLiteral("\n- Generate code examples: ") + yesNo(settings.generateExamples)
              + QStringLiteral(
                  "\n- Document ALL public types, methods, and properties\n- Be concise but informative\n- Follow "
                  "Swift documentation best practices\n");
    // The setting works twice: as Yes or No in the requirements and, when on, as this extra
    // section.
    if (settings.generateExamples) {
        prompt += QStringLiteral(
            "\n## Code Examples\nWhen appropriate, include usage examples in the documentation.\nUse triple "
            "backticks for code blocks within documentation.\n");
    }
    prompt += QStringLiteral("\n## Source Code to Document\n```swift\n") + code + QStringLiteral("\n```\n");
    prompt += additionalInstructionsPart(additionalInstructions);
    // Uses the edit marker where the test prompt uses create, since documented code replaces
    // existing code and tests go into a new file.
    prompt += QStringLiteral(
        "\n**IMPORTANT**: Return your response using `@tandro` code blocks to allow applying the documentation "
        "directly to the project.\n\nFor example:\n```@tandro:edit(Sources/MyFile.swift)\n/// Your documented code "
        "here\n/// With comprehensive documentation\nclass MyClass {\n    // ...\n}\n```@tandro:end\n\nGenerate "
        "the FULLY DOCUMENTED code within the @tandro block, replacing the original undocumented code.");
    return prompt;
}

// Maps three known identifiers to full sentences. An unknown one is put in as it stands:
// "snake_case" gives "Use snake_case naming convention".
QString CommandMessageBuilder::namingConventionDescription(const QString &convention)
{
    if (convention == QStringLiteral("testMethodName"))
        return QStringLiteral("Use descriptive method names starting with 'test' (e.g., testUserLogin, testInvalidInput)");
    if (convention == QStringLiteral("givenWhenThen"))
        return QStringLiteral("Use Given-When-Then pattern (e.g., testGivenValidUserWhenLoginThenSuccess)");
    if (convention == QStringLiteral("shouldWhen"))
        return QStringLiteral("Use should...when pattern (e.g., shouldReturnErrorWhenInvalidInput)");
    return QStringLiteral("Use ") + convention + QStringLiteral(" naming convention");
}

const QString &CommandMessageBuilder::docCGuidelines()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The leading line break makes the blank line after the style sentence in
    // buildDocPrompt.
    static const QString text = QStringLiteral(
        "\n"
        "## Swift DocC Guidelines\n"
        "- Use `///` for documentation comments\n"
        "- Include `- Parameters:` section for function parameters\n"
        "- Include `- Returns:` section for return values\n"
        "- Include `- Throws:` section if the function throws\n"
        "- Use `- Note:`, `- Warning:`, `- Important:` for callouts\n"
        "- Add `## Overview` for type documentation\n"
        "- Use markdown formatting within comments\n"
        "\n"
        "Example:\n"
        "```swift\n"
        "/// Calculates the sum of two numbers.\n"
        "///\n"
        "/// This method performs a simple addition operation.\n"
        "///\n"
        "/// - Parameters:\n"
        "///   - a: The first number to add.\n"
        "///   - b: The second number to add.\n"
        "/// - Returns: The sum of `a` and `b`.\n"
        "/// - Throws: `CalculationError.overflow` if the result overflows.\n"
        "func add(_ a: Int, _ b: Int) throws -> Int\n"
        "```\n");
    return text;
}

} // namespace tandro
