// The @-mention sources: indexed files of the current project, the framework
// documentation list (from a loopback copy of the index, or the built-in list
// when it can't be fetched) and the content of a mentioned file.

#include "IndexTestSupport.h"
#include "index/EmbeddingRepository.h"
#include "index/MentionService.h"
#include "model/FileLanguageStyle.h"
#include "model/MentionedFileInfo.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTimeZone>
#include <QTest>

#include <sys/stat.h>

using namespace tandro;
using test::FakeHttpServer;
using test::IndexFixture;

namespace mention_sources_test {
namespace {

// One constant serves the stubbed route, the address handed to the service and the request count,
// so the three can't drift apart; a differing path would miss the stubbed answer.
const QString docsPath = QStringLiteral("/tutorials/data/documentation/technologies.json");

// Builds one entry of the index's "references" object. With no abstract the key is left out
// entirely, which is how a test reaches the fallback subtitle.
QJsonObject reference(const QString &title, const QString &url, const QString &kind, const QString &role,
                      const QStringList &abstract = {})
{
    QJsonObject object{{"title", title}, {"url", url}, {"kind", kind}, {"role", role}};
    if (!abstract.isEmpty()) {
        QJsonArray parts;
        for (const QString &text : abstract)
            parts.append(QJsonObject{{"type", "text"}, {"text", text}});
        // This last part carries no "text", so the code that joins an abstract has to cope with a
        // part that adds no words.
        parts.append(QJsonObject{{"type", "reference"}});
        object.insert("abstract", parts);
    }
    return object;
}

// A small copy of the documentation index.
QJsonObject technologiesIndex()
{
    // Three of the six entries are expected to survive. SwiftUI is both a symbol and a collection,
    // View only a symbol, Charts only a collection, so either mark is enough. The untitled entry
    // has nothing to show, and the last two name another host, one with a scheme and one starting
    // with two slashes.
    QJsonObject references{
        {"doc://a/swiftui", reference("SwiftUI", "/documentation/swiftui", "symbol", "collection", {"Declare", "views."})},
        {"doc://a/view", reference("View", "/documentation/swiftui/view", "symbol", "article")},
        {"doc://a/charts", reference("Charts", "/documentation/charts", "article", "collection")},
        {"doc://a/untitled", QJsonObject{{"url", "/documentation/none"}, {"kind", "symbol"}}},
        {"doc://a/evil", reference("Evil", "https://evil.example/documentation/x", "symbol", "collection")},
        {"doc://a/schemeless", reference("Sneaky", "//evil.example/documentation/y", "symbol", "collection")},
    };
    return QJsonObject{{"references", references}, {"sections", QJsonArray{}}};
}

// Flattens options to "file X" or "doc X", so a single list comparison checks kind, name and order
// together.
QStringList names(const QList<MentionOption> &options)
{
    QStringList out;
    for (const MentionOption &option : options)
        out.append((option.type == MentionType::file ? "file " : "doc ") + option.displayName);
    return out;
}

// Writes a record straight into the database, with no embedding request and no file needed on
// disk. `modified` is what gets weighed against the file's own date when content is read; `order`
// decides the place in listings.
void storeIndexedFile(const std::shared_ptr<IndexDatabase> &database, const QString &path, const QString &content,
                      const QDateTime &modified, int order)
{
    IndexedFileRecord record;
    record.filePath = path;
    // A path without a slash gives -1 from lastIndexOf, so mid(0) keeps the whole path as the
    // name.
    record.fileName = path.mid(path.lastIndexOf(u'/') + 1);
    record.content = content;
    record.embeddingData = IndexedFileRecord::encodeVector({1});
    record.language = IndexedFileRecord::detectLanguage(path);
    record.lastModifiedAt = modified;
    // Fixed times one millisecond apart keep the order certain: order 0 gives 1,000,000 ms and
    // order 5 gives 1,000,005 ms. Taking the clock here could give two quick inserts the same time
    // and leave their order open.
    record.indexedAt = QDateTime::fromMSecsSinceEpoch(1'000'000 + order, QTimeZone::utc());
    test::runSync(EmbeddingRepositoryImpl(database).insertFile(record));
}

struct MentionFixture : IndexFixture {
    std::shared_ptr<MentionService> mentions;

    // Without an address the service gets one that refuses connections, so a test that doesn't
    // care about the fetch still runs offline and ends up with the built-in list.
    explicit MentionFixture(const QString &docsURL = {})
    {
        mentions = std::make_shared<MentionService>(coordinator, docsURL.isEmpty() ? unreachableURL() : docsURL);
    }
    // Nothing listens there: the fetch fails at once.
    QString unreachableURL() const { return QStringLiteral("http://127.0.0.1:1") + docsPath; }

    // Makes the project current and indexes the paths in the order given, so the last one listed
    // is the newest and comes first in results. Each record's content is just its relative path,
    // and nothing is written to disk.
    void indexFiles(const QStringList &relativePaths)
    {
        auto database = coordinator->switchToProject(projectPath());
        int order = 0;
        for (const QString &relative : relativePaths)
            storeIndexedFile(database, projectPath() + "/" + relative, relative, QDateTime::currentDateTimeUtc(),
                             order++);
    }
};

} // namespace

// The tests that use the service build their own fixtures, so neither a fetched framework list nor
// an indexed file carries over from one test to the next.
class MentionSourcesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documentationFromTheFetchedIndex()
    {
        // Used only for its HTTP server; the service under test lives in `f`. It is declared first
        // so that the server outlives the service that fetches from it.
        IndexFixture backend;
        backend.server.on("GET", docsPath, FakeHttpServer::json(200, technologiesIndex()));
        MentionFixture f(backend.server.url() + docsPath);
        // Attached before the first call, since the spy counts only what is emitted after it is
        // connected.
        QSignalSpy loading(f.mentions.get(), &MentionService::isLoadingFrameworksChanged);
        const auto options = test::runSync(f.mentions->getAppleFrameworkOptions());
        QCOMPARE(names(options), (QStringList{"doc Charts", "doc SwiftUI", "doc View"}));
        // One fetch gives two emissions, as fits a flag that goes up and comes down again.
        QCOMPARE(loading.size(), 2);
        // std::get throws when the variant holds the other kind of metadata, so this checks the
        // kind as well. Index 1 is SwiftUI because the options are sorted by name.
        const auto swiftUI = std::get<AppleDocMetadata>(options[1].metadata);
        QCOMPARE(swiftUI.identifier, QString("swiftui"));
        QCOMPARE(swiftUI.url, QString("https://developer.apple.com/documentation/swiftui"));
        // The text parts "Declare" and "views." are joined with one space, and the closing part
        // without text leaves no trace.
        QCOMPARE(options[1].subtitle, QString("Declare views."));
        QCOMPARE(options[1].insertText, QString("@SwiftUI"));
        QCOMPARE(options[1].icon, QString("applelogo"));
        QCOMPARE(options[0].subtitle, QString("Apple Documentation"));
        // View's address ends in "swiftui/view", yet its identifier is "swiftui": the segment
        // right after "documentation" counts, not the last one. Two options can therefore share an
        // identifier.
        QCOMPARE(std::get<AppleDocMetadata>(options[2].metadata).identifier, QString("swiftui"));
        QVERIFY(options[0].id != options[1].id);

        // Fetched once.
        test::runSync(f.mentions->searchAppleFrameworks("ui"));
        // Still one request after both a listing and a search, so the search worked from the list
        // already fetched.
        QCOMPARE(backend.server.requests("GET", docsPath).size(), 1);
    }

    // An empty result is returned but not kept, so the next call asks the server again. Keeping it
    // would leave the list empty for as long as the service lives.
    void anIndexWithoutFrameworksIsFetchedAgain()
    {
        IndexFixture backend;
        // The arguments are kind, then role, so this entry has the kind "article" and the role
        // "symbol". Neither marks a framework, and a well-formed index yields an empty list.
        backend.server.on("GET", docsPath,
                          FakeHttpServer::json(200, QJsonObject{{"references", QJsonObject{{"x", reference(
                                                                     "X", "/documentation/x", "article", "symbol")}}}}));
        MentionFixture f(backend.server.url() + docsPath);
        QVERIFY(test::runSync(f.mentions->getAppleFrameworkOptions()).isEmpty());
        QVERIFY(test::runSync(f.mentions->getAppleFrameworkOptions()).isEmpty());
        QCOMPARE(backend.server.requests("GET", docsPath).size(), 2);

        // A body that is not the index gives the built-in list.
        backend.server.on("GET", docsPath, FakeHttpServer::text(200, "<html>maintenance</html>"));
        // The answer has status 200, so it is the unparsable body that brings in the built-in
        // list. The call gets this far only because the two empty results before it were not kept.
        QCOMPARE(test::runSync(f.mentions->getAppleFrameworkOptions()).size(), 50);
    }

    void builtInListWhenOffline()
    {
        MentionFixture f;
        const auto all = test::runSync(f.mentions->getAppleFrameworkOptions());
        QCOMPARE(all.size(), 50);
        QCOMPARE(all.first().displayName, QString("Accelerate"));
        QCOMPARE(f.mentions->appleFrameworks().first().name, QString("SwiftUI")); // stored unsorted
        // Not alphabetical: a name that starts with the query goes ahead of one that merely
        // contains it, so UIKit precedes SwiftUI. Case is ignored.
        QCOMPARE(names(test::runSync(f.mentions->searchAppleFrameworks("ui"))),
                 (QStringList{"doc UIKit", "doc SwiftUI"}));
        const auto kit = test::runSync(f.mentions->searchAppleFrameworks("kit"));
        // 23 names hold "kit"; the first 20 by name are kept.
        QCOMPARE(kit.size(), 20);
        QCOMPARE(kit.first().displayName, QString("ActivityKit"));
        QCOMPARE(kit.last().displayName, QString("StoreKit"));
        QCOMPARE(names(test::runSync(f.mentions->searchAppleFrameworks("concurrency"))),
                 QStringList{"doc Swift Concurrency"});
        QCOMPARE(std::get<AppleDocMetadata>(
                     test::runSync(f.mentions->searchAppleFrameworks("CoreData")).first().metadata).url,
                 QString("https://developer.apple.com/documentation/coredata"));
        QVERIFY(test::runSync(f.mentions->searchAppleFrameworks("tracing")).isEmpty()); // abstracts are not searched
    }

    void fileOptionsAndSearch()
    {
        MentionFixture f;
        // Before any project is opened there is no database to ask; the answer is an empty list
        // and a count of zero, not an exception.
        QVERIFY(test::runSync(f.mentions->getIndexedFileOptions(10)).isEmpty());
        QCOMPARE(test::runSync(f.mentions->countIndexedFiles()), qint64(0));
        f.indexFiles({"Views/View.swift", "Models/MyViewModel.swift", "Legacy/Bridge.m", "Sources/my_file.h",
                      "Sources/myXfile.h", "Top.swift"});
        QCOMPARE(test::runSync(f.mentions->countIndexedFiles()), qint64(6));
        // Newest first: Top.swift was stored last, myXfile.h just before it, and the limit of 2
        // cuts off the rest.
        QCOMPARE(names(test::runSync(f.mentions->getIndexedFileOptions(2))),
                 (QStringList{"file Top.swift", "file myXfile.h"}));
        // File hits keep the newest-first order even though View.swift starts with the query,
        // unlike the framework search, which puts such names in front.
        QCOMPARE(names(test::runSync(f.mentions->searchIndexedFiles("VIEW", 10))),
                 (QStringList{"file MyViewModel.swift", "file View.swift"}));
        // "_" matches any one character; quotes are just text.
        QCOMPARE(names(test::runSync(f.mentions->searchIndexedFiles("my_file", 10))),
                 (QStringList{"file myXfile.h", "file my_file.h"}));
        QVERIFY(test::runSync(f.mentions->searchIndexedFiles("'; DROP TABLE indexed_files; --", 10)).isEmpty());
        // The count is unchanged, so the quoted text was matched as text and did not run as a
        // statement.
        QCOMPARE(test::runSync(f.mentions->countIndexedFiles()), qint64(6));

        const auto bridge = test::runSync(f.mentions->searchIndexedFiles("bridge", 1)).first();
        QCOMPARE(bridge.insertText, QString("@Bridge.m"));
        QCOMPARE(bridge.icon, QString("c.circle"));
        QCOMPARE(bridge.iconColor, SystemColor::blue);
        QCOMPARE(bridge.subtitle, QString(".../Legacy/Bridge.m"));
        QCOMPARE(std::get<FileMetadata>(bridge.metadata).language, QString("objective-c"));
        // Three parts or fewer stay as they are; a longer path keeps its last two behind "...", so
        // "/a/b/c/d.swift" becomes ".../c/d.swift".
        QCOMPARE(MentionService::shortenedPath("a/b/c"), QString("a/b/c"));
        QCOMPARE(MentionService::shortenedPath("/a/b.swift"), QString("/a/b.swift"));
        QCOMPARE(MentionService::shortenedPath("/a/b/c/d.swift"), QString(".../c/d.swift"));
    }

    void mixedSearch()
    {
        MentionFixture f;
        f.indexFiles({"A/UIHelpers.swift", "B/Other.swift", "C/More.swift", "D/Most.swift", "E/Echo.swift"});
        // One matching file and four matching frameworks.
        QCOMPARE(names(test::runSync(f.mentions->searchMentions("ui", 8))),
                 (QStringList{"file UIHelpers.swift", "doc UIKit", "doc SwiftUI"}));
        // Each kind gets half the limit, here 8 / 2 = 4. No file matches, yet the frameworks don't
        // take over the unused half, although 23 of them match.
        QCOMPARE(names(test::runSync(f.mentions->searchMentions("kit", 8))),
                 (QStringList{"doc ActivityKit", "doc AppKit", "doc ARKit", "doc AVKit"}));
        // An odd limit rounds down: 9 / 2 = 4 of each kind, 8 in all. The kinds alternate, so a
        // framework already stands at index 1.
        const auto many = test::runSync(f.mentions->searchMentions("o", 9));
        QCOMPARE(many.size(), 8);
        QCOMPARE(many[0].type, MentionType::file);
        QCOMPARE(many[1].type, MentionType::appleDoc);
        // 1 / 2 is 0 for each kind, so a limit of 1 finds nothing even though there are matches.
        QVERIFY(test::runSync(f.mentions->searchMentions("ui", 1)).isEmpty());
        // An empty query offers only files, the newest ones, and still no more than half the
        // limit.
        QCOMPARE(names(test::runSync(f.mentions->searchMentions("", 4))),
                 (QStringList{"file Echo.swift", "file Most.swift"}));
    }

    // Covers how a source is chosen: the indexed copy when it is newer than the file or the file
    // is gone, the file when it is newer or was never indexed, and an error when there is neither.
    void mentionedFileContent()
    {
        MentionFixture f;
        const QString root = f.projectPath();
        const QString indexed = root + "/Indexed.swift";
        const QString changed = root + "/Changed.swift";
        IndexFixture::writeFile(indexed, "on disk");
        IndexFixture::writeFile(changed, "edited on disk");
        IndexFixture::writeFile(root + "/Plain.swift", "plain");
        auto database = f.coordinator->switchToProject(root);
        // A minute to either side of now puts the records clearly after or before the files just
        // written, whatever the resolution of the file system's times.
        const QDateTime future = QDateTime::currentDateTimeUtc().addSecs(60);
        storeIndexedFile(database, indexed, "indexed copy", future, 0);
        storeIndexedFile(database, changed, "stale copy", QDateTime::currentDateTimeUtc().addSecs(-60), 1);
        storeIndexedFile(database, root + "/Gone.swift", "only indexed", future, 2);

        QCOMPARE(test::runSync(f.mentions->getFileContent(indexed)), QString("indexed copy"));
        QCOMPARE(test::runSync(f.mentions->getFileContent(changed)), QString("edited on disk"));
        QCOMPARE(test::runSync(f.mentions->getFileContent(root + "/Gone.swift")), QString("only indexed"));
        QCOMPARE(test::runSync(f.mentions->getFileContent(root + "/Plain.swift")), QString("plain"));
        QVERIFY_THROWS_EXCEPTION(Error, test::runSync(f.mentions->getFileContent(root + "/Missing.swift")));
        // The byte 0xFF never occurs in valid UTF-8, so decoding has to fail, and the caller gets
        // an error instead of replacement characters.
        IndexFixture::writeFile(root + "/Bad.swift", QByteArray("\xff"));
        QVERIFY_THROWS_EXCEPTION(Error, test::runSync(f.mentions->getFileContent(root + "/Bad.swift")));
    }

    // A pipe named like a source file has no writer here: reading it blocking
    // would hang. It fails at once, and an indexed copy is served instead.
    void mentionedPipeFailsAtOnce()
    {
        MentionFixture f;
        const QString root = f.projectPath();
        const QString pipe = root + "/Pipe.swift";
        // No file is written in this test, so the project folder has to be made by hand; mkfifo
        // doesn't create missing parents.
        QVERIFY(QDir().mkpath(root));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        // Stays empty if nothing is thrown, which then fails the comparison below.
        QString failure;
        try {
            test::runSync(f.mentions->getFileContent(pipe));
        } catch (const Error &e) {
            failure = e.message();
        }
        QCOMPARE(failure, QString("The file “Pipe.swift” couldn’t be read: The file is not a regular file"));

        auto database = f.coordinator->switchToProject(root);
        // The record is a minute older than the pipe and is still served: its age matters only
        // when the path can be read as a regular file.
        storeIndexedFile(database, pipe, "indexed pipe", QDateTime::currentDateTimeUtc().addSecs(-60), 0);
        QCOMPARE(test::runSync(f.mentions->getFileContent(pipe)), QString("indexed pipe"));
    }

    // A file larger than a mention takes is refused before it is read, its
    // size and the limit in words; one that grew past it since it was
    // indexed is refused too, rather than mentioned with its old text.
    void aFilePastTheLimitIsRefusedWithItsSize()
    {
        MentionFixture f;
        const QString root = f.projectPath();
        const QString big = root + "/Big.swift";
        IndexFixture::writeFile(big, "let a = 1\n");
        QFile grown(big);
        // Sizes are counted in decimal units, so 200,000,000 bytes reads as "200 MB" in the
        // message.
        QVERIFY(grown.resize(200'000'000)); // sparse: nothing of it is read
        const QString refusal =
            QStringLiteral("200 MB is too large to mention (the limit is 10 MB): “Big.swift”");
        // Returns the refusal's text, or a marker when content came back, so an accepted file
        // shows up as a plain mismatch. Other exceptions pass through and fail the test.
        const auto failure = [&f, &big]() -> QString {
            try {
                test::runSync(f.mentions->getFileContent(big));
            } catch (const MentionTooLargeError &e) {
                return e.message();
            }
            return QStringLiteral("(taken)");
        };
        QCOMPARE(failure(), refusal);
        auto database = f.coordinator->switchToProject(root);
        storeIndexedFile(database, big, "let a = 1\n", QDateTime::currentDateTimeUtc().addSecs(-60), 0);
        // Unlike the pipe, an oversized file doesn't fall back on its indexed copy, so the same
        // refusal comes back with a record present.
        QCOMPARE(failure(), refusal);
    }

    // Colours travel as int, a type the test table can already store and print. The mixed-case
    // rows, such as "Swift" and "C++", pin down that names match regardless of case.
    void languageSymbolsAndColours_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("color");
        QTest::newRow("swift") << "Swift" << "swift" << int(SystemColor::orange);
        QTest::newRow("objective-c") << "objective-c" << "c.circle" << int(SystemColor::blue);
        QTest::newRow("objective-c++") << "Objective-C++" << "c.circle" << int(SystemColor::blue);
        QTest::newRow("c") << "c" << "curlybraces" << int(SystemColor::purple);
        QTest::newRow("c++") << "C++" << "curlybraces" << int(SystemColor::purple);
        QTest::newRow("other") << "python" << "doc.text" << int(SystemColor::secondary);
        QTest::newRow("none") << QString() << "doc.text" << int(SystemColor::secondary);
    }
    void languageSymbolsAndColours()
    {
        QFETCH(QString, language);
        QFETCH(QString, icon);
        QFETCH(int, color);
        // The table can't leave a cell out, so a null string stands for "no language". The test is
        // isNull, not isEmpty, because an empty but non-null string would still count as a name.
        const std::optional<QString> name = language.isNull() ? std::nullopt : std::optional<QString>(language);
        QCOMPARE(fileLanguageStyle::iconName(name), icon);
        QCOMPARE(int(fileLanguageStyle::color(name)), color);
    }

    // The two icon functions differ only when the language is unknown or absent, where the focused
    // file gets the outline and captured code the filled symbol. Objective-C also gets a document
    // symbol here, not the "c.circle" that the name-based lookup gives.
    void editorLanguageSymbolsAndColours()
    {
        using namespace fileLanguageStyle;
        const struct {
            std::optional<ProgrammingLanguage> language;
            const char *focused;
            const char *captured;
            SystemColor color;
        } rows[] = {
            {ProgrammingLanguage::swift, "swift", "swift", SystemColor::orange},
            {ProgrammingLanguage::objectiveC, "doc.text.fill", "doc.text.fill", SystemColor::blue},
            {ProgrammingLanguage::c, "curlybraces", "curlybraces", SystemColor::purple},
            {ProgrammingLanguage::cpp, "curlybraces", "curlybraces", SystemColor::purple},
            {ProgrammingLanguage::unknown, "doc.text", "doc.text.fill", SystemColor::secondary},
            {std::nullopt, "doc.text", "doc.text.fill", SystemColor::secondary},
        };
        for (const auto &row : rows) {
            QCOMPARE(focusedFileIconName(row.language), QString(row.focused));
            QCOMPARE(capturedCodeIconName(row.language), QString(row.captured));
            QCOMPARE(editorLanguageColor(row.language), row.color);
        }
    }
};

} // namespace mention_sources_test

TANDRO_TEST_MAIN(mention_sources_test::MentionSourcesTest)
#include "tst_mention_sources.moc"
