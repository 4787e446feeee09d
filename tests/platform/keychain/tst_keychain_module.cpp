// The Secret Service client is a module loaded on the first request. When it
// is missing, is no library, lacks its factory or comes from another build, every request fails the way
// a refusing store fails (with the fixed texts and a log line), the window
// says a part of Tandro is missing, nothing crashes, and the next request
// tries again.
#include "base/ElfExports.h"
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
        QTest::newRow("another build's constructor")
            << QStringLiteral("marking") << QStringLiteral("(not a module of this build)");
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
        } else if (planted == QStringLiteral("marking")) {
            QVERIFY(QFile::copy(QStringLiteral(TANDRO_LOADABLE_DIR "/libtandro_keychain_backend_marking.so"), target));
        }
        // A module's code that ran would leave this mark.
        const QString mark = folder.filePath(QStringLiteral("constructor-ran"));
        qputenv("TANDRO_TEST_MODULE_MARK", mark.toUtf8());
        loadable::setExtraSearchFolders({folder.path()});

        test::VirtualClock clock;
        KeyringStatus status(clock);
        KeychainService keychain(QStringLiteral("app.tandro.Tandro.module-test"), &status);
        const QString key = QStringLiteral("access_token");
        QCOMPARE(failureOf(keychain.store(QStringLiteral("value"), key)), QStringLiteral("Failed to store token in Keychain"));
        QCOMPARE(failureOf(keychain.retrieve(key)),
                 QStringLiteral("Failed to retrieve token from Keychain: the Secret Service client could not be loaded"));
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
        QVERIFY2(!QFile::exists(mark), "a refused module's code ran");
        qunsetenv("TANDRO_TEST_MODULE_MARK");
    }

    // The symbol table is read as data: a cut or damaged file is refused
    // with a reason, never read past its end.
    void damagedModulesAreRefusedWithAReason()
    {
        QFile file(QStringLiteral(TANDRO_LOADABLE_DIR "/libtandro_keychain_backend_stranger.so"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        const QByteArray symbol("tandro_secret_store_backend_bstranger");
        QVERIFY(elf::exportsSymbolIn(whole, symbol).exported);
        QVERIFY(!elf::exportsSymbolIn(whole, "tandro_secret_store_backend_bother").exported);
        QVERIFY(!elf::exportsSymbolIn(whole, "tandro_secret_store_backend_bstrange").exported);
        // Cut anywhere (the section table lies at the end): an error, and
        // never a read past the end (the sanitizers would catch one).
        for (qsizetype size : {qsizetype(0), qsizetype(4), qsizetype(63), qsizetype(64), whole.size() / 2, whole.size() - 1})
            QVERIFY2(elf::exportsSymbolIn(whole.left(size), symbol).error, qPrintable(QString::number(size)));
        QByteArray sections = whole;
        reinterpret_cast<quint64 *>(sections.data() + 0x28)[0] = quint64(whole.size()) - 8; // e_shoff past the end
        QVERIFY(elf::exportsSymbolIn(sections, symbol).error);
        QByteArray other = whole;
        other[4] = 1; // a 32-bit class
        QCOMPARE(*elf::exportsSymbolIn(other, symbol).error, QStringLiteral("not a 64-bit little-endian ELF file"));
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
