// Reading prompts, memories, AGENTS.md and generator settings into system message sections.
#include "agent/SystemMessageBuilder.h"

#include "agent/AgentsConfigService.h"
#include "agent/Logging.h"
#include "agent/SystemPromptTexts.h"
#include "base/Log.h"

#include <cmath>
#include <limits>

namespace tandro {

// Assembles system message text from stored prompts, memories, AGENTS.md content and generator
// settings. chatSystemText joins the project sections in a fixed order and adds the fixed texts;
// the documentation and test requirements are separate operations it does not call. Failures to
// read prompts, memories or settings are logged and turn into an empty section, so the rest of the
// message still goes out. The sources are shared with the builder, but the AGENTS.md service is a
// plain pointer it does not own and which may be null.
SystemMessageBuilder::SystemMessageBuilder(std::shared_ptr<PromptSourceProtocol> promptRepository,
                                           std::shared_ptr<MemorySourceProtocol> memoryRepository,
                                           AgentsConfigService *agentsConfigService,
                                           std::shared_ptr<DocGeneratorSettingsSourceProtocol> docGeneratorSettingsRepository,
                                           std::shared_ptr<TestGeneratorSettingsSourceProtocol> testGeneratorSettingsRepository)
    : m_promptRepository(std::move(promptRepository))
    , m_memoryRepository(std::move(memoryRepository))
    , m_agentsConfigService(agentsConfigService)
    , m_docGeneratorSettingsRepository(std::move(docGeneratorSettingsRepository))
    , m_testGeneratorSettingsRepository(std::move(testGeneratorSettingsRepository))
{
}

QCoro::Task<QString> SystemMessageBuilder::appendCustomInstructions(QString projectPath)
{
    // The local copy lives in the coroutine frame and keeps the source alive while the read is
    // suspended, even if the builder goes away. Nothing after the await touches a member.
    const std::shared_ptr<PromptSourceProtocol> repository = m_promptRepository;
    QList<PromptEntity> prompts;
    // The try spans both the call and the await, so an exception thrown at once and one delivered
    // by the finished task end up in the same place.
    try {
        prompts = co_await repository->getActivePrompts(projectPath);
    } catch (...) {
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[SYSTEM-MESSAGE]"),
                QStringLiteral("Reading the active prompts failed, the system message goes without them: ") + errorMessage(std::current_exception()));
        co_return QString();
    }
    // Without this check an empty list would leave a heading with nothing under it.
    if (prompts.isEmpty())
        co_return QString();
    QString section = QStringLiteral("\n\n## Custom Instructions\n\n");
    for (const PromptEntity &prompt : prompts)
        section += QStringLiteral("### ") + prompt.name + QLatin1Char('\n') + prompt.content + QStringLiteral("\n\n");
    co_return section;
}

QCoro::Task<QString> SystemMessageBuilder::appendProjectMemory(QString projectPath)
{
    // Held for the length of the await, as in appendCustomInstructions.
    const std::shared_ptr<MemorySourceProtocol> repository = m_memoryRepository;
    QList<MemoryEntity> memories;
    try {
        memories = co_await repository->getMemories(projectPath);
    } catch (...) {
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[SYSTEM-MESSAGE]"),
                QStringLiteral("Reading the project memories failed, the system message goes without them: ") + errorMessage(std::current_exception()));
        co_return QString();
    }
    if (memories.isEmpty())
        co_return QString();
    QString section = QStringLiteral("\n\n## Project Memory\n\n");
    for (const MemoryEntity &memory : memories)
        section += QStringLiteral("**") + memory.title + QStringLiteral("**\n") + memory.content
                   + QStringLiteral("\n\n");
    co_return section;
}

QCoro::Task<QString> SystemMessageBuilder::appendAgentInstructions(QString projectPath, QString fullFilePath)
{
    // A builder made without the service simply has no such section.
    if (!m_agentsConfigService)
        co_return QString();
    // The service takes the file path first and the project path second, the reverse of this
    // method's parameters. Both are strings, so the compiler would not notice a swap.
    const std::optional<QString> content =
        co_await m_agentsConfigService->getAgentsContent(fullFilePath, projectPath);
    // Only a missing value drops the section; content that is present but empty still gets its
    // heading.
    if (!content)
        co_return QString();
    co_return QStringLiteral("\n\n## Agent Instructions (AGENTS.md)\n\n") + *content + QStringLiteral("\n\n");
}

QCoro::Task<QString> SystemMessageBuilder::appendDocGenerationRequirements()
{
    DocGeneratorSettingsEntity settings;
    try {
        // A plain call, not an await: the settings are read while the caller waits, and this
        // coroutine never suspends.
        settings = m_docGeneratorSettingsRepository->getSettings();
    } catch (...) {
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[SYSTEM-MESSAGE]"),
                QStringLiteral("Reading the documentation settings failed, the system message goes without them: ") + errorMessage(std::current_exception()));
        co_return QString();
    }
    // Disabled settings give the same empty text as a failed read, but without a log line.
    if (!settings.isEnabled)
        co_return QString();
    QString section = QStringLiteral(
        "\n\n## Documentation Generation Requirements\n\nALL code you generate MUST include comprehensive "
        "documentation:\n");
    section += QStringLiteral("- Use ") + settings.docStyle + QStringLiteral(" documentation style\n");
    section += QStringLiteral("- Document all public types, methods, and properties\n");
    section += QStringLiteral("- Be concise but informative\n");
    // The two options only add lines; the style line and the general rules above are there
    // whenever the section is.
    if (settings.includePrivateMembers)
        section += QStringLiteral("- Also document private members\n");
    if (settings.generateExamples)
        section += QStringLiteral("- Include usage examples in documentation when appropriate\n");
    co_return section;
}

QCoro::Task<QString> SystemMessageBuilder::appendTestGenerationRequirements()
{
    TestGeneratorSettingsEntity settings;
    try {
        settings = m_testGeneratorSettingsRepository->getSettings();
    } catch (...) {
        logLine(lcAgent(), QStringLiteral("⚠️"), QStringLiteral("[SYSTEM-MESSAGE]"),
                QStringLiteral("Reading the test settings failed, the system message goes without them: ") + errorMessage(std::current_exception()));
        co_return QString();
    }
    if (!settings.isEnabled)
        co_return QString();
    QString section = QStringLiteral(
        "\n\n## Test Generation Requirements\n\nWhen generating new code, ALSO generate accompanying unit tests:\n");
    section += QStringLiteral("- Use ") + settings.testFramework + QStringLiteral(" framework\n");
    // The target is a floating-point number, so a stored 80.5 is written as "80% code coverage".
    section += QStringLiteral("- Target approximately ") + wholePercent(settings.codeCoverageTarget)
               + QStringLiteral("% code coverage\n");
    section += QStringLiteral("- Use naming convention: ") + settings.namingConvention + QLatin1Char('\n');
    if (settings.generateMocks)
        section += QStringLiteral("- Generate mock objects for dependencies\n");
    section += QStringLiteral("\n**IMPORTANT**: Mark test code with special delimiters:\n");
    // The model is asked to repeat these markers exactly, and the next line ties saving the tests
    // to them. Code that looks for them in an answer has to use the same spelling.
    section += QStringLiteral("```\n<!-- TESTS_START -->\n// Test code here\n<!-- TESTS_END -->\n```\n");
    section += QStringLiteral("This allows the system to automatically save tests to the appropriate test file.\n");
    co_return section;
}

QString SystemMessageBuilder::planModeSection(bool isPlanMode)
{
    // The namespace must be spelled out: the bare name would find this member first and call
    // itself without end.
    return systemPromptTexts::planModeSection(isPlanMode);
}

// The sections are awaited one after another, so their order in the text is fixed. Members are
// used again after the first await, so the builder must outlive the returned task.
QCoro::Task<QString> SystemMessageBuilder::chatSystemText(std::optional<QString> projectPath,
                                                          std::optional<QString> fullFilePath, bool isPlanMode)
{
    QString text;
    if (projectPath) {
        text += co_await appendCustomInstructions(*projectPath);
        text += co_await appendProjectMemory(*projectPath);
        // A file path without a project path has no effect, since this test sits inside the
        // project branch.
        if (fullFilePath)
            text += co_await appendAgentInstructions(*projectPath, *fullFilePath);
    }
    text += systemPromptTexts::toolUsageStrategy();
    text += planModeSection(isPlanMode);
    // Each section brings its own leading line feeds, so the first one would open the message with
    // blank lines. Without a project path the result starts directly at "## Tool Usage Strategy".
    co_return text.trimmed();
}

QString SystemMessageBuilder::wholePercent(double value)
{
    // NaN compares false with everything and would slip past both bounds below into the integer
    // cast, which is undefined for it.
    if (std::isnan(value))
        return QStringLiteral("0");
    const double truncated = std::trunc(value);
    // 2^63 is exactly representable; anything at or beyond it is clamped.
    constexpr double limit = 9223372036854775808.0;
    // The test includes the limit itself, because the largest qint64 is 2^63 - 1. Positive
    // infinity ends here too.
    if (truncated >= limit)
        return QString::number(std::numeric_limits<qint64>::max());
    // Here the limit is left out: -2^63 is a valid qint64 and may go through the cast.
    if (truncated < -limit)
        return QString::number(std::numeric_limits<qint64>::min());
    // In range by now, so the cast is defined: 79.9 gives "79", and -0.5 gives "0".
    return QString::number(static_cast<qint64>(truncated));
}

} // namespace tandro
