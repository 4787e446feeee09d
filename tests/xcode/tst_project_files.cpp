// Tests of project files: the project root's depth, whether a file is in the project, languages.
#include "support/TestMain.h"
#include "xcode/XcodeProjectFiles.h"
#include "base/ProjectRoot.h"

#include <QDir>
#include <QFile>
#include "support/TestFolder.h"
#include <QtTest>

namespace project_files_test {

using namespace tandro;
using namespace tandro::xcode;

namespace {

// Creates an empty file along with its parent folders. A failed QVERIFY returns only from this
// helper, so the calling test records the failure but carries on.
void touchProjectFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Only builds the path, creating nothing: depth 2 gives root/d0/d1, and depth 0 gives the root
// itself.
QString nestedFolder(const QString &root, int depth)
{
    QString path = root;
    for (int i = 0; i < depth; ++i)
        path += QStringLiteral("/d%1").arg(i);
    return path;
}

} // namespace

// Runs the project lookups against real folder trees built in a temporary folder, because the
// results depend on what is on disk: bundles, links and missing files. Language detection needs
// only names.
class ProjectFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void projectRootDepth()
    {
        tandro::test::TestFolder tmp;
        const QString project = tmp.path() + "/App";
        QDir().mkpath(project + "/App.xcodeproj/project.xcworkspace");
        // Nine folders below the project is the tenth folder searched; ten is too deep.
        const QString nine = nestedFolder(project, 9) + "/a.swift";
        // Counting from the file's own folder, the project would be the eleventh folder here, one
        // past the limit.
        const QString ten = nestedFolder(project, 10) + "/a.swift";
        touchProjectFile(nine);
        touchProjectFile(ten);
        QCOMPARE(findProjectRoot(nine), std::optional<QString>(project));
        QCOMPARE(findProjectRoot(ten), std::nullopt);
        // A file URL gives the same root as the plain path.
        QCOMPARE(findProjectRoot(QUrl::fromLocalFile(nine).toString()), std::optional<QString>(project));
        // A folder is searched itself first, so the project folder is its own root.
        QCOMPARE(findProjectRoot(project), std::optional<QString>(project));
        // Inside the project bundle, the bundle holds the workspace entry.
        QCOMPARE(findProjectRoot(project + "/App.xcodeproj/project.xcworkspace"),
                 std::optional<QString>(project + "/App.xcodeproj"));
        // The path must exist; a missing file has no root even though its parent folder is a
        // project.
        QCOMPARE(findProjectRoot(project + "/missing.swift"), std::nullopt);
    }

    void fileInProject()
    {
        tandro::test::TestFolder tmp;
        const QString project = tmp.path() + "/App";
        // App.swift exists twice, and the copy under Sources must win although the one under Tests
        // is created first.
        touchProjectFile(project + "/Tests/App.swift");
        touchProjectFile(project + "/Sources/App.swift");
        touchProjectFile(project + "/Feature/Deep/Model.swift");
        touchProjectFile(project + "/build/Only.swift");
        touchProjectFile(project + "/Pods/Lib/Pod.swift");
        QCOMPARE(findFileInProject("App.swift", project), std::optional<QString>(project + "/Sources/App.swift"));
        QCOMPARE(findFileInProject("Model.swift", project),
                 std::optional<QString>(project + "/Feature/Deep/Model.swift"));
        // File names match case-sensitively.
        QCOMPARE(findFileInProject("app.swift", project), std::nullopt);
        QCOMPARE(findFileInProject("Only.swift", project), std::nullopt);
        QCOMPARE(findFileInProject("Pod.swift", project), std::nullopt);

        // A project below a skipped folder name finds nothing.
        const QString buried = tmp.path() + "/build/Buried";
        // The skipped name lies above the project root here, so the whole path counts, not just
        // the part below the root.
        touchProjectFile(buried + "/Sources/Here.swift");
        QCOMPARE(findFileInProject("Here.swift", buried), std::nullopt);
        QCOMPARE(findFile("Here.swift", tmp.path() + "/nowhere"), std::nullopt);

        // The search descends by folder descriptors: links are not entered,
        // and a folder swapped for a link leading out just before the search
        // enters it is skipped.
        const QString outside = tmp.path() + "/Outside";
        touchProjectFile(outside + "/Secret.swift");
        QVERIFY(QFile::link(outside, project + "/Linked"));
        QCOMPARE(findFileInProject("Secret.swift", project), std::nullopt);
        touchProjectFile(project + "/Zone/Kept.swift");
        // Swaps Zone for a link to Outside when the walk reports it. The symlink check makes later
        // calls do nothing, so the swap happens once. The hook captures locals by reference and is
        // set through a static call, so it must be cleared before this test returns.
        ProjectRoot::setStepHookForTesting([&](const char *step, const QString &path) {
            if (qstrcmp(step, "walk") != 0 || !path.endsWith(QLatin1String("/Zone")) ||
                QFileInfo(project + "/Zone").isSymLink())
                return;
            QDir(project).rename("Zone", "Moved");
            QFile::link(outside, project + "/Zone");
        });
        // The result is kept and compared only after the hook is cleared, since a failing QCOMPARE
        // returns at once and would leave the hook set.
        const std::optional<QString> found = findFile("Secret.swift", project);
        ProjectRoot::setStepHookForTesting({});
        // Proves the swap took place; without it, an empty result would also pass if the hook had
        // never fired.
        QVERIFY(QFileInfo(project + "/Zone").isSymLink());
        QCOMPARE(found, std::nullopt);
    }

    void languages_data()
    {
        QTest::addColumn<QString>("name");
        // Held as an int so that -1 can stand for "no language", which an empty optional is turned
        // into below.
        QTest::addColumn<int>("language");
        QTest::newRow("swift") << "A.swift" << int(ProgrammingLanguage::swift);
        // Extensions match whatever their case.
        QTest::newRow("upper-case mm") << "View.MM" << int(ProgrammingLanguage::objectiveC);
        // A header counts as C, with no look at what it contains.
        QTest::newRow("header") << "Bridge.h" << int(ProgrammingLanguage::c);
        QTest::newRow("c++") << "x.c++" << int(ProgrammingLanguage::cpp);
        QTest::newRow("other") << "Package.resolved" << -1;
        QTest::newRow("no extension") << "Makefile" << -1;
    }
    void languages()
    {
        QFETCH(QString, name);
        QFETCH(int, language);
        const std::optional<ProgrammingLanguage> found = languageForFile(name);
        QCOMPARE(found ? int(*found) : -1, language);
        // No file name gives no language; this doesn't depend on the row and is repeated for each
        // one.
        QCOMPARE(languageForFile(std::nullopt), std::nullopt);
    }
};

} // namespace project_files_test

TANDRO_TEST_MAIN(project_files_test::ProjectFilesTest)
#include "tst_project_files.moc"
