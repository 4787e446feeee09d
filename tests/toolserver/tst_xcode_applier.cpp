// The editor's tool-server applier: window lists in their three forms, the
// window chosen by the project's path, project-relative paths confined to the
// project, and writes and deletes through our fake of the editor's server.

#include "apply/CodeApplyError.h"
#include "store/MCPServerRepository.h"
#include "support/KeychainInMemory.h"
#include "support/EscapeFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/XcodeMCPCodeApplier.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

QList<QJsonObject> recordedCalls(const QString &path)
{
    QList<QJsonObject> calls;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            calls.append(QJsonDocument::fromJson(line).object());
    }
    return calls;
}

qsizetype callsOf(const QList<QJsonObject> &calls, const QString &tool)
{
    return std::count_if(calls.begin(), calls.end(), [&tool](const QJsonObject &c) { return c["tool"].toString() == tool; });
}

QString windowsJson(const QStringList &workspaces)
{
    QJsonArray array;
    for (qsizetype i = 0; i < workspaces.size(); ++i)
        array.append(QJsonObject{{"tabIdentifier", QStringLiteral("tab%1").arg(i + 1)}, {"workspacePath", workspaces[i]}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

CodeChangeSummary changeOf(const QString &path, const QString &type, const QString &content = QStringLiteral("new text\n"))
{
    CodeChangeSummary change;
    change.filePath = path;
    change.suggestionType = type;
    change.codeSnippet = content;
    return change;
}

QString applierError(QCoro::Task<void> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

// Newlines and slashes written as backslash escapes, as some answers carry them.
QString escapedWindowLines()
{
    return QStringLiteral(R"(tabIdentifier: w1, workspacePath: \/a\/A.xcodeproj\ntabIdentifier: w2, workspacePath: \/b\/B)");
}

} // namespace

class XcodeApplierTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesWindowLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries"); // tab=path pairs
        QTest::newRow("array") << R"([{"tabIdentifier":"w1","workspacePath":"/a/A.xcodeproj"},{"tabIdentifier":"w2"},{"tabIdentifier":"w3","workspacePath":"/b"}])"
                               << QStringList{"w1=/a/A.xcodeproj", "w3=/b"};
        QTest::newRow("object") << R"({"tabIdentifier":"w1"})" << QStringList{"w1="};
        QTest::newRow("lines") << "tabIdentifier: w1, workspacePath: /a/A.xcodeproj \ntabIdentifier:w2,workspacePath:/b/B\n"
                               << QStringList{"w1=/a/A.xcodeproj", "w2=/b/B"};
        QTest::newRow("escaped lines") << escapedWindowLines()
                                       << QStringList{"w1=/a/A.xcodeproj", "w2=/b/B"};
        QTest::newRow("nothing") << "no windows" << QStringList{};
    }
    void parsesWindowLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        QStringList seen;
        for (const XcodeWindowEntry &e : XcodeMCPCodeApplier::parseWindowList(text))
            seen.append(e.tabIdentifier + "=" + e.workspacePath);
        QCOMPARE(seen, entries);
    }

    void choosesTheWindowByTheProjectsPath()
    {
        tandro::test::TestFolder dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        for (const char *folder : {"Other", "Shop", "ShopKit", "None"})
            QVERIFY(QDir().mkpath(root + "/" + folder));
        const QList<XcodeWindowEntry> windows{{"t0", ""},
                                              {"t1", root + "/Other/Other.xcodeproj"},
                                              {"t2", root + "/ShopKit/ShopKit.xcodeproj"},
                                              {"t3", root + "/Shop/Shop.xcodeproj"},
                                              {"t4", root + "/Shop"}};
        const struct {
            const char *project;
            const char *tab;
        } cases[] = {{"Shop", "t3"}, {"ShopKit", "t2"}, {"Other", "t1"}, {"None", ""}, {"Sho", ""}};
        for (const auto &c : cases) {
            const auto chosen = XcodeMCPCodeApplier::chooseWindow(windows, root + "/" + c.project);
            QCOMPARE(chosen ? chosen->tabIdentifier : QString(), QString::fromUtf8(c.tab));
        }
    }

    void confinesPathsToTheProject()
    {
        tandro::test::TestFolder dir;
        const QString shop = QFileInfo(dir.path()).canonicalFilePath() + "/Shop";
        QVERIFY(QDir().mkpath(shop + "/Sources"));
        const struct {
            QString path;
            QString expected;
        } cases[] = {
            {"Sources/App.swift", "Shop/Sources/App.swift"},
            {"./a.swift", "Shop/a.swift"},
            {shop + "/b/c.swift", "Shop/b/c.swift"},
            {"My%20File.swift", "Shop/My File.swift"},
            {"/elsewhere/y.swift", ""},
            {"../Other/x.swift", ""},
            {"Sources/../../x.swift", ""},
        };
        for (const auto &c : cases)
            QCOMPARE(XcodeMCPCodeApplier::xcodePath(c.path, shop).value_or(QString()), c.expected);

        // Links leading out are no path the editor is asked to write.
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        for (const QString &path : fixture.outsideFiles() + fixture.outsideNewFiles())
            QVERIFY2(!XcodeMCPCodeApplier::xcodePath(path, fixture.project()), qPrintable(path));
        QCOMPARE(XcodeMCPCodeApplier::xcodePath("missing/../Sources/Main.swift", fixture.project()).value_or(QString()),
                 QStringLiteral("app/Sources/Main.swift"));
    }

    void writesAndDeletesThroughTheEditor()
    {
        tandro::test::TestFolder dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString shop = root + "/Shop";
        QVERIFY(QDir().mkpath(shop) && QDir().mkpath(root + "/Other") && QDir().mkpath(root + "/Lonely"));
        const QString record = root + "/calls.jsonl";

        test::StoreFolderFixture store;
        test::VirtualClock clock;
        MCPServerSwiftDataRepository repository(store.context(), std::make_shared<InMemoryKeychainService>());
        const QMap<QString, QString> env{
            {"FAKE_MCP_WINDOWS", windowsJson({root + "/Other/Other.xcodeproj", shop + "/Shop.xcodeproj"})},
            {"FAKE_MCP_RECORD", record}};
        const auto xcode = test::runSync(repository.addServer("Xcode Native", TANDRO_FAKE_MCP_SERVER, {}, env, std::nullopt, true));
        MCPClientService::Options options;
        options.connection.transport.stopGrace = std::chrono::milliseconds(200);
        MCPClientService service(repository, {}, {}, options);
        XcodeMCPCodeApplier applier(service, clock);

        QCOMPARE(applierError(applier.apply(changeOf("a.swift", "edit"), shop)), QStringLiteral("Xcode MCP server is not connected"));
        test::runSync(service.connect(xcode));
        QVERIFY(test::spinUntil([&] { return applier.hasReadyXcodeConnection(); }, 10000));

        test::runSync(applier.apply(changeOf(shop + "/Sources/App.swift", "edit"), shop));
        test::runSync(applier.apply(changeOf("Sources/Keep.swift", "Delete"), shop));
        test::runSync(applier.apply(changeOf("Old.swift", "delete"), shop));
        test::runSync(applier.deleteFile("./Gone.swift", shop));
        QList<QJsonObject> calls = recordedCalls(record);
        QCOMPARE(callsOf(calls, "XcodeListWindows"), qsizetype(1));
        QCOMPARE(calls[1]["tool"].toString(), QStringLiteral("XcodeWrite"));
        QCOMPARE(calls[1]["arguments"].toObject(),
                 (QJsonObject{{"tabIdentifier", "tab2"}, {"filePath", "Shop/Sources/App.swift"}, {"content", "new text\n"}}));
        QCOMPARE(calls[2]["tool"].toString(), QStringLiteral("XcodeWrite")); // only "delete" deletes
        QCOMPARE(calls[3]["arguments"].toObject(),
                 (QJsonObject{{"tabIdentifier", "tab2"}, {"path", "Shop/Old.swift"}, {"deleteFiles", true}}));
        QCOMPARE(calls[4]["arguments"].toObject()["path"].toString(), QStringLiteral("Shop/Gone.swift"));

        // The window list is kept for two minutes.
        clock.advance(std::chrono::seconds(120));
        test::runSync(applier.apply(changeOf("b.swift", "edit"), shop));
        QCOMPARE(callsOf(recordedCalls(record), "XcodeListWindows"), qsizetype(2));

        QCOMPARE(applierError(applier.apply(changeOf("locked.swift", "edit"), shop)),
                 QStringLiteral("XcodeWrite failed: Permission denied"));
        // No window shows this project: nothing is written into another one.
        const qsizetype before = recordedCalls(record).size();
        QCOMPARE(applierError(applier.apply(changeOf("c.swift", "edit"), root + "/Lonely")),
                 QStringLiteral("Failed to discover Xcode tab identifier: No Xcode window shows the project at ") + root + "/Lonely");
        calls = recordedCalls(record);
        QCOMPARE(callsOf(calls.mid(before), "XcodeWrite"), qsizetype(0));
        QVERIFY_THROWS_EXCEPTION(CodeApplyError, test::runSync(applier.apply(changeOf("/etc/passwd", "edit"), shop)));
        QCOMPARE(recordedCalls(record).size(), calls.size());
        test::runSync(service.shutdown());
    }
};

TANDRO_TEST_MAIN(XcodeApplierTest)
#include "tst_xcode_applier.moc"
