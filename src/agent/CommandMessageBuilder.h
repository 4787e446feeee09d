// CommandMessageBuilder: the system and user messages of the /tests and /docs commands.
#pragma once

#include "agent/AgentRepositories.h"
#include "agent/SystemMessageBuilder.h"
#include "model/CodeContext.h"
#include "model/SelectedCodeInfo.h"
#include "wire/MessagePayload.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// Builds the messages of the /tests and /docs commands: a system message
// holding only the generator's requirements, then a user message with the
// generator prompt and the code. Main thread only.
class CommandMessageBuilder {
public:
    CommandMessageBuilder(SystemMessageBuilder *systemMessageBuilder,
                          std::shared_ptr<TestGeneratorSettingsSourceProtocol> testGeneratorSettingsRepository,
                          std::shared_ptr<DocGeneratorSettingsSourceProtocol> docGeneratorSettingsRepository);

    // Fails with CommandError featureDisabled ("Test Generator") before the code
    // is looked at, with noCodeAvailable, or with the settings read's error.
    QCoro::Task<QList<MessagePayload>> buildTestGenerationMessages(std::optional<CodeContext> context,
                                                                   std::optional<SelectedCodeInfo> selectedCode,
                                                                   std::optional<QString> additionalInstructions);
    // The same for /docs ("Doc Generator").
    QCoro::Task<QList<MessagePayload>> buildDocGenerationMessages(std::optional<CodeContext> context,
                                                                  std::optional<SelectedCodeInfo> selectedCode,
                                                                  std::optional<QString> additionalInstructions);

    static QString buildTestPrompt(const TestGeneratorSettingsEntity &settings, const QString &code,
                                   const std::optional<QString> &additionalInstructions);
    static QString buildDocPrompt(const DocGeneratorSettingsEntity &settings, const QString &code,
                                  const std::optional<QString> &additionalInstructions);
    static QString namingConventionDescription(const QString &convention);
    static const QString &docCGuidelines();

private:
    QCoro::Task<QString> buildGeneratorOnlySystemMessage(GeneratorType type);
    static QList<MessagePayload> messages(const QString &systemText, const QString &prompt);

    SystemMessageBuilder *m_systemMessageBuilder;
    std::shared_ptr<TestGeneratorSettingsSourceProtocol> m_testGeneratorSettingsRepository;
    std::shared_ptr<DocGeneratorSettingsSourceProtocol> m_docGeneratorSettingsRepository;
};

} // namespace tandro
