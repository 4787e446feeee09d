// Finding files and framework docs for "@" mentions, fetching the docs index once, reading file text.
#include "index/MentionService.h"

#include "access/HttpSession.h"
#include "base/Background.h"
#include "base/ByteCount.h"
#include "base/Log.h"
#include "base/Text.h"
#include "index/IndexDatabase.h"
#include "index/Logging.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "base/ProjectRoot.h"
#include "base/RegularFile.h"
#include "model/FileLanguageStyle.h"
#include "model/MentionedFileInfo.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include <fcntl.h>

namespace tandro {

namespace {

// Used where a failure is swallowed: the caller logs the cause here and carries on with a
// fallback, such as the built-in frameworks, an empty list, 0 or the indexed text.
void mentionLogLine(const QString &text)
{
    logLine(lcIndex(), QStringLiteral("⚠️"), QStringLiteral("[MENTIONS]"), text);
}

// Caps a framework search that has a query; an empty query returns the full list, and
// searchMentions cuts its share further.
constexpr int maxFrameworkMatches = 20;

// Names compared as the user's language sorts them, case ignored.
void sortByName(QList<AppleFramework> &frameworks)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort leaves names that compare equal, such as two differing only in case, in the
    // order they came in.
    std::stable_sort(frameworks.begin(), frameworks.end(), [&collator](const AppleFramework &a, const AppleFramework &b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

// Keeps the order given, so callers sort first. The options get new ids on each call, so an id
// can't be used to recognise the same framework in two results.
QList<MentionOption> docOptions(const QList<AppleFramework> &frameworks)
{
    QList<MentionOption> options;
    options.reserve(frameworks.size());
    for (const AppleFramework &framework : frameworks)
        options.append(MentionService::docOption(framework));
    return options;
}

QList<MentionOption> fileOptions(const QList<IndexedFileRecord> &records)
{
    QList<MentionOption> options;
    options.reserve(records.size());
    for (const IndexedFileRecord &record : records)
        options.append(MentionService::fileOption(record));
    return options;
}

// Expects a statement that selects IndexedFileRecord::columns(), which fromRow reads back, with
// its parameters already bound. It must run inside work of the database queue, because stepping
// the statement uses the queue's connection; the list it returns may then leave the worker thread.
QList<IndexedFileRecord> readFileRecords(SQLite::Statement &query)
{
    QList<IndexedFileRecord> records;
    while (query.executeStep())
        records.append(IndexedFileRecord::fromRow(query));
    return records;
}

// Only a regular file is read, opened without blocking: a mentioned pipe or
// device fails at once instead of holding up the caller.
// A file of the open project (a path below its folder) is opened through the
// project folder's descriptor, so a folder on its way swapped for a link
// cannot lead the read outside; one that leads out is refused. A file larger
// than a mention takes is refused before it is read (MentionTooLargeError).
// Runs on a thread of its own (getFileContent).
QString readTextFromDisk(const QString &path, const std::optional<QString> &projectPath)
{
    QString failure;
    // Stays -1 unless the read refuses the file for its size, so 0 or more means "too large" and
    // carries the size for the message.
    qint64 tooLarge = -1;
    std::optional<RegularFileContents> contents;
    const std::shared_ptr<const ProjectRoot> root = projectPath ? ProjectRoot::open(*projectPath) : nullptr;
    if (root && path.startsWith(u'/') && root->relativePath(path)) {
        // O_NONBLOCK keeps the open itself from waiting, for example on a pipe that has no writer.
        // The descriptor is then handed over with release(), so `opened` no longer owns it during
        // the read.
        ProjectFd opened = root->openFile(path, O_RDONLY | O_NONBLOCK);
        if (opened.isValid())
            contents = readRegularFile(opened.fd.release(), MentionedFileInfo::maxContentBytes, failure, &tooLarge);
        else
            failure = ProjectRoot::describe(opened.error);
    } else {
        contents = readRegularFile(path, MentionedFileInfo::maxContentBytes, failure, &tooLarge);
    }
    // Tested before the missing contents, so that a refusal for size leaves as
    // MentionTooLargeError. getFileContent passes that one on, but answers other read errors with
    // the indexed text when it has a record.
    if (tooLarge >= 0)
        throw MentionTooLargeError::file(QFileInfo(path).fileName(), tooLarge);
    if (!contents)
        throw Error(QStringLiteral("The file “%1” couldn’t be read: %2").arg(QFileInfo(path).fileName(), failure));
    // Bytes that aren't valid UTF-8 are an error rather than being replaced by substitute
    // characters, so a mention doesn't carry silently altered text.
    std::optional<QString> text = text::decodeUtf8Strict(contents->bytes);
    if (!text)
        throw Error(QStringLiteral("The file “%1” couldn’t be opened because it isn’t valid UTF-8 text.")
                        .arg(QFileInfo(path).fileName()));
    return *text;
}

// The file read and decoded off the main thread.
QCoro::Task<QString> readTextInBackground(QString path, std::optional<QString> projectPath)
{
    // Both parameters are taken by value and moved on: a coroutine that held references could
    // outlive the caller's strings while it is suspended.
    co_return co_await inBackground(&readTextFromDisk, std::move(path), std::move(projectPath));
}

// Plain C strings, so the table is constant data. The id is also the last part of the
// documentation address, so it must be spelled as the site spells it; builtInFrameworks reads it
// as Latin-1 and the other two as UTF-8.
struct BuiltInFramework {
    const char *id;
    const char *name;
    const char *description;
};

// clang-format off
const BuiltInFramework builtInFrameworkTable[] = {
    {"swiftui", "SwiftUI", "Build user interfaces across all Apple platforms"},
    {"uikit", "UIKit", "Construct and manage iOS apps"},
    {"appkit", "AppKit", "Construct and manage macOS apps"},
    {"foundation", "Foundation", "Base layer of functionality"},
    {"combine", "Combine", "Process values over time"},
    {"corelocation", "CoreLocation", "Location and heading information"},
    {"mapkit", "MapKit", "Maps and points of interest"},
    {"avfoundation", "AVFoundation", "Work with audiovisual media"},
    {"coredata", "Core Data", "Persist and query app data"},
    {"swiftdata", "SwiftData", "Model and store data in Swift"},
    {"cloudkit", "CloudKit", "Store data in iCloud"},
    {"security", "Security", "Secure data and control access"},
    {"cryptokit", "CryptoKit", "Cryptographic operations"},
    {"storekit", "StoreKit", "In-app purchases and subscriptions"},
    {"healthkit", "HealthKit", "Health and fitness data"},
    {"homekit", "HomeKit", "Home automation accessories"},
    {"arkit", "ARKit", "Augmented reality experiences"},
    {"realitykit", "RealityKit", "3D rendering and simulation for AR"},
    {"metal", "Metal", "GPU graphics and compute"},
    {"vision", "Vision", "Computer vision on images and video"},
    {"naturallanguage", "NaturalLanguage", "Analyse natural language text"},
    {"coreml", "Core ML", "Machine learning models in apps"},
    {"accelerate", "Accelerate", "High-performance numerical computing"},
    {"gamekit", "GameKit", "Game Center and multiplayer"},
    {"scenekit", "SceneKit", "3D scenes and animation"},
    {"spritekit", "SpriteKit", "2D games and animation"},
    {"webkit", "WebKit", "Display web content"},
    {"network", "Network", "Network connections"},
    {"multipeerconnectivity", "MultipeerConnectivity", "Peer-to-peer connectivity"},
    {"corebluetooth", "Core Bluetooth", "Bluetooth Low Energy devices"},
    {"contacts", "Contacts", "Access the user's contacts"},
    {"eventkit", "EventKit", "Calendar events and reminders"},
    {"photos", "Photos", "Photo library assets"},
    {"photokit", "PhotoKit", "Photo and video assets"},
    {"avkit", "AVKit", "Media playback interfaces"},
    {"mediaplayer", "MediaPlayer", "Play music and media"},
    {"musickit", "MusicKit", "Apple Music content"},
    {"callkit", "CallKit", "VoIP calling interface"},
    {"pushkit", "PushKit", "VoIP and complication pushes"},
    {"usernotifications", "UserNotifications", "Local and remote notifications"},
    {"widgetkit", "WidgetKit", "Widgets and complications"},
    {"activitykit", "ActivityKit", "Live Activities"},
    {"appintents", "App Intents", "Expose app actions to the system"},
    {"sirikit", "SiriKit", "Siri and Shortcuts integration"},
    {"speech", "Speech", "Speech recognition"},
    {"accessibility", "Accessibility", "Make apps accessible to everyone"},
    {"xctest", "XCTest", "Unit and UI tests"},
    {"os", "os", "Unified logging and tracing"},
    {"dispatch", "Dispatch", "Concurrent work on multicore hardware"},
    {"concurrency", "Swift Concurrency", "Async/await and actors"},
};
// clang-format on

} // namespace

// Makes no request and doesn't check the address: loadAppleFrameworks does both when a framework
// list is first needed.
MentionService::MentionService(std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator,
                               QString appleDocsURL, QObject *parent)
    : QObject(parent),
      m_coordinator(std::move(projectDatabaseCoordinator)),
      m_appleDocsURL(std::move(appleDocsURL)),
      m_http(std::make_unique<HttpSession>())
{
}

// Defined here, where HttpSession.h is included, because destroying a unique_ptr's object needs
// its complete type.
MentionService::~MentionService() = default;

// An equal list is dropped without a signal. The new list is stored before the signal, so a slot
// that reads it back sees the new one. While the stored list is empty, the next request for
// frameworks loads again.
void MentionService::setAppleFrameworks(QList<AppleFramework> frameworks)
{
    if (frameworks == m_appleFrameworks)
        return;
    m_appleFrameworks = std::move(frameworks);
    Q_EMIT appleFrameworksChanged();
}

void MentionService::setLoading(bool loading)
{
    if (m_isLoadingFrameworks == loading)
        return;
    m_isLoadingFrameworks = loading;
    Q_EMIT isLoadingFrameworksChanged();
}

// Keeps the last folder and the file name. The empty piece before a leading "/" counts:
// "/src/A.swift" has three pieces and is returned whole, while "/home/app/src/A.swift" has five
// and becomes ".../src/A.swift".
QString MentionService::shortenedPath(const QString &path)
{
    const QStringList pieces = path.split(QLatin1Char('/'));
    if (pieces.size() < 4)
        return path;
    return QStringLiteral(".../") + pieces[pieces.size() - 2] + QLatin1Char('/') + pieces.last();
}

// Files of the same name in different folders get the same display name and inserted text; the
// full path in the metadata is what tells them apart, since the subtitle is shortened.
MentionOption MentionService::fileOption(const IndexedFileRecord &record)
{
    MentionOption option;
    option.id = QUuid::createUuid();
    option.type = MentionType::file;
    option.displayName = record.fileName;
    option.insertText = QStringLiteral("@") + record.fileName;
    option.icon = fileLanguageStyle::iconName(record.language);
    option.iconColor = fileLanguageStyle::color(record.language);
    option.subtitle = shortenedPath(record.filePath);
    option.metadata = FileMetadata{record.filePath, record.fileName, record.language};
    return option;
}

MentionOption MentionService::docOption(const AppleFramework &framework)
{
    MentionOption option;
    option.id = QUuid::createUuid();
    option.type = MentionType::appleDoc;
    option.displayName = framework.name;
    option.insertText = QStringLiteral("@") + framework.name;
    option.icon = QStringLiteral("applelogo");
    option.iconColor = SystemColor::primary;
    // The default text stands in for a missing abstract only; one that is present but empty stays
    // an empty subtitle.
    option.subtitle = framework.abstract.value_or(QStringLiteral("Apple Documentation"));
    option.metadata = AppleDocMetadata{framework.id, framework.name, framework.url};
    return option;
}

// Returns the frameworks in table order, unsorted; the methods that make options sort their own
// copies. The entry "swiftui" gets the site's address followed by "/documentation/swiftui".
QList<AppleFramework> MentionService::builtInFrameworks()
{
    QList<AppleFramework> frameworks;
    for (const BuiltInFramework &entry : builtInFrameworkTable) {
        const QString id = QString::fromLatin1(entry.id);
        frameworks.append(AppleFramework{id, QString::fromUtf8(entry.name),
                                         appleDeveloperSite() + QStringLiteral("/documentation/") + id,
                                         QString::fromUtf8(entry.description)});
    }
    return frameworks;
}

// Turns the fetched index into frameworks, skipping a reference that lacks a title or an address.
// An index without references gives an empty list, not an error.
QList<AppleFramework> MentionService::frameworksFrom(const AppleTechnologiesResponse &index)
{
    QList<AppleFramework> frameworks;
    if (!index.references)
        return frameworks;
    const QUrl site(appleDeveloperSite());
    for (auto it = index.references->cbegin(); it != index.references->cend(); ++it) {
        const AppleReference &reference = it.value();
        if (!reference.title || !reference.url)
            continue;
        // Either mark is enough: a reference is dropped only when its kind isn't "symbol" and its
        // role isn't "collection". A missing value counts as no match.
        if (reference.kind != QStringLiteral("symbol") && reference.role != QStringLiteral("collection"))
            continue;
        // The address is the reference's path on the documentation site; one
        // that would lead to another host or scheme is not offered.
        const QUrl address = site.resolved(QUrl(*reference.url));
        // A relative address takes its scheme, host and port from the site and so passes. QUrl
        // reports an unwritten port as -1, so an address that spells out a port doesn't equal a
        // site that names none, even if it is the scheme's default port.
        if (!address.isValid() || address.scheme() != site.scheme() || address.host() != site.host() ||
            address.port() != site.port())
            continue;
        // The id is the first path component after "/documentation/":
        // "/documentation/swiftui/view" becomes "swiftui/view" and then "swiftui". References
        // below the same framework therefore share an id, so ids in the list need not be unique.
        QString id = *reference.url;
        id.remove(QStringLiteral("/documentation/"));
        id = id.left(id.indexOf(QLatin1Char('/')) < 0 ? id.size() : id.indexOf(QLatin1Char('/')));
        // Stays unset when the reference has no abstract, which docOption replaces with its
        // default text. Otherwise the parts that have text are joined with spaces, which gives an
        // empty string if none has.
        std::optional<QString> abstract;
        if (reference.abstract) {
            QStringList texts;
            for (const AppleAbstractPart &part : *reference.abstract)
                if (part.text)
                    texts.append(*part.text);
            abstract = texts.join(QLatin1Char(' '));
        }
        frameworks.append(AppleFramework{id, *reference.title, address.toString(), abstract});
    }
    return frameworks;
}

// Fills the list when it is empty: from the configured address if that can be used, else from the
// built-in table. A failed request isn't reported to the caller, only logged.
QCoro::Task<void> MentionService::loadAppleFrameworks()
{
    if (!m_appleFrameworks.isEmpty())
        co_return;
    setLoading(true);
    // The service can be destroyed while the request is under way, and this coroutine then still
    // resumes. After the wait, members may be touched only once `self` has been found alive.
    QPointer<MentionService> self(this);
    const QUrl address(m_appleDocsURL);
    QList<AppleFramework> frameworks;
    // An address without a scheme or host, such as "docs/index.json", can't be requested, so the
    // built-in list is taken at once and nothing is logged.
    bool useBuiltIn = !address.isValid() || address.scheme().isEmpty() || address.host().isEmpty();
    if (!useBuiltIn) {
        try {
            HttpRequest request;
            request.url = address;
            auto fetch = m_http->send(request, {}, HttpSession::maxJsonAnswerBytes);
            const HttpResponse response = co_await std::move(fetch);
            if (!self)
                co_return;
            // Still inside the try, so an exception from reading the answer leads to the built-in
            // list just as a failed request does.
            frameworks = frameworksFrom(AppleTechnologiesResponse::parse(response.body));
            sortByName(frameworks);
        } catch (const std::exception &e) {
            mentionLogLine(QStringLiteral("The framework list could not be fetched, the built-in one is used: ") +
                           errorMessage(e));
            useBuiltIn = true;
        }
    }
    // Needed besides the check after the request, because a request that throws skips that one and
    // arrives here through the catch block.
    if (!self)
        co_return;
    // The list is set before the loading flag is cleared, so a listener told that loading has
    // ended finds the list in place.
    setAppleFrameworks(useBuiltIn ? builtInFrameworks() : frameworks);
    setLoading(false);
}

QCoro::Task<QList<MentionOption>> MentionService::getAppleFrameworkOptions()
{
    if (m_appleFrameworks.isEmpty()) {
        auto load = loadAppleFrameworks();
        co_await std::move(load);
    }
    // Sorts a copy, so the stored list keeps its order and no change is signalled.
    QList<AppleFramework> frameworks = m_appleFrameworks;
    sortByName(frameworks);
    co_return docOptions(frameworks);
}

// Ranks frameworks whose name starts with the query before those that merely contain it, ignoring
// case. An empty query gives the whole sorted list, without the cap.
QCoro::Task<QList<MentionOption>> MentionService::searchAppleFrameworks(QString query)
{
    if (m_appleFrameworks.isEmpty()) {
        auto load = loadAppleFrameworks();
        co_await std::move(load);
    }
    if (query.isEmpty()) {
        auto all = getAppleFrameworkOptions();
        co_return co_await std::move(all);
    }
    const QString needle = query.toLower();
    QList<AppleFramework> starting;
    QList<AppleFramework> containing;
    for (const AppleFramework &framework : m_appleFrameworks) {
        const QString name = framework.name.toLower();
        // The id is searched too, because a name may be written with a space: "coredata" isn't in
        // "core data" but is the id of Core Data. Such a match goes to the second group, since the
        // name doesn't start with the query.
        if (!name.contains(needle) && !framework.id.toLower().contains(needle))
            continue;
        (name.startsWith(needle) ? starting : containing).append(framework);
    }
    // Each group is sorted by itself before they are joined: for "ui", UIKit comes before SwiftUI
    // although S sorts before U. The cut comes last, so it drops matches from the end of the
    // second group first.
    sortByName(starting);
    sortByName(containing);
    starting.append(containing);
    co_return docOptions(starting.mid(0, maxFrameworkMatches));
}

// The most recently indexed files, newest first. No open database and a failed read both give an
// empty list, so a caller can't tell them from an empty index.
QCoro::Task<QList<MentionOption>> MentionService::getIndexedFileOptions(int limit)
{
    std::shared_ptr<IndexDatabase> database = m_coordinator->currentDatabase();
    // The limit has to be checked here, because SQLite takes a negative LIMIT as no limit and
    // would return every row.
    if (!database || limit <= 0)
        co_return QList<MentionOption>{};
    try {
        // The work runs later on the queue's worker thread, so it captures the limit by value. An
        // exception thrown in it comes out of the co_await below, inside this try.
        auto read = database->dbQueue().asyncRead([limit](SQLite::Database &db) {
            SQLite::Statement query(db, std::string("SELECT ") + IndexedFileRecord::columns() +
                                            " FROM indexed_files ORDER BY indexed_at DESC LIMIT ?");
            query.bind(1, limit);
            return readFileRecords(query);
        });
        const QList<IndexedFileRecord> records = co_await std::move(read);
        co_return fileOptions(records);
    } catch (const std::exception &e) {
        mentionLogLine(QStringLiteral("The recent indexed files could not be read, none are offered: ") +
                       errorMessage(e));
        co_return QList<MentionOption>{};
    }
}

QCoro::Task<qint64> MentionService::countIndexedFiles()
{
    std::shared_ptr<IndexDatabase> database = m_coordinator->currentDatabase();
    if (!database)
        co_return 0;
    try {
        auto count = database->getFileCount();
        // Awaited here rather than handing the task on, so that a failure is thrown inside this
        // try and becomes 0.
        co_return co_await std::move(count);
    } catch (const std::exception &e) {
        mentionLogLine(QStringLiteral("The indexed files could not be counted, 0 is shown: ") + errorMessage(e));
        co_return 0;
    }
}

// Finds files whose name, not path, contains the query; an empty query gives the recent files
// instead. As there, failures are logged and give an empty list.
QCoro::Task<QList<MentionOption>> MentionService::searchIndexedFiles(QString query, int limit)
{
    if (query.isEmpty()) {
        auto recent = getIndexedFileOptions(limit);
        co_return co_await std::move(recent);
    }
    std::shared_ptr<IndexDatabase> database = m_coordinator->currentDatabase();
    if (!database || limit <= 0)
        co_return QList<MentionOption>{};
    try {
        // The query is a bound value: its "%" and "_" act as wildcards of the
        // pattern and nothing else.
        auto read = database->dbQueue().asyncRead([pattern = QStringLiteral("%") + query + QStringLiteral("%"),
                                                   limit](SQLite::Database &db) {
            // Both sides are lowered, so "view" finds "ContentView.swift". SQLite's built-in LOWER
            // folds ASCII letters only, so "É" and "é" remain different here, unlike in the
            // framework search, which uses QString::toLower.
            SQLite::Statement statement(db, std::string("SELECT ") + IndexedFileRecord::columns() +
                                                " FROM indexed_files WHERE LOWER(file_name) LIKE LOWER(?) "
                                                "ORDER BY file_name LIMIT ?");
            // bind() copies the text, so the temporary string may go before the statement is
            // stepped.
            statement.bind(1, pattern.toStdString());
            statement.bind(2, limit);
            return readFileRecords(statement);
        });
        const QList<IndexedFileRecord> records = co_await std::move(read);
        co_return fileOptions(records);
    } catch (const std::exception &e) {
        mentionLogLine(QStringLiteral("The indexed files could not be searched, nothing is offered: ") +
                       errorMessage(e));
        co_return QList<MentionOption>{};
    }
}

// Gives files and docs half of the limit each, rounded down: a limit of 9 allows four of each,
// eight in all. A half that one side leaves unused isn't passed to the other.
QCoro::Task<QList<MentionOption>> MentionService::searchMentions(QString query, int limit)
{
    // Both searches start at once and run side by side.
    const int half = std::max(limit, 0) / 2;
    auto filesTask = searchIndexedFiles(query, half);
    auto docsTask = searchAppleFrameworks(query);
    const QList<MentionOption> files = co_await std::move(filesTask);
    QList<MentionOption> docs = co_await std::move(docsTask);
    // With an empty query the recent files are returned alone, at most half of the limit. The docs
    // search has been awaited by then, so the framework list is loaded even though its options are
    // dropped.
    if (query.isEmpty())
        co_return files;
    docs = docs.mid(0, half);
    QList<MentionOption> mixed;
    // Takes one from each list in turn, files first, and goes on with the longer one when the
    // other ends: files a, b, c and doc x give a, x, b, c.
    for (qsizetype i = 0; i < std::max(files.size(), docs.size()); ++i) {
        if (i < files.size())
            mixed.append(files[i]);
        if (i < docs.size())
            mixed.append(docs[i]);
    }
    co_return mixed.mid(0, std::max(limit, 0));
}

// Prefers the indexed text while it is current, else reads the disk. Unlike the methods that list
// options, it lets errors reach the caller, apart from a failed reread of an indexed file.
QCoro::Task<QString> MentionService::getFileContent(QString filePath)
{
    // Taken before the first wait, so a project switch during the lookup doesn't change the folder
    // this read is confined to.
    const std::optional<QString> projectPath = m_coordinator->currentProjectPath();
    if (std::shared_ptr<IndexDatabase> database = m_coordinator->currentDatabase()) {
        auto read = database->dbQueue().asyncRead(
            [filePath](SQLite::Database &db) { return IndexedFileRecord::fetchByPath(db, filePath); });
        const std::optional<IndexedFileRecord> record = co_await std::move(read);
        if (record) {
            // A file changed on disk since it was indexed is read afresh.
            const QFileInfo info(filePath);
            // A file that no longer exists gets an invalid time, which counts as unchanged below,
            // so its indexed text is still returned.
            const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
            // Only a strictly later time on disk counts as a change. IndexSyncService records the
            // file's own time when a sync is asked for, so a file untouched since then compares as
            // equal, not newer.
            const bool changedSince = modified.isValid() && record->lastModifiedAt.isValid() &&
                                      modified.toMSecsSinceEpoch() > record->lastModifiedAt.toMSecsSinceEpoch();
            if (!changedSince) {
                // The indexed text doesn't pass through readTextFromDisk, so the size limit is
                // applied here as well. It counts UTF-8 bytes, not QString units: "é" is one unit
                // but two bytes.
                if (const qint64 bytes = utf8Length(record->content); bytes > MentionedFileInfo::maxContentBytes)
                    throw MentionTooLargeError::file(QFileInfo(filePath).fileName(), bytes);
                co_return record->content;
            }
            try {
                // The co_await must stay inside the try: returning the task unawaited would let
                // its exceptions pass by the handlers below.
                co_return co_await readTextInBackground(filePath, projectPath);
            } catch (const MentionTooLargeError &) {
                // Grown past what a mention takes: its old text would be no
                // truer.
                throw;
            } catch (const std::exception &e) {
                mentionLogLine(QStringLiteral("A mentioned file could not be read again, its indexed text is used: ") +
                               errorMessage(e));
                co_return record->content;
            }
        }
    }
    // Reached without an open database or without a record for the path. There is no older text to
    // fall back on, so a failed read is thrown to the caller.
    co_return co_await readTextInBackground(filePath, projectPath);
}

} // namespace tandro
