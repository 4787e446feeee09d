// MentionService: the "@" mention choices (indexed files and framework docs) and a mentioned file's text.
#pragma once

#include "model/ProjectIndexProtocols.h"
#include "model/AppleTechnologiesResponse.h"
#include "model/MentionOption.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// The choices of the @-mentions: the current project's indexed files and
// Apple's framework documentation (its technologies index, fetched once, or a
// built-in list of 50 frameworks when it can't be had), and the text of a
// mentioned file. Bound to the main thread.
namespace tandro {

class HttpSession;
class ProjectDatabaseCoordinator;
struct IndexedFileRecord;

class MentionService : public QObject, public MentionContentProtocol {
    Q_OBJECT
public:
    // The documentation site every framework address is made on.
    static QString appleDeveloperSite() { return QStringLiteral("https://developer.apple.com"); }
    // Its technologies index.
    static QString defaultAppleDocsURL()
    {
        return appleDeveloperSite() + QStringLiteral("/tutorials/data/documentation/technologies.json");
    }

    MentionService(std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator, QString appleDocsURL,
                   QObject *parent = nullptr);
    ~MentionService() override;

    const QList<AppleFramework> &appleFrameworks() const { return m_appleFrameworks; }
    bool isLoadingFrameworks() const { return m_isLoadingFrameworks; }
    const QString &appleDocsURL() const { return m_appleDocsURL; }

    // The indexed text of the current project's record for the path, unless
    // the file changed on disk after it was indexed; otherwise the file read
    // as UTF-8, off the main thread. Throws when neither yields it, and
    // MentionTooLargeError, before reading, for a file larger than a mention
    // takes.
    QCoro::Task<QString> getFileContent(QString filePath) override;

    // All frameworks, by name.
    QCoro::Task<QList<MentionOption>> getAppleFrameworkOptions();
    // At most 20 frameworks whose name (or, failing that, id) holds the query;
    // names that begin with it first.
    QCoro::Task<QList<MentionOption>> searchAppleFrameworks(QString query);
    // At most limit files, most recently indexed first.
    QCoro::Task<QList<MentionOption>> getIndexedFileOptions(int limit);
    QCoro::Task<qint64> countIndexedFiles();
    // At most limit files whose name holds the query (ASCII case ignored; "%"
    // and "_" match any text and any one character), by name.
    QCoro::Task<QList<MentionOption>> searchIndexedFiles(QString query, int limit);
    // Files and frameworks, alternating, at most limit; files alone for an
    // empty query.
    QCoro::Task<QList<MentionOption>> searchMentions(QString query, int limit);
    // Fills appleFrameworks once.
    QCoro::Task<void> loadAppleFrameworks();

    // The frameworks of a technologies index; references whose address would
    // leave the documentation site are skipped.
    static QList<AppleFramework> frameworksFrom(const AppleTechnologiesResponse &index);
    static QList<AppleFramework> builtInFrameworks();
    static MentionOption fileOption(const IndexedFileRecord &record);
    static MentionOption docOption(const AppleFramework &framework);
    // The whole path, or ".../" and its last two components for a path of
    // four or more "/"-separated pieces.
    static QString shortenedPath(const QString &path);

Q_SIGNALS:
    void appleFrameworksChanged();
    void isLoadingFrameworksChanged();

private:
    void setAppleFrameworks(QList<AppleFramework> frameworks);
    void setLoading(bool loading);

    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
    QList<AppleFramework> m_appleFrameworks;
    bool m_isLoadingFrameworks = false;
    QString m_appleDocsURL;
    std::unique_ptr<HttpSession> m_http;
};

} // namespace tandro
