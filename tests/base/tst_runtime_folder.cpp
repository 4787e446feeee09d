// The private runtime folder: $XDG_RUNTIME_DIR when it is private, else a
// folder the app makes in the temporary folder; a folder someone else made
// first, a link or a folder others may enter is never used.
#include "base/Error.h"
#include "base/RuntimeFolder.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;
using namespace Qt::StringLiterals;

namespace {

// Sets an environment variable for one scope (unset when value is null).
class EnvironmentHold {
public:
    // The old value is read in the initializers, before the body changes the variable. Whether it
    // was set is kept apart from its value, so that a variable set to nothing comes back as set.
    EnvironmentHold(const char *name, const QByteArray &value) : m_name(name), m_saved(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        // Null and empty differ here: a null array removes the variable, an empty one would set it
        // to an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Runs on every way out of the scope, also when a failed QVERIFY returns early, so one test's
    // folders don't leak into the next test's environment.
    ~EnvironmentHold()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the callers pass string
    // literals.
    const char *m_name;
    QByteArray m_saved;
    bool m_had;
};

// The reason checkPrivate() gives, or "private".
QString verdict(const QString &path)
{
    try {
        runtimeFolder::checkPrivate(path);
        return u"private"_s;
    } catch (const Error &e) {
        return e.message();
    }
}

void makeFolder(const QString &path, mode_t mode)
{
    QVERIFY(::mkdir(QFile::encodeName(path).constData(), 0700) == 0);
    // mkdir() filters its mode through the umask, so 0777 would become 0755 under a umask of 022.
    // chmod() ignores the umask and gives exactly the mode the test asks for.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestRuntimeFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatCountsAsPrivate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0700 folder") << "0700" << "private";
        // The owner's own write permission is not required; what counts is that group and others
        // have none.
        QTest::newRow("0500 folder") << "0500" << "private";
        QTest::newRow("group may enter") << "0750" << "is not private: others may open it (mode 0750)";
        QTest::newRow("everyone may write") << "0777" << "is not private: others may open it (mode 0777)";
        QTest::newRow("a link to a private folder") << "link" << "is not private: it is a symbolic link";
        QTest::newRow("a file") << "file" << "is not private: it is not a folder";
        // No branch of the test makes anything for this kind, so the path stays absent.
        QTest::newRow("nothing") << "missing" << "is not private: it does not exist";
    }

    void whatCountsAsPrivate()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        test::TestFolder dir;
        const QString path = dir.filePath(u"candidate"_s);
        // Kinds that start with 0 are octal modes: "0750" read in base 8 gives rwxr-x---.
        if (kind.startsWith(u'0')) {
            makeFolder(path, static_cast<mode_t>(kind.toUInt(nullptr, 8)));
        } else if (kind == u"link") {
            // The link's target would pass by itself, so a refusal can only come from the link.
            makeFolder(dir.filePath(u"real"_s), 0700);
            QVERIFY(QFile::link(dir.filePath(u"real"_s), path));
        } else if (kind == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString result = verdict(path);
        // A refusal's message starts with more than the reason, so only its end is compared, and
        // the next check wants the path somewhere in it.
        QVERIFY2(expected == u"private" ? result == expected : result.endsWith(expected), qPrintable(result));
        QVERIFY2(expected == u"private" || result.contains(path), qPrintable(result));
    }

    void theRuntimeFolderWhenItIsPrivate()
    {
        test::TestFolder dir;
        const QString runtime = dir.filePath(u"run"_s);
        makeFolder(runtime, 0700);
        EnvironmentHold xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // The temporary folder points into the test's own folder, so a fallback made by mistake
        // would show up there, where the last check looks for it.
        EnvironmentHold tmp("TMPDIR", QFile::encodeName(dir.path()));
        QCOMPARE(runtimeFolder::privateFolder(), runtime);
        QVERIFY(!QFileInfo::exists(dir.filePath(u"tandro-%1"_s.arg(::geteuid()))));
    }

    // Otherwise the app's own folder in the temporary folder, made 0700 even under umask 000.
    void theAppsOwnFolderOtherwise_data()
    {
        QTest::addColumn<QString>("runtime");
        // A null string, unlike an empty one, leaves the value below null, and the variable is
        // then unset.
        QTest::newRow("unset") << QString();
        QTest::newRow("relative") << "run";
        QTest::newRow("shared") << "shared";
        QTest::newRow("a link") << "link";
    }

    void theAppsOwnFolderOtherwise()
    {
        QFETCH(QString, runtime);
        test::TestFolder dir;
        makeFolder(dir.filePath(u"shared"_s), 0777);
        makeFolder(dir.filePath(u"private"_s), 0700);
        QVERIFY(QFile::link(dir.filePath(u"private"_s), dir.filePath(u"link"_s)));
        QByteArray value; // unset
        // The relative row is passed as the bare word; the other set rows become absolute paths in
        // the test folder.
        if (runtime == u"run")
            value = "run";
        else if (!runtime.isNull())
            value = QFile::encodeName(dir.filePath(runtime));
        EnvironmentHold xdg("XDG_RUNTIME_DIR", value);
        EnvironmentHold tmp("TMPDIR", QFile::encodeName(dir.path()));
        // The umask belongs to the whole process. With 0 it masks nothing, so the folder is
        // private only if the code itself asks for 0700. The old mask is put back before the
        // comparisons, since a failing one returns at once.
        const mode_t previous = ::umask(0);
        const QString folder = runtimeFolder::privateFolder();
        ::umask(previous);
        QCOMPARE(folder, dir.filePath(u"tandro-%1"_s.arg(::geteuid())));
        QCOMPARE(verdict(folder), u"private"_s);
        QCOMPARE(runtimeFolder::privateFolder(), folder); // found again as it is
    }

    // Whoever made the fallback folder first keeps the app from using it.
    void aFallbackFolderNotMadeByTheAppIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another user's") << "foreign" << "it belongs to another user (id 65534)";
        QTest::newRow("open to others") << "0777" << "others may open it (mode 0777)";
        QTest::newRow("a link to a private folder") << "link" << "it is a symbolic link";
    }

    void aFallbackFolderNotMadeByTheAppIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Only root may give a folder to another user, so this row is skipped for everyone else
        // while the other rows still run.
        if (kind == u"foreign" && ::geteuid() != 0)
            QSKIP("Handing a folder to another user needs root");
        test::TestFolder dir;
        const QString fallback = dir.filePath(u"tandro-%1"_s.arg(::geteuid()));
        if (kind == u"link") {
            makeFolder(dir.filePath(u"elsewhere"_s), 0700);
            QVERIFY(QFile::link(dir.filePath(u"elsewhere"_s), fallback));
        } else {
            // The foreign folder gets 0700, so its owner is the one thing left to refuse it for.
            makeFolder(fallback, kind == u"foreign" ? 0700 : 0777);
            if (kind == u"foreign")
                QVERIFY(::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
        }
        // With no runtime folder set, the call has to turn to the fallback path prepared above.
        EnvironmentHold xdg("XDG_RUNTIME_DIR", QByteArray());
        EnvironmentHold tmp("TMPDIR", QFile::encodeName(dir.path()));
        try {
            runtimeFolder::privateFolder();
            QFAIL("a folder that is not private was used");
        } catch (const Error &e) {
            // The whole message is compared, so the error must name the fallback path itself, not
            // the target of the link.
            QCOMPARE(e.message(), u"The folder %1 is not private: %2"_s.arg(fallback, reason));
        }
        // Its mode was left as it was.
        if (kind == u"0777")
            QCOMPARE(QFileInfo(fallback).permissions() & QFile::WriteOther, QFile::WriteOther);
    }
};

TANDRO_TEST_MAIN(TestRuntimeFolder)
#include "tst_runtime_folder.moc"
