// Tests of the application's folders and preferences: isolation, private modes, refused and failed writes.
#include "base/AppPaths.h"
#include "base/ProjectRoot.h"
#include "support/FileModesHold.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;
using namespace Qt::StringLiterals;

class TestAppPaths : public QObject {
    Q_OBJECT

    QString m_home; // the isolated home of this test run

    static QFileDevice::Permissions ownerOnly()
    {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser | QFileDevice::ExeUser;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The test entry point moved HOME and XDG into a fresh temporary folder.
        m_home = QDir(QDir::homePath()).canonicalPath();
        QVERIFY2(QFileInfo(m_home).dir().dirName().startsWith(u"tandro-test-"_s), qPrintable(m_home));
    }

    void dataFolderIsIsolated()
    {
        const auto dir = appPaths::applicationSupportDir();
        QVERIFY(dir);
        QCOMPARE(QDir(*dir).canonicalPath(), m_home + u"/.local/share"_s);
        QVERIFY(QFileInfo(*dir).isDir());
        QCOMPARE(appPaths::applicationSupportDir(), dir); // stable, and fine when it exists
    }

    // A data folder whose name is not UTF-8 is refused with a reason naming
    // it, never turned into a look-alike folder; relative XDG folders are
    // ignored, as the XDG rules say.
    void unusableFolderNames()
    {
        const QByteArray home = qgetenv("HOME");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            qputenv("XDG_DATA_HOME", dataHome);
            qputenv("XDG_CONFIG_HOME", configHome);
        });
        qunsetenv("XDG_DATA_HOME");
        const QByteArray badHome = QFile::encodeName(m_home) + "/caf\xe9";
        qputenv("HOME", badHome);
        QVERIFY(!appPaths::applicationSupportDir());
        const auto reason = appPaths::unrepresentableDataFolder();
        QVERIFY(reason);
        QVERIFY2(reason->contains(u"caf%E9/.local/share"_s), qPrintable(*reason));
        // An absolute data folder of valid text is used whatever HOME is.
        qputenv("XDG_DATA_HOME", dataHome);
        QVERIFY(appPaths::applicationSupportDir());

        qputenv("HOME", home);
        qputenv("XDG_DATA_HOME", "relative/share");
        qputenv("XDG_CONFIG_HOME", configHome);
        appPaths::ignoreRelativeXdgFolders();
        QVERIFY(!qEnvironmentVariableIsSet("XDG_DATA_HOME"));
        QCOMPARE(qgetenv("XDG_CONFIG_HOME"), configHome);
        const auto dir = appPaths::applicationSupportDir();
        QVERIFY(dir);
        QCOMPARE(QDir(*dir).canonicalPath(), m_home + u"/.local/share"_s);
    }

    // Under a HOME whose name is not UTF-8 the preferences are the user's own
    // file in that HOME (read and written there, private), never one in a
    // look-alike folder outside it.
    void preferencesStayInAHomeWhoseNameIsNotText()
    {
        const QByteArray home = qgetenv("HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            qputenv("XDG_CONFIG_HOME", configHome);
        });
        const QByteArray badHome = QFile::encodeName(m_home) + "/prefs-caf\xe9";
        QVERIFY(::mkdir(badHome.constData(), 0700) == 0);
        QVERIFY(::mkdir((badHome + "/.config").constData(), 0700) == 0);
        QVERIFY(::mkdir((badHome + "/.config/Tandro").constData(), 0700) == 0);
        {
            const int fd = ::open((badHome + "/.config/Tandro/Tandro.ini").constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            const QByteArray text = "[General]\nbackendBaseURL=https://mine.example\n";
            QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
            ::close(fd);
        }
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", badHome);

        QCOMPARE(appPaths::unrepresentableConfigFolder(), std::nullopt);
        auto prefs = appPaths::openPreferences();
        QCOMPARE(prefs->value(u"backendBaseURL"_s).toString(), u"https://mine.example"_s);
        QCOMPARE(appPaths::writePreference(*prefs, u"written"_s, 7), std::nullopt);
        QCOMPARE(appPaths::openPreferences()->value(u"written"_s).toInt(), 7);

        struct stat status {};
        QCOMPARE(::stat((badHome + "/.config/Tandro/Tandro.ini").constData(), &status), 0);
        QCOMPARE(int(status.st_mode & 0777), 0600);
        const int fd = ::open((badHome + "/.config/Tandro/Tandro.ini").constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QByteArray text(4096, '\0');
        text.truncate(::read(fd, text.data(), size_t(text.size())));
        ::close(fd);
        QVERIFY2(text.contains("written=7"), text.constData());
        // Nothing was made under the name Qt gives that HOME.
        QVERIFY(!QFileInfo::exists(m_home + u"/prefs-caf\uFFFD"_s));
    }

    void subfolders()
    {
        const auto dir = appPaths::applicationSupportSubdir(u"Tandro/Indexes"_s);
        QVERIFY(dir);
        QCOMPARE(*dir, *appPaths::applicationSupportDir() + u"/Tandro/Indexes"_s);
        QVERIFY(QFileInfo(*dir).isDir());
        QCOMPARE(QFileInfo(*dir).permissions(), ownerOnly());
        QCOMPARE(QFileInfo(*appPaths::applicationSupportDir() + u"/Tandro"_s).permissions(), ownerOnly());

        QVERIFY(!appPaths::applicationSupportSubdir(u"../escape"_s));
        QVERIFY(!appPaths::applicationSupportSubdir(u"a/../../escape"_s));
        QVERIFY(!appPaths::applicationSupportSubdir(u"/tmp/abs"_s));
    }

    void preferencesPersistInIsolatedConfig()
    {
        {
            auto prefs = appPaths::openPreferences();
            QCOMPARE(prefs->status(), QSettings::NoError);
            QCOMPARE(QFileInfo(prefs->fileName()).absoluteFilePath(),
                     QDir(QDir::homePath()).absoluteFilePath(u".config/Tandro/Tandro.ini"_s));
            prefs->setValue(u"autocomplete.debounceMs"_s, 400);
            // A second object in the same process sees the change at once.
            QCOMPARE(appPaths::openPreferences()->value(u"autocomplete.debounceMs"_s).toInt(), 400);
        }
        auto again = appPaths::openPreferences();
        QVERIFY(QFileInfo::exists(again->fileName()));
        QCOMPARE(again->value(u"autocomplete.debounceMs"_s).toInt(), 400);
    }

    // The preferences, their folders and Qt's own settings file are the
    // user's alone whatever the umask, also when an earlier version left them
    // readable by others; a file the model makes in the project still follows
    // the umask, as other programs' files do.
    void preferencesArePrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("leftOpen");
        QTest::newRow("umask 000") << 0 << false;
        QTest::newRow("umask 022") << 022 << false;
        QTest::newRow("umask 077") << 077 << false;
        QTest::newRow("umask 000, left readable by an earlier version") << 0 << true;
    }

    void preferencesArePrivateWhateverTheUmask()
    {
        QFETCH(int, mask);
        QFETCH(bool, leftOpen);
        const QString config = m_home + u"/.config"_s;
        QVERIFY(QDir(config).removeRecursively());
        const mode_t previous = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        if (leftOpen) {
            QVERIFY(QDir().mkpath(config + u"/Tandro"_s));
            QVERIFY(::chmod(QFile::encodeName(config + u"/Tandro"_s).constData(), 0755) == 0);
            QFile file(config + u"/Tandro/Tandro.ini"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nwrittenBefore=kept\n");
            file.close();
            QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0644) == 0);
        }
        {
            auto prefs = appPaths::openPreferences();
            QVERIFY(!appPaths::writePreference(*prefs, u"analyticsEnabled"_s, true));
        }
        const QString qtSettings = QSettings(QSettings::UserScope, u"QtProject"_s).fileName();
        QCOMPARE(qtSettings, config + u"/QtProject.conf"_s);
        appPaths::makeSettingsFilePrivate(qtSettings);
        QSettings(QSettings::UserScope, u"QtProject"_s).setValue(u"FileDialog/lastVisited"_s, u"file:///tmp"_s);

        const auto mode = [](const QString &path) {
            struct stat status {};
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        if (!leftOpen)
            QCOMPARE(mode(config), 0700);
        QCOMPARE(mode(config + u"/Tandro"_s), 0700);
        QCOMPARE(mode(config + u"/Tandro/Tandro.ini"_s), 0600);
        QCOMPARE(mode(qtSettings), 0600);
        QVERIFY(QFile(qtSettings).size() > 0);
        if (leftOpen)
            QCOMPARE(appPaths::openPreferences()->value(u"writtenBefore"_s).toString(), u"kept"_s);

        // The process's umask is untouched: the model's new file follows it.
        QCOMPARE(::umask(mode_t(mask)), mode_t(mask));
        test::TestFolder project;
        const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(project.path());
        QVERIFY(root);
        QCOMPARE(root->writeFile(u"Sources/New.swift"_s, "let x = 1\n"), 0);
        QCOMPARE(mode(project.filePath(u"Sources/New.swift"_s)), 0666 & ~mask);
    }

    // Every folder made for a fresh HOME, parents included, is the user's
    // alone whatever the umask (QSettings keeps the config folder it first
    // saw, so the preferences' own folders are checked with the umask test
    // above).
    void foldersOfAFreshHomeArePrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 002") << 02;
    }
    void foldersOfAFreshHomeArePrivate()
    {
        QFETCH(int, mask);
        test::TestFolder fresh;
        const QString home = fresh.filePath(u"home"_s);
        const QByteArray saved[] = {qgetenv("HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME"),
                                    qgetenv("XDG_CACHE_HOME")};
        const mode_t previous = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([&] {
            ::umask(previous);
            qputenv("HOME", saved[0]);
            qputenv("XDG_DATA_HOME", saved[1]);
            qputenv("XDG_CONFIG_HOME", saved[2]);
            qputenv("XDG_CACHE_HOME", saved[3]);
        });
        qputenv("HOME", QFile::encodeName(home));
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qunsetenv(name);
        appPaths::makeUserFoldersPrivate();
        QVERIFY(appPaths::applicationSupportSubdir(u"Tandro/Indexes"_s));
        const auto mode = [](const QString &path) {
            struct stat status {};
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        for (const QString &folder : {u"home"_s, u"home/.local"_s, u"home/.local/share"_s, u"home/.local/share/Tandro"_s,
                                     u"home/.local/share/Tandro/Indexes"_s, u"home/.config"_s, u"home/.cache"_s})
            QVERIFY2(mode(fresh.filePath(folder)) == 0700,
                     qPrintable(folder + u": "_s + QString::number(mode(fresh.filePath(folder)), 8)));
        // The preferences' own folder and file: preferencesArePrivateWhateverTheUmask.
    }

    // Preferences another user could have written (their folder or file is
    // another user's, or open to others' writes) are neither read nor
    // repaired, and a write fails with the reason.
    void refusesPreferencesOthersCouldHaveWritten_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("anotherUsers");
        QTest::newRow("folder open to others") << true << false;
        QTest::newRow("file open to others") << false << false;
        QTest::newRow("another user's folder") << true << true;
        QTest::newRow("another user's file") << false << true;
    }
    void refusesPreferencesOthersCouldHaveWritten()
    {
        QFETCH(bool, folder);
        QFETCH(bool, anotherUsers);
        const passwd *nobody = ::getpwnam("nobody");
        if (anotherUsers && (::geteuid() != 0 || !nobody))
            QSKIP("Handing a file to another user needs root and a user nobody");
        const QString file = appPaths::openPreferences()->fileName();
        {
            QFile planted(file);
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.write("[General]\nbackendBaseURL=http://127.0.0.1:4\n");
        }
        const QString path = folder ? QFileInfo(file).path() : file;
        const QByteArray native = QFile::encodeName(path);
        struct stat before {};
        QVERIFY(::stat(native.constData(), &before) == 0);
        const auto restore = qScopeGuard([&] {
            ::chown(native.constData(), before.st_uid, before.st_gid);
            ::chmod(native.constData(), before.st_mode & 07777);
            QFile::remove(file);
        });
        if (anotherUsers)
            QVERIFY(::chown(native.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        else
            QVERIFY(::chmod(native.constData(), folder ? 0777 : 0666) == 0);

        const QString reason =
            QStringLiteral("The preferences %1 %2 %3")
                .arg(folder ? u"folder"_s : u"file"_s, path,
                     anotherUsers ? QStringLiteral("belongs to another user (user id %1)").arg(nobody->pw_uid)
                                  : QStringLiteral("can be changed by other users (mode %1)").arg(folder ? u"0777"_s : u"0666"_s));
        QCOMPARE(appPaths::unsafePreferences(), std::optional<QString>(reason));
        const std::unique_ptr<QSettings> preferences = appPaths::openPreferences();
        QVERIFY(!preferences->contains(u"backendBaseURL"_s));
        QCOMPARE(appPaths::writePreference(*preferences, u"analyticsEnabled"_s, true), std::optional<QString>(reason));
        struct stat after {};
        QVERIFY(::stat(native.constData(), &after) == 0);
        QCOMPARE(after.st_uid, anotherUsers ? nobody->pw_uid : before.st_uid);
        QCOMPARE(after.st_mode & 07777, anotherUsers ? before.st_mode & 07777 : (folder ? 0777U : 0666U));
    }

    // A read-only Tandro.ini: the write fails, is told every time, and
    // the key shows its stored value; once the file is writable again, the
    // same preferences object saves (its first error does not stick).
    void aPreferencesWriteThatFailsIsToldAndUndone()
    {
        QStringList told;
        appPaths::setPreferencesFailureListener([&told](const QString &reason) { told.append(reason); });
        auto prefs = appPaths::openPreferences();
        QVERIFY(!appPaths::writePreference(*prefs, u"analyticsEnabled"_s, true));
        const QString file = prefs->fileName();
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        const QString reason = file + u" cannot be written (Permission denied)"_s;
        {
            const test::FileModesHold modes;
            QCOMPARE(appPaths::writePreference(*prefs, u"analyticsEnabled"_s, false), reason);
            QCOMPARE(prefs->value(u"analyticsEnabled"_s).toBool(), true);
            QCOMPARE(appPaths::openPreferences()->value(u"analyticsEnabled"_s).toBool(), true);
            // A key never stored is absent again.
            QCOMPARE(appPaths::writePreference(*prefs, u"privacyMode"_s, u"Private Mode"_s), reason);
            QVERIFY(!prefs->contains(u"privacyMode"_s));
        }
        QCOMPARE(told, (QStringList{reason, reason}));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(!appPaths::writePreference(*prefs, u"privacyMode"_s, u"Private Mode"_s));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY2(text.contains("analyticsEnabled=true") && text.contains("privacyMode=Private Mode"), text.constData());
        appPaths::setPreferencesFailureListener(nullptr);
    }
};

TANDRO_TEST_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
