// Fixed frames that hold text, measured with the font's own metrics: with
// DejaVu Sans and Noto Sans (whose lines are a sixth taller) at 10, 13 and
// 24 points a line always fits, the default font keeps the designed sizes,
// and a change of the application's family is followed like one of its size.
// And a window's frame counts when it is fitted to the screen.
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SocialAuthButton.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace text_sizes_test {

using namespace tandro;
using namespace tandro::ui;

class TextSizesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesFitTheirFrames_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qreal>("points");
        for (const QString &family : test::testFontFamilies())
            for (const qreal points : {10.0, 13.0, 24.0})
                QTest::addRow("%s %g pt", qPrintable(family), points) << family << points;
    }

    void linesFitTheirFrames()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        const test::KeptApplicationFont kept;
        test::setApplicationFont(family, points);
        QCOMPARE(fontFamily(FontDesign::standard), family);
        QCOMPARE(ThemeFonts::body.font().family(), family);

        // A 32-point row of body text with 7 points above and below it.
        QWidget row;
        setTextFixedHeight(&row, 32, ThemeFonts::body, 7);
        const qreal line = QFontMetricsF(ThemeFonts::body.font()).height();
        QVERIFY2(row.height() >= line + 2 * 7 * typeScale(),
                 qPrintable(QStringLiteral("%1 for a line of %2").arg(row.height()).arg(line)));
        QVERIFY(row.height() >= scaledLength(32));

        // "Continue with Google", mark and text, never narrower than them.
        SocialAuthButton google(SocialAuthProvider::google);
        const qreal text = QFontMetricsF(ThemeFonts::subheadline.font()).horizontalAdvance(google.text());
        QVERIFY(google.minimumSizeHint().width() >= text + (18 + 4 + 12) * typeScale());
        QVERIFY(google.height() >= QFontMetricsF(ThemeFonts::subheadline.font()).height() + 20 * typeScale() - 1);
        QWidget holder;
        auto *layout = new QHBoxLayout(&holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&google);
        holder.resize(10, 100); // a layout as narrow as it gets
        holder.show();
        layout->activate();
        QVERIFY(google.width() >= google.minimumSizeHint().width());
        layout->removeWidget(&google);
        google.setParent(nullptr);
    }

    // At the font the designs were made for the sizes are the designed ones.
    void theReferenceFontKeepsTheDesign()
    {
        const test::KeptApplicationFont kept;
        test::setApplicationFont(QStringLiteral("DejaVu Sans"), 10);
        QCOMPARE(textFittedHeight(32, ThemeFonts::body, 7), 32);
        QCOMPARE(textFittedHeight(44, ThemeFonts::subheadline, 10), 44);
        QCOMPARE(textFittedHeight(24, textStyle(TextStyle::callout), 3), 24);
    }

    // A change of the family alone is a change of the type: what was sized
    // for the old font is sized again.
    void aFamilyChangeIsFollowed()
    {
        const test::KeptApplicationFont kept;
        test::setApplicationFont(QStringLiteral("DejaVu Sans"), 10);
        QWidget tabs;
        setTextFixedHeight(&tabs, 30, FontSpec{14, QFont::DemiBold}, 7);
        const int dejaVu = tabs.height();
        QSignalSpy changes(&Theme::instance(), &Theme::typeScaleChanged);
        test::setApplicationFont(QStringLiteral("Noto Sans"), 10);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(typeScale(), 1.0);
        QVERIFY2(tabs.height() > dejaVu, qPrintable(QStringLiteral("%1 vs %2").arg(tabs.height()).arg(dejaVu)));
        QCOMPARE(tabs.height(), static_cast<int>(std::ceil(QFontMetricsF(FontSpec{14, QFont::DemiBold}.font()).height())) + 14);
    }

    // The room a window has on a screen leaves its frame's: a 22-point title
    // bar on a 1024 × 600 screen leaves 577 points, and a window fitted into
    // it keeps its title bar on the screen.
    void theFrameCountsOnTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("title bar on a netbook")
            << QRect(0, 0, 1024, 600) << QMargins(1, 22, 1, 1) << QRect(62, 0, 900, 700) << QRect(62, 22, 900, 577);
        QTest::newRow("below a top panel")
            << QRect(0, 28, 1024, 572) << QMargins(0, 30, 0, 0) << QRect(0, 0, 1024, 600) << QRect(0, 58, 1024, 542);
        QTest::newRow("frameless") << QRect(0, 0, 1024, 600) << QMargins() << QRect(500, 300, 900, 700)
                                   << QRect(124, 0, 900, 600);
    }

    void theFrameCountsOnTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, window);
        QFETCH(QRect, fitted);
        const QSize room = roomForWindow(available, frame);
        QCOMPARE(room, available.marginsRemoved(frame).size());
        const QRect placed = fittedInto(window.marginsAdded(frame), available).marginsRemoved(frame);
        QCOMPARE(placed, fitted);
        QVERIFY(available.contains(placed.marginsAdded(frame)));
    }
};

} // namespace text_sizes_test

TANDRO_TEST_GUI_MAIN(text_sizes_test::TextSizesTest)

#include "tst_text_sizes.moc"
