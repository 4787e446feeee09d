// What the stand-in keeps from one start to the next, and how the app tells
// it from anyone else on its port: the file it keeps them in is the user's
// alone, and a request pinned to its certificate reaches it and no one else
// (another certificate, or none, gets nothing of the request).
#include "StandinExchange.h"

#include "access/HttpSession.h"
#include "standin/StandinBackend.h"
#include "standin/StandinIdentity.h"
#include "support/FakeHttpServer.h"
#include "support/ForeignListener.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;
using namespace Qt::StringLiterals;

namespace standin_backend_test {
namespace {

mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

QString outcomeOf(QCoro::Task<HttpResponse> task)
{
    try {
        return u"HTTP %1"_s.arg(test::runSync(std::move(task)).statusCode);
    } catch (const ForeignListenerError &e) {
        return u"refused: "_s + e.message();
    } catch (const std::exception &e) {
        return u"failed: "_s + errorMessage(e);
    }
}

HttpRequest usersMe(const QString &base, const QByteArray &authorization)
{
    HttpRequest request;
    request.url = QUrl(base + u"/api/v1/users/me"_s);
    request.ownListenerFor = u"The backend"_s;
    request.setHeader("Authorization", authorization);
    return request;
}

} // namespace

class StandinIdentityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Made once, private from the start, and the same at the next start.
    void keepsItsKeysInAFileOfTheUsersAlone()
    {
        test::TestFolder folder;
        const QString path = folder.filePath(u"standin-identity.json"_s);
        QStringList notes;
        const standin::StandinIdentity made = standin::loadOrMakeIdentity(path, notes);
        QVERIFY2(notes.isEmpty(), qPrintable(notes.join('\n')));
        QVERIFY(!made.certificate.isNull() && !made.key.isNull());
        QCOMPARE(made.tokenSecret.size(), 32);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(made.certificateSha256().size(), 64);
        // The certificate names this computer's loopback.
        QVERIFY(made.certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry).contains(u"127.0.0.1"_s));

        const standin::StandinIdentity again = standin::loadOrMakeIdentity(path, notes);
        QVERIFY2(notes.isEmpty(), qPrintable(notes.join('\n')));
        QCOMPARE(again.certificateSha256(), made.certificateSha256());
        QCOMPARE(again.tokenSecret, made.tokenSecret);
    }

    // A file others may read, one of another user's and a damaged one are
    // not used: new keys are made and take its place, private; a folder
    // others may change keeps nothing.
    void replacesKeysOthersCouldKnow_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("note");
        QTest::newRow("readable by others") << u"mode 0644"_s << u"others may read or change it (mode 0644)"_s;
        QTest::newRow("another user's") << u"owner nobody"_s << u"it belongs to another user"_s;
        QTest::newRow("damaged") << u"damaged"_s << u"it is damaged"_s;
        QTest::newRow("a link") << u"link"_s << u"it cannot be opened"_s;
    }
    void replacesKeysOthersCouldKnow()
    {
        QFETCH(QString, damage);
        QFETCH(QString, note);
        test::TestFolder folder;
        const QString path = folder.filePath(u"standin-identity.json"_s);
        QStringList notes;
        const standin::StandinIdentity first = standin::loadOrMakeIdentity(path, notes);
        const QByteArray path8 = QFile::encodeName(path);
        if (damage == u"mode 0644") {
            QVERIFY(::chmod(path8.constData(), 0644) == 0);
        } else if (damage == u"owner nobody") {
            const passwd *nobody = ::getpwnam("nobody");
            if (::geteuid() != 0 || !nobody)
                QSKIP("Giving the file to another user needs root");
            QVERIFY(::chown(path8.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        } else if (damage == u"damaged") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"token_secret\":");
        } else {
            QVERIFY(QFile::rename(path, path + u".real"_s));
            QVERIFY(QFile::link(path + u".real"_s, path));
        }
        const standin::StandinIdentity second = standin::loadOrMakeIdentity(path, notes);
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().contains(note), qPrintable(notes.first()));
        QVERIFY(second.certificateSha256() != first.certificateSha256());
        QVERIFY(second.tokenSecret != first.tokenSecret);
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo(path).ownerId(), ::geteuid());
        QCOMPARE(modeOf(path), mode_t(0600));
        notes.clear();
        QCOMPARE(standin::loadOrMakeIdentity(path, notes).certificateSha256(), second.certificateSha256());
        QVERIFY(notes.isEmpty());
    }

    void keepsNothingInAFolderOthersMayChange()
    {
        test::TestFolder folder;
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0775) == 0);
        const QString path = folder.filePath(u"standin-identity.json"_s);
        QStringList notes;
        const standin::StandinIdentity made = standin::loadOrMakeIdentity(path, notes);
        QVERIFY(!made.certificate.isNull());
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().contains(u"can be changed by others"_s), qPrintable(notes.first()));
        QVERIFY(!QFileInfo::exists(path));
    }

    // The app's requests pinned to the stand-in's certificate: the stand-in
    // answers; a server with another certificate on the address, or a
    // plain one of another user in any form, gets nothing of the request.
    void aPinnedRequestReachesTheStandinAlone()
    {
        standin::StandinBackend backend({}, standin::StandinIdentity::made());
        QVERIFY(backend.url().startsWith(u"https://127.0.0.1:"_s));
        const QByteArray pin = QByteArray::fromHex(backend.certificateSha256().toLatin1());
        HttpSession session;
        session.pinCertificate(QUrl(backend.url()), pin);
        trustedCertificate() = backend.certificateSha256().toLatin1();
        const QByteArray authorization = signedIn(QUrl(backend.url()));
        QCOMPARE(outcomeOf(session.send(usersMe(backend.url(), authorization))), u"HTTP 200"_s);

        // Another certificate on the address: its server is not the stand-in.
        test::FakeHttpServer impostor(Clock::system(), nullptr, [] {
            const standin::StandinIdentity other = standin::StandinIdentity::made();
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(other.certificate);
            tls.setPrivateKey(other.key);
            return tls;
        }());
        session.pinCertificate(QUrl(impostor.url()), pin);
        QCOMPARE(outcomeOf(session.send(usersMe(impostor.url(), authorization))),
                 u"refused: The backend at 127.0.0.1:%1 is not the one this run started: it showed another "
                 "certificate, so nothing is sent to it"_s.arg(impostor.port()));
        QVERIFY(impostor.requests().isEmpty());
    }

    void aPinnedRequestGivesAPlainServerNothing_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::newRow("127.0.0.1") << u"127.0.0.1"_s;
        QTest::newRow("v4-mapped any") << u"::ffff:0.0.0.0"_s;
        QTest::newRow("IPv6 any, IPv4 allowed") << u"::"_s;
        QTest::newRow("IPv4 any") << u"0.0.0.0"_s;
    }
    void aPinnedRequestGivesAPlainServerNothing()
    {
        QFETCH(QString, bound);
        test::ForeignListener foreign{QHostAddress(bound)};
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        const QString base = u"https://127.0.0.1:%1"_s.arg(foreign.port());
        HttpSession session;
        // It reads and says nothing: the handshake waits until the idle limit.
        session.setTimeouts(std::chrono::milliseconds(500), std::chrono::seconds(30));
        session.pinCertificate(QUrl(base), QByteArray(32, '\x5a'));
        QCOMPARE(outcomeOf(session.send(usersMe(base, "Bearer not-a-token-of-anyone"))),
                 u"failed: The request timed out."_s);
        // What it got is the opening of a handshake, nothing of the request.
        const test::ForeignListener::Taken taken = foreign.taken();
        QVERIFY(taken.first.isEmpty() || taken.first.startsWith('\x16'));
        QVERIFY(!taken.first.contains("Bearer") && !taken.first.contains("users/me"));
    }
};

} // namespace standin_backend_test

TANDRO_TEST_MAIN(standin_backend_test::StandinIdentityTest)
#include "tst_standin_identity.moc"
