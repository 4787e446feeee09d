// The documentation and test generators' settings rows for their pages, written through to the store.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {
class DocGeneratorSettingsRepository;
class TestGeneratorSettingsRepository;
} // namespace tandro

namespace tandro::ui {

// The documentation generator's stored settings row, mirrored for its page.
// Every change is written to the store at once; a field takes the new value
// only after the store has accepted it, so a failed write leaves field, row
// and control on the old value. Starts loading (isLoading true) so the page
// shows its spinner until the first load has ended.
class DocGeneratorSettingsViewModel : public QObject {
    Q_OBJECT
public:
    explicit DocGeneratorSettingsViewModel(std::shared_ptr<DocGeneratorSettingsRepository> repository,
                                           QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    const QString &docStyle() const { return m_docStyle; }
    bool includePrivateMembers() const { return m_includePrivateMembers; }
    bool generateExamples() const { return m_generateExamples; }
    bool autoGenerateOnSave() const { return m_autoGenerateOnSave; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    QCoro::Task<void> loadSettings();
    void updateEnabled(bool value);
    void updateDocStyle(const QString &value);
    void updateIncludePrivateMembers(bool value);
    void updateGenerateExamples(bool value);

Q_SIGNALS:
    // Some field took a different value.
    void changed();
    // A change could not be saved (the field keeps its stored value): why.
    void saveFailed(const QString &message);

private:
    void load();

    bool m_isEnabled = false;
    QString m_docStyle = QStringLiteral("Swift DocC");
    bool m_includePrivateMembers = false;
    bool m_generateExamples = true;
    bool m_autoGenerateOnSave = false;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    std::shared_ptr<DocGeneratorSettingsRepository> m_repository;
};

// The test generator's stored settings row, mirrored for its page; the same
// write-through rules as the documentation generator's.
class TestGeneratorSettingsViewModel : public QObject {
    Q_OBJECT
public:
    explicit TestGeneratorSettingsViewModel(std::shared_ptr<TestGeneratorSettingsRepository> repository,
                                            QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    const QString &testFramework() const { return m_testFramework; }
    bool generateMocks() const { return m_generateMocks; }
    double codeCoverageTarget() const { return m_codeCoverageTarget; }
    const QString &namingConvention() const { return m_namingConvention; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    QCoro::Task<void> loadSettings();
    void updateEnabled(bool value);
    void updateTestFramework(const QString &value);
    void updateGenerateMocks(bool value);
    void updateCodeCoverageTarget(double value);
    void updateNamingConvention(const QString &value);

Q_SIGNALS:
    void changed();
    void saveFailed(const QString &message);

private:
    void load();

    bool m_isEnabled = false;
    QString m_testFramework = QStringLiteral("XCTest");
    bool m_generateMocks = true;
    double m_codeCoverageTarget = 80.0;
    QString m_namingConvention = QStringLiteral("testWhenShould");
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    std::shared_ptr<TestGeneratorSettingsRepository> m_repository;
};

} // namespace tandro::ui
