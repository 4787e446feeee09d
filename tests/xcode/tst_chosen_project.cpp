// The folders a user picked by hand, kept per user in a real preferences
// file: the last one, the few before it and the chat each showed last.
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "xcode/ChosenProject.h"

#include <QDir>
#include <QSettings>
#include <QTest>

using namespace tandro;

namespace chosen_project_test {

class ChosenProjectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Most recent first, each folder once, at most the limit, only folders
    // still there; the users' lists are apart, and a new file reads the same.
    void recentFoldersAreTheUsersOwn()
    {
        test::TestFolder home;
        QStringList folders;
        for (int i = 0; i < chosenProject::recentLimit + 2; ++i) {
            folders << home.filePath(QStringLiteral("project-%1").arg(i));
            QVERIFY(QDir().mkpath(folders.last()));
        }
        const QString file = home.filePath(QStringLiteral("Tandro.ini"));
        {
            QSettings preferences(file, QSettings::IniFormat);
            for (const QString &folder : folders)
                chosenProject::remember(preferences, QStringLiteral("ann"), folder);
            // Picked again: first once more, not twice.
            chosenProject::remember(preferences, QStringLiteral("ann"), folders.at(3));
            chosenProject::remember(preferences, QStringLiteral("bob"), folders.at(0));
        }
        QVERIFY(QDir(folders.at(5)).removeRecursively());
        const QSettings preferences(file, QSettings::IniFormat);
        QCOMPARE(chosenProject::recentFolders(preferences, QStringLiteral("ann")),
                 (QStringList{folders.at(3), folders.at(7), folders.at(6), folders.at(4), folders.at(2)}));
        QCOMPARE(chosenProject::recentFolders(preferences, QStringLiteral("bob")), QStringList{folders.at(0)});
        QCOMPARE(chosenProject::recall(preferences, QStringLiteral("ann")), folders.at(3));
        QVERIFY(chosenProject::recentFolders(preferences, QString()).isEmpty());
        QVERIFY(chosenProject::recentFolders(preferences, QStringLiteral("carl")).isEmpty());
    }

    // Each folder's last chat, per user; a folder that left the recent list
    // takes its chat with it. Names of any length and script are keys.
    void eachFolderKeepsItsLastChat()
    {
        test::TestFolder home;
        const QString file = home.filePath(QStringLiteral("Tandro.ini"));
        QSettings preferences(file, QSettings::IniFormat);
        const QString shop = home.filePath(QStringLiteral("Shop"));
        const QString long200 = home.filePath(QString(190, u'x') + QStringLiteral("店铺🚀"));
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();
        chosenProject::remember(preferences, QStringLiteral("ann"), shop);
        chosenProject::remember(preferences, QStringLiteral("ann"), long200);
        chosenProject::rememberChat(preferences, QStringLiteral("ann"), shop, first);
        chosenProject::rememberChat(preferences, QStringLiteral("ann"), long200, second);
        QCOMPARE(chosenProject::chatOf(preferences, QStringLiteral("ann"), shop), first);
        QCOMPARE(chosenProject::chatOf(preferences, QStringLiteral("ann"), long200), second);
        QCOMPARE(chosenProject::chatOf(preferences, QStringLiteral("bob"), shop), std::nullopt);

        // Six other folders push Shop out of the list: its chat goes at the next write.
        for (int i = 0; i < chosenProject::recentLimit; ++i)
            chosenProject::remember(preferences, QStringLiteral("ann"), home.filePath(QStringLiteral("p%1").arg(i)));
        chosenProject::rememberChat(preferences, QStringLiteral("ann"), home.filePath(QStringLiteral("p0")), first);
        const QSettings reread(file, QSettings::IniFormat);
        QCOMPARE(chosenProject::chatOf(reread, QStringLiteral("ann"), shop), std::nullopt);
        QCOMPARE(chosenProject::chatOf(reread, QStringLiteral("ann"), home.filePath(QStringLiteral("p0"))), first);
    }
};

} // namespace chosen_project_test

TANDRO_TEST_MAIN(chosen_project_test::ChosenProjectTest)
#include "tst_chosen_project.moc"
