// Tests of the keychain over the real Secret Service: store, read, replace, delete, accounts, non-text data.
// Runs against the desktop's real Secret Service. scripts/test gives the tests
// a private session bus with an unlocked keyring; elsewhere the test is skipped
// when no secret service answers, except under CI, where it must run.
#include "platform/keychain/KeychainService.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QUuid>

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

using namespace tandro;

namespace {

// Writes raw bytes through QtKeychain itself, since KeychainService::store takes text. The
// parameters are taken by value because the coroutine suspends: its frame then holds copies that
// do not depend on the caller's temporaries.
QCoro::Task<void> writeRaw(QString service, QString key, QByteArray data)
{
    QKeychain::WritePasswordJob job(service);
    // The job lives in the coroutine frame, while a QtKeychain job by default deletes itself once
    // finished, which must not happen to an object that was not made with new.
    job.setAutoDelete(false);
    job.setKey(key);
    job.setBinaryData(data);
    // Listening begins before start(), so the finished signal cannot be missed.
    auto finished = qCoro(&job, &QKeychain::Job::finished);
    job.start();
    co_await finished;
    if (job.error() != QKeychain::NoError)
        throw Error(job.errorString());
}

// Only an E is turned into its message; another exception type passes on to the caller. A task
// that throws nothing gives the marker text, which then shows up in the failed comparison.
template <class E>
QString thrownMessage(QCoro::Task<void> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

class KeychainServiceTest : public QObject {
    Q_OBJECT
private:
    // A service name of its own per run, so runs never see each other's items.
    QString m_service = QStringLiteral("app.tandro.Tandro.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Made in initTestCase and shared by the later slots, so each test removes the items it stored
    // before it ends.
    std::unique_ptr<KeychainService> m_keychain;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(KeychainService::defaultServiceName(), QStringLiteral("app.tandro.Tandro"));
        m_keychain = std::make_unique<KeychainService>(m_service);
        try {
            // A write and a removal together, as the tests below need both to work.
            test::runSync(m_keychain->store(QStringLiteral("probe"), QStringLiteral("probe")));
            test::runSync(m_keychain->remove(QStringLiteral("probe")));
        } catch (const KeychainError &e) {
            // A skip or a failure inside initTestCase keeps Qt Test from running the other slots.
            // A CI variable that is set but empty counts as not being under CI.
            if (qEnvironmentVariableIsEmpty("CI"))
                QSKIP("No Secret Service answers on the session bus (run through scripts/test, or start "
                      "gnome-keyring-daemon --unlock --components=secrets inside dbus-run-session)");
            QFAIL(qPrintable(QStringLiteral("No Secret Service under CI: ") + e.message()));
        }
    }

    // The tests' keyring is there and unlocked: a look finds nothing to say.
    void aLookAtAnUnlockedKeyringSaysNothing()
    {
        KeyringStatus status;
        test::runSync(inspectKeyring(status));
        QCOMPARE(status.state(), KeyringStatus::State::ready);
    }

    // Follows one item through its whole life. An absent item is an empty optional from retrieve
    // and false from exists, not an exception.
    void storeRetrieveReplaceDelete()
    {
        auto &kc = *m_keychain;
        const QString key = QStringLiteral("access_token");
        QCOMPARE(test::runSync(kc.retrieve(key)), std::nullopt);
        QVERIFY(!test::runSync(kc.exists(key)));

        test::runSync(kc.store(QStringLiteral("first"), key));
        QCOMPARE(test::runSync(kc.retrieve(key)), QStringLiteral("first"));
        QVERIFY(test::runSync(kc.exists(key)));

        // U+1F511 is a surrogate pair in a QString and four bytes in UTF-8, so a conversion that
        // handled only single units would not return the same text.
        const QString unicode = QStringLiteral("zweit \u00e9\u00e8 \U0001F511");
        test::runSync(kc.store(unicode, key));
        QCOMPARE(test::runSync(kc.retrieve(key)), unicode);

        test::runSync(kc.remove(key));
        QCOMPARE(test::runSync(kc.retrieve(key)), std::nullopt);
        QVERIFY(!test::runSync(kc.exists(key)));
        // Deleting what is not there is no error.
        test::runSync(kc.remove(key));
    }

    void accountsAndServicesAreSeparate()
    {
        KeychainService other(m_service + QStringLiteral(".other"));
        test::runSync(m_keychain->store(QStringLiteral("a"), QStringLiteral("refresh_token")));
        test::runSync(m_keychain->store(QStringLiteral("b"), QStringLiteral("other_account")));
        // The same key under another service name must find nothing, although the item exists
        // under m_service.
        QCOMPARE(test::runSync(other.retrieve(QStringLiteral("refresh_token"))), std::nullopt);
        QCOMPARE(test::runSync(m_keychain->retrieve(QStringLiteral("refresh_token"))), QStringLiteral("a"));
        test::runSync(m_keychain->remove(QStringLiteral("refresh_token")));
        QCOMPARE(test::runSync(m_keychain->retrieve(QStringLiteral("other_account"))), QStringLiteral("b"));
        test::runSync(m_keychain->remove(QStringLiteral("other_account")));
    }

    void dataThatIsNotTextExistsButDoesNotRead()
    {
        const QString key = QStringLiteral("binary");
        // The byte 0xff occurs nowhere in valid UTF-8, so these three bytes cannot be decoded as
        // text.
        test::runSync(writeRaw(m_service, key, QByteArray("\xff\xfe\x80", 3)));
        QVERIFY(test::runSync(m_keychain->exists(key)));
        // then() drops the value and makes the Task<void> that thrownMessage takes; an exception
        // from retrieve still comes through it.
        QCOMPARE(thrownMessage<KeychainError>(m_keychain->retrieve(key).then([](auto) {})),
                 QStringLiteral("Invalid data format"));
        test::runSync(m_keychain->remove(key));
    }

    void textWithAnUnpairedSurrogateIsNotWritten()
    {
        const QString key = QStringLiteral("broken");
        QString value = QStringLiteral("ab");
        // The value becomes "a", U+D800, "b": a high surrogate with no low one after it, which has
        // no valid UTF-8 form.
        value.insert(1, QChar(0xD800));
        QCOMPARE(thrownMessage<KeychainError>(m_keychain->store(value, key)), QStringLiteral("Invalid data format"));
        // The refusal must come before anything is written, so no item with replaced characters is
        // left behind.
        QVERIFY(!test::runSync(m_keychain->exists(key)));
    }
};

TANDRO_TEST_MAIN(KeychainServiceTest)
#include "tst_keychain_service.moc"
