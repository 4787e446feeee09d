// Tests of the small shared views: capsules, popovers with and without a compositor, the logo, waveforms.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "platform/desktop/Compositor.h"
#include "ui/common/LiveWaveformView.h"
#include "ui/common/Popover.h"
#include "ui/common/TandroLogoView.h"
#include "ui/common/Toolkit.h"
#include "ui/common/TypingIndicatorView.h"
#include "ui/common/VisualEffectBlur.h"

#include <QApplication>

#include <cmath>
#include <limits>

using namespace tandro;
using namespace tandro::ui;

// Most tests build a view and read its geometry, state or rendered pixels. Animated views take a
// virtual clock and move only when the test advances it. The theme preference and the compositor
// override are shared by the whole process, so a test that sets them relies on `cleanup` to undo
// it.
class SmallViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A radius past half the height draws a capsule: round ends of the
    // height's radius and straight sides, never an oval.
    void aLargeRadiusDrawsACapsule()
    {
        // The radius of 999 has to come down to 12, half the height of 24.
        RoundedPanel panel(SystemColors::red, 999);
        panel.setAttribute(Qt::WA_TranslucentBackground);
        panel.resize(120, 24);
        QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Only the children flag is passed, so the window background is not painted and the
        // corners keep the transparent fill.
        panel.render(&image, {}, {}, QWidget::DrawChildren);
        // The threshold of 200 treats faintly covered pixels on a smoothed edge as empty.
        const auto filled = [&image](int x, int y) { return qAlpha(image.pixel(x, y)) > 200; };
        // This point tells a capsule from an oval: an oval of 120 by 24 would have its edge almost
        // 5 pixels down at x = 12, leaving y = 1 empty.
        QVERIFY(filled(12, 1));    // the top edge begins where the round end meets it
        QVERIFY(filled(60, 1));
        QVERIFY(filled(1, 12));
        QVERIFY(!filled(0, 0));    // the corner stays empty
        QVERIFY(!filled(119, 23));
        // The round end has its centre at (12, 12), and this pixel lies over 13 away from it,
        // outside the radius of 12.
        QVERIFY(!filled(2, 2));
    }

    // Qt Test runs this after each test and each data row, also after a failed one, so a forced
    // theme or compositor setting does not leak into the next.
    void cleanup()
    {
        Theme::instance().setPreference(AppearancePreference::system);
        overrideWindowsAreComposited(std::nullopt);
    }

    // An open popover takes its content's new size: it grows when a form
    // opens and shrinks back when it closes, staying by its anchor.
    void anOpenPopoverFollowsItsContent()
    {
        QWidget window;
        window.resize(300, 300);
        auto *anchor = new QWidget(&window);
        anchor->setGeometry(10, 10, 80, 20);
        window.show();
        PopoverCard card(12, &window);
        auto *header = new QWidget;
        header->setFixedSize(200, 40);
        auto *form = new QWidget;
        form->setFixedSize(200, 160);
        form->hide();
        card.stack()->addWidget(header);
        card.stack()->addWidget(form);
        card.popup(anchor);
        QTRY_VERIFY(card.isVisible());
        const int closedHeight = card.height();
        const QPoint place = card.pos();
        // The hidden form takes no room and the card adds no margin: 40 for the header alone, then
        // 40 + 160 = 200 with the form. The later checks retry because the resize may arrive
        // through the event loop.
        QCOMPARE(closedHeight, 40);

        form->show();
        QTRY_COMPARE(card.height(), 200);
        form->hide();
        QTRY_COMPARE(card.height(), closedHeight);
        QCOMPARE(card.pos(), place);
    }

    // Without a compositor a transparent corner would show black: the card
    // is square and opaque there, in both appearances.
    void withoutACompositorThePopoverIsSquareAndOpaque_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void withoutACompositorThePopoverIsSquareAndOpaque()
    {
        QFETCH(bool, dark);
        Theme::instance().setPreference(dark ? AppearancePreference::dark : AppearancePreference::light);
        // The override is in place before the card is built, and the second half builds a new card
        // instead of switching this one.
        overrideWindowsAreComposited(false);
        PopoverCard square;
        QVERIFY(!square.roundCorners());
        QVERIFY(!square.testAttribute(Qt::WA_TranslucentBackground));
        square.resize(120, 60);
        const QImage image = test::renderWidget(&square, 1);
        // A rounded corner would leave this pixel transparent; it must equal the one in the middle
        // of the 120 by 60 card.
        const QColor corner = image.pixelColor(1, 1);
        QCOMPARE(corner.alpha(), 255);
        QCOMPARE(corner, image.pixelColor(60, 30)); // the material reaches into the corner
        QVERIFY(corner != QColor(Qt::black));

        overrideWindowsAreComposited(true);
        PopoverCard round;
        QVERIFY(round.roundCorners());
        QVERIFY(round.testAttribute(Qt::WA_TranslucentBackground));
    }

    void logoGeometry_data()
    {
        QTest::addColumn<qreal>("dot");
        QTest::addColumn<QSizeF>("letter");
        QTest::addColumn<qreal>("wordmarkWidth");
        // A letter is 4 dots wide and 7 high with gaps between: 7 × 3 = 21 and 13 × 3 = 39. Six
        // letters with five spaces of 4.5 make 6 × 21 + 5 × 4.5 = 148.5.
        QTest::newRow("3/3") << 3.0 << QSizeF(21, 39) << 148.5;
        QTest::newRow("4/4") << 4.0 << QSizeF(28, 52) << 198.0;
    }
    void logoGeometry()
    {
        QFETCH(qreal, dot);
        QFETCH(QSizeF, letter);
        QFETCH(qreal, wordmarkWidth);
        // The same number is passed for both arguments, so these rows do not cover a gap that
        // differs from the dot.
        QCOMPARE(TandroLogoView::letterSize(dot, dot), letter);
        QCOMPARE(TandroLogoView::wordmarkSize(dot, dot), QSizeF(wordmarkWidth, letter.height()));
    }

    void logoGlyphsOfAAndR()
    {
        const auto &g = TandroLogoView::glyphs();
        const TandroLogoView::Glyph a{".##.", "#..#", "#..#", "####", "#..#", "#..#", "#..#"};
        const TandroLogoView::Glyph r{"####", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"};
        for (size_t row = 0; row < 7; ++row) {
            // Glyphs are stored in the order of the word, so A is at index 1 and R at index 4. A
            // "#" is a dot and a "." an empty cell.
            QCOMPARE(QByteArray(g[1][row]), QByteArray(a[row]));
            QCOMPARE(QByteArray(g[4][row]), QByteArray(r[row]));
        }
    }

    void logoDrawsOnlyAccentDots()
    {
        Theme::instance().setPreference(AppearancePreference::light);
        TandroLogoView logo(4, 4);
        logo.resize(logo.sizeHint());
        const QImage image = test::renderWidget(&logo, 1);
        const QList<QRectF> dots = TandroLogoView::dotRects(4, 4);
        // Without this an empty list would let the loop below pass without checking a pixel.
        QVERIFY(dots.size() > 60);
        for (const QRectF &dot : dots)
            QCOMPARE(image.pixelColor(dot.center().toPoint()), ThemeColors::accent.light);
        // The centre of an empty cell (row 2, column 2 of the A) is background.
        QCOMPARE(image.pixelColor(QPoint(28 + 6 + 1 * 8 + 2 + 8, 8 + 2)), QColor(Qt::white));
    }

    void waveformHeights()
    {
        test::VirtualClock clock;
        LiveWaveformView wave({0.0, 0.5, 1.0, 2.0, -1.0, std::numeric_limits<double>::quiet_NaN()},
                              ThemeColors::accent, 24, 4, 3, 2, clock);
        // Levels map onto 4 to 24: 0.5 gives 4 + 0.5 × 20 = 14. Those outside 0 to 1 are clamped,
        // so 2.0 gives 24 and -1.0 gives 4, and NaN ends at the full height.
        QCOMPARE(wave.displayedHeights(), (QList<qreal>{4, 14, 24, 24, 4, 24}));
        QCOMPARE(wave.rowWidth(), 6 * 3 + 5 * 2.0);
        QCOMPARE(wave.sizeHint(), QSize(28, 24));

        LiveWaveformView empty({}, ThemeColors::accent, 24, 4, 3, 2, clock);
        // With no bars the width is 0, not the negative gap that n - 1 gaps would give; a single
        // bar has no gap.
        QCOMPARE(empty.sizeHint().width(), 0);
        LiveWaveformView one({0.5}, ThemeColors::accent, 24, 4, 3, 2, clock);
        QCOMPARE(one.rowWidth(), 3.0);
    }

    void waveformAnimatesInPlace()
    {
        test::VirtualClock clock;
        LiveWaveformView wave({0.0, 1.0, 0.0}, ThemeColors::accent, 20, 0, 3, 2, clock);
        wave.setAudioLevels({1.0, 0.0, 0.5}); // oldest dropped, newest appended: every bar changes in place
        // New levels are only targets: until the clock moves the bars still show the old heights.
        // They are on their way at 48 and have arrived at 96.
        QCOMPARE(wave.displayedHeights(), (QList<qreal>{0, 20, 0}));
        clock.advance(Duration(48));
        const QList<qreal> mid = wave.displayedHeights();
        QVERIFY(mid[0] > 0 && mid[0] < 20);
        QVERIFY(mid[1] > 0 && mid[1] < 20);
        clock.advance(Duration(48));
        QCOMPARE(wave.displayedHeights(), (QList<qreal>{20, 0, 10}));
        // A longer list: the new bar appears at its height.
        wave.setAudioLevels({1.0, 0.0, 0.5, 1.0});
        QCOMPARE(wave.displayedHeights().last(), 20.0);
    }

    void typingIndicatorSwings()
    {
        using H = TypingIndicatorView::Heights;
        QCOMPARE(TypingIndicatorView::heightsAt(0), (H{4, 8, 12, 8, 4}));
        // Bar 0 moves at once, bar 4 only after 0.4 s.
        const H early = TypingIndicatorView::heightsAt(100);
        // The first bar starts at once and is already above its low point, while the last still
        // waits.
        QVERIFY(early[0] > 4);
        QCOMPARE(early[4], 4.0);
        QCOMPARE(TypingIndicatorView::heightsAt(500)[0], 12.0);   // end of the first swing
        QCOMPARE(TypingIndicatorView::heightsAt(1000)[0], 4.0);   // and back
        // The last bar starts at 400, so 900 is the end of its first swing. Its far height is 6,
        // where the first bar's is 12.
        QCOMPARE(TypingIndicatorView::heightsAt(900)[4], 6.0);    // 0.4 s late, 0.5 s swing
        // Steps of 7 do not line up with the 500 swing, so the bounds are checked at many
        // different phases.
        for (qint64 t = 0; t < 5000; t += 7)
            for (qreal h : TypingIndicatorView::heightsAt(t))
                QVERIFY(h >= 4 && h <= 12);

        test::VirtualClock clock;
        TypingIndicatorView view(clock);
        view.show();
        QCOMPARE(view.barHeights(), (H{4, 8, 12, 8, 4}));
        clock.advance(Duration(256));
        // The clock's time since the view was shown gives the same heights as the static function,
        // so the checks above hold for the view as well.
        QCOMPARE(view.barHeights(), TypingIndicatorView::heightsAt(256));
        view.hide();
        // Hiding stops the animation: the bars keep their heights while the clock runs on.
        const H frozen = view.barHeights();
        clock.advance(Duration(300));
        QCOMPARE(view.barHeights(), frozen);
        QCOMPARE(view.sizeHint(), QSize(47, 24));
    }

    void blurUpdatesInPlace()
    {
        VisualEffectBlur blur(VisualEffectBlur::Material::hudWindow, VisualEffectBlur::BlendingMode::behindWindow);
        VisualEffectBlur *same = &blur;
        blur.setMaterial(VisualEffectBlur::Material::popover);
        blur.setBlendingMode(VisualEffectBlur::BlendingMode::withinWindow);
        QCOMPARE(same->material(), VisualEffectBlur::Material::popover);
        QCOMPARE(same->blendingMode(), VisualEffectBlur::BlendingMode::withinWindow);
        QVERIFY(blur.isActive());
        QVERIFY(blur.tint().alpha() > 0);
    }

    void screenshots()
    {
        test::VirtualClock clock;
        QWidget page;
        auto *stack = vstack(20, padding(20));
        stack->addWidget(new TandroLogoView(3, 3), 0, Qt::AlignHCenter);
        stack->addWidget(new TandroLogoView(4, 4), 0, Qt::AlignHCenter);
        auto *typing = new TypingIndicatorView(clock);
        stack->addWidget(typing, 0, Qt::AlignLeft);
        QList<double> levels;
        // The sine and cosine product stays within -1 and 1, so each level lies between 0 and 1. A
        // fixed formula gives the same picture on every run.
        for (int i = 0; i < 40; ++i)
            levels.append(0.5 + 0.5 * std::sin(i * 0.45) * std::cos(i * 0.13));
        stack->addWidget(new LiveWaveformView(levels, ThemeColors::accent, 28, 3, 3, 2, clock), 0, Qt::AlignHCenter);
        page.setLayout(stack);
        page.resize(page.sizeHint().width() + 40, page.sizeHint().height());
        page.show();
        // Advanced after the page is shown, so the typing indicator is caught in mid-swing and not
        // in its starting pose.
        clock.advance(Duration(350));
        QCOMPARE(test::saveScreenshots(&page, u"logo_typing_waveform"_qs).size(), test::screenshotsPerView());
    }
};

TANDRO_TEST_GUI_MAIN(SmallViewsTest)
#include "tst_small_views.moc"
