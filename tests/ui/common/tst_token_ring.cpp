// Tests of the token ring: progress and colour, number formats, its popup's blocks, summarising, screenshots.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/TokenRing.h"

#include <QApplication>
#include <QTest>

#include <limits>

namespace token_ring_test {

using namespace tandro;
using namespace tandro::ui;
using Block = ChatStatsBlock;

namespace {

// Fills a TokenStats from the values that the ring and popup depend on. Credit is left unset by
// default, which differs from an empty string. The four cumulative counts get distinctive digits,
// so that a test can search the popup's texts for traces of them.
TokenStats statsOf(qint64 size, qint64 limit, bool hasStats, bool isEmptyChat, std::optional<QString> credit = {})
{
    TokenStats stats;
    stats.currentContextSize = size;
    stats.tokenLimit = limit;
    stats.hasStats = hasStats;
    stats.isEmptyChat = isEmptyChat;
    stats.creditDeducted = std::move(credit);
    // Never shown, whatever they hold.
    stats.inputTokens = 987654321;
    stats.outputTokens = 123456789;
    stats.cachedTokens = 555555;
    stats.reasoningTokens = 444444;
    return stats;
}

} // namespace

// Checks the free functions first (progress, colour, number format, choice of blocks), then the
// popup and ring widgets built on the same TokenStats. Most cases get their input from statsOf, so
// one set of hidden counts runs through the popup tests.
class TokenRingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and data row, also after a failed one, so a
    // changed theme preference does not carry over to the next.
    void cleanup() { Theme::instance().setPreference(AppearancePreference::system); }

    // The thresholds belong to the higher band: 0.49 is still accent, 0.5 already warning, 0.8
    // already error. Limits of 0 and -1 give 0 progress instead of a division. The result is held
    // to 0..1: 200000 of 150000 is about 1.33 and gives 1.0, and -10 of 100 gives 0.
    void progressAndColour_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("colour");
        QTest::newRow("limit 0") << qint64(5000) << qint64(0) << 0.0 << u"accent"_qs;
        QTest::newRow("negative limit") << qint64(5000) << qint64(-1) << 0.0 << u"accent"_qs;
        QTest::newRow("0.49") << qint64(49) << qint64(100) << 0.49 << u"accent"_qs;
        QTest::newRow("0.5") << qint64(50) << qint64(100) << 0.5 << u"warning"_qs;
        QTest::newRow("0.79") << qint64(79) << qint64(100) << 0.79 << u"warning"_qs;
        QTest::newRow("0.8") << qint64(80) << qint64(100) << 0.8 << u"error"_qs;
        QTest::newRow("full") << qint64(100) << qint64(100) << 1.0 << u"error"_qs;
        QTest::newRow("over") << qint64(200000) << qint64(150000) << 1.0 << u"error"_qs;
        QTest::newRow("negative size") << qint64(-10) << qint64(100) << 0.0 << u"accent"_qs;
    }
    void progressAndColour()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(double, progress);
        QFETCH(QString, colour);
        // QCOMPARE allows doubles a tiny relative difference, but an expected 0.0 must be met
        // exactly.
        QCOMPARE(tokenProgress(size, limit), progress);
        // Any name other than accent and warning means error here, so a misspelt name in a row
        // would silently expect the error colour.
        const DynamicColor expected = colour == u"accent"_qs    ? ComponentColors::accent
                                      : colour == u"warning"_qs ? ComponentColors::warning
                                                                : ComponentColors::error;
        QVERIFY(tokenProgressColor(size, limit) == expected);
    }

    void numberFormatting_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0"_qs;
        QTest::newRow("999") << qint64(999) << u"999"_qs;
        QTest::newRow("1000") << qint64(1000) << u"1,000"_qs;
        QTest::newRow("150000") << qint64(150000) << u"150,000"_qs;
        QTest::newRow("million") << qint64(1000000) << u"1,000,000"_qs;
        QTest::newRow("negative") << qint64(-1234567) << u"-1,234,567"_qs;
        // The smallest qint64 has no positive counterpart, so a formatter that simply negates the
        // value would overflow on it.
        QTest::newRow("min") << std::numeric_limits<qint64>::min() << u"-9,223,372,036,854,775,808"_qs;
    }
    void numberFormatting()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(formatTokenCount(value), text);
    }

    // Tracked stats add the usage block only when a credit is present. In the untracked row the
    // credit of 0.35 does not bring that block back, and the notice takes the place of the context
    // block. A new chat has no stats either, yet shows its context because it is empty.
    void popupBlocks_data()
    {
        QTest::addColumn<TokenStats>("stats");
        QTest::addColumn<QString>("blocks");
        QTest::newRow("new chat") << statsOf(0, 150000, false, true) << u"context note button"_qs;
        QTest::newRow("tracked with credits") << statsOf(1200, 150000, true, false, u"0.35"_qs)
                                              << u"context usage note button"_qs;
        QTest::newRow("tracked without credits") << statsOf(1200, 150000, true, false) << u"context note button"_qs;
        QTest::newRow("untracked") << statsOf(0, 150000, false, false, u"0.35"_qs) << u"untracked note button"_qs;
    }
    void popupBlocks()
    {
        QFETCH(TokenStats, stats);
        QFETCH(QString, blocks);
        QStringList names;
        // Turns the blocks into words in the order returned, so the joined text checks their order
        // as well as their presence.
        for (const Block block : chatStatsBlocks(stats)) {
            switch (block) {
            case Block::contextUsage: names << u"context"_qs; break;
            case Block::usage: names << u"usage"_qs; break;
            case Block::untrackedNotice: names << u"untracked"_qs; break;
            case Block::sizeLimitNote: names << u"note"_qs; break;
            case Block::summarize: names << u"button"_qs; break;
            }
        }
        QCOMPARE(names.join(u' '), blocks);
    }

    void popupShowsNumbersVerbatimCreditsAndNoCumulativeCounts()
    {
        // The size is above the limit on purpose: progress stops at 1.0, but the popup must still
        // print 200,000 in full.
        TokenDetailsPopup popup(statsOf(200000, 150000, true, false, u"0.35"_qs), {});
        const QStringList texts = popup.texts();
        QVERIFY(texts.contains(u"200,000"_qs));
        QVERIFY(texts.contains(u"/ 150,000"_qs));
        QVERIFY(texts.contains(u"0.35"_qs));
        // The fragments match the hidden counts with or without grouping where possible: 987 is
        // found in 987,654,321, and 123,456 in 123,456,789. None of them occurs in the numbers
        // that should be shown.
        for (const QString &text : texts)
            for (const char *hidden : {"987", "123,456", "555", "444"})
                QVERIFY2(!text.contains(QLatin1String(hidden)), qPrintable(text));
        // The popup follows new numbers while open.
        popup.setStats(statsOf(10, 100, false, false));
        // The new stats are untracked and the chat is not empty, so the notice appears and the old
        // size must vanish.
        QVERIFY(popup.texts().contains(u"Token usage details were not tracked for this chat session."_qs));
        QVERIFY(!popup.texts().contains(u"200,000"_qs));
    }

    // A click opens the popup; the summarize button closes it, then
    // summarises, once per click.
    void summarizeClosesThePopupFirst()
    {
        QWidget host;
        int summaries = 0;
        // Starts as true, so the check below fails unless the callback has run and found the popup
        // closed.
        bool openWhenSummarised = true;
        // Declared before it is assigned because the callback captures it by reference. The
        // callback reads it on a click, when it already points to the ring.
        CircularTokenIndicator *ring = nullptr;
        ring = new CircularTokenIndicator(statsOf(0, 150000, false, true), [&] {
            ++summaries;
            openWhenSummarised = ring->popup() && ring->popup()->isVisible();
        }, &host);
        host.show();
        QTest::mouseClick(ring, Qt::LeftButton, {}, ring->rect().center());
        QVERIFY(ring->popup() && ring->popup()->isVisible());
        QCOMPARE(ring->toolTip(), u"Chat Stats"_qs);
        // Fetched while the popup is open, as the click on it closes the popup.
        QAbstractButton *button = ring->popup()->summarizeButton();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() - 3)); // its edge counts too
        QCOMPARE(summaries, 1);
        QVERIFY(!openWhenSummarised);
        // The popup is already hidden when the callback runs, but the ring may let go of it later,
        // so this retries while events are handled.
        QTRY_VERIFY(!ring->popup());
    }

    void screenshots()
    {
        QWidget host;
        // 60 of 100 is 0.6, which draws the ring in the warning colour.
        auto *ring = new CircularTokenIndicator(statsOf(60, 100, true, false, u"0.35"_qs), {}, &host);
        ring->move(8, 8);
        host.resize(44, 44);
        QCOMPARE(test::saveScreenshots(&host, u"token_ring"_qs).size(), test::screenshotsPerView());
        // The three stats cover the tracked popup with credits, the new chat and the untracked
        // chat. Each has its own name, which keeps the screenshots apart.
        for (const auto &[name, stats] : {std::pair{u"chat_stats_tracked"_qs, statsOf(123456, 150000, true, false, u"0.35"_qs)},
                                          std::pair{u"chat_stats_new"_qs, statsOf(0, 150000, false, true)},
                                          std::pair{u"chat_stats_untracked"_qs, statsOf(0, 150000, false, false)}}) {
            TokenDetailsPopup popup(stats, {});
            // Makes the popup a plain widget for the capture. It is never opened from a ring here,
            // so adjustSize() gives it its size.
            popup.setWindowFlags(Qt::Widget);
            popup.adjustSize();
            QCOMPARE(test::saveScreenshots(&popup, name).size(), test::screenshotsPerView());
        }
    }
};

} // namespace token_ring_test

// The class needs its namespace here, because the macro stands outside it. The .moc file included
// next holds the meta-object code that Q_OBJECT requires for a class defined in a .cpp file.
TANDRO_TEST_GUI_MAIN(token_ring_test::TokenRingTest)
#include "tst_token_ring.moc"
