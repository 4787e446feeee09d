// The built-in tool definitions offered to models, their display names, and
// the settings-page rows made from them.
#include "agent/ToolCatalogue.h"
#include "agent/ToolRecords.h"
#include "base/Json.h"
#include "support/GoldenText.h"
#include "support/TestMain.h"
#include "wire/ToolCall.h"

using namespace tandro;

namespace {

const ToolDefinition *find(const QString &name)
{
    for (const auto &def : ToolCatalogue::builtInTools()) {
        if (def.function.name == name)
            return &def;
    }
    return nullptr;
}

// The catalogue as a reviewer reads it: each tool's description, then each
// parameter (by name) with its type, whether it is required, its allowed
// values and its description, all text exactly as offered to the model.
QString catalogueText()
{
    QString out;
    for (const auto &def : ToolCatalogue::builtInTools()) {
        const auto &params = def.function.parameters;
        out += QStringLiteral("# ") + def.function.name + QStringLiteral("\n\n") + def.function.description +
               QStringLiteral("\n");
        for (auto it = params.properties->cbegin(); it != params.properties->cend(); ++it) {
            const auto &p = it.value();
            out += QStringLiteral("\n## %1.%2: %3").arg(def.function.name, it.key(), p.type);
            if (p.items)
                out += QStringLiteral(" of ") + p.items->type;
            out += params.required->contains(it.key()) ? QStringLiteral(", required") : QStringLiteral(", optional");
            if (p.enumValues)
                out += QStringLiteral(", one of ") + p.enumValues->join(QStringLiteral(", "));
            out += QStringLiteral("\n\n") + p.description.value_or(QStringLiteral("(no description)")) +
                   QStringLiteral("\n");
        }
        out += u'\n';
    }
    return out;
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

    void descriptionsAndParametersMatchTheGolden()
    {
        const QString diff =
            test::compareWithGolden(catalogueText(), QFINDTESTDATA("golden/tool_catalogue.txt"));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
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
