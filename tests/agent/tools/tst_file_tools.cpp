// Tests of the file tools (tree, read, name search, grep) over a fixture project, links and huge files.
#include "agent/tools/ProjectFileTools.h"
#include "agent/tools/ProjectSearch.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"

#include "ToolRun.h"
#include "base/ProjectRoot.h"
#include "support/EscapeFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonArray>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

// Creates the folders on the way, so the path must contain a slash. A failed QVERIFY leaves only
// this helper: the test is marked as failed, but its caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A small project with every kind of entry the walks treat apart.
void makeFixture(const QString &root)
{
    writeFile(root + "/README.md", "Hello\nviewDidLoad here\n");
    // This folder and the one in App/build hold the searched word, yet neither may show up in a
    // listing.
    writeFile(root + "/build/out.txt", "foo in a top-level build folder\n");
    writeFile(root + "/.env", "foo=secret\n");
    writeFile(root + "/.hidden/x.txt", "foo\n");
    writeFile(root + "/App/Main.swift", "import UIKit\r\n\r\nfoo and bar\r\n\t  override func viewDidLoad() { \r\n");
    writeFile(root + "/App/Views/Row.swift", "struct Row {}\nFOO\n");
    writeFile(root + "/App/build/skip.txt", "foo\n");
    writeFile(root + "/App/DerivedData/skip.txt", "foo\n");
    writeFile(root + "/App/.git/config", "foo\n");
    // Files under Pods and node_modules are found by grep_project, but file_tree leaves both
    // folders out.
    writeFile(root + "/App/Pods/Lib/Pod.swift", "let foo = 1\n");
    writeFile(root + "/App/node_modules/m.js", "foo()\n");
    // The content is plain text with the searched word in it, so when grep_project does not list
    // the file, that is due to its name. The file tree does show it.
    writeFile(root + "/App/logo.png", "foo\n");
    writeFile(root + "/App/latin1.txt", "foo \xE9t\xE9\n"); // not UTF-8
    // The length is given because the bytes hold a NUL, at which a plain C string would end.
    writeFile(root + "/App/Pods/icon.bin", QByteArray("foo\0\x01\x02\n", 7)); // binary
}

// Rows for the grep test. A limit of 0 means that no limit is passed. The expected entries stand
// in walk order, in which capital letters come before small ones: App/Views before
// App/node_modules.
void addGrepRows()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected"); // relative to the project, in order
    QTest::addColumn<QString>("note");         // after the listing, when any
    QTest::newRow("ignores case") << "VIEWDIDLOAD" << 0
                                  << QStringList{"App/Main.swift:4: override func viewDidLoad() {",
                                                 "README.md:2: viewDidLoad here"} << QString();
    // The query is split at the bar and blanks around the pieces are dropped; otherwise the line
    // FOO, with no blank after it, would not match. A line that both expressions match is listed
    // twice.
    QTest::newRow("each expression lists the line")
        << "foo | bar" << 0
        << QStringList{"App/Main.swift:3: foo and bar", "App/Main.swift:3: foo and bar",
                       "App/Pods/Lib/Pod.swift:1: let foo = 1", "App/Views/Row.swift:2: FOO",
                       "App/node_modules/m.js:1: foo()"} << QString();
    QTest::newRow("limit") << "foo" << 1 << QStringList{"App/Main.swift:3: foo and bar"} << QString();
    QTest::newRow("only separators") << "|" << 0 << QStringList{} << QString();
    // An empty expression would match every line, so pieces that are blank after trimming have to
    // be dropped.
    QTest::newRow("blank piece matches nothing") << " |\t" << 0 << QStringList{} << QString();
    // The pieces are compiled one by one. As a single expression, the stray parenthesis would have
    // spoiled the good half too.
    QTest::newRow("a bad expression is named, the good one still counts")
        << "^struct|foo)" << 0 << QStringList{"App/Views/Row.swift:1: struct Row {}"}
        << "Not a valid regular expression: foo) — unmatched closing parenthesis";
    // Split at this bar, the query would fall into view(Did and Will)Load, neither of which is a
    // valid expression. Only bars outside groups and brackets separate.
    QTest::newRow("alternatives inside a group stay one expression")
        << "view(Did|Will)Load" << 0
        << QStringList{"App/Main.swift:4: override func viewDidLoad() {", "README.md:2: viewDidLoad here"} << QString();
    QTest::newRow("a non-capturing group") << "func (?:viewDid|viewWill)Load" << 0
                                          << QStringList{"App/Main.swift:4: override func viewDidLoad() {"} << QString();
    QTest::newRow("a bar inside brackets") << "Row [{|}]" << 0 << QStringList{"App/Views/Row.swift:1: struct Row {}"}
                                          << QString();
    QTest::newRow("an unclosed group") << "foo(" << 0 << QStringList{}
                                      << "Not a valid regular expression: foo( — missing closing parenthesis";
    QTest::newRow("an unclosed class") << "[a-" << 0 << QStringList{}
                                      << "Not a valid regular expression: [a- — missing terminating ] for character class";
    QTest::newRow("anchors work per line") << "^foo and|row \\{\\}$" << 0
                                           << QStringList{"App/Main.swift:3: foo and bar", "App/Views/Row.swift:1: struct Row {}"} << QString();
    // In the file, a carriage return follows the blank after the brace. It is white space, so the
    // lookahead would fail if the line's ending were part of the text being matched.
    QTest::newRow("lookaround at the line's end") << "\\{ (?!\\s)" << 0
                                                 << QStringList{"App/Main.swift:4: override func viewDidLoad() {"} << QString();
}

} // namespace

// Most tests run a tool the way a call does; the later ones call grepProject directly, to choose
// threads, range size and listing bound themselves. The step hook of ProjectRoot is static and
// stays in place until replaced, so a test that sets one has to clear it before the locals it
// captures are gone.
class TestFileTools : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // A folder inside the test folder and not the test folder itself, so that readFiles can put a
    // file next to the project, outside of it.
    QString m_root;

    ToolContext context() const
    {
        ToolContext c;
        c.projectPath = m_root;
        return c;
    }
    QString run(ToolStrategy &tool, const ToolArguments &arguments) const
    {
        return test::runTool(tool, arguments, context());
    }
    // Gives the error text of a call that is expected to fail.
    QString missingParameter(ToolStrategy &tool, const ToolArguments &arguments) const
    {
        return test::toolFailure(tool, arguments, context());
    }

private Q_SLOTS:
    // Qt Test runs this once, before the tests. They share the one fixture, so no test may change
    // what lies in the project.
    void initTestCase()
    {
        m_root = m_dir.path() + QStringLiteral("/Project");
        makeFixture(m_root);
    }

    void fileTree()
    {
        FileTreeTool tool;
        QStringList progress;
        ToolContext c = context();
        c.onProgressUpdate = [&progress](const QString &text) { progress.append(text); };
        const QString text = test::runSync(tool.execute({}, c, {}));
        // Files of one folder share a line, and a folder's own files come before those of its
        // subfolders. The 5 files are README.md, three in App and one in App/Views; the rest of
        // the fixture is hidden or lies in folders the tree leaves out.
        const QString expected =
            QStringLiteral("\n\n## Project Info\n\nName: Project\n\n## Project File Tree\n\nTotal file count: 5\n\n"
                           "Indexed folders:\n\n- %1 (main folder)\n\n### Files\n\n"
                           "%1/[README.md]\n%1/App/[Main.swift|latin1.txt|logo.png]\n%1/App/Views/[Row.swift]\n")
                .arg(m_root);
        QCOMPARE(text, expected);
        // Has to come before the calls below, which use the same context and would append further
        // messages.
        QCOMPARE(progress, QStringList{QStringLiteral("📁 Building file tree...")});

        tandro::test::TestFolder empty;
        c.projectPath = empty.path();
        QVERIFY(test::runSync(tool.execute({}, c, {})).contains(QLatin1String("Total file count: 0\n")));
        // A folder that does not exist gives a listing without files instead of an error.
        c.projectPath = empty.path() + QStringLiteral("/missing");
        QVERIFY(test::runSync(tool.execute({}, c, {})).endsWith(QLatin1String("### Files\n\n")));
    }

    void readFiles()
    {
        ReadFilesTool tool;
        const QString absolute = m_root + QStringLiteral("/App/Views/Row.swift");
        // Good and bad paths are mixed on purpose: each gets a section of its own, in the order
        // asked for, under the path as it was given, and a failure does not stop the ones after
        // it.
        const ToolArguments arguments{{QStringLiteral("file_paths"),
                                       QJsonArray{QStringLiteral("README.md"), absolute, QStringLiteral("nope.txt"),
                                                  QStringLiteral("App/latin1.txt"), QStringLiteral("../outside.txt"),
                                                  QStringLiteral("/etc/hostname"), QStringLiteral("App/Pods/icon.bin")}}};
        // The file really exists, so the refusal checked below cannot come from a file that is
        // missing.
        writeFile(m_dir.path() + QStringLiteral("/outside.txt"), "secret");
        const QString text = run(tool, arguments);
        const QString start = QStringLiteral("\n## File: README.md\n\n```\nHello\nviewDidLoad here\n\n```\n\n## File: ") +
                              absolute + QStringLiteral("\n\n```\nstruct Row {}\nFOO\n\n```\n\n## File: nope.txt\n\nError reading file: ");
        QVERIFY2(text.startsWith(start), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("## File: App/latin1.txt\n\nError reading file: ")));
        QVERIFY(text.contains(QLatin1String("## File: ../outside.txt\n\nError reading file: The path lies outside")));
        QVERIFY(text.contains(QLatin1String("## File: /etc/hostname\n\nError reading file: The path lies outside")));
        QVERIFY(text.contains(QLatin1String("## File: App/Pods/icon.bin\n\nError reading file: The file is binary\n")));
        QVERIFY(!text.contains(QLatin1String("secret")));

        // An empty list is a valid call with an empty result; only an absent list or one of the
        // wrong type counts as a missing parameter.
        QCOMPARE(run(tool, {{QStringLiteral("file_paths"), QJsonArray{}}}), QStringLiteral("\n"));
        QCOMPARE(missingParameter(tool, {}), QStringLiteral("Missing required parameter: file_paths"));
        QCOMPARE(missingParameter(tool, {{QStringLiteral("file_paths"), QStringLiteral("README.md")}}),
                 QStringLiteral("Missing required parameter: file_paths"));
    }

    // A named pipe is refused at once (nothing writes to it), and a file
    // longer than one tool result is shown up to the limit, in whole lines,
    // with a closing line that says what was shown, how much was left out
    // and how to read on.
    void readFilesRefusesPipesAndCutsLongFiles()
    {
        tandro::test::TestFolder dir;
        const QString root = dir.path();
        // Opening a pipe for reading normally blocks until someone opens it for writing, which
        // never happens here. The timer at the end of the test would show such a wait.
        QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.swift")).constData(), 0600) == 0);
        QByteArray longText;
        int lines = 0;
        // 400 KiB is well over the 256 KiB of one result. The é takes two bytes, so counting
        // characters where bytes are meant would give wrong numbers in the note.
        while (longText.size() < 400 * 1024)
            longText += QByteArray("let line") + QByteArray::number(++lines) + " = \"é\"\n";
        writeFile(root + QStringLiteral("/Long.swift"), longText);
        writeFile(root + QStringLiteral("/Short.swift"), "let short = 1\n");
        // A file of which nothing fits any more is named as not read, with its size.
        writeFile(root + QStringLiteral("/Big.swift"), QByteArray(3'000'000, 'x'));
        ToolContext c;
        c.projectPath = root;
        ReadFilesTool tool;

        QElapsedTimer timer;
        timer.start();
        const QString pipe = test::runTool(tool, {{QStringLiteral("file_paths"), QJsonArray{QStringLiteral("pipe.swift")}}}, c);
        QCOMPARE(pipe, QStringLiteral("\n## File: pipe.swift\n\nError reading file: The file is not a regular file\n\n"));

        const QString text = test::runTool(
            tool, {{QStringLiteral("file_paths"),
                    QJsonArray{QStringLiteral("Long.swift"), QStringLiteral("Short.swift"), QStringLiteral("Big.swift")}}},
            c);
        // The limit holds for all three files together, with their headings, fences and notes.
        QVERIFY(text.toUtf8().size() <= ToolExecutor::resultLimitBytes);
        QVERIFY(text.startsWith(QStringLiteral("\n## File: Long.swift\n\n```\nlet line1 = \"é\"\n")));
        // Finds the end of the first block. The opening fence cannot match, as text follows it
        // directly and not a blank line.
        const qsizetype fenceEnd = text.indexOf(QLatin1String("\n```\n\n"));
        QVERIFY(fenceEnd > 0);
        // The 4 skips the opening fence and its line feed. The match at fenceEnd begins with the
        // line feed that belongs to the closing fence, so the last line shown keeps its own.
        const QString shown = text.mid(text.indexOf(QLatin1String("```\n")) + 4, fenceEnd - text.indexOf(QLatin1String("```\n")) - 4);
        const qsizetype shownLines = shown.count(QLatin1Char('\n'));
        QVERIFY(shownLines > 1000 && shownLines < lines);
        QVERIFY(shown.endsWith(QLatin1Char('\n')) && longText.startsWith(shown.toUtf8())); // whole lines, as written
        const qsizetype shownBytes = shown.toUtf8().size();
        const QString note = QStringLiteral("[The file is longer than one tool result can hold: lines 1 to %1 are shown "
                                            "(%2 bytes), and %3 of its %4 bytes were left out. To read on, search for "
                                            "the part you need with grep_project, or print more with execute_command, "
                                            "e.g. sed -n '%5,%6p' followed by the file's path.]\n\n")
                                 .arg(shownLines)
                                 .arg(shownBytes)
                                 .arg(longText.size() - shownBytes)
                                 .arg(longText.size())
                                 .arg(shownLines + 1)
                                 .arg(shownLines + 2000);
        QVERIFY2(text.contains(QStringLiteral("\n```\n\n") + note), qPrintable(text.right(600)));
        // The next file gets what is left.
        QVERIFY2(text.contains(QLatin1String("## File: Short.swift\n\n```\nlet short = 1\n\n```\n\n")), qPrintable(text.right(500)));
        // Big.swift is a single line of 3,000,000 bytes, so no whole line of it could be shown.
        QVERIFY2(text.endsWith(QLatin1String("## File: Big.swift\n\n[Not read: the file is 3000000 bytes, and nothing of it "
                                             "fits in what is left of this tool result. Read it in a call of its own, or "
                                             "search it with grep_project.]\n\n")),
                 qPrintable(text.right(500)));
        // A result with files cut short or not read still counts as a success.
        QVERIFY(ReadFilesTool::failureOf(text) == std::nullopt);
        QVERIFY2(timer.elapsed() < 30000, "the pipe was waited on");
    }

    // A folder on the way becomes a link leading out between the check and
    // the use: read_files reads the file that was checked, and the walks of
    // grep_project and file_tree never descend into the link.
    void aFolderSwappedAfterItsCheckLeadsNowhereOutside()
    {
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        // It has the same name as the file inside but other content, so the result tells which of
        // the two was read.
        writeFile(fixture.outside() + QStringLiteral("/Main.swift"), "let main = \"outside secret\"\n");
        ToolContext c;
        c.projectPath = fixture.project();
        const QString sources = fixture.project() + QStringLiteral("/Sources");
        // At the step that uses a path ending so.
        auto swapAt = [&](const char *wanted, const QString &ending) {
            // The hook outlives this call, so the step name and the ending are captured by value.
            // The test for a link lets the swap happen only once, however many steps match
            // afterwards.
            ProjectRoot::setStepHookForTesting([&, wanted, ending](const char *step, const QString &path) {
                if (qstrcmp(step, wanted) != 0 || !path.endsWith(ending) || QFileInfo(sources).isSymLink())
                    return;
                // The real folder is moved aside first, to free its name for the link. Its content
                // stays on disk, so a file that is already open can still be read.
                QDir(fixture.project()).rename(QStringLiteral("Sources"), QStringLiteral("Moved"));
                QFile::link(fixture.outside(), sources);
            });
        };
        // The hook goes first, so that it cannot swap again. Removing the link leaves its target
        // alone and frees the name for the rename that follows.
        auto undoSwap = [&] {
            ProjectRoot::setStepHookForTesting({});
            QFile::remove(sources);
            QDir(fixture.project()).rename(QStringLiteral("Moved"), QStringLiteral("Sources"));
        };

        ReadFilesTool read;
        swapAt("open", QStringLiteral("Sources/Main.swift"));
        const QString text = test::runTool(read, {{QStringLiteral("file_paths"), QJsonArray{QStringLiteral("Sources/Main.swift")}}}, c);
        // Without this check the test would also pass if the hook had never fired and nothing had
        // been swapped.
        QVERIFY(QFileInfo(sources).isSymLink());
        undoSwap();
        QCOMPARE(text, QStringLiteral("\n## File: Sources/Main.swift\n\n```\nlet main = 1\n\n```\n\n"));

        GrepProjectTool grep;
        swapAt("walk", QStringLiteral("Sources"));
        const QString found = test::runTool(grep, {{QStringLiteral("query"), QStringLiteral("main")}}, c);
        QVERIFY(QFileInfo(sources).isSymLink());
        undoSwap();
        // The swapped folder gives no match under its old name, nor does the moved one under its
        // new name.
        QCOMPARE(found, QStringLiteral("Found 0 match(es):\n\n"));

        FileTreeTool tree;
        swapAt("walk", QStringLiteral("Sources"));
        const QString listing = test::runSync(tree.execute({}, c, {}));
        QVERIFY(QFileInfo(sources).isSymLink());
        undoSwap();
        QVERIFY2(listing.contains(QLatin1String("Total file count: 0\n")), qPrintable(listing));

        // Between the walk and the read of each file.
        swapAt("open", QStringLiteral("Sources/Main.swift"));
        const QString read2 = test::runTool(grep, {{QStringLiteral("query"), QStringLiteral("main")}}, c);
        QVERIFY(QFileInfo(sources).isSymLink());
        undoSwap();
        // The walk had already listed the file when the folder was swapped, and the match comes
        // from the original content, not from the file of the same name outside.
        QCOMPARE(read2, QStringLiteral("Found 1 match(es):\n\n%1/Sources/Main.swift:1: let main = 1\n").arg(fixture.project()));
    }

    // Links leading out of the project: read_files refuses them, and the walks
    // of file_tree, grep_project and search_file_names skip them.
    void linksLeadingOutAreNeverFollowed()
    {
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        ToolContext c;
        c.projectPath = fixture.project();
        ReadFilesTool read;
        for (const QString &path : fixture.outsideFiles()) {
            const QString text = test::runTool(read, {{QStringLiteral("file_paths"), QJsonArray{path}}}, c);
            QVERIFY2(text.contains(QLatin1String("Error reading file: The path lies outside")), qPrintable(path + text));
            QVERIFY2(!text.contains(QLatin1String("outside secret")), qPrintable(path));
        }
        FileTreeTool tree;
        const QString listing = test::runSync(tree.execute({}, c, {}));
        // Only Sources/Main.swift counts; none of the links does.
        QVERIFY2(listing.contains(QLatin1String("Total file count: 1\n")), qPrintable(listing));
        QVERIFY(!listing.contains(QLatin1String("secret")));
        GrepProjectTool grep;
        // Two expressions: the second has to match the real file, which proves that the search
        // ran, while the first would match if a link had been followed.
        QCOMPARE(test::runTool(grep, {{QStringLiteral("query"), QStringLiteral("secret|main")}}, c),
                 QStringLiteral("Found 1 match(es):\n\n%1/Sources/Main.swift:1: let main = 1\n").arg(fixture.project()));
        SearchFileNamesTool names;
        QCOMPARE(test::runTool(names, {{QStringLiteral("query"), QStringLiteral("secret")}}, c),
                 QStringLiteral("Found 0 file(s):\n\n"));
    }

    void searchFileNames()
    {
        SearchFileNamesTool tool;
        // The query is compared with the path and not just the file's name, and case is ignored:
        // views/ matches the folder Views.
        QCOMPARE(run(tool, {{QStringLiteral("query"), QStringLiteral("views/")}}),
                 QStringLiteral("Found 1 file(s):\n\n- %1/App/Views/Row.swift\n").arg(m_root));
        // The second piece would match build/out.txt, but the walk skips that folder, so only the
        // three Swift files remain.
        QCOMPARE(run(tool, {{QStringLiteral("query"), QStringLiteral("SWIFT | out")}}),
                 QStringLiteral("Found 3 file(s):\n\n- %1/App/Main.swift\n- %1/App/Pods/Lib/Pod.swift\n"
                                "- %1/App/Views/Row.swift\n")
                     .arg(m_root));
        QCOMPARE(run(tool, {{QStringLiteral("query"), QStringLiteral("swift")}, {QStringLiteral("limit"), 1}}),
                 QStringLiteral("Found 1 file(s):\n\n- %1/App/Main.swift\n").arg(m_root));
        QCOMPARE(run(tool, {{QStringLiteral("query"), QStringLiteral("|")}}), QStringLiteral("Found 0 file(s):\n\n"));
        QCOMPARE(missingParameter(tool, {{QStringLiteral("query"), 3}}), QStringLiteral("Missing required parameter: query"));
    }

    void grep_data() { addGrepRows(); }
    void grep()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        QFETCH(QString, note);
        GrepProjectTool tool;
        ToolArguments arguments{{QStringLiteral("query"), query}};
        // A row with 0 leaves the argument out, so the tool's own default applies.
        if (limit)
            arguments.insert(QStringLiteral("limit"), limit);
        // The headline counts entries, not lines: a line listed for two expressions counts twice.
        QString want = QStringLiteral("Found %1 match(es):\n\n").arg(expected.size());
        for (const QString &entry : expected)
            want += m_root + QLatin1Char('/') + entry + QLatin1Char('\n');
        if (!note.isEmpty())
            want += QLatin1Char('\n') + note + QLatin1Char('\n');
        QCOMPARE(run(tool, arguments), want);
    }

    void grepDefaultsAndErrors()
    {
        GrepProjectTool tool;
        QCOMPARE(missingParameter(tool, {}), QStringLiteral("Missing required parameter: query"));
        // A limit given as text takes the default.
        const QString text = run(tool, {{QStringLiteral("query"), QStringLiteral("foo")}, {QStringLiteral("limit"), QStringLiteral("1")}});
        // The four are in Main.swift, Pod.swift, Row.swift and m.js. Had the text been taken as a
        // number, there would be just one.
        QVERIFY(text.startsWith(QLatin1String("Found 4 match(es)")));
    }

    // Many files read in parallel, in more folders than the search holds open
    // at once, still come back in walk order, and the limit cuts at the same
    // place every time (the walk waiting for room is ended too). Big files
    // among small ones (the rest of their batch is handed to other threads)
    // change nothing either.
    void grepOrderIsStable()
    {
        tandro::test::TestFolder dir;
        // The files are spread over seven folders, and their numbers are padded with zeros so that
        // the order of names is also the order of numbers.
        for (int i = 0; i < 300; ++i)
            writeFile(dir.path() + QStringLiteral("/d%1/f%2.txt").arg(i % 7).arg(i, 3, 10, QLatin1Char('0')),
                      "x\nneedle " + QByteArray::number(i) + "\n");
        // 110,000 lines of 12 bytes make 1,320,000 bytes. Three of the 90 mixed files, 05, 35 and
        // 65, hold this filler between two matches.
        const QByteArray filler = QByteArray("filler line\n").repeated(110'000);
        for (int i = 0; i < 90; ++i)
            writeFile(dir.path() + QStringLiteral("/mixed/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                      (i % 30 == 5 ? "needle big " + QByteArray::number(i) + "\n" + filler + "needle end\n"
                                   : "needle mixed " + QByteArray::number(i) + "\n"));
        for (int i = 0; i < 400; ++i)
            writeFile(dir.path() + QStringLiteral("/wide/w%1/f.txt").arg(i, 3, 10, QLatin1Char('0')),
                      "needle wide " + QByteArray::number(i) + "\n");
        ProjectGrepOptions options;
        options.limit = 1000;
        // The run with one thread is the reference for the others, so its own count and order are
        // checked first.
        options.threads = 1;
        const ProjectGrepResult serial = grepProject(dir.path(), {QStringLiteral("needle")}, options);
        // 300 in the numbered folders, 87 in small mixed files, 6 in the three big ones and 400 in
        // the wide folders.
        QCOMPARE(serial.count, 793);
        QVERIFY(serial.listing.contains(QStringLiteral("/mixed/f35.txt:110002: needle end\n") + dir.path() +
                                        QStringLiteral("/mixed/f36.txt:1: needle mixed 36\n")));
        QVERIFY(serial.listing.endsWith(QStringLiteral("/wide/w399/f.txt:1: needle wide 399\n")));
        options.threads = 8;
        QCOMPARE(grepProject(dir.path(), {QStringLiteral("needle")}, options).listing, serial.listing);
        options.limit = 17;
        const ProjectGrepResult limited = grepProject(dir.path(), {QStringLiteral("needle")}, options);
        QCOMPARE(limited.count, 17);
        // Joining puts no line feed after the last entry, so it is added to equal a cut listing.
        QCOMPARE(limited.listing, serial.listing.split(QLatin1Char('\n')).mid(0, 17).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // Files far larger than one read, lines across the reads' edges, a line
    // longer than a read, binary files found late, and a line too long to list.
    void grepReadsBigFilesInPieces()
    {
        tandro::test::TestFolder dir;
        // With its line feed a filler line takes 100 bytes, so 3 MiB make a little over 31,000
        // lines.
        const QByteArray filler(99, 'x');
        QByteArray big;
        QStringList expected;
        int line = 0;
        // Keeps line equal to the number of lines written so far, from which the expected line
        // numbers are taken.
        auto addLine = [&](const QByteArray &text) {
            big += text + '\n';
            ++line;
        };
        while (big.size() < 3 * 1024 * 1024) {
            if (line % 5000 == 1234) {
                addLine("  needle " + QByteArray::number(line + 1) + "\t");
                expected.append(QStringLiteral("%1/big.log:%2: needle %2").arg(dir.path()).arg(line));
            } else {
                addLine(filler);
            }
        }
        // A 1.5 MiB line with the needle far inside, then one more match.
        QByteArray longLine = QByteArray(1024 * 1024, 'a') + "NEEDLE" + QByteArray(512 * 1024, 'b');
        addLine(longLine);
        const int longLineNumber = line;
        addLine("needle after");
        writeFile(dir.path() + QStringLiteral("/big.log"), big);
        // A NUL far past the first read makes the whole file binary.
        writeFile(dir.path() + QStringLiteral("/data.bin"),
                  "needle first\n" + QByteArray(2 * 1024 * 1024, 'z') + '\0' + "\nneedle\n");
        // The length is given so that the NUL and the line feed after it are written too.
        writeFile(dir.path() + QStringLiteral("/nul.txt"), QByteArray("needle\0\n", 8));

        ProjectGrepOptions options;
        options.limit = 1000;
        const ProjectGrepResult result = grepProject(dir.path(), {QStringLiteral("needle")}, options);
        // Binary files are passed over without a word; only other troubles are named in the note.
        QVERIFY2(result.note.isEmpty(), qPrintable(result.note));
        QStringList entries = result.listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The two extra entries are the long line and the one after it. Any more would come from
        // data.bin or nul.txt, both binary.
        QCOMPARE(entries.size(), expected.size() + 2);
        QCOMPARE(entries.mid(0, expected.size()), expected);

        // The long line is listed as the part around its match.
        const QString cut = entries.at(expected.size());
        QVERIFY2(cut.startsWith(QStringLiteral("%1/big.log:%2: …").arg(dir.path()).arg(longLineNumber)),
                 qPrintable(cut.left(200)));
        QVERIFY(cut.contains(QLatin1String("aaaaNEEDLEbbbb")));
        // Leaves room for the 2000 characters shown, the file's name, the line number and the
        // closing words, but not for the line of 1,572,870 characters.
        QVERIFY(cut.size() - dir.path().size() < 2150);
        QVERIFY2(cut.endsWith(QStringLiteral("… [line of %1 characters, 2000 shown around the match]")
                                  .arg(longLine.size())),
                 qPrintable(cut.right(100)));
        QCOMPARE(entries.last(), QStringLiteral("%1/big.log:%2: needle after").arg(dir.path()).arg(longLineNumber + 1));

        // The same lines whichever way the expression is matched.
        const ProjectGrepResult perLine = grepProject(dir.path(), {QStringLiteral("(?=needle)needle")}, options);
        QCOMPARE(perLine.listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, expected.size()), expected);
        QCOMPARE(perLine.count, result.count);

        // Searched in small ranges by several threads (the long line spans
        // ranges in which no line begins): the same result, the binary file
        // found in a late range still skipped whole, and the limit cutting
        // at the same place.
        for (const quint64 range : {quint64(64 * 1024), quint64(1000 * 1000 + 7)}) {
            // With 64 KiB, the long line covers more than 20 ranges. Neither size is a multiple of
            // the 100 bytes of a filler line, so range edges fall inside lines, and a match must
            // be neither lost nor listed twice there.
            ProjectGrepOptions ranged = options;
            ranged.rangeBytes = range;
            ranged.threads = 8;
            const ProjectGrepResult split = grepProject(dir.path(), {QStringLiteral("needle")}, ranged);
            QCOMPARE(split.listing, result.listing);
            QCOMPARE(grepProject(dir.path(), {QStringLiteral("(?=needle)needle")}, ranged).listing, perLine.listing);
            ranged.limit = 3;
            QCOMPARE(grepProject(dir.path(), {QStringLiteral("needle")}, ranged).listing,
                     expected.mid(0, 3).join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
    }

    // No file makes the search hold more than a bounded buffer: a sparse disk
    // image far larger than memory is binary and skipped at its first block,
    // a line of 20 MB is searched in windows (listed once, shown cut) and the
    // lines after it keep their numbers, also when the file is cut into
    // ranges. A file that cannot be opened is counted in the note.
    void grepHoldsABoundedBufferWhateverTheFile()
    {
        tandro::test::TestFolder dir;
        // Gone when the test ends, whatever happens: the test folders are
        // kept for the secrets sweep, which would read all 64 GB.
        const QString diskImage = dir.path() + QStringLiteral("/disk.img");
        const auto removeDisk = qScopeGuard([diskImage] { QFile::remove(diskImage); });
        {
            QFile disk(diskImage);
            QVERIFY(disk.open(QIODevice::WriteOnly));
            // The cast comes before the shift because 64 << 30 does not fit in an int.
            QVERIFY(disk.resize(qint64(64) << 30)); // sparse: nothing is written
        }
        QByteArray line(20 << 20, 'a');
        // Three matches, one of them close to the line's end, and all on one line, so they have to
        // give a single entry. Replacing six bytes by six keeps the length.
        for (const int at : {1 << 20, 10 << 20, (20 << 20) - 100})
            line.replace(at, 6, "needle");
        writeFile(dir.path() + QStringLiteral("/long.min.js"), line + "\nneedle after\n");
        const QString swapped = dir.path() + QStringLiteral("/swap.txt");
        writeFile(swapped, "needle swapped\n");

        // A range of 32 MiB takes the script of about 20 MiB as one piece, while one of 3 MiB cuts
        // it into seven.
        for (const quint64 range : {quint64(32) << 20, quint64(3) << 20}) {
            ProjectGrepOptions options;
            options.rangeBytes = range;
            options.threads = 4;
            // Swapped for a link between the walk and the read: refused, counted.
            ProjectRoot::setStepHookForTesting([&](const char *step, const QString &path) {
                if (qstrcmp(step, "open") != 0 || !path.endsWith(QLatin1String("swap.txt")))
                    return;
                QFile::remove(swapped);
                // The link leads to a file of the same folder, so it is refused for not being the
                // file the walk met, not for leading outside. Had it been followed, the matches of
                // the long file would be listed twice.
                QFile::link(dir.path() + QStringLiteral("/long.min.js"), swapped);
            });
            const ProjectGrepResult result = grepProject(dir.path(), {QStringLiteral("needle")}, options);
            ProjectRoot::setStepHookForTesting({});
            // The link has to go first: writing through it would overwrite the long file before
            // the second round.
            QFile::remove(swapped);
            writeFile(swapped, "needle swapped\n");

            const QStringList entries = result.listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(entries.size(), 2);
            QVERIFY2(entries[0].startsWith(QStringLiteral("%1/long.min.js:1: …").arg(dir.path())),
                     qPrintable(entries[0].left(200)));
            QVERIFY(entries[0].contains(QLatin1String("aaaneedleaaa")));
            // For a line this long no full length is named, unlike for the 1.5 MiB line in
            // grepReadsBigFilesInPieces.
            QVERIFY2(entries[0].endsWith(QStringLiteral("… [part of a line longer than 4 MB, 2000 shown around the match]")),
                     qPrintable(entries[0].right(100)));
            QCOMPARE(entries[1], QStringLiteral("%1/long.min.js:2: needle after").arg(dir.path()));
            // The one file is swap.txt. The disk image is binary and therefore not counted.
            QCOMPARE(result.note, QStringLiteral("1 file skipped: unreadable"));
        }
    }

    // The tool's listing stays within one tool result; the search goes on and
    // its closing line counts what was left out.
    void grepListingIsBounded()
    {
        tandro::test::TestFolder dir;
        QByteArray text;
        // 5000 lines of 98 bytes make 490,000 bytes, more than one result holds even before paths
        // and line numbers are added.
        for (int i = 0; i < 5000; ++i)
            text += "needle " + QByteArray(90, 'y') + '\n';
        writeFile(dir.path() + QStringLiteral("/many.txt"), text);
        GrepProjectTool tool;
        ToolContext c;
        c.projectPath = dir.path();
        const QString out = test::runTool(tool, {{QStringLiteral("query"), QStringLiteral("needle")},
                                                 {QStringLiteral("limit"), 100000}}, c);
        QVERIFY(out.toUtf8().size() <= ToolExecutor::resultLimitBytes);
        // The second word of the headline, which begins with Found and the number.
        const int listed = out.section(QLatin1Char(' '), 1, 1).toInt();
        QVERIFY2(listed > 500 && listed < 5000, qPrintable(out.left(40)));
        // The headline has to count the entries listed, not all the matches found.
        QCOMPARE(out.count(QLatin1String("/many.txt:")), listed);
        QVERIFY2(out.endsWith(QStringLiteral("\nThe listing reached the size limit of one result: %1 more match(es) in "
                                             "1 file(s) were left out. Narrow the query, pass a smaller limit or "
                                             "search for a longer text.\n")
                                  .arg(5000 - listed)),
                 qPrintable(out.right(300)));
    }

    // Past the bound entries are counted, not kept, in every way the files
    // are read (one thread, several, a big file in ranges) and up to the limit.
    void grepCountsWhatItLeavesOut()
    {
        tandro::test::TestFolder dir;
        QByteArray first;
        QByteArray second;
        for (int i = 0; i < 3000; ++i)
            first += "needle " + QByteArray(90, 'y') + '\n';
        // Every second line matches, so b.txt has 2000 matches and the two files 5000 together.
        for (int i = 0; i < 2000; ++i)
            second += "x\nneedle " + QByteArray(90, 'z') + '\n';
        writeFile(dir.path() + QStringLiteral("/a.txt"), first);
        writeFile(dir.path() + QStringLiteral("/b.txt"), second);
        writeFile(dir.path() + QStringLiteral("/c.txt"), "nothing here\n");
        ProjectGrepOptions options;
        options.limit = 100000;
        options.listingLimitBytes = 64 * 1024;
        options.threads = 1;
        const ProjectGrepResult one = grepProject(dir.path(), {QStringLiteral("needle")}, options);
        QVERIFY(one.listing.toUtf8().size() <= options.listingLimitBytes);
        // 64 KiB hold fewer than 700 entries of at least 97 bytes, so the bound is reached within
        // a.txt.
        QVERIFY(one.count > 100 && one.count < 3000);
        QCOMPARE(one.count + qsizetype(one.leftOut), 5000);
        // a.txt was cut short and b.txt left out whole; c.txt has no match and does not count.
        QCOMPARE(one.leftOutFiles, 2);
        // Reaching the size bound does not count as ending early, since the search still goes
        // through all files.
        QVERIFY(!one.endedEarly);
        // The first size leaves both files whole, the second cuts a.txt with its 294,000 bytes
        // into 18 ranges.
        for (const quint64 range : {quint64(32) << 20, quint64(16 * 1024)}) {
            ProjectGrepOptions split = options;
            split.threads = 8;
            split.rangeBytes = range;
            const ProjectGrepResult many = grepProject(dir.path(), {QStringLiteral("needle")}, split);
            QCOMPARE(many.listing, one.listing);
            QCOMPARE(many.leftOut, one.leftOut);
            QCOMPARE(many.note, one.note);
            split.limit = 4000;
            const ProjectGrepResult limited = grepProject(dir.path(), {QStringLiteral("needle")}, split);
            // The limit covers listed and counted matches together: all 3000 of a.txt and 1000 of
            // b.txt, so both files still have some left out.
            QCOMPARE(limited.count + qsizetype(limited.leftOut), 4000);
            QCOMPARE(limited.leftOutFiles, 2);
        }
    }

    // A byte that makes a file binary, not UTF-8 or its lines break apart is
    // found wherever it lies in the blocks the search reads at once, and the
    // lines before a match are counted exactly.
    void grepFindsSpecialBytesAnywhere()
    {
        tandro::test::TestFolder dir;
        // The bytes put into a file, and the number of line breaks they add to it.
        struct Kind {
            const char *name;
            QByteArray bytes;
            int breaks; // -1: the file is skipped
        };
        // A carriage return with a line feed counts as one break, not two. The accent is valid
        // text that adds no break, so bytes beyond ASCII alone must change nothing.
        const Kind kinds[] = {{"nul", QByteArray(1, '\0'), -1}, {"cr", "\r", 1},      {"vt", "\v", 1},
                              {"ff", "\f", 1},                 {"crlf", "\r\n", 1}, {"accent", "\xc3\xa9", 0},
                              {"invalid", "\xff", -1},         {"nel", "\xc2\x85", 1}};
        QByteArray lines;
        for (int i = 0; i < 40; ++i)
            lines += "line of text\n";
        QStringList expected;
        // Moves the bytes through 140 neighbouring positions, so they meet each place in a block
        // and its edges. With 8 kinds this makes 1120 files, of which 840 are expected in the
        // listing.
        for (int offset = 0; offset < 140; ++offset) {
            for (const Kind &kind : kinds) {
                const QString name = QStringLiteral("%1/%2-%3.txt").arg(dir.path(), QLatin1String(kind.name)).arg(offset);
                // The letters after the bytes keep a lone carriage return from meeting a line
                // feed, which would make the two a single break.
                writeFile(name, lines.left(offset) + kind.bytes + QByteArray(100, 'b') + "\n" + lines + "needle\n");
                if (kind.breaks >= 0)
                    expected.append(QStringLiteral("%1:%2: needle").arg(name).arg(lines.left(offset).count('\n') +
                                                                            kind.breaks + 1 + 40 + 1));
            }
        }
        ProjectGrepOptions options;
        options.limit = 100000;
        QStringList found =
            grepProject(dir.path(), {QStringLiteral("needle")}, options).listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The offsets in the names are not padded, so the walk meets the files in another order
        // than the loop that made them.
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
    }

    // A big file met last, after the other threads ran out of batches, is
    // still searched in ranges by more than one thread: the others wait while
    // a batch that may cut a file into ranges is being searched.
    void bigFileMetLastIsSharedOut()
    {
        tandro::test::TestFolder dir;
        QByteArray big;
        // Each line has 64 bytes, so 1 MiB holds 16,384 of them, and ranges of 64 KiB cut the file
        // into 16.
        while (big.size() < (1 << 20))
            big += "needle " + QByteArray(56, 'x') + '\n';
        writeFile(dir.path() + QStringLiteral("/logs/build.log"), big);
        ProjectGrepOptions options;
        options.limit = 1'000'000;
        options.rangeBytes = 64 * 1024;
        options.threads = 4;
        // The hook runs on the search's own threads, so everything it shares is guarded by this
        // mutex.
        std::mutex mutex;
        std::condition_variable seen;
        std::set<std::thread::id> rangeThreads;
        int opens = 0;
        bool waited = false;
        ProjectRoot::setStepHookForTesting([&](const char *step, const QString &path) {
            if (qstrcmp(step, "open") != 0 || !path.endsWith(QLatin1String("build.log")))
                return;
            std::unique_lock lock(mutex);
            // The first open is counted apart from those that follow, as only the later ones are
            // taken for ranges. The lock is given up before the sleep, so that other threads are
            // not held up by it.
            if (++opens == 1) {
                // The walk ends and idle threads would leave meanwhile.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return;
            }
            rangeThreads.insert(std::this_thread::get_id());
            seen.notify_all();
            // The flag is set before waiting, because the wait gives up the mutex and the second
            // thread has to pass through here without waiting too. If none comes within 10
            // seconds, the search goes on and the last check fails.
            if (!waited) {
                waited = true; // once: the range waits for a second thread to take one
                seen.wait_for(lock, std::chrono::seconds(10), [&] { return rangeThreads.size() >= 2; });
            }
        });
        const ProjectGrepResult result = grepProject(dir.path(), {QStringLiteral("needle")}, options);
        ProjectRoot::setStepHookForTesting({});
        // Whatever the listing had no room for is counted, so the sum has to be all 16,384 lines.
        QCOMPARE(result.count + qsizetype(result.leftOut), qsizetype(big.count('\n')));
        QVERIFY(!result.endedEarly);
        QVERIFY2(rangeThreads.size() >= 2, "one thread searched every range");
    }

    void pathologicalExpressionEndsWithNote()
    {
        tandro::test::TestFolder dir;
        writeFile(dir.path() + QStringLiteral("/a.txt"), "match me\n");
        // The exclamation mark keeps the expression from matching at the line's end, so the nested
        // repeats try a number of ways to split the 40 letters that doubles with each letter.
        writeFile(dir.path() + QStringLiteral("/b.txt"), QByteArray(40, 'a') + "!\n");
        QElapsedTimer timer;
        timer.start();
        // The bar separates two expressions. The simple one matches in a.txt, which is searched
        // first, and that entry has to survive the early end.
        const ProjectGrepResult result = grepProject(dir.path(), {QStringLiteral("match|(a+)+$")}, {});
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(result.listing, dir.path() + QStringLiteral("/a.txt:1: match me\n"));
        QVERIFY(result.note.startsWith(QLatin1String("Search stopped early")));
        QVERIFY(result.endedEarly);

        GrepProjectTool tool;
        ToolContext c;
        c.projectPath = dir.path();
        // The tool passes the early end on as a normal result with a note, not as an error.
        const QString text = test::runSync(tool.execute({{QStringLiteral("query"), QStringLiteral("(a+)+$")}}, c, {}));
        QVERIFY(text.startsWith(QLatin1String("Found 0 match(es):\n\n\nSearch stopped early")));
    }
};

TANDRO_TEST_MAIN(TestFileTools)
#include "tst_file_tools.moc"
