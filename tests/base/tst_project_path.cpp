// Tests of project paths: resolving inside the project through links, and links that lead out or loop.
#include "base/ProjectPath.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include "support/TestFolder.h"

using namespace tandro;
using namespace Qt::StringLiterals;

// Layout under a temporary folder T (created in initTestCase):
//   T/app/            the project
//   T/app/src/a.swift
//   T/app/out ->  T/outside        (link pointing out)
//   T/app/srclink -> src           (relative link staying in)
//   T/app/dangling -> T/outside/new.txt  (link to a file that does not exist yet)
//   T/app-evil/       sibling sharing the prefix
//   T/outside/
//   T/applink -> app               (the project reached through a link)
class TestProjectPath : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_tmp;
    // Expected results are built from this and compared as text, so a link in the temporary
    // folder's own path must already be resolved here.
    QString m_base; // physical form of the temporary folder
    QString m_app;

    // Stores the target as given, whether or not it exists, which the dangling link and the loop
    // rely on. A failed QVERIFY returns only from this helper: the test is marked failed, but its
    // caller goes on.
    static void link(const QString &target, const QString &at) { QVERIFY(QFile::link(target, at)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_base = QDir(m_tmp.path()).canonicalPath();
        m_app = m_base + u"/app"_s;
        QDir base(m_base);
        QVERIFY(base.mkpath(u"app/src"_s));
        QVERIFY(base.mkpath(u"app-evil"_s));
        QVERIFY(base.mkpath(u"outside"_s));
        QFile f(m_app + u"/src/a.swift"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        link(m_base + u"/outside"_s, m_app + u"/out"_s);
        // A relative target counts from the folder that holds the link, so this leads to app/src
        // wherever the test runs.
        link(u"src"_s, m_app + u"/srclink"_s);
        link(m_base + u"/outside/new.txt"_s, m_app + u"/dangling"_s);
        link(m_app, m_base + u"/applink"_s);
    }

    // An empty expected path means that the row must be refused, so the project root itself is
    // written as "app".
    void resolve_data()
    {
        QTest::addColumn<QString>("root");     // relative to the base folder
        QTest::addColumn<QString>("path");     // "@/" stands for the base folder
        QTest::addColumn<QString>("expected"); // relative to the base folder; empty: escapes
        QTest::newRow("existing file") << u"app"_s << u"src/a.swift"_s << u"app/src/a.swift"_s;
        QTest::newRow("new file") << u"app"_s << u"src/new/b.swift"_s << u"app/src/new/b.swift"_s;
        QTest::newRow("root itself") << u"app"_s << u"."_s << u"app"_s;
        QTest::newRow("empty is root") << u"app"_s << QString() << u"app"_s;
        QTest::newRow("dotdot staying in") << u"app"_s << u"src/../src/a.swift"_s << u"app/src/a.swift"_s;
        QTest::newRow("dotdot in new part") << u"app"_s << u"new/x/../y"_s << u"app/new/y"_s;
        QTest::newRow("relative link in") << u"app"_s << u"srclink/a.swift"_s << u"app/src/a.swift"_s;
        QTest::newRow("absolute inside") << u"app"_s << u"@/app/src/a.swift"_s << u"app/src/a.swift"_s;
        // The answer is in physical form: it names app even when the root was given as applink.
        QTest::newRow("root given through link") << u"applink"_s << u"src/a.swift"_s << u"app/src/a.swift"_s;
        QTest::newRow("absolute via link to root") << u"app"_s << u"@/applink/src"_s << u"app/src"_s;

        QTest::newRow("dotdot escape") << u"app"_s << u"../outside/x"_s << QString();
        // "new" does not exist, yet it counts as one level: the first ".." returns to app, the
        // second leaves it.
        QTest::newRow("dotdot through new part") << u"app"_s << u"new/../../outside"_s << QString();
        // "app-evil" starts with "app", so comparing the paths as plain text without a separator
        // would wrongly accept it.
        QTest::newRow("prefix sibling") << u"app"_s << u"../app-evil/x"_s << QString();
        QTest::newRow("absolute prefix sibling") << u"app"_s << u"@/app-evil"_s << QString();
        QTest::newRow("absolute elsewhere") << u"app"_s << u"/etc/passwd"_s << QString();
        QTest::newRow("symlink out") << u"app"_s << u"out/secret"_s << QString();
        QTest::newRow("symlink dir itself") << u"app"_s << u"out"_s << QString();
        QTest::newRow("dangling symlink out") << u"app"_s << u"dangling"_s << QString();
        // The link is followed before ".." applies: out leads to T/outside, its parent is T, and
        // app/src below that is inside again. Collapsing the text first would give app/app/src.
        // Only where the path ends counts, not where it passes.
        QTest::newRow("link then dotdot") << u"app"_s << u"out/../app/src"_s << u"app/src"_s;
        // After "missing/.." the walk is back in app, where out is a real link and must be
        // followed. A lookup that stopped following links at the first missing name would accept
        // this as app/out/x.
        QTest::newRow("missing, dotdot, outward link") << u"app"_s << u"missing/../out/x"_s << QString();
        QTest::newRow("absolute missing, dotdot, outward link") << u"app"_s << u"@/app/missing/../out/x"_s << QString();
        QTest::newRow("two missing, two dotdots, outward link") << u"app"_s << u"a/b/../../out"_s << QString();
        // The same return from a missing name, but through a link that stays inside, so the path
        // is accepted with srclink replaced by src.
        QTest::newRow("missing, dotdot, link in") << u"app"_s << u"missing/../srclink/a.swift"_s << u"app/src/a.swift"_s;
        QTest::newRow("dotdot after link leaves") << u"app"_s << u"srclink/../../outside"_s << QString();
    }
    void resolve()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // For example, "@/app-evil" becomes T/app-evil. Rows without the mark stay as they are.
        path.replace(u"@/"_s, m_base + u'/');
        const auto r = resolveInProject(m_base + u'/' + root, path);
        if (expected.isEmpty()) {
            // If the path was wrongly accepted, the failure message shows where it led.
            QVERIFY2(!r, qPrintable(r.value_or(QString())));
            // isInsideProject must give the same verdict as resolveInProject on each row, here and
            // in the other branch.
            QVERIFY(!isInsideProject(m_base + u'/' + root, path));
        } else {
            QVERIFY(r);
            QCOMPARE(*r, m_base + u'/' + expected);
            QVERIFY(isInsideProject(m_base + u'/' + root, path));
        }
    }

    void linkLoopIsRejected()
    {
        // loopB does not exist yet when loopA is made to point at it; the next line closes the
        // circle.
        link(m_app + u"/loopB"_s, m_app + u"/loopA"_s);
        link(m_app + u"/loopA"_s, m_app + u"/loopB"_s);
        QVERIFY(!resolveInProject(m_app, u"loopA/x"_s));
        // The loop is refused without a project root too, and when the link is the last name
        // rather than a folder on the way.
        QVERIFY(!physicalPath(m_app + u"/loopA"_s));
    }
};

TANDRO_TEST_MAIN(TestProjectPath)
#include "tst_project_path.moc"
