// The Secret Service client is a module loaded on the first request. When it
// is missing, is no library, lacks its factory or comes from another build, every request fails the way
// a refusing store fails (with the fixed texts and a log line), the window
// says a part of Tandro is missing, nothing crashes, and the next request
// tries again.
#include "base/LoadableModule.h"
#include "base/Log.h"
#include "platform/keychain/KeychainService.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QFile>
#include <QTest>

using namespace tandro;

namespace keychain_module_test {
namespace {

QStringList capturedLines;

void captureLine(const QString &line)
{
    capturedLines.append(line);
}

template <class T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const KeychainError &e) {
        return e.message();
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

class KeychainModuleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        capturedLines.clear();
        setLogSink(&captureLine);
    }
    void cleanup()
    {
        setLogSink(nullptr);
        loadable::setExtraSearchFolders({QStringLiteral(TANDRO_LOADABLE_DIR)});
    }

    void unloadableModuleFailsEveryRequest_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QString() << QStringLiteral("not found in");
        QTest::newRow("not a library") << QStringLiteral("text") << QStringLiteral("libtandro_keychain_backend.so");
        QTest::newRow("no factory") << QStringLiteral("other module") << QStringLiteral("has no tandro_secret_store_backend");
        QTest::newRow("another build") << QStringLiteral("stranger") << QStringLiteral("(not a module of this build)");
    }

    void unloadableModuleFailsEveryRequest()
    {
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        test::TestFolder folder;
        const QString target = folder.filePath(QStringLiteral("libtandro_keychain_backend.so"));
        if (planted == QStringLiteral("text")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a shared library\n");
        } else if (planted == QStringLiteral("other module")) {
            QVERIFY(QFile::copy(QStringLiteral(TANDRO_LOADABLE_DIR "/libtandro_media_backend.so"), target));
        } else if (planted == QStringLiteral("stranger")) {
            QVERIFY(QFile::copy(QStringLiteral(TANDRO_LOADABLE_DIR "/libtandro_keychain_backend_stranger.so"), target));
        }
        loadable::setExtraSearchFolders({folder.path()});

        test::VirtualClock clock;
        KeyringStatus status(clock);
        KeychainService keychain(QStringLiteral("app.tandro.Tandro.module-test"), &status);
        const QString key = QStringLiteral("access_token");
        QCOMPARE(failureOf(keychain.store(QStringLiteral("value"), key)), QStringLiteral("Failed to store token in Keychain"));
        QCOMPARE(failureOf(keychain.retrieve(key)), QStringLiteral("Failed to retrieve token from Keychain"));
        QCOMPARE(failureOf(keychain.remove(key)), QStringLiteral("Failed to delete token from Keychain"));
        QVERIFY(!test::runSync(keychain.exists(key)));
        // The window says a part of Tandro is missing, not that the keyring failed.
        QCOMPARE(status.state(), KeyringStatus::State::partMissing);
        QVERIFY2(status.line().startsWith(QStringLiteral("A part of Tandro is missing")), qPrintable(status.line()));
        QCOMPARE(status.pendingRequests(), 0);

        const QStringList moduleLines = capturedLines.filter(QStringLiteral("[MODULES]"));
        QCOMPARE(moduleLines.size(), 4);
        QVERIFY2(moduleLines.first().contains(reason), qPrintable(moduleLines.first()));
        QVERIFY(capturedLines.contains(QStringLiteral("❌ [KEYCHAIN] Reading \"access_token\" failed: "
                                                      "the Secret Service client could not be loaded")));
        // A look at the keyring before signing in says the same.
        KeyringStatus looked(clock);
        test::runSync(inspectKeyring(looked));
        QCOMPARE(looked.state(), KeyringStatus::State::partMissing);
    }

    // Once the module can be found, the next request loads it.
    void laterRequestLoadsTheModule()
    {
        loadable::setExtraSearchFolders({});
        test::VirtualClock clock;
        KeyringStatus status(clock);
        KeychainService keychain(QStringLiteral("app.tandro.Tandro.module-test"), &status);
        QVERIFY(!test::runSync(keychain.exists(QStringLiteral("absent"))));
        QCOMPARE(capturedLines.filter(QStringLiteral("[MODULES]")).size(), 1);

        capturedLines.clear();
        loadable::setExtraSearchFolders({QStringLiteral(TANDRO_LOADABLE_DIR)});
        // Without a secret service the store itself refuses; either way the module loaded.
        test::runSync(keychain.exists(QStringLiteral("absent")));
        QCOMPARE(capturedLines.filter(QStringLiteral("[MODULES]")), QStringList());
    }
};

} // namespace keychain_module_test

TANDRO_TEST_MAIN(keychain_module_test::KeychainModuleTest)
#include "tst_keychain_module.moc"
