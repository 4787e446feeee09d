// The stored rows of the doc and test generators' settings and the AGENTS.md configuration.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// The documentation generator's settings: one row with the id "default".
struct DocGeneratorSettingsEntity {
    QString id = QStringLiteral("default");  // unique
    bool isEnabled = false;
    QString docStyle = QStringLiteral("Swift DocC");
    bool includePrivateMembers = false;
    bool generateExamples = true;
    bool autoGenerateOnSave = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    static DocGeneratorSettingsEntity make(const QDateTime &now = QDateTime::currentDateTimeUtc());

    friend bool operator==(const DocGeneratorSettingsEntity &a, const DocGeneratorSettingsEntity &b)
    {
        return a.id == b.id;
    }
    static const persistence::Table<DocGeneratorSettingsEntity> &table();
};

// The test generator's settings: one row with the id "default".
struct TestGeneratorSettingsEntity {
    QString id = QStringLiteral("default");  // unique
    bool isEnabled = false;
    QString testFramework = QStringLiteral("XCTest");
    bool generateMocks = true;
    double codeCoverageTarget = 80.0;
    QString namingConvention = QStringLiteral("testWhenShould");
    QDateTime createdAt;
    QDateTime updatedAt;

    static TestGeneratorSettingsEntity make(const QDateTime &now = QDateTime::currentDateTimeUtc());

    friend bool operator==(const TestGeneratorSettingsEntity &a, const TestGeneratorSettingsEntity &b)
    {
        return a.id == b.id;
    }
    static const persistence::Table<TestGeneratorSettingsEntity> &table();
};

// How AGENTS.md files are used for one project (absent path: the global row).
// The project path is not unique in the schema; its repository keeps one row per path.
struct AgentsConfigEntity {
    QUuid id;                                   // unique
    bool isEnabled = false;
    bool autoDetect = false;
    std::optional<QString> customPath{};
    bool showNotificationWhenLoaded = true;
    bool includeParentAgentsFiles = false;      // the schema's default too
    std::optional<QString> projectPath{};
    QDateTime createdAt;
    QDateTime updatedAt;

    static AgentsConfigEntity make(const std::optional<QString> &projectPath,
                                   const QDateTime &now = QDateTime::currentDateTimeUtc());

    friend bool operator==(const AgentsConfigEntity &a, const AgentsConfigEntity &b) { return a.id == b.id; }
    static const persistence::Table<AgentsConfigEntity> &table();
};

} // namespace tandro
