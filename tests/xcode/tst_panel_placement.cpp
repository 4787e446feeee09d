// Tests of where the floating panels go: their size, beside the list or near the cursor, buttons, badges.
#include "support/TestMain.h"
#include "xcode/FloatingPanelPlacement.h"

#include <QtTest>

namespace panel_placement_test {

using namespace tandro;

// Checks the placement functions with fixed geometry, so each expected frame can be worked out by
// hand. Qt Test runs a slot once per row of its matching _data slot, and QFETCH and QTEST look
// columns up by name, so a renamed column must change in both slots.
class PanelPlacementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void panelSize_data()
    {
        // The rows pin a width kept within 200 to 500 and a height within 60 to 200, each clamped
        // on its own.
        QTest::addColumn<QSizeF>("fitting");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("a shown suggestion is 500 wide") << QSizeF(520, 150) << QSizeF(500, 150);
        QTest::newRow("short") << QSizeF(520, 40) << QSizeF(500, 60);
        QTest::newRow("tall") << QSizeF(520, 400) << QSizeF(500, 200);
        QTest::newRow("narrow") << QSizeF(10, 100) << QSizeF(200, 100);
    }
    void panelSize()
    {
        QFETCH(QSizeF, fitting);
        QTEST(placement::suggestionPanelSize(fitting), "size");
    }

    // Screens and results have their origin at the bottom-left; the list and
    // the cursor are read with the origin at the top-left.
    void besideList_data()
    {
        QTest::addColumn<QRectF>("list");
        QTest::addColumn<QRectF>("frame");
        // On the right the panel would span 1258 to 1758, past 1440, so x is 1000 - 8 - 500 = 492.
        // The list's top flips to 900 - 300 = 600, giving y = 600 - 150 = 450.
        QTest::newRow("no room on the right: left of the list")
            << QRectF(1000, 300, 250, 200) << QRectF(492, 450, 500, 150);
        QTest::newRow("right of the list, tops level") << QRectF(100, 300, 250, 200) << QRectF(358, 450, 500, 150);
        // Neither side fits: the left would start at 300 - 508 = -208, so x stops at the 10-point
        // margin.
        QTest::newRow("pushed in at the left edge") << QRectF(300, 300, 900, 200) << QRectF(10, 450, 500, 150);
        QTest::newRow("pushed up at the bottom") << QRectF(100, 850, 250, 40) << QRectF(358, 10, 500, 150);
    }
    void besideList()
    {
        QFETCH(QRectF, list);
        QTEST(placement::besideCompletionList(QRectF(0, 0, 1440, 900), list, QSizeF(500, 150)), "frame");
    }

    void nearCursor_data()
    {
        QTest::addColumn<QPointF>("cursor");
        QTest::addColumn<QRectF>("frame");
        // y is 900 - 200 - 28 - 150 = 522.
        QTest::newRow("28 points below") << QPointF(100, 200) << QRectF(100, 522, 500, 150);
        // Below would give -158, so the panel's bottom sits 4 points above the flipped cursor
        // height of 20.
        QTest::newRow("no room below: above the cursor") << QPointF(100, 880) << QRectF(100, 24, 500, 150);
        QTest::newRow("no room on the right") << QPointF(1200, 200) << QRectF(930, 522, 500, 150);
        QTest::newRow("left of the screen") << QPointF(-40, 200) << QRectF(10, 522, 500, 150);
    }
    void nearCursor()
    {
        QFETCH(QPointF, cursor);
        QTEST(placement::nearCursor(QRectF(0, 0, 1440, 900), cursor, QSizeF(500, 150)), "frame");
    }

    void buttons()
    {
        const placement::ButtonPlacement button = placement::besideLineMarker(900, QRectF(600, 300, 16, 16));
        // x leaves a 4-point gap: 600 - 16 - 4. y is the button's upper edge, 900 - 300.
        QCOMPARE(button.topLeft, QPointF(580, 600));
        QCOMPARE(button.size, 16.0);
        // The frame's origin is its lower edge, so its upper edge is 584 + 16 = 600. An offset of
        // 2 points is tolerated, 2.5 on either axis is not.
        const QRectF at(580, 584, 16, 16);
        QVERIFY(!placement::buttonNeedsMove(at, QPointF(582, 598)));
        QVERIFY(placement::buttonNeedsMove(at, QPointF(582.5, 600)));
        QVERIFY(placement::buttonNeedsMove(at, QPointF(580, 602.5)));
    }

    void modelBadges_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("badge");
        QTest::newRow("mini") << "gpt-4o-mini-2024-07-18" << "4o-mini-2024-07-18";
        // The "gpt-" part is dropped even when it isn't at the start.
        QTest::newRow("inside a name") << "openai/gpt-4o" << "openai/4o";
        QTest::newRow("sonnet") << "claude-3-5-sonnet-20241022" << "sonnet-20241022";
        QTest::newRow("haiku") << "claude-3-5-haiku" << "haiku";
        QTest::newRow("other") << "codestral" << "codestral";
    }
    void modelBadges()
    {
        QFETCH(QString, model);
        QTEST(placement::shortModelName(model), "badge");
    }
};

} // namespace panel_placement_test

TANDRO_TEST_MAIN(panel_placement_test::PanelPlacementTest)
#include "tst_panel_placement.moc"
