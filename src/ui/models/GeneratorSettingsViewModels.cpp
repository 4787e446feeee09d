// How the generator settings pages write each change through to the store before showing it.
#include "ui/models/GeneratorSettingsViewModels.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/Observable.h"
#include "store/GeneratorSettingsRepository.h"
#include "ui/models/Logging.h"

namespace tandro::ui {

namespace {

// Joins prefix and the exception's text into one [SETTINGS] line. Nothing is put between them, so
// each caller's prefix has to bring its own colon and space.
void generatorLogLine(const QString &prefix, const std::exception &error)
{
    logLine(lcUiModels(), QStringLiteral("❌"), QStringLiteral("[SETTINGS]"), prefix + errorMessage(error));
}

// Stores value through write, then shows it in field; a refused write is
// logged, said to the page (saveFailed) and leaves the field as it was.
template <class Owner, class Repository, class T, class Write>
void writeThrough(Owner *owner, Repository *repository, T &field, const T &value, Write write,
                  const QString &failurePrefix)
{
    // The try covers both a missing store and a refused write, so the page gets the same log line,
    // signals and unchanged field in either case.
    try {
        if (!repository)
            throw Error(QStringLiteral("No settings store"));
        // The store comes first: if this throws, the assignment at the end is never reached. With
        // a coverage target of 80 and a refused change to 90, the field still reads 80.
        write(*repository, value);
    } catch (const std::exception &e) {
        generatorLogLine(failurePrefix, e);
        // saveFailed goes out before changed, so a listener has the reason before it is told to
        // read the fields again.
        Q_EMIT owner->saveFailed(QStringLiteral("The setting could not be saved: ") + errorMessage(e));
        // The page shows the stored value again.
        Q_EMIT owner->changed();
        // Leaving here keeps the refused value out of the field.
        return;
    }
    // Reached only when write returned without throwing. The field is a reference to the owner's
    // member, so this is where the view model itself takes the value.
    assignProperty(owner, field, value, &Owner::changed);
}

} // namespace

// The store is not read here. Until loadSettings() runs, the getters return the defaults from the
// class definition and isLoading() stays true.
DocGeneratorSettingsViewModel::DocGeneratorSettingsViewModel(
    std::shared_ptr<DocGeneratorSettingsRepository> repository, QObject *parent)
    : QObject(parent), m_repository(std::move(repository))
{
}

// Nothing is awaited, so load() runs to its end inside this call and the task handed back is
// already finished. Since load() catches every std::exception, a failed read shows in
// errorMessage() and not as an exception from the task.
QCoro::Task<void> DocGeneratorSettingsViewModel::loadSettings()
{
    load();
    co_return;
}

void DocGeneratorSettingsViewModel::load()
{
    assignProperty(this, m_isLoading, true, &DocGeneratorSettingsViewModel::changed);
    // An earlier failure is cleared first, so a retry that succeeds leaves no old message behind.
    assignProperty(this, m_errorMessage, std::optional<QString>(), &DocGeneratorSettingsViewModel::changed);
    try {
        if (!m_repository)
            throw Error(QStringLiteral("No settings store"));
        // The whole row is fetched before any field is touched; if the read throws, all settings
        // keep their previous values.
        const DocGeneratorSettingsEntity row = m_repository->getSettings();
        // The fields are assigned one after another with changed as their signal, so a listener
        // may see new and old values mixed until isLoading turns false.
        assignProperty(this, m_isEnabled, row.isEnabled, &DocGeneratorSettingsViewModel::changed);
        assignProperty(this, m_docStyle, row.docStyle, &DocGeneratorSettingsViewModel::changed);
        assignProperty(this, m_includePrivateMembers, row.includePrivateMembers,
                       &DocGeneratorSettingsViewModel::changed);
        assignProperty(this, m_generateExamples, row.generateExamples, &DocGeneratorSettingsViewModel::changed);
        // This class has no update method for autoGenerateOnSave; its value comes from the row
        // alone.
        assignProperty(this, m_autoGenerateOnSave, row.autoGenerateOnSave, &DocGeneratorSettingsViewModel::changed);
        // Last on purpose: once the page sees loading end, every field already holds the row's
        // value.
        assignProperty(this, m_isLoading, false, &DocGeneratorSettingsViewModel::changed);
    } catch (const std::exception &e) {
        // The namespace is spelled out because the class's own errorMessage() would hide the free
        // function here. The message is set before isLoading drops, so a page reacting to the end
        // of loading finds it in place.
        assignProperty(this, m_errorMessage, std::optional<QString>(tandro::errorMessage(e)),
                       &DocGeneratorSettingsViewModel::changed);
        assignProperty(this, m_isLoading, false, &DocGeneratorSettingsViewModel::changed);
        generatorLogLine(QStringLiteral("Failed to load doc generator settings: "), e);
    }
}

void DocGeneratorSettingsViewModel::updateEnabled(bool value)
{
    // The lambda names the setter and m_isEnabled is passed by reference, so writeThrough can
    // store the value and then update this very member.
    writeThrough(this, m_repository.get(), m_isEnabled, value,
                 [](DocGeneratorSettingsRepository &r, bool v) { r.setEnabled(v); },
                 QStringLiteral("Failed to update isEnabled: "));
}

void DocGeneratorSettingsViewModel::updateDocStyle(const QString &value)
{
    writeThrough(this, m_repository.get(), m_docStyle, value,
                 [](DocGeneratorSettingsRepository &r, const QString &v) { r.setDocStyle(v); },
                 QStringLiteral("Failed to update docStyle: "));
}

void DocGeneratorSettingsViewModel::updateIncludePrivateMembers(bool value)
{
    writeThrough(this, m_repository.get(), m_includePrivateMembers, value,
                 [](DocGeneratorSettingsRepository &r, bool v) { r.setIncludePrivateMembers(v); },
                 QStringLiteral("Failed to update includePrivateMembers: "));
}

void DocGeneratorSettingsViewModel::updateGenerateExamples(bool value)
{
    writeThrough(this, m_repository.get(), m_generateExamples, value,
                 [](DocGeneratorSettingsRepository &r, bool v) { r.setGenerateExamples(v); },
                 QStringLiteral("Failed to update generateExamples: "));
}

TestGeneratorSettingsViewModel::TestGeneratorSettingsViewModel(
    std::shared_ptr<TestGeneratorSettingsRepository> repository, QObject *parent)
    : QObject(parent), m_repository(std::move(repository))
{
}

QCoro::Task<void> TestGeneratorSettingsViewModel::loadSettings()
{
    load();
    co_return;
}

// Follows the same order as the documentation generator's load: flag up, old error cleared, row
// read whole, fields assigned, flag down. A new field belongs before the final isLoading
// assignment.
void TestGeneratorSettingsViewModel::load()
{
    assignProperty(this, m_isLoading, true, &TestGeneratorSettingsViewModel::changed);
    assignProperty(this, m_errorMessage, std::optional<QString>(), &TestGeneratorSettingsViewModel::changed);
    try {
        if (!m_repository)
            throw Error(QStringLiteral("No settings store"));
        const TestGeneratorSettingsEntity row = m_repository->getSettings();
        assignProperty(this, m_isEnabled, row.isEnabled, &TestGeneratorSettingsViewModel::changed);
        assignProperty(this, m_testFramework, row.testFramework, &TestGeneratorSettingsViewModel::changed);
        assignProperty(this, m_generateMocks, row.generateMocks, &TestGeneratorSettingsViewModel::changed);
        assignProperty(this, m_codeCoverageTarget, row.codeCoverageTarget, &TestGeneratorSettingsViewModel::changed);
        assignProperty(this, m_namingConvention, row.namingConvention, &TestGeneratorSettingsViewModel::changed);
        assignProperty(this, m_isLoading, false, &TestGeneratorSettingsViewModel::changed);
    } catch (const std::exception &e) {
        // As above, the qualified name avoids the accessor of the same name, and the message
        // precedes the end of loading.
        assignProperty(this, m_errorMessage, std::optional<QString>(tandro::errorMessage(e)),
                       &TestGeneratorSettingsViewModel::changed);
        assignProperty(this, m_isLoading, false, &TestGeneratorSettingsViewModel::changed);
        generatorLogLine(QStringLiteral("Failed to load test generator settings: "), e);
    }
}

void TestGeneratorSettingsViewModel::updateEnabled(bool value)
{
    writeThrough(this, m_repository.get(), m_isEnabled, value,
                 [](TestGeneratorSettingsRepository &r, bool v) { r.setEnabled(v); },
                 QStringLiteral("Failed to update isEnabled: "));
}

void TestGeneratorSettingsViewModel::updateTestFramework(const QString &value)
{
    writeThrough(this, m_repository.get(), m_testFramework, value,
                 [](TestGeneratorSettingsRepository &r, const QString &v) { r.setTestFramework(v); },
                 QStringLiteral("Failed to update framework: "));
}

void TestGeneratorSettingsViewModel::updateGenerateMocks(bool value)
{
    writeThrough(this, m_repository.get(), m_generateMocks, value,
                 [](TestGeneratorSettingsRepository &r, bool v) { r.setGenerateMocks(v); },
                 QStringLiteral("Failed to update generateMocks: "));
}

// The number is neither rounded nor limited on its way: 92.5 is written as 92.5 and then shown as
// 92.5.
void TestGeneratorSettingsViewModel::updateCodeCoverageTarget(double value)
{
    writeThrough(this, m_repository.get(), m_codeCoverageTarget, value,
                 [](TestGeneratorSettingsRepository &r, double v) { r.setCodeCoverageTarget(v); },
                 QStringLiteral("Failed to update coverage target: "));
}

void TestGeneratorSettingsViewModel::updateNamingConvention(const QString &value)
{
    writeThrough(this, m_repository.get(), m_namingConvention, value,
                 [](TestGeneratorSettingsRepository &r, const QString &v) { r.setNamingConvention(v); },
                 QStringLiteral("Failed to update naming convention: "));
}

} // namespace tandro::ui
