// SystemMessageBuilder: the sections of system messages, each read afresh from the store.
#pragma once

#include "agent/AgentRepositories.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

class AgentsConfigService;

// The two generator-only system messages of the slash commands.
enum class GeneratorType { test, doc };

// Builds the sections of system messages. Each operation returns the text of
// one section (beginning with its line feeds, so sections can be appended),
// or the empty text when the section has nothing to say or its source fails.
// Nothing is cached: every call reads the store again. Main thread only.
class SystemMessageBuilder {
public:
    SystemMessageBuilder(std::shared_ptr<PromptSourceProtocol> promptRepository,
                         std::shared_ptr<MemorySourceProtocol> memoryRepository,
                         AgentsConfigService *agentsConfigService,
                         std::shared_ptr<DocGeneratorSettingsSourceProtocol> docGeneratorSettingsRepository,
                         std::shared_ptr<TestGeneratorSettingsSourceProtocol> testGeneratorSettingsRepository);

    QCoro::Task<QString> appendCustomInstructions(QString projectPath);
    QCoro::Task<QString> appendProjectMemory(QString projectPath);
    QCoro::Task<QString> appendAgentInstructions(QString projectPath, QString fullFilePath);
    QCoro::Task<QString> appendDocGenerationRequirements();
    QCoro::Task<QString> appendTestGenerationRequirements();
    static QString planModeSection(bool isPlanMode);

    // The whole system text of a chat request: custom instructions and project
    // memory when there is a project path, AGENTS.md when there is also a file
    // path, then the tool-usage text and the plan-mode section, trimmed.
    QCoro::Task<QString> chatSystemText(std::optional<QString> projectPath, std::optional<QString> fullFilePath,
                                        bool isPlanMode);

    // A coverage percentage as a whole number, fraction dropped toward zero;
    // "0" for a value that is not a number, the nearest 64-bit bound beyond them.
    static QString wholePercent(double value);

private:
    std::shared_ptr<PromptSourceProtocol> m_promptRepository;
    std::shared_ptr<MemorySourceProtocol> m_memoryRepository;
    AgentsConfigService *m_agentsConfigService;
    std::shared_ptr<DocGeneratorSettingsSourceProtocol> m_docGeneratorSettingsRepository;
    std::shared_ptr<TestGeneratorSettingsSourceProtocol> m_testGeneratorSettingsRepository;
};

} // namespace tandro
