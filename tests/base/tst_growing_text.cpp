// Tests that a growing text is appended in place beside the copies views hold, and that every copy reads exactly.
#include "base/GrowingText.h"
#include "support/TestMain.h"

#include <QTest>

using namespace tandro;

class TestGrowingText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A long answer streams in pieces while the last two forms of it are
    // held (the shown text and the one before it) and a stretch of it is held
    // for long (a save): once the text is long, its characters never move
    // again, and every copy keeps what it had.
    void appendsInPlaceBesideHeldCopies()
    {
        GrowingText growing;
        QString whole;
        QString before;
        QString shown;
        const QString piece = QStringLiteral("words \u6f22\u5b57 \U0001F600 of a long line; ").repeated(200);
        const QChar *settledAt = nullptr;
        QString save;
        int moves = 0;
        while (whole.size() < 4 * 1024 * 1024) {
            const QChar *was = growing.text().constData();
            growing.append(piece);
            whole += piece;
            if (!was || growing.text().constData() != was)
                ++moves;
            // Past the last move: the room before it was at most twice a text
            // shorter than a long one.
            if (whole.size() > 2 * GrowingText::longText + 64) {
                if (!settledAt)
                    settledAt = growing.text().constData();
                QCOMPARE(growing.text().constData(), settledAt);
            }
            before = shown;
            shown = growing.text();
            if (save.isEmpty() && whole.size() > 1024 * 1024)
                save = growing.slice(1000, 500 * 1000);
        }
        QVERIFY2(moves <= 16, qPrintable(QString::number(moves)));
        QCOMPARE(shown, whole);
        QCOMPARE(before, whole.first(before.size()));
        QCOMPARE(save, whole.mid(1000, 500 * 1000));
        QCOMPARE(save.constData(), settledAt + 1000);
        QVERIFY(GrowingText::isKnownGrowth(shown, before));
        QVERIFY(growing.text().utf16()[growing.size()] == 0);
    }

    // Stretches share the text's characters and read exactly what they
    // cover, clamped to the text; a surrogate pair split across pieces is
    // whole once its second half arrives.
    void slicesReadTheTextExactly_data()
    {
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all") << qsizetype(0) << qsizetype(100) << QStringLiteral("ab\u4e2d\U0001F600cd");
        QTest::newRow("the pair") << qsizetype(3) << qsizetype(2) << QStringLiteral("\U0001F600");
        QTest::newRow("past the end") << qsizetype(5) << qsizetype(100) << QStringLiteral("cd");
        QTest::newRow("before the start") << qsizetype(-4) << qsizetype(3) << QStringLiteral("ab\u4e2d");
        QTest::newRow("beyond the text") << qsizetype(9) << qsizetype(2) << QString();
    }
    void slicesReadTheTextExactly()
    {
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, length);
        QFETCH(QString, expected);
        const QString pair = QStringLiteral("\U0001F600");
        GrowingText growing;
        growing.append(u"ab\u4e2d");
        growing.append(QStringView(pair).first(1));
        const QString half = growing.text();
        growing.append(QStringView(pair).sliced(1));
        growing.append(u"cd");
        const QString slice = growing.slice(from, length);
        QCOMPARE(slice, expected);
        if (!expected.isEmpty())
            QCOMPARE(slice.constData(), growing.text().constData() + std::max<qsizetype>(from, 0));
        QCOMPARE(half, QStringLiteral("ab\u4e2d") + pair.first(1));
    }

    // A copy changed by its holder gets characters of its own; the text and
    // the other copies keep theirs.
    void aChangedCopyLeavesTheTextAlone()
    {
        GrowingText growing;
        growing.append(u"shared text");
        QString copy = growing.text();
        QString stretch = growing.slice(0, 6);
        copy.append(u" changed");
        stretch[0] = u'S';
        growing.append(u" grows");
        QCOMPARE(growing.text(), u"shared text grows"_qs);
        QCOMPARE(copy, u"shared text changed"_qs);
        QCOMPARE(stretch, u"Shared"_qs);
    }

    // A borrowed stretch reads the lender's characters until it grows; its
    // first append takes characters of its own and never writes over what
    // follows the stretch in the lender's string, however much room that
    // string has past its end.
    void aBorrowedStretchGrowsWithoutWritingOverTheLender()
    {
        GrowingText lender;
        lender.append(u"```swift\nlet a = 1\n```\n\nafter the block");
        const QString whole = lender.text();
        const QString stretch = lender.slice(9, 10); // "let a = 1\n"
        GrowingText code;
        code.borrow(stretch);
        QCOMPARE(code.text().constData(), whole.constData() + 9);
        code.settle(); // keeps reading the lender's characters
        QCOMPARE(code.text().constData(), whole.constData() + 9);
        code.append(u"let b = 2\n");
        QVERIFY(code.text().constData() != whole.constData() + 9);
        QCOMPARE(code.text(), u"let a = 1\nlet b = 2\n"_qs);
        QCOMPARE(lender.text(), u"```swift\nlet a = 1\n```\n\nafter the block"_qs);
        QCOMPARE(stretch, u"let a = 1\n"_qs);
        // From then on it grows in place as any text does.
        const QChar *own = code.text().constData();
        code.append(u"x");
        QCOMPARE(code.text().constData(), own);
        lender.append(u" goes on");
        QCOMPARE(lender.text(), u"```swift\nlet a = 1\n```\n\nafter the block goes on"_qs);
    }

    // Settled with no copy held, the text gives back the room it kept
    // ahead; it still grows afterwards.
    void settleGivesBackTheRoomAhead()
    {
        GrowingText growing;
        growing.append(QString(GrowingText::longText + 10, u'x'));
        QString held = growing.text();
        growing.append(u"y");
        growing.settle();
        QVERIFY(growing.text().capacity() > 2 * growing.size());
        const qsizetype size = growing.size();
        held = QString();
        growing.settle();
        QVERIFY(growing.text().capacity() < size + 64);
        growing.append(u"z");
        QCOMPARE(growing.text().right(2), u"yz"_qs);
    }
};

TANDRO_TEST_MAIN(TestGrowingText)
#include "tst_growing_text.moc"
