// A store that cannot be opened at start: the window says why and where, and
// the application ends as failed however the user leaves it, with nothing
// else started. A data folder, store or preferences another user could have
// put in place or may change are refused the same way, left as they are.
#include "app/TandroApp.h"
#include "base/AppPaths.h"

#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;

// Starts the whole application on a store, data folder or preferences it has to refuse, and checks
// the alert, the exit code and the files left behind. Each test sets the store opener before
// launch, waits for the alert, queues the user's answer and only then enters exec, which must
// return 1. The test folder is shared by all rows, so each row works in a subfolder of its own.
class StoreUnavailableTest : public QObject {
    Q_OBJECT

    test::TestFolder m_data;

private Q_SLOTS:
    void theWindowSaysWhyAndTheApplicationEndsAsFailed_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("the alert answered") << true;
        QTest::newRow("the window closed") << false;
    }
    void theWindowSaysWhyAndTheApplicationEndsAsFailed()
    {
        QFETCH(bool, answered);
        // The store file replaced by a folder.
        const QString folder = m_data.filePath(answered ? QStringLiteral("answered") : QStringLiteral("closed"));
        // Makes a directory where the store's file should be, so opening it fails for any user,
        // root included.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/Tandro.store")));
        auto app = std::make_unique<TandroApp>();
        int opened = 0;
        // The opener counts its calls. One call in all, checked after the end, shows that the
        // application does not try again once the alert is up.
        app->setStoreOpener([folder, &opened] {
            ++opened;
            return SwiftDataContainer::open(folder);
        });
        app->launch();
        ui::AlertSheet *alert = nullptr;
        // The alert is looked for by its object name while the event loop runs, since it need not
        // exist yet when launch returns.
        QTRY_VERIFY((alert = app->window()->findChild<ui::AlertSheet *>(QStringLiteral("StoreUnavailableAlert"))));
        QCOMPARE(alert->message(), QStringLiteral("Tandro cannot open its data: The store file is a folder: %1/Tandro.store (%1)")
                                       .arg(folder));
        QVERIFY(alert->isVisible());
        if (answered)
            QCOMPARE(test::saveScreenshots(alert, QStringLiteral("store-unavailable")).size(), test::screenshotsPerView());

        // Queued before exec so that it fires once that loop runs, because quitting an application
        // whose loop has not started has no effect. With the alert as context, the timer is
        // dropped if the alert goes first.
        QTimer::singleShot(0, alert, [answered, alert, window = app->window()] {
            if (answered)
                alert->button(QStringLiteral("OK"))->click();
            else
                window->close();
        });
        QCOMPARE(QCoreApplication::exec(), 1);
        QCOMPARE(opened, 1);
        QVERIFY(!app->store());
        // Nothing else started: no session check, nothing written in the folder.
        QVERIFY(!app->rootView()->checkOutcome());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Tandro.store")});
        app.reset();
    }

    // The rows open to others only change a mode and run as any user. The rows of another user
    // need a change of owner, which only root can make.
    void refusesWhatOtherUsersCouldHaveWritten_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("anotherUsers");
        QTest::newRow("data folder open to others") << QStringLiteral("data folder") << false;
        QTest::newRow("store file open to others") << QStringLiteral("store file") << false;
        QTest::newRow("preferences file open to others") << QStringLiteral("preferences file") << false;
        QTest::newRow("another user's data folder") << QStringLiteral("data folder") << true;
        QTest::newRow("another user's store file") << QStringLiteral("store file") << true;
        QTest::newRow("another user's preferences folder") << QStringLiteral("preferences folder") << true;
    }
    void refusesWhatOtherUsersCouldHaveWritten()
    {
        QFETCH(QString, what);
        QFETCH(bool, anotherUsers);
        const passwd *nobody = ::getpwnam("nobody");
        if (anotherUsers && (::geteuid() != 0 || !nobody))
            QSKIP("Handing a file to another user needs root and a user nobody");
        // The row's name becomes the folder's name, with spaces turned into hyphens, as in
        // data-folder-open-to-others.
        const QString folder = m_data.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        const QString store = folder + QStringLiteral("/Tandro.store");
        QVERIFY(QDir().mkpath(folder));
        // Folder and store get private modes first, whatever the umask, so that the one change
        // made below is the only reason to refuse.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QFile planted(store);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();
        QVERIFY(::chmod(QFile::encodeName(store).constData(), 0600) == 0);
        // Unlike the data folder, the preferences are the same file for each row. A change left on
        // them would make the rows that follow fail.
        const QString preferences = appPaths::openPreferences()->fileName();
        const QString preferencesFolder = QFileInfo(preferences).path();
        const QString path = what == u"data folder"         ? folder
                             : what == u"store file"        ? store
                             : what == u"preferences file"  ? preferences
                                                            : preferencesFolder;
        const QByteArray native = QFile::encodeName(path);
        struct stat before {};
        QVERIFY(::stat(native.constData(), &before) == 0);
        if (anotherUsers)
            QVERIFY(::chown(native.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        else
            QVERIFY(::chmod(native.constData(), QFileInfo(path).isDir() ? 0777 : 0666) == 0);
        // The owner goes back before the mode, since a change of owner can clear special mode
        // bits. The mask 07777 drops the file type from st_mode: 0100600 becomes 0600.
        const auto restore = qScopeGuard([&] {
            ::chown(native.constData(), before.st_uid, before.st_gid);
            ::chmod(native.constData(), before.st_mode & 07777);
        });

        auto app = std::make_unique<TandroApp>();
        app->setStoreOpener([folder] { return SwiftDataContainer::open(folder); });
        app->launch();
        ui::AlertSheet *alert = nullptr;
        QTRY_VERIFY((alert = app->window()->findChild<ui::AlertSheet *>(QStringLiteral("StoreUnavailableAlert"))));
        // For the store file open to others the whole message ends in "can be changed by other
        // users (mode 0666)", and for a folder the mode is 0777.
        const QString why = anotherUsers ? QStringLiteral("belongs to another user (user id %1)").arg(nobody->pw_uid)
                                         : QStringLiteral("can be changed by other users (mode %1)")
                                               .arg(QFileInfo(path).isDir() ? QStringLiteral("0777") : QStringLiteral("0666"));
        QCOMPARE(alert->message(), QStringLiteral("Tandro cannot open its data: The %1 %2 %3").arg(what, path, why));
        if (what == u"data folder")
            QCOMPARE(test::saveScreenshots(alert, anotherUsers ? QStringLiteral("data-folder-another-users")
                                                               : QStringLiteral("data-folder-open-to-others"))
                         .size(),
                     test::screenshotsPerView());
        QTimer::singleShot(0, alert, [alert] { alert->button(QStringLiteral("OK"))->click(); });
        QCOMPARE(QCoreApplication::exec(), 1);
        QVERIFY(!app->store());
        // The application is destroyed before the files are looked at, so anything it wrote or
        // repaired while ending would be seen too.
        app.reset();
        // Nothing was used or repaired: the mode and owner are as they were left.
        struct stat after {};
        QVERIFY(::stat(native.constData(), &after) == 0);
        QCOMPARE(after.st_uid, anotherUsers ? nobody->pw_uid : before.st_uid);
        // A change of owner leaves the permission bits as they were, so those rows expect the
        // earlier mode. The others expect the open mode the test set.
        QCOMPARE(after.st_mode & 07777, anotherUsers ? before.st_mode & 07777 : (QFileInfo(path).isDir() ? 0777U : 0666U));
        // The planted store was empty, so a size of 0 shows that no database was created in it.
        QCOMPARE(QFileInfo(store).size(), 0);
    }
};

// Q_OBJECT stands in a .cpp here, so the generated .moc has to be included below the class, or its
// meta-object code would be missing at link time.
TANDRO_TEST_GUI_MAIN(StoreUnavailableTest)
#include "tst_store_unavailable.moc"
