#include "store/GeneratorSettingsRepository.h"

#include "platform/sqlite/ModelContext.h"

namespace tandro {

using namespace persistence;

namespace {

template <class E>
E settingsRow(ModelContext &context, Clock &clock)
{
    ModelContext::OwnChanges own(context);
    const auto rows = context.fetch<E>({equals("id", "default"), {}, std::nullopt});
    if (!rows.isEmpty())
        return rows.first();
    E row = E::make(clock.now());
    row.updatedAt = clock.now();
    context.insert(row);
    context.save();
    return row;
}

} // namespace

DocGeneratorSettingsEntity DocGeneratorSettingsSwiftDataRepository::getSettings()
{
    return settingsRow<DocGeneratorSettingsEntity>(m_context, m_clock);
}

template <class F>
void DocGeneratorSettingsSwiftDataRepository::change(F &&apply)
{
    ModelContext::OwnChanges own(m_context);
    DocGeneratorSettingsEntity row = getSettings();
    apply(row);
    row.updatedAt = m_clock.now();
    m_context.update(row);
    m_context.save();
}

void DocGeneratorSettingsSwiftDataRepository::setEnabled(bool enabled)
{
    change([&](DocGeneratorSettingsEntity &row) { row.isEnabled = enabled; });
}

void DocGeneratorSettingsSwiftDataRepository::setDocStyle(const QString &style)
{
    change([&](DocGeneratorSettingsEntity &row) { row.docStyle = style; });
}

void DocGeneratorSettingsSwiftDataRepository::setIncludePrivateMembers(bool include)
{
    change([&](DocGeneratorSettingsEntity &row) { row.includePrivateMembers = include; });
}

void DocGeneratorSettingsSwiftDataRepository::setGenerateExamples(bool generate)
{
    change([&](DocGeneratorSettingsEntity &row) { row.generateExamples = generate; });
}

TestGeneratorSettingsEntity TestGeneratorSettingsSwiftDataRepository::getSettings()
{
    return settingsRow<TestGeneratorSettingsEntity>(m_context, m_clock);
}

template <class F>
void TestGeneratorSettingsSwiftDataRepository::change(F &&apply)
{
    ModelContext::OwnChanges own(m_context);
    TestGeneratorSettingsEntity row = getSettings();
    apply(row);
    row.updatedAt = m_clock.now();
    m_context.update(row);
    m_context.save();
}

void TestGeneratorSettingsSwiftDataRepository::setEnabled(bool enabled)
{
    change([&](TestGeneratorSettingsEntity &row) { row.isEnabled = enabled; });
}

void TestGeneratorSettingsSwiftDataRepository::setTestFramework(const QString &framework)
{
    change([&](TestGeneratorSettingsEntity &row) { row.testFramework = framework; });
}

void TestGeneratorSettingsSwiftDataRepository::setGenerateMocks(bool generate)
{
    change([&](TestGeneratorSettingsEntity &row) { row.generateMocks = generate; });
}

void TestGeneratorSettingsSwiftDataRepository::setCodeCoverageTarget(double target)
{
    change([&](TestGeneratorSettingsEntity &row) { row.codeCoverageTarget = target; });
}

void TestGeneratorSettingsSwiftDataRepository::setNamingConvention(const QString &convention)
{
    change([&](TestGeneratorSettingsEntity &row) { row.namingConvention = convention; });
}

} // namespace tandro
