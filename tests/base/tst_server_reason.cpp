// Tests of reading the server's own reason out of a failed answer's body: the forms, the one-line shape, the bound.
#include "base/ServerReason.h"
#include "support/TestMain.h"

using namespace tandro;
using namespace Qt::StringLiterals;

// Feeds bodies of failed answers to serverReason() and compares the one line it returns. The rows
// cover JSON, HTML and plain text, then characters that must not reach the user, then the length
// limit. An empty result stands for a body that offers no usable reason.
class TestServerReason : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        const QByteArray a299(299, 'a');
        // 299 letters and the ellipsis make 300 characters, so a cut reason is exactly as long as
        // the longest uncut one.
        const QString cut = QString(299, u'a') + QChar(0x2026);
        QTest::newRow("detail before error") << "{\"error\":\"e\",\"detail\":\"d\",\"message\":\"m\"}"_ba << u"d"_s;
        QTest::newRow("first entry's msg") << "{\"detail\":[{\"msg\":\"bad field\"},{\"msg\":\"x\"}]}"_ba << u"bad field"_s;
        QTest::newRow("error object") << "{\"error\":{\"message\":\"over quota\"}}"_ba << u"over quota"_s;
        QTest::newRow("message last") << "{\"message\":\"m\"}"_ba << u"m"_s;
        QTest::newRow("JSON array") << "[\"no\"]"_ba << QString();
        QTest::newRow("HTML title") << "<html><head><title>502 Bad\nGateway</title></head></html>"_ba
                                    << u"502 Bad Gateway"_s;
        QTest::newRow("HTML without title") << "<!DOCTYPE html><p>secret page</p>"_ba << QString();
        QTest::newRow("plain text") << "  upstream\r\n\tdown  "_ba << u"upstream down"_s;
        // These bytes would encode a lone surrogate, which is not valid UTF-8; the readable word
        // before them is not kept either.
        QTest::newRow("surrogate bytes") << "bad \xED\xA0\x80"_ba << QString();
        // The literal is split after \x00 because the e would otherwise be read as another hex
        // digit. Only the escape character goes; the printable [31m stays.
        QTest::newRow("controls and bidi") << "a\x1B[31mb\x7F\u202Ec\u2066d\x00" "e"_ba << u"a[31mbcde"_s;
        QTest::newRow("299") << a299 << QString::fromLatin1(a299);
        QTest::newRow("300") << a299 + 'b' << QString::fromLatin1(a299 + 'b');
        QTest::newRow("301") << a299 + "bc" << cut;
        QTest::newRow("long JSON") << "{\"detail\":\"" + a299 + "bcd\"}" << cut;
        // Trimming the ends and folding three spaces into one leaves 299 + 1 + 1 = 301 characters,
        // one too many, so it is cut.
        QTest::newRow("300 after spaces fold") << "  " + a299 + "   b  " << cut;
    }
    void readsTheReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        QCOMPARE(serverReason(body), reason);
        // The result equals this expected text by now, so the bound holds for it too.
        QVERIFY(reason.size() <= maxServerReasonLength);
    }
};

TANDRO_TEST_MAIN(TestServerReason)
#include "tst_server_reason.moc"
