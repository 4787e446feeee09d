// Reading and changing the doc and test generators' one settings row each.
#include "store/GeneratorSettingsRepository.h"

#include "platform/sqlite/ModelContext.h"

#include <utility>

namespace tandro {

using namespace persistence;

// Looks the row up by its fixed id and creates it only when the lookup is empty, so a read can
// also write. The template bodies live in this source file, so only code here can instantiate
// them.
template <class Entity>
Entity GeneratorSettingsRow<Entity>::get()
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = m_context.fetch<Entity>({equals("id", "default"), {}, std::nullopt});
    if (!rows.isEmpty())
        return rows.first();
    Entity row = Entity::make(m_clock.now());
    // make() set both stamps from one clock reading; this second reading can leave updatedAt
    // slightly later than createdAt.
    row.updatedAt = m_clock.now();
    m_context.insert(row);
    m_context.save();
    return row;
}

// Works on a local copy of the row, which reaches the context only through update(). On an empty
// store get() first inserts and saves the defaults, so the first change saves twice.
template <class Entity>
template <class Change>
void GeneratorSettingsRow<Entity>::change(Change &&apply)
{
    ModelContext::OwnChanges own(m_context);
    Entity row = get();
    std::forward<Change>(apply)(row);
    // Stamped after the callback, so a value it wrote to updatedAt would be replaced.
    row.updatedAt = m_clock.now();
    m_context.update(row);
    m_context.save();
}

DocGeneratorSettingsEntity DocGeneratorSettingsSwiftDataRepository::getSettings()
{
    return m_row.get();
}

void DocGeneratorSettingsSwiftDataRepository::setEnabled(bool enabled)
{
    // Capturing by reference is enough because change() runs the callback before it returns.
    // Setting the value already held still stamps and saves, since nothing compares old and new.
    m_row.change([&](DocGeneratorSettingsEntity &row) { row.isEnabled = enabled; });
}

void DocGeneratorSettingsSwiftDataRepository::setDocStyle(const QString &style)
{
    m_row.change([&](DocGeneratorSettingsEntity &row) { row.docStyle = style; });
}

void DocGeneratorSettingsSwiftDataRepository::setIncludePrivateMembers(bool include)
{
    m_row.change([&](DocGeneratorSettingsEntity &row) { row.includePrivateMembers = include; });
}

void DocGeneratorSettingsSwiftDataRepository::setGenerateExamples(bool generate)
{
    m_row.change([&](DocGeneratorSettingsEntity &row) { row.generateExamples = generate; });
}

TestGeneratorSettingsEntity TestGeneratorSettingsSwiftDataRepository::getSettings()
{
    return m_row.get();
}

void TestGeneratorSettingsSwiftDataRepository::setEnabled(bool enabled)
{
    m_row.change([&](TestGeneratorSettingsEntity &row) { row.isEnabled = enabled; });
}

void TestGeneratorSettingsSwiftDataRepository::setTestFramework(const QString &framework)
{
    m_row.change([&](TestGeneratorSettingsEntity &row) { row.testFramework = framework; });
}

void TestGeneratorSettingsSwiftDataRepository::setGenerateMocks(bool generate)
{
    m_row.change([&](TestGeneratorSettingsEntity &row) { row.generateMocks = generate; });
}

void TestGeneratorSettingsSwiftDataRepository::setCodeCoverageTarget(double target)
{
    // On a fresh store, a target of 90.0 first saves the default row with 80.0, then saves it
    // again with 90.0 and a new updatedAt, the other fields unchanged.
    m_row.change([&](TestGeneratorSettingsEntity &row) { row.codeCoverageTarget = target; });
}

void TestGeneratorSettingsSwiftDataRepository::setNamingConvention(const QString &convention)
{
    m_row.change([&](TestGeneratorSettingsEntity &row) { row.namingConvention = convention; });
}

} // namespace tandro
