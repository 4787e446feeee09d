// Tests of the theme: colour values, appearance following the palette and preference, redraws, scroll bars.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "ui/common/GlobalShortcuts.h"
#include "ui/common/Popover.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"
#include "ui/common/ThemeStyle.h"
#include "ui/common/Toolkit.h"

#include "base/Log.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QSignalSpy>

using namespace tandro;
using namespace tandro::ui;

namespace {
// Kept outside the test class because captureLog is a free function. A test that uses it has to
// clear it first.
QStringList g_log;
void captureLog(const QString &line) { g_log.append(line); }

// Stands in for a dark or a light desktop: a copy of the application's present palette with just
// the Window colour replaced, from which the theme tells the appearance.
QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}
} // namespace

// The tests share the one Theme and the application's palette, which cleanup() puts back. A test
// that changes something else, such as the application font or the log sink, has to restore it
// itself.
class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function, also after a failed one, so a forced appearance
    // or a made-up desktop palette does not reach the next test.
    void cleanup()
    {
        Theme::instance().setPreference(AppearancePreference::system);
        QApplication::setPalette(QPalette());
    }

    void colourValues()
    {
        QCOMPARE(ThemeColors::textPrimary.resolve(Appearance::dark), QColor(255, 255, 255));
        QCOMPARE(ThemeColors::textPrimary.resolve(Appearance::light), QColor(0x1A, 0x1A, 0x2E));
        QCOMPARE(ThemeColors::background.resolve(Appearance::dark), QColor(0x05, 0x05, 0x08));
        QCOMPARE(ThemeColors::background.resolve(Appearance::light), QColor(255, 255, 255));
        // The fourth number is the alpha out of 255: 179 is about 70 percent, the 8 below about 3
        // percent and 51 is 20 percent.
        QCOMPARE(ThemeColors::textSecondary.resolve(Appearance::dark), QColor(255, 255, 255, 179));
        QCOMPARE(ThemeColors::fillSubtle.resolve(Appearance::light), QColor(0, 0, 0, 8));
        QCOMPARE(ThemeColors::successBackground.resolve(Appearance::dark), QColor(0x10, 0xB9, 0x81, 51));
        // Plain colours have one value.
        QCOMPARE(ThemeColors::accent.dark, ThemeColors::accent.light);
        QCOMPARE(ThemeColors::accent.dark, QColor(0x06, 0xB6, 0xD4));
        QCOMPARE(ThemeColors::warning.light, QColor(0xF5, 0x9E, 0x0B));
        QCOMPARE(ThemeColors::syntaxComment.resolve(Appearance::light), QColor(0x5D, 0x6C, 0x79));
    }

    void aliasesMapByValue()
    {
        // The same name can mean different colours in the two sets: ComponentColors::surface is
        // the theme's borderSubtle, while the theme's surface is called tertiaryBackground here.
        QCOMPARE(ComponentColors::tertiaryBackground, ThemeColors::surface);
        QCOMPARE(ComponentColors::primaryText, ThemeColors::textPrimary);
        QCOMPARE(ComponentColors::surface, ThemeColors::borderSubtle);
        // subtleFill and cardBackground are two names for one value, so a change of fillSubtle
        // shows in both.
        QCOMPARE(ComponentColors::subtleFill, ThemeColors::fillSubtle);
        QCOMPARE(ComponentColors::cardBackground, ThemeColors::fillSubtle);
        QCOMPARE(ComponentColors::hoverFill, ThemeColors::fillMedium);
        QCOMPARE(ComponentColors::accent, ThemeColors::accent); // inherited names stay
        QCOMPARE(ComponentFonts::calloutMedium, ThemeFonts::calloutEmphasis);
        QCOMPARE(SettingsColors::secondaryBackground, ThemeColors::surface);
        QCOMPARE(ChatColors::badgeFill, ThemeColors::fillStrong);
        QCOMPARE(ChatFonts::rounded13, ThemeFonts::body);
        // The component vocabulary's own secondary background is the theme's.
        QCOMPARE(ComponentColors::secondaryBackground.light, QColor(0xF8, 0xF9, 0xFA));
    }

    void appearanceFollowsThePaletteAndThePreference()
    {
        Theme &theme = Theme::instance();
        QList<Appearance> changes;
        // The connection ends with this object. It is declared after the list and so destroyed
        // before it, also when a failed check returns early; the lambda cannot write to a list
        // that is gone when cleanup() changes the appearance.
        QObject scope;
        connect(&theme, &Theme::appearanceChanged, &scope, [&](Appearance a) { changes.append(a); });

        QApplication::setPalette(paletteWithWindow(QColor(30, 30, 30)));
        // Lets a palette change that reaches the theme through the event loop arrive before the
        // appearance is read.
        QCoreApplication::processEvents();
        QCOMPARE(theme.appearance(), Appearance::dark);
        QCOMPARE(ThemeColors::textPrimary.current(), QColor(255, 255, 255));

        QApplication::setPalette(paletteWithWindow(QColor(240, 240, 240)));
        QCoreApplication::processEvents();
        QCOMPARE(theme.appearance(), Appearance::light);
        QCOMPARE(ThemeColors::textPrimary.current(), QColor(0x1A, 0x1A, 0x2E));

        theme.setPreference(AppearancePreference::dark);
        // A preference takes effect within the call, so no events are processed before this check.
        QCOMPARE(theme.appearance(), Appearance::dark);
        // A forced appearance ignores palette changes.
        QApplication::setPalette(paletteWithWindow(QColor(250, 250, 250)));
        QCoreApplication::processEvents();
        QCOMPARE(theme.appearance(), Appearance::dark);
        theme.setPreference(AppearancePreference::system);
        // The palette set while dark was forced is used now: its Window colour of 250 is light.
        QCOMPARE(theme.appearance(), Appearance::light);
        // One entry for each real change; the palette set under the forced appearance adds none.
        // The first entry also needs the test to begin light, or turning dark would be no change.
        // The extra parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(changes, (QList<Appearance>{Appearance::dark, Appearance::light, Appearance::dark, Appearance::light}));
    }

    void viewsRedrawOnAppearanceChange()
    {
        // One panel is drawn under both appearances without being told of the change, so it has to
        // resolve its colour when it paints and not when it is made.
        RoundedPanel panel(ThemeColors::background, 0);
        panel.resize(20, 20);
        Theme::instance().setPreference(AppearancePreference::dark);
        QCOMPARE(test::renderWidget(&panel, 1).pixelColor(10, 10), QColor(0x05, 0x05, 0x08));
        Theme::instance().setPreference(AppearancePreference::light);
        QCOMPARE(test::renderWidget(&panel, 1).pixelColor(10, 10), QColor(255, 255, 255));
    }

    // Qt's own controls take the chosen appearance's palette, whatever the desktop's.
    void theApplicationPaletteFollowsTheAppearance()
    {
        Theme &theme = Theme::instance();
        // The checks below rely on the application running with this style.
        QVERIFY(qobject_cast<ThemeStyle *>(QApplication::style()));
        QApplication::setPalette(paletteWithWindow(QColor(240, 240, 240))); // a light desktop
        QCoreApplication::processEvents();
        theme.setPreference(AppearancePreference::dark);
        QWidget sheet;
        // The button and the field get the sheet as parent when they are added to its layout, so
        // they are destroyed with it and need no delete.
        auto *layout = vstack(8);
        sheet.setLayout(layout);
        auto *retry = new QPushButton(u"Retry"_qs);
        auto *search = new QLineEdit;
        search->setPlaceholderText(u"Search"_qs);
        layout->addWidget(retry);
        layout->addWidget(search);
        sheet.show();
        const QPushButton &button = *retry;
        const QLineEdit &field = *search;
        // Dark is already set when the loop begins, so the first round also shows that setting the
        // same preference again leaves the palette in place.
        for (const auto &[preference, appearance] :
             {std::pair{AppearancePreference::dark, Appearance::dark}, std::pair{AppearancePreference::light, Appearance::light}}) {
            theme.setPreference(preference);
            QCoreApplication::processEvents();
            // The placeholder colour has no ThemeColors value to compare with here, so it is taken
            // from the palette the theme builds for the appearance.
            const QPalette expected = themePalette(appearance);
            QCOMPARE(QApplication::palette().color(QPalette::Window), ThemeColors::background.resolve(appearance));
            QCOMPARE(button.palette().color(QPalette::Button), ThemeColors::surface.resolve(appearance));
            QCOMPARE(button.palette().color(QPalette::ButtonText), ThemeColors::textPrimary.resolve(appearance));
            QCOMPARE(field.palette().color(QPalette::Text), ThemeColors::textPrimary.resolve(appearance));
            QCOMPARE(field.palette().color(QPalette::PlaceholderText), expected.color(QPalette::PlaceholderText));
            QCOMPARE(field.palette().color(QPalette::Highlight), ThemeColors::accent.resolve(appearance));
            // A disabled control has to look different from an active one in both appearances.
            QVERIFY(expected.color(QPalette::Disabled, QPalette::Text) != expected.color(QPalette::Active, QPalette::Text));
        }

        // Following the desktop: a palette set from outside is the desktop's,
        // and the theme's palette goes back over it.
        theme.setPreference(AppearancePreference::system);
        QApplication::setPalette(paletteWithWindow(QColor(30, 30, 30)));
        QCoreApplication::processEvents();
        QCOMPARE(theme.appearance(), Appearance::dark);
        // The desktop's 30, 30, 30 decided that the appearance is dark, but the palette in use is
        // the theme's: the colour read here is 5, 5, 8.
        QCOMPARE(QApplication::palette().color(QPalette::Window), ThemeColors::background.dark);

        // A change of the desktop's theme under the theme's palette is read
        // again from the platform (light here).
        QWidget window;
        // A widget has no windowHandle() until its native window is created, which showing it
        // does.
        window.show();
        // Sent by hand, in place of the platform's own notice that the desktop's theme has
        // changed.
        QEvent themeChange(QEvent::ThemeChange);
        QCoreApplication::sendEvent(window.windowHandle(), &themeChange);
        // QTRY_COMPARE runs the event loop and tries again until the value fits or its time is up,
        // so the theme may read the platform's palette with a delay.
        QTRY_COMPARE(theme.appearance(), Appearance::light);
        QCOMPARE(QApplication::palette().color(QPalette::Window), ThemeColors::background.light);
    }

    // Scroll bars are thin, have no arrow buttons and a rounded handle in the
    // appearance's colour.
    void scrollBarsFitTheDesign()
    {
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 100);
        bar.setPageStep(50);
        // With no arrow buttons the whole height is track, so these 150 pixels are the base of the
        // positions below.
        bar.resize(bar.sizeHint().width(), 150);
        QCOMPARE(bar.sizeHint().width(), ThemeStyle::scrollBarExtent);
        QStyleOptionSlider option;
        // The option is filled by hand because QScrollBar's initStyleOption is protected. Its
        // values have to agree with those set on the bar above.
        option.initFrom(&bar);
        option.orientation = Qt::Vertical;
        option.minimum = 0;
        option.maximum = 100;
        option.pageStep = 50;
        option.sliderPosition = 0;
        QStyle *style = bar.style();
        // An empty rectangle means that the style leaves no room for the button at this end.
        QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
        QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
        const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        // The handle's share is the page step over range plus page step: 50 / (100 + 50) of 150
        // pixels is 50.
        QCOMPARE(handle, QRect(0, 0, ThemeStyle::scrollBarExtent, 50)); // a third of the track: 50 of 150
        // Point 2 lies in the handle, which covers 0 to 49. Point 148 in the next check lies below
        // it, where a click goes one page on.
        QCOMPARE(style->hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(5, 2), &bar),
                 QStyle::SC_ScrollBarSlider);
        QCOMPARE(style->hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(5, 148), &bar),
                 QStyle::SC_ScrollBarAddPage);

        // Dragging the handle down the track scrolls to the end.
        bar.show();
        // The handle can travel 150 - 50 = 100 pixels. Gripped in its middle at 25 and moved to
        // 125, it goes the full way, which is the value 100.
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(5, 25));
        QTest::mouseMove(&bar, QPoint(5, 125));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(5, 125));
        QCOMPARE(bar.value(), 100);
        // Puts the handle back at the top, so that in the pictures below pixel 25 lies in it and
        // pixel 100 beneath it.
        bar.setValue(0);

        for (const auto appearance : {AppearancePreference::dark, AppearancePreference::light}) {
            Theme::instance().setPreference(appearance);
            const QImage image = test::renderWidget(&bar, 1);
            const QColor window = ThemeColors::background.current();
            QCOMPARE(image.pixelColor(5, 100), window); // no groove
            const QColor inHandle = image.pixelColor(5, 25);
            QVERIFY(inHandle != window);
            // The handle stands out from the window the way the text does.
            QCOMPARE(inHandle.lightness() > window.lightness(), appearance == AppearancePreference::dark);
        }
    }

    // A menu's check mark reads in both appearances: 3:1 at least against
    // the item's background, selected or not.
    void menuCheckMarksRead()
    {
        QMenu menu;
        // One item is checked and one is not, so the second shows what the mark's column looks
        // like without a mark.
        QAction *swift = menu.addAction(u"Swift"_qs);
        swift->setCheckable(true);
        swift->setChecked(true);
        QAction *other = menu.addAction(u"Objective-C"_qs);
        other->setCheckable(true);
        // The menu is not shown, so it is given its size here, before the items' rectangles are
        // asked for.
        menu.adjustSize();
        for (const auto appearance : {AppearancePreference::dark, AppearancePreference::light}) {
            Theme::instance().setPreference(appearance);
            for (const bool selected : {false, true}) {
                // One of the two items is highlighted in either case. "selected" tells whether it
                // is the checked one, whose mark then stands on the highlight.
                menu.setActiveAction(selected ? swift : other);
                const QImage image = test::renderWidget(&menu, 1);
                // The strongest contrast in the mark's column of an item.
                const auto markContrast = [&image, &menu](QAction *action) {
                    const QRect item = menu.actionGeometry(action);
                    // Taken at half height close to the item's right edge, away from the mark and
                    // the text, so it is the plain or the highlighted background of this very
                    // item.
                    const QColor background = image.pixelColor(item.right() - 2, item.center().y());
                    // Edge pixels of the mark are blended with the background, so the strongest
                    // pixel stands for the mark and not an average.
                    double strongest = 0;
                    // Inside the menu's frame line.
                    for (int y = item.top() + 2; y <= item.bottom() - 2; ++y)
                        for (int x = item.left() + 3; x < item.left() + 20; ++x)
                            strongest = std::max(strongest, test::contrastRatio(image.pixelColor(x, y), background));
                    return strongest;
                };
                // Shows that the measurement means something: a column without a mark must be
                // nearly flat, so the 3.0 asked for below can come from the mark alone.
                if (selected)
                    QVERIFY(markContrast(other) < 1.5); // the column holds no text, only the mark
                const double strongest = markContrast(swift);
                QVERIFY2(strongest >= 3.0, qPrintable(u"%1 in %2, selected %3"_qs.arg(strongest).arg(
                                               appearance == AppearancePreference::dark ? u"dark"_qs : u"light"_qs,
                                               selected ? u"yes"_qs : u"no"_qs)));
            }
        }
    }

    void fonts()
    {
        const QFont code = ThemeFonts::code.font();
        // The designed sizes hold up to an application font of 10 points; with a larger one these
        // numbers would grow.
        QCOMPARE(code.pixelSize(), 13);
        QVERIFY(QFontInfo(code).fixedPitch());
        // QFontInfo tells which font was really matched, not which was asked for, so this check
        // needs DejaVu Sans Mono on the machine.
        QCOMPARE(QFontInfo(code).family(), u"DejaVu Sans Mono"_qs);
        const QFont headline = ThemeFonts::headline.font();
        QCOMPARE(headline.pixelSize(), 16);
        QCOMPARE(headline.weight(), QFont::DemiBold);
        // Without a rounded family the default sans is used.
        QVERIFY(!QFontInfo(ThemeFonts::body.font()).family().isEmpty());
        QVERIFY(!QFontInfo(ThemeFonts::body.font()).fixedPitch());
    }

    // The type scale follows the application font: every text and the
    // labels that show it grow in proportion from 10 points up.
    void textFollowsTheDesktopFontSize()
    {
        const QFont kept = QApplication::font();
        // Sets the application font first and makes the label after it, so the label is measured
        // at the new size. It leaves the font changed; the caller puts it back.
        const auto measure = [](qreal points) {
            QFont font = QApplication::font();
            font.setPointSizeF(points);
            QApplication::setFont(font);
            TextLabel label(QStringLiteral("Choose a quick action or start typing"), ThemeFonts::body);
            // Without wrapping, the width is that of the one line of text and can be compared
            // between sizes.
            label.setWordWrap(false);
            return std::tuple(ThemeFonts::body.font().pixelSize(), ThemeFonts::headline.font().pixelSize(),
                              label.sizeHint());
        };
        const auto [body10, headline10, label10] = measure(10);
        const auto [body18, headline18, label18] = measure(18);
        const auto [body8, headline8, label8] = measure(8);
        // Restored before the first check, because a failed one returns at once and would leave
        // the font at 8 points for the tests that follow.
        QApplication::setFont(kept);
        QCOMPARE(body10, 13);
        QCOMPARE(headline10, 16);
        // The scale is 18 / 10 = 1.8: 13 becomes 23.4 and rounds to 23, and the headline's 16
        // becomes 28.8 and rounds to 29.
        QCOMPARE(body18, qRound(13 * 1.8));
        QCOMPARE(headline18, qRound(16 * 1.8));
        // The ratio cannot be exact, since font sizes are whole pixels: 23 / 13 is about 1.77.
        // Hence the margin.
        QVERIFY2(std::abs(label18.width() / double(label10.width()) - 1.8) < 0.12,
                 qPrintable(QStringLiteral("%1 vs %2").arg(label18.width()).arg(label10.width())));
        QVERIFY(std::abs(label18.height() / double(label10.height()) - 1.8) < 0.15);
        // A smaller desktop font leaves the sizes as they are.
        QCOMPARE(body8, 13);
        // The scale does not go below 1, so 8 points give the same label as 10.
        QCOMPARE(label8, label10);
    }

    void symbolTable()
    {
        // Without the symbol font the check of the glyphs below would be about some other font.
        QVERIFY(symbolFontAvailable());
        for (const char *name : {"bolt.fill", "brain", "sparkles", "chevron.up", "doc.on.doc", "checkmark", "swift",
                                 "xmark.octagon.fill", "magnifyingglass", "applelogo"})
            QVERIFY2(symbolGlyph(QString::fromLatin1(name)).has_value(), name);
        // An unknown name gives an empty optional, so callers have to test the result before they
        // use it.
        QVERIFY(!symbolGlyph(u"no.such.symbol"_qs));
        // Every glyph of the table exists in the font.
        const QFontMetricsF metrics(symbolFont(13));
        // The names come from the table itself, so a new entry is checked without a change here. A
        // glyph is passed as one QChar and has to fit into a single UTF-16 unit.
        for (const QString &name : mappedSymbolNames())
            QVERIFY2(metrics.inFont(QChar(*symbolGlyph(name))), qPrintable(name));
    }

    void unknownSymbolsDrawAPlaceholderAndAreReportedOnce()
    {
        g_log.clear();
        // From here until the sink is taken away, log lines end up in g_log.
        setLogSink(captureLog);
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintSymbol(painter, image.rect(), u"made.up.symbol"_qs, 20, Qt::red);
        // The second drawing of the same name must add no line to the log.
        paintSymbol(painter, image.rect(), u"made.up.symbol"_qs, 20, Qt::red);
        painter.end();
        // Taken away before the checks, so that a failed one does not leave the sink in place for
        // later tests.
        setLogSink(nullptr);
        QCOMPARE(g_log.size(), 1);
        QVERIFY(g_log.first().contains(u"made.up.symbol"_qs));
        // Something neutral was drawn, and not in the requested colour.
        bool drawn = false;
        // The image began fully transparent, so a pixel with some alpha was drawn. The break
        // leaves the inner loop and the condition on "drawn" the outer one: one pixel is looked
        // at.
        for (int y = 0; y < 40 && !drawn; ++y)
            for (int x = 0; x < 40; ++x)
                if (image.pixelColor(x, y).alpha() > 0) {
                    drawn = true;
                    // Qt::red is 255, 0, 0. The pixel passes with less red than 250 or with some
                    // green in it.
                    QVERIFY(image.pixelColor(x, y).red() < 250 || image.pixelColor(x, y).green() > 0);
                    break;
                }
        QVERIFY(drawn);
    }

    void shortcutDefaults()
    {
        using namespace GlobalShortcuts;
        QCOMPARE(QByteArray(newChat.name), QByteArray("newChat"));
        // Compared as key sequences and not as strings, so the way a shortcut is spelled in the
        // table does not matter.
        QCOMPARE(QKeySequence(newChat.defaultKeys), QKeySequence(u"Ctrl+Shift+N"_qs));
        QCOMPARE(QKeySequence(stopGeneration.defaultKeys), QKeySequence(u"Ctrl+."_qs));
        QCOMPARE(QKeySequence(openSettings.defaultKeys), QKeySequence(u"Ctrl+,"_qs));
        QCOMPARE(QKeySequence(captureCode.defaultKeys), QKeySequence(u"Ctrl+Shift+L"_qs));
        QCOMPARE(QKeySequence(openCommitDialog.defaultKeys), QKeySequence(u"Ctrl+Shift+G"_qs));
        QCOMPARE(QKeySequence(openModelPicker.defaultKeys), QKeySequence(u"Ctrl+Shift+M"_qs));
        // The six shortcuts checked above are the whole list; one added to it fails here until its
        // keys are checked too.
        QCOMPARE(all.size(), size_t(6));
    }

    void systemColorNames()
    {
        QCOMPARE(systemColor(SystemColor::orange), SystemColors::orange);
        QCOMPARE(systemColor(SystemColor::gray), SystemColors::gray);
    }

    void popoverCard()
    {
        QWidget anchor;
        anchor.resize(200, 30);
        // The card is placed by the anchor's position on the screen, so the anchor is shown first.
        anchor.show();
        PopoverCard card;
        card.stack()->addWidget(popoverHeader(u"clock.arrow.circlepath"_qs, ThemeColors::accent, u"Chat History"_qs));
        card.stack()->addWidget(new TextLabel(u"No saved chats yet"_qs, ThemeFonts::callout, ComponentColors::secondaryText));
        card.setFixedWidth(320);
        card.popup(&anchor);
        QVERIFY(card.isVisible());
        // The card may open below the anchor, which is 30 high, or above it. Either way it must
        // not cover it.
        QVERIFY(card.geometry().top() >= anchor.mapToGlobal(QPoint(0, 0)).y() + 30 ||
                card.geometry().bottom() <= anchor.mapToGlobal(QPoint(0, 0)).y());
        // Only the number of pictures is checked; what they show is not compared with anything.
        QCOMPARE(test::saveScreenshots(&card, u"popover_card"_qs).size(), test::screenshotsPerView());
        // The spy begins after the card has opened, so the one signal it counts comes from hiding
        // it.
        QSignalSpy closed(&card, &PopoverCard::closed);
        card.hide();
        QCOMPARE(closed.size(), 1);
    }

    void screenshots()
    {
        QWidget page;
        auto *grid = vstack(8, padding(12));
        // The first pass of the loop sets this, since 0 % 16 is 0, so it is not null when a symbol
        // is added.
        QHBoxLayout *row = nullptr;
        const QStringList names = mappedSymbolNames();
        for (qsizetype i = 0; i < names.size(); ++i) {
            // A new row begins at 0, 16, 32 and so on, which keeps sixteen symbols to a row.
            if (i % 16 == 0) {
                row = hstack(10);
                grid->addLayout(row);
            }
            row->addWidget(new SymbolView(names[i], 16, ThemeColors::textPrimary));
        }
        auto *swatches = hstack(6);
        for (const DynamicColor &c : {ThemeColors::background, ThemeColors::secondaryBackground, ThemeColors::surface,
                                      ThemeColors::accent, ThemeColors::success, ThemeColors::warning,
                                      ThemeColors::error, ThemeColors::syntaxKeyword, ThemeColors::syntaxType,
                                      ThemeColors::syntaxProperty}) {
            auto *swatch = new RoundedPanel(c, 6);
            // The outline keeps a swatch visible when its fill is the same as the page behind it,
            // as with the background colour.
            swatch->setStroke(ThemeColors::border, 1);
            swatch->setFixedSize(28, 28);
            swatches->addWidget(swatch);
        }
        grid->addLayout(swatches);
        grid->addWidget(new TextLabel(u"Headline, rounded semibold"_qs, ThemeFonts::headline));
        grid->addWidget(new TextLabel(u"Body text in the secondary colour"_qs, ThemeFonts::body, ThemeColors::textSecondary));
        grid->addWidget(new TextLabel(u"let code = \"monospaced\""_qs, ThemeFonts::code, ThemeColors::syntaxProperty));
        // Setting the layout makes the page the parent of the widgets collected in it, nested rows
        // included, so they are destroyed with the page.
        page.setLayout(grid);
        // The page is not shown before it is drawn, so it has to be given its size here.
        page.resize(page.sizeHint());
        QCOMPARE(test::saveScreenshots(&page, u"theme"_qs).size(), test::screenshotsPerView());
    }
};

TANDRO_TEST_GUI_MAIN(ThemeTest)
#include "tst_theme.moc"
