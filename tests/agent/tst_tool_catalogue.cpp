// The built-in tool definitions offered to models, their display names, and
// the settings-page rows made from them.
#include "agent/ToolCatalogue.h"
#include "agent/ToolRecords.h"
#include "base/Json.h"
#include "support/TestMain.h"
#include "wire/ToolCall.h"

#include <QCryptographicHash>

using namespace tandro;

namespace {

// First 16 hex digits of the SHA-256 of the UTF-8 text.
QByteArray checksum(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
}

const ToolDefinition *find(const QString &name)
{
    for (const auto &def : ToolCatalogue::builtInTools()) {
        if (def.function.name == name)
            return &def;
    }
    return nullptr;
}

void addDescriptionRows()
{
    // Length in UTF-16 code units and checksum of each description as the
    // catalogue text gives it.
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("sum");
    QTest::newRow("file_tree") << 418 << QByteArray("9f14cde45d69e4e6");
    QTest::newRow("semantic_search") << 951 << QByteArray("1ce0ee45144018c7");
    QTest::newRow("read_files") << 226 << QByteArray("d1b62ecdd12af959");
    QTest::newRow("grep_project") << 254 << QByteArray("9413a2c45456f273");
    QTest::newRow("execute_command") << 77 << QByteArray("1acf4cf6ef2200cd");
    QTest::newRow("compile_app") << 266 << QByteArray("5e86516fa6061943");
    QTest::newRow("run_app") << 229 << QByteArray("75d00e31f177fda9");
    QTest::newRow("analyze_build_errors") << 359 << QByteArray("4ff3ab66f8e4e50f");
    QTest::newRow("save_memory") << 596 << QByteArray("ffcf7165a2391cee");
    QTest::newRow("create_plan") << 403 << QByteArray("29d9022b0e83406e");
    QTest::newRow("update_plan_step") << 298 << QByteArray("674e83bd91871393");
}

void addParameterRows()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("itemType");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QByteArray>("sum");
    auto row = [](const char *tool, const char *param, const char *type, const char *items, bool required,
                  const char *sum) {
        QTest::newRow(qPrintable(QStringLiteral("%1.%2").arg(QLatin1String(tool), QLatin1String(param))))
            << QString::fromLatin1(tool) << QString::fromLatin1(param) << QString::fromLatin1(type)
            << QString::fromLatin1(items) << required << QByteArray(sum);
    };
    row("semantic_search", "query", "string", "", true, "43319e98cc2e9d48");
    row("semantic_search", "limit", "integer", "", false, "67e0339f693dfed4");
    row("read_files", "file_paths", "array", "string", true, "69561c916d9264d1");
    row("grep_project", "query", "string", "", true, "7e876e2707ab95b2");
    row("grep_project", "limit", "integer", "", false, "d6279ab46827de66");
    row("execute_command", "shell", "string", "", true, "3a361a3b645fe793");
    row("execute_command", "working_dir", "string", "", false, "44384cbc1fb401e5");
    row("compile_app", "scheme", "string", "", false, "6029850e03f6361b");
    row("analyze_build_errors", "error_output", "string", "", true, "f053e616f02c5403");
    row("save_memory", "title", "string", "", true, "aad337bab6526ede");
    row("save_memory", "content", "string", "", true, "6f53329d4c2cf91d");
    row("save_memory", "tags", "array", "string", false, "53e464f7d1bfb555");
    row("create_plan", "title", "string", "", true, "6e89e46806062e9b");
    row("create_plan", "steps", "array", "object", true, "70cb56d32b8d1741");
    row("update_plan_step", "step_number", "integer", "", true, "8b22334ac8c88dc4");
    row("update_plan_step", "status", "string", "", true, "821c65b4cc671e63");
}

// A stored call list whose second call lacks "arguments".
const QByteArray callListWithoutArguments =
    "[{\"id\":\"a\",\"type\":\"function\",\"function\":{\"name\":\"x\",\"arguments\":\"{}\"}},"
    "{\"id\":\"b\",\"type\":\"function\",\"function\":{\"name\":\"y\"}}]";

} // namespace

class ToolCatalogueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsElevenToolsInOrder()
    {
        const auto &tools = ToolCatalogue::builtInTools();
        QStringList names;
        for (const auto &def : tools) {
            names.append(def.function.name);
            QCOMPARE(def.type, QStringLiteral("function"));
            QCOMPARE(def.function.parameters.type, QStringLiteral("object"));
            QVERIFY(def.function.parameters.properties && def.function.parameters.required);
        }
        QCOMPARE(names, (QStringList{"file_tree", "semantic_search", "read_files", "grep_project", "execute_command",
                                     "compile_app", "run_app", "analyze_build_errors", "save_memory", "create_plan",
                                     "update_plan_step"}));
        QCOMPARE(&ToolCatalogue::builtInTools(), &tools);
        QCOMPARE(ToolCatalogue::createPlanTool().function.name, QStringLiteral("create_plan"));
        QCOMPARE(ToolCatalogue::updatePlanStepTool().function.name, QStringLiteral("update_plan_step"));

        QCOMPARE(*find("save_memory")->function.parameters.required, (QStringList{"title", "content"}));
        QCOMPARE(*find("create_plan")->function.parameters.required, (QStringList{"title", "steps"}));
        QCOMPARE(*find("update_plan_step")->function.parameters.required, (QStringList{"step_number", "status"}));
        QCOMPARE(find("update_plan_step")->function.parameters.properties->value("status").enumValues,
                 (QStringList{"in_progress", "completed", "failed", "skipped"}));
    }

    void descriptionsMatchTheCatalogueText_data() { addDescriptionRows(); }
    void descriptionsMatchTheCatalogueText()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, sum);
        const ToolDefinition *def = find(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(def);
        QCOMPARE(def->function.description.size(), length);
        QCOMPARE(checksum(def->function.description), sum);
    }

    void parametersMatchTheCatalogue_data() { addParameterRows(); }
    void parametersMatchTheCatalogue()
    {
        QFETCH(QString, tool);
        QFETCH(QString, param);
        QFETCH(QString, type);
        QFETCH(QString, itemType);
        QFETCH(bool, required);
        QFETCH(QByteArray, sum);
        const auto &parameters = find(tool)->function.parameters;
        QVERIFY(parameters.properties->contains(param));
        const auto p = parameters.properties->value(param);
        QCOMPARE(p.type, type);
        QCOMPARE(p.items ? p.items->type : QString(), itemType);
        QCOMPARE(parameters.required->contains(param), required);
        QVERIFY(p.description);
        QCOMPARE(checksum(*p.description), sum);
        QCOMPARE(p.enumValues.has_value(), param == u"status");
    }

    void countsEveryParameterOfTheCatalogue()
    {
        qsizetype total = 0;
        for (const auto &def : ToolCatalogue::builtInTools())
            total += def.function.parameters.properties->size();
        QCOMPARE(total, 16); // the rows of parametersMatchTheCatalogue
    }

    void encodesEmptyListsAndSingleKeyItems()
    {
        const QJsonObject fileTree = find("file_tree")->toJson();
        QCOMPARE(fileTree[u"function"][u"parameters"].toObject(),
                 (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}, {"required", QJsonArray()}}));
        QCOMPARE(find("compile_app")->toJson()[u"function"][u"parameters"][u"required"].toArray(), QJsonArray());
        QCOMPARE(find("read_files")->toJson()[u"function"][u"parameters"][u"properties"][u"file_paths"][u"items"].toObject(),
                 (QJsonObject{{"type", "string"}}));
        QCOMPARE(find("execute_command")->toJson()[u"function"][u"parameters"][u"properties"][u"shell"].toObject().keys(),
                 (QStringList{"description", "type"}));
        for (const auto &def : ToolCatalogue::builtInTools())
            QCOMPARE(ToolDefinition::fromJson(def.toJson()), def);
    }

    void showsToolsUnderTheirDisplayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("icon");
        QTest::newRow("file_tree") << "file_tree" << "File Tree" << "folder.fill";
        QTest::newRow("read_files") << "read_files" << "Read Files" << "doc.text.fill";
        QTest::newRow("grep_project") << "grep_project" << "Grep Project" << "magnifyingglass";
        QTest::newRow("execute_command") << "execute_command" << "Execute Command" << "terminal.fill";
        QTest::newRow("compile_app") << "compile_app" << "Compile App" << "hammer.fill";
        QTest::newRow("run_app") << "run_app" << "Run App" << "play.fill";
        QTest::newRow("analyze_build_errors") << "analyze_build_errors" << "Analyze Build Errors"
                                              << "exclamationmark.triangle.fill";
        QTest::newRow("semantic_search") << "semantic_search" << "Semantic Search" << "sparkles.rectangle.stack.fill";
        QTest::newRow("save_memory") << "save_memory" << "Save Memory" << "brain.fill";
        QTest::newRow("create_plan") << "create_plan" << "Create Plan" << "list.bullet.clipboard";
        QTest::newRow("update_plan_step") << "update_plan_step" << "Update Plan Step" << "list.bullet.clipboard";
        QTest::newRow("unknown, capitalised per word") << "search_file_names" << "Search_file_names"
                                                       << "wrench.and.screwdriver";
        QTest::newRow("words split at spaces") << "hELLO wORLD\tx" << "Hello World\tX" << "wrench.and.screwdriver";
        QTest::newRow("case-sensitive lookup") << "File_Tree" << "File_tree" << "wrench.and.screwdriver";
        QTest::newRow("tool-server name") << "mcp_github_create_issue" << "[MCP] Github → Create Issue"
                                          << "wrench.and.screwdriver";
    }
    void showsToolsUnderTheirDisplayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, display);
        QFETCH(QString, icon);
        QCOMPARE(ToolCatalogue::displayName(name), display);
        ToolDefinition def;
        def.function.name = name;
        if (!name.startsWith(u"mcp_"))
            QCOMPARE(ToolCatalogue::displayInfo(def), (ToolCatalogue::DisplayInfo{display, icon}));
        else
            QCOMPARE(ToolCatalogue::displayInfo(def).icon, icon);
    }

    void firstDescriptionLine_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("line");
        QTest::newRow("first line") << "Read files.\nMore." << "Read files.";
        QTest::newRow("blank lines first") << " \t\n\n\t  Grep it \t\nrest" << "Grep it";
        QTest::newRow("only blank lines") << " \t\n \n\t" << "\n \n";
        QTest::newRow("carriage return kept") << "Line\r\nnext" << "Line\r";
        QTest::newRow("empty") << "" << "";
    }
    void firstDescriptionLine()
    {
        QFETCH(QString, description);
        QFETCH(QString, line);
        QCOMPARE(Tool::firstDescriptionLine(description), line);
    }

    void makesSettingsRowsFromTheCatalogue()
    {
        const Tool tool = Tool::make(*find("semantic_search"), false);
        QCOMPARE(tool.id, QStringLiteral("semantic_search"));
        QCOMPARE(tool.name, QStringLiteral("Semantic Search"));
        QCOMPARE(tool.icon, QStringLiteral("sparkles.rectangle.stack.fill"));
        QCOMPARE(tool.description, QStringLiteral("Search the codebase semantically using AI embeddings to find relevant code."));
        QVERIFY(!tool.isEnabled);
        QCOMPARE(tool.parameters.size(), 2);
        for (const ToolParameter &p : tool.parameters) {
            QVERIFY(!p.id.isNull());
            QCOMPARE(p.isRequired, p.name == u"query");
            QCOMPARE(p.type, p.name == u"query" ? QStringLiteral("string") : QStringLiteral("integer"));
        }
        QVERIFY(tool.parameters[0].id != tool.parameters[1].id);

        ToolDefinition::ToolParameters params;
        params.required = QStringList{"x"};
        const ToolParameter bare = ToolParameter::make("x", ToolDefinition::ParameterProperty{"string", {}, {}, {}}, params);
        QCOMPARE(bare.description, QString());
        QVERIFY(bare.isRequired);
    }

    void toolCallsKeepTheirArgumentsAsText()
    {
        const ToolCall empty{"call_1", "function", {"run_app", ""}};
        QCOMPARE(ToolCall::fromJson(empty.toJson()), empty);
        QCOMPARE(empty.toJson()[u"function"].toObject().value("arguments"), QJsonValue(""));
        QVERIFY(!(empty == ToolCall{"call_1", "function", {"run_app", "{}"}}));

        QVERIFY_THROWS_EXCEPTION(json::JsonError, ToolCall::listFromJson(json::parseArray(callListWithoutArguments)));
    }
};

TANDRO_TEST_MAIN(ToolCatalogueTest)
#include "tst_tool_catalogue.moc"
