// Tests of the tool-server settings: arguments, masked secrets, the gallery, loading, connection states.
#include "store/MCPServerRepository.h"
#include "support/FakeSecrets.h"
#include "support/KeychainInMemory.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/settings/MCPAddServerSheet.h"
#include "ui/settings/MCPGalleryServerForm.h"
#include "ui/models/MCPServersViewModel.h"

#include <QTest>

namespace mcp_server_settings_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// A repository whose operations fail on demand, over a real one.
class FailingServerRepository final : public MCPServerRepository {
public:
    // Only a reference is kept, so the wrapped repository must outlive this object.
    explicit FailingServerRepository(MCPServerRepository &inner) : m_inner(inner) {}
    QCoro::Task<QList<MCPServerEntity>> getAllServers() override
    {
        // There is no co_await in this body, so it is a plain function: the exception leaves the
        // call itself, before any task exists. A caller must have the call, not just the await,
        // inside its try block.
        if (failing)
            throw MCPServerError::serverNotFound();
        return m_inner.getAllServers();
    }
    QCoro::Task<QList<MCPServerEntity>> getEnabledServers() override { return m_inner.getEnabledServers(); }
    QCoro::Task<std::optional<MCPServerEntity>> getServer(QUuid id) override { return m_inner.getServer(id); }
    QCoro::Task<std::optional<MCPServerEntity>> getServerByGalleryId(QString id) override
    {
        return m_inner.getServerByGalleryId(id);
    }
    QCoro::Task<MCPServerEntity> addServer(QString name, QString command, QStringList args, QMap<QString, QString> env,
                                           std::optional<QString> galleryId, bool isBuiltIn) override
    {
        // Throws before the inner repository is reached, so a failed add leaves nothing in the
        // store.
        if (failing)
            throw MCPServerError::serverNotFound();
        return m_inner.addServer(name, command, args, env, galleryId, isBuiltIn);
    }
    QCoro::Task<void> deleteServer(QUuid id) override { return m_inner.deleteServer(id); }

    // Read at each call, so a test can switch it on halfway. Only getAllServers and addServer look
    // at it; deleteServer and the other lookups still reach the real repository while it is set.
    bool failing = false;

private:
    MCPServerRepository &m_inner;
};

// Keeps the order of the list, so a comparison with the result checks the gallery's order as well
// as its content.
QStringList galleryNames(const QList<MCPGalleryServer> &servers)
{
    QStringList names;
    for (MCPGalleryServer server : servers)
        names.append(mcpGalleryEntry(server).displayName);
    return names;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and the
// slot without that ending then runs once per row.
class MCPServerSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argumentsSplitAtSpacesOnly_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("args");
        // What the manual form shows under the field.
        QTest::addColumn<QString>("preview");
        QTest::newRow("repeated and trailing spaces")
            << "-y   @modelcontextprotocol/server-github " << QStringList{"-y", "@modelcontextprotocol/server-github"}
            << u"2 arguments: \u2039-y\u203A \u2039@modelcontextprotocol/server-github\u203A"_qs;
        QTest::newRow("empty") << "" << QStringList{} << "No arguments";
        QTest::newRow("spaces only") << "   " << QStringList{} << "No arguments";
        QTest::newRow("one") << "serve" << QStringList{"serve"} << u"1 argument: \u2039serve\u203A"_qs;
        // Quotes do not group words: the quoted a b is cut at its space, and each half keeps its
        // quote character, which makes three arguments.
        QTest::newRow("quotes are text") << "--name \"a b\"" << QStringList{"--name", "\"a", "b\""}
                                         << u"3 arguments: \u2039--name\u203A \u2039\"a\u203A \u2039b\"\u203A"_qs;
        QTest::newRow("tabs are no separator") << "a\tb c" << QStringList{"a\tb", "c"}
                                               << u"2 arguments: \u2039a\tb\u203A \u2039c\u203A"_qs;
    }
    void argumentsSplitAtSpacesOnly()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, args);
        QFETCH(QString, preview);
        // Both functions get the raw line, so the preview is checked on its own and cannot drift
        // from the arguments that are really split off.
        QCOMPARE(splitServerArguments(line), args);
        QCOMPARE(serverArgumentsPreview(line), preview);
    }

    void maskingShowsAtMostTwelveBullets_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("bullets");
        // Up to twelve characters the mask is as long as the value; above that it stays at twelve,
        // so 20 characters give 12 bullets and the real length is not shown.
        QTest::newRow("20") << 20 << 12;
        QTest::newRow("12") << 12 << 12;
        QTest::newRow("3") << 3 << 3;
        QTest::newRow("0") << 0 << 0;
    }
    void maskingShowsAtMostTwelveBullets()
    {
        QFETCH(int, length);
        QFETCH(int, bullets);
        QCOMPARE(maskedEnvValue(QString(length, QLatin1Char('x'))), QString(bullets, QChar(0x2022)));
    }

    void gallerySearchAndChips_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("category"); // -1: All
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all") << "" << -1 << QStringList{"XcodeBuild MCP", "Apple Documentation", "SwiftLens"};
        QTest::newRow("swift, any case") << "SWIFT" << -1 << QStringList{"SwiftLens"};
        QTest::newRow("XCODE") << "XCODE" << -1 << QStringList{"XcodeBuild MCP"};
        QTest::newRow("by name") << "documentation" << -1 << QStringList{"Apple Documentation"};
        // Chip and search must both match: xcode alone finds XcodeBuild MCP, but that entry is not
        // in the documentation category.
        QTest::newRow("chip then search: nothing") << "xcode" << int(MCPServerCategory::documentation) << QStringList{};
        QTest::newRow("chip alone") << "" << int(MCPServerCategory::codeAnalysis) << QStringList{"SwiftLens"};
        // The search text is not trimmed. Three spaces are looked for as they are, and no entry
        // has three in a row.
        QTest::newRow("spaces are searched as typed") << "   " << -1 << QStringList{};
    }
    void gallerySearchAndChips()
    {
        QFETCH(QString, search);
        QFETCH(int, category);
        QFETCH(QStringList, shown);
        // The table carries the category as an int, so it is turned back here: a negative number
        // means no chip is chosen, any other is cast to its enumerator.
        const std::optional<MCPServerCategory> chosen =
            category < 0 ? std::nullopt : std::optional(static_cast<MCPServerCategory>(category));
        QCOMPARE(galleryNames(filteredGalleryServers(search, chosen)), shown);
    }

    void galleryValuesAndSecretNames()
    {
        // The third field decides whether a value is required: API_KEY has true and fails when
        // missing or blank, MODE has false and may be absent.
        const QList<MCPEnvVar> vars{{"A", "API_KEY", true, {}, {}}, {"B", "MODE", false, {}, {}}};
        QVERIFY(!galleryValuesValid(vars, {}));
        QVERIFY(!galleryValuesValid(vars, {{"API_KEY", " \n\t"}}));
        QVERIFY(galleryValuesValid(vars, {{"API_KEY", "k"}}));
        QVERIFY(galleryValuesValid({vars[1]}, {}));
        // Blank values are dropped, but a kept value is not trimmed: the spaces around k go
        // through unchanged.
        QCOMPARE(galleryValuesToAdd({{"API_KEY", " k "}, {"MODE", "  "}}), (QMap<QString, QString>{{"API_KEY", " k "}}));
        // Upper, lower and mixed case are all recognised, with the telling word at the end of the
        // name.
        for (const char *secret : {"API_KEY", "github_token", "ClientSecret", "DB_PASSWORD"})
            QVERIFY2(isSecretEnvVarName(QString::fromLatin1(secret)), secret);
        QVERIFY(!isSecretEnvVarName(QStringLiteral("INCREMENTAL_BUILDS_ENABLED")));
    }

    // The view model over the real store.
    void viewModelLoadsAddsAndRemoves()
    {
        // Locals are destroyed in reverse order: the model goes first, then the wrapper, the real
        // repository and last the store whose context it was given.
        test::StoreFolderFixture store;
        MCPServerSwiftDataRepository real(store.context(), std::make_shared<InMemoryKeychainService>());
        auto repository = std::make_shared<FailingServerRepository>(real);
        MCPServersViewModel model(repository);

        const auto docs = test::runSync(model.addGalleryServer(MCPGalleryServer::appleDocs, {}));
        QVERIFY(docs);
        QCOMPARE(docs->args, mcpGalleryEntry(MCPGalleryServer::appleDocs).args); // the pinned version
        QVERIFY(docs->envVars.isEmpty());
        QVERIFY(!docs->isBuiltIn);
        const auto build = test::runSync(model.addGalleryServer(MCPGalleryServer::xcodeBuild, {}));
        QCOMPARE(build->args, (QStringList{"xcodebuildmcp@2.7.0", "mcp"}));
        // A second copy of the same gallery server is allowed. It makes five rows below but only
        // three installed ids, since those form a set.
        test::runSync(model.addGalleryServer(MCPGalleryServer::appleDocs, {}));
        const auto xcode = test::runSync(model.addGalleryServer(MCPGalleryServer::xcode, {}));
        QVERIFY(xcode->isBuiltIn);
        const QMap<QString, QString> env{{"TOKEN", test::fakesecret::toolServerEnvValue}};
        // A blank name does not stop a manual add, and the result carries no gallery id.
        const auto manual = test::runSync(model.addManualServer(" ", "npx", {"-y", "pkg"}, env));
        QVERIFY(!manual->isBuiltIn && !manual->galleryId);
        QCOMPARE(manual->envVars, env);
        QCOMPARE(model.servers().size(), 5);
        QCOMPARE(model.installedGalleryIds(), (QSet<QString>{"apple-docs", "xcodebuild", "xcode-mcp"}));

        // A load makes every row "not started" again, oldest first.
        model.setStatus(docs->id, MCPServerStatus::connected());
        test::runSync(model.loadServers());
        QCOMPARE(model.servers().size(), 5);
        QCOMPARE(model.servers().first().id, docs->id);
        for (const MCPServerUIModel &row : model.servers())
            QCOMPARE(row.status, MCPServerStatus::disconnected());
        // The manual server was added last, so it is the last row, and its environment values have
        // to survive the way into the store and back.
        QCOMPARE(model.servers().last().envVars, env);

        // Built-in: nothing happens, whatever its name.
        MCPServerUIModel renamed = *xcode;
        renamed.name = QStringLiteral("Other");
        test::runSync(model.removeServer(renamed));
        QCOMPARE(model.servers().size(), 5);
        QVERIFY(!model.errorMessage());

        test::runSync(model.removeServer(*docs));
        QCOMPARE(model.servers().size(), 4);
        QVERIFY(!model.installedGalleryIds().contains("apple-docs")); // the second copy is not counted back
        // The wrapper passes deletes through, so this error comes from the real repository, and
        // the rows stay as they were.
        test::runSync(model.removeServer(*docs)); // already gone
        QCOMPARE(model.errorMessage(), std::optional<QString>("Failed to remove server: MCP Server not found"));
        QCOMPARE(model.servers().size(), 4);

        // A failed load keeps the rows; a failed add adds none.
        repository->failing = true;
        test::runSync(model.loadServers());
        QCOMPARE(model.errorMessage(), std::optional<QString>("Failed to load servers: MCP Server not found"));
        // The loading flag has to be cleared on the failure path too, or the page would stay in
        // its loading state.
        QVERIFY(!model.isLoading());
        QCOMPARE(model.servers().size(), 4);
        // Removes the load's message, so the next comparison can only see the one set by the
        // failed add.
        model.clearError();
        QVERIFY(!test::runSync(model.addManualServer("x", "y", {}, {})));
        QCOMPARE(model.errorMessage(), std::optional<QString>("Failed to add server: MCP Server not found"));
        QCOMPARE(model.servers().size(), 4);
    }

    void statusOfEachConnectionState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        using K = MCPConnectionState::Kind;
        using S = MCPServerStatus::Kind;
        QTest::newRow("ready") << int(K::ready) << int(S::connected);
        QTest::newRow("connecting") << int(K::connecting) << int(S::connecting);
        // Two connection states share one status: the user sees connecting until the handshake is
        // done.
        QTest::newRow("initializing") << int(K::initializing) << int(S::connecting);
        QTest::newRow("disconnected") << int(K::disconnected) << int(S::disconnected);
        QTest::newRow("error") << int(K::error) << int(S::error);
    }
    void statusOfEachConnectionState()
    {
        QFETCH(int, state);
        QFETCH(int, status);
        // Every state is given the message m, which shows that only an error keeps it and the
        // others drop it.
        const MCPServerStatus mapped = MCPServerStatus::of({static_cast<MCPConnectionState::Kind>(state), QStringLiteral("m")});
        QCOMPARE(int(mapped.kind), status);
        QCOMPARE(mapped.message, status == int(MCPServerStatus::Kind::error) ? QStringLiteral("m") : QString());
    }
};

} // namespace mcp_server_settings_test

// The class with Q_OBJECT is defined in this source file, so moc's output is included after it;
// without that include its meta-object code would be missing at link time.
TANDRO_TEST_MAIN(mcp_server_settings_test::MCPServerSettingsTest)
#include "tst_mcp_server_settings.moc"
