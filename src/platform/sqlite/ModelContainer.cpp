#include "platform/sqlite/ModelContainer.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tandro {

namespace {

[[noreturn]] void rethrowStoreError(const SQLite::Exception &e)
{
    throw StoreError(QString::fromUtf8(e.what()), e.getExtendedErrorCode());
}

// Creates the file with mode 0600 unless it exists. SQLite would create it
// with the process's default mode.
void createPrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == EEXIST)
        return;
    throw StoreError(QStringLiteral("The store file could not be created: %1 (%2)")
                         .arg(path, QString::fromLocal8Bit(strerror(errno))));
}

// Text as people sort it: case-insensitive, runs of digits by their value.
int localizedStandardCompare(void *state, int lengthA, const void *a, int lengthB, const void *b)
{
    auto *collator = static_cast<QCollator *>(state);
    const QString textA = QString::fromUtf8(static_cast<const char *>(a), lengthA);
    const QString textB = QString::fromUtf8(static_cast<const char *>(b), lengthB);
    return collator->compare(textA, textB);
}

void destroyCollator(void *state)
{
    delete static_cast<QCollator *>(state);
}

void registerCollations(sqlite3 *db)
{
    // The "C" locale has no collation rules (no number order): fall back to
    // the common English rules there.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    auto *collator = new QCollator(locale);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    collator->setNumericMode(true);
    const int rc = sqlite3_create_collation_v2(db, persistence::localizedStandardCollation, SQLITE_UTF8, collator,
                                               &localizedStandardCompare, &destroyCollator);
    if (rc != SQLITE_OK) {
        delete collator;
        throw StoreError(QString::fromUtf8(sqlite3_errmsg(db)), rc);
    }
}

} // namespace

ModelContainer::ModelContainer(const QString &filePath, const StoreSchema &schema) : m_filePath(filePath)
{
    Q_ASSERT(schema.version > 0);
    if (QFileInfo(filePath).isDir())
        throw StoreError(QStringLiteral("The store file is a folder: %1").arg(filePath));
    createPrivateFile(filePath);
    try {
        m_database = std::make_unique<SQLite::Database>(QFile::encodeName(filePath).toStdString(),
                                                        SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX);
        m_database->setBusyTimeout(5000);
        m_database->exec("PRAGMA foreign_keys = ON");
        registerCollations(m_database->getHandle());
        applySchema(schema);
        m_database->exec("PRAGMA journal_mode = WAL");
        m_database->exec("PRAGMA synchronous = NORMAL");
    } catch (const SQLite::Exception &e) {
        rethrowStoreError(e);
    }
    m_mainContext = std::make_unique<ModelContext>(m_database->getHandle());
}

ModelContainer::~ModelContainer()
{
    // The context's prepared statements must go before the connection.
    m_mainContext.reset();
    m_database.reset();
}

void ModelContainer::applySchema(const StoreSchema &schema)
{
    SQLite::Database &db = *m_database;
    // The first read also tells a file that is no SQLite database.
    db.exec("BEGIN IMMEDIATE");
    try {
        int version = db.execAndGet("PRAGMA user_version").getInt();
        if (version != 0 && version != schema.version) {
            for (const StoreSchema::Upgrade &upgrade : schema.upgrades) {
                if (upgrade.fromVersion != version)
                    continue;
                for (const QByteArray &statement : upgrade.statements)
                    db.exec(statement.constData());
                version = upgrade.toVersion;
            }
            if (version == schema.version)
                db.exec("PRAGMA user_version = " + std::to_string(schema.version));
        }
        if (version == schema.version) {
            db.exec("COMMIT");
            return;
        }
        if (version != 0)
            throw StoreError(QStringLiteral("The store has schema version %1; this version of the application "
                                            "reads version %2")
                                 .arg(version)
                                 .arg(schema.version));
        const int objects = db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt();
        if (objects != 0)
            throw StoreError(QStringLiteral("The store file holds tables of no known schema version"));
        for (const QByteArray &statement : schema.createStatements)
            db.exec(statement.constData());
        db.exec("PRAGMA user_version = " + std::to_string(schema.version));
        db.exec("COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db.getHandle()))
            sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace tandro
