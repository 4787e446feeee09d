// The tables and first values of the generator settings and AGENTS.md configuration rows.
#include "store/GeneratorSettingsEntities.h"

namespace tandro {

using persistence::column;

DocGeneratorSettingsEntity DocGeneratorSettingsEntity::make(const QDateTime &now)
{
    // The id keeps its initializer "default", so every call builds a row with the same key.
    // GeneratorSettingsRow::get() therefore looks for an existing row before it inserts one.
    DocGeneratorSettingsEntity e;
    e.createdAt = now;
    e.updatedAt = now;
    return e;
}

const persistence::Table<DocGeneratorSettingsEntity> &DocGeneratorSettingsEntity::table()
{
    using E = DocGeneratorSettingsEntity;
    // Built once, on the first call, and then shared, so the returned reference stays valid for
    // later callers. Each column pairs a stored name with a member pointer; a field added to the
    // struct is not part of the table until it is listed here too.
    static const persistence::Table<E> t(
        "DocGeneratorSettingsEntity",
        {column("id", &E::id), column("isEnabled", &E::isEnabled), column("docStyle", &E::docStyle),
         column("includePrivateMembers", &E::includePrivateMembers), column("generateExamples", &E::generateExamples),
         column("autoGenerateOnSave", &E::autoGenerateOnSave), column("createdAt", &E::createdAt),
         column("updatedAt", &E::updatedAt)},
        {"id"});
    return t;
}

TestGeneratorSettingsEntity TestGeneratorSettingsEntity::make(const QDateTime &now)
{
    // The remaining fields keep the struct's initializers, for example XCTest and a coverage
    // target of 80.0, so changing an initializer changes what new rows start with.
    TestGeneratorSettingsEntity e;
    e.createdAt = now;
    e.updatedAt = now;
    return e;
}

const persistence::Table<TestGeneratorSettingsEntity> &TestGeneratorSettingsEntity::table()
{
    using E = TestGeneratorSettingsEntity;
    static const persistence::Table<E> t(
        "TestGeneratorSettingsEntity",
        {column("id", &E::id), column("isEnabled", &E::isEnabled), column("testFramework", &E::testFramework),
         column("generateMocks", &E::generateMocks), column("codeCoverageTarget", &E::codeCoverageTarget),
         column("namingConvention", &E::namingConvention), column("createdAt", &E::createdAt),
         column("updatedAt", &E::updatedAt)},
        {"id"});
    return t;
}

AgentsConfigEntity AgentsConfigEntity::make(const std::optional<QString> &projectPath, const QDateTime &now)
{
    AgentsConfigEntity e;
    // Unlike the two generator rows, each call gets a fresh id: two calls with the same path give
    // two rows that compare unequal.
    e.id = QUuid::createUuid();
    e.projectPath = projectPath;
    e.createdAt = now;
    e.updatedAt = now;
    return e;
}

const persistence::Table<AgentsConfigEntity> &AgentsConfigEntity::table()
{
    using E = AgentsConfigEntity;
    // Only id is in the closing key list. projectPath is an ordinary column, so this table does
    // not declare it unique.
    static const persistence::Table<E> t(
        "AgentsConfigEntity",
        {column("id", &E::id), column("isEnabled", &E::isEnabled), column("autoDetect", &E::autoDetect),
         column("customPath", &E::customPath), column("showNotificationWhenLoaded", &E::showNotificationWhenLoaded),
         column("includeParentAgentsFiles", &E::includeParentAgentsFiles), column("projectPath", &E::projectPath),
         column("createdAt", &E::createdAt), column("updatedAt", &E::updatedAt)},
        {"id"});
    return t;
}

} // namespace tandro
