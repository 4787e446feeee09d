// The doc and test generators' one settings row each, made with the defaults on first use.
#pragma once

#include "base/Clock.h"
#include "store/GeneratorSettingsEntities.h"

namespace tandro {

class ModelContext;

// A generator's one settings row ("default"), made with the defaults on first
// use; every change stamps updatedAt and saves.
template <class Entity>
class GeneratorSettingsRow {
public:
    GeneratorSettingsRow(ModelContext &modelContext, Clock &clock) : m_context(modelContext), m_clock(clock) {}
    Entity get();
    template <class Change>
    void change(Change &&apply);

private:
    ModelContext &m_context;
    Clock &m_clock;
};

// The documentation generator's one settings row ("default"), made with the
// defaults on first use.
class DocGeneratorSettingsRepository {
public:
    virtual ~DocGeneratorSettingsRepository() = default;
    virtual DocGeneratorSettingsEntity getSettings() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setDocStyle(const QString &style) = 0;
    virtual void setIncludePrivateMembers(bool include) = 0;
    virtual void setGenerateExamples(bool generate) = 0;
};

// The test generator's one settings row ("default"), made with the defaults on
// first use.
class TestGeneratorSettingsRepository {
public:
    virtual ~TestGeneratorSettingsRepository() = default;
    virtual TestGeneratorSettingsEntity getSettings() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setTestFramework(const QString &framework) = 0;
    virtual void setGenerateMocks(bool generate) = 0;
    virtual void setCodeCoverageTarget(double target) = 0;
    virtual void setNamingConvention(const QString &convention) = 0;
};

class DocGeneratorSettingsSwiftDataRepository final : public DocGeneratorSettingsRepository {
public:
    explicit DocGeneratorSettingsSwiftDataRepository(ModelContext &modelContext, Clock &clock = Clock::system())
        : m_row(modelContext, clock)
    {
    }
    DocGeneratorSettingsEntity getSettings() override;
    void setEnabled(bool enabled) override;
    void setDocStyle(const QString &style) override;
    void setIncludePrivateMembers(bool include) override;
    void setGenerateExamples(bool generate) override;

private:
    GeneratorSettingsRow<DocGeneratorSettingsEntity> m_row;
};

class TestGeneratorSettingsSwiftDataRepository final : public TestGeneratorSettingsRepository {
public:
    explicit TestGeneratorSettingsSwiftDataRepository(ModelContext &modelContext, Clock &clock = Clock::system())
        : m_row(modelContext, clock)
    {
    }
    TestGeneratorSettingsEntity getSettings() override;
    void setEnabled(bool enabled) override;
    void setTestFramework(const QString &framework) override;
    void setGenerateMocks(bool generate) override;
    void setCodeCoverageTarget(double target) override;
    void setNamingConvention(const QString &convention) override;

private:
    GeneratorSettingsRow<TestGeneratorSettingsEntity> m_row;
};

} // namespace tandro
