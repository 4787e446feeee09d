// A larger type on the small screen: open views follow a change of the
// application's font, and fixed and painted frames grow with the type scale.
#include "app/SmallScreenWindow.h"
#include "ui/chat/ChatInputView.h"
#include "ui/common/Accessible.h"
#include "ui/settings/MCPAddServerSheet.h"

#include <QScopeGuard>

using namespace tandro;

namespace window_type_scale_test {
using namespace tandro::test::small_screen;

// Changes the application's font while widgets exist, or sets it before they are built, and
// compares their pixel sizes with those expected at the new point size. 10 points is the base at
// which the sizes given in code hold as written, so 18 points stands for a factor of 1.8 and 24
// for 2.4. Each test sets the font first, builds views or a whole window, lets events run, and
// then measures. Sizes that settle through the event loop are polled, and the upper bound is the
// small screen that the runner at the end sets up.
class WindowTypeScaleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openViewsFollowAFontChange()
    {
        // The application's font is global, so the starting one is copied here and put back once
        // the sizes at 18 points have been read.
        const QFont kept = QApplication::font();
        QFont ten = kept;
        ten.setPointSizeF(10);
        QApplication::setFont(ten);
        ui::TextLabel label(QStringLiteral("Choose a quick action or start typing"), ui::ThemeFonts::body);
        // Without wrapping, the size hint's width is that of the whole line and can be compared as
        // a ratio. A wrapping label could answer a larger font with more lines instead of more
        // width.
        label.setWordWrap(false);
        ui::SymbolView symbol(QStringLiteral("clock.arrow.circlepath"), 12, ui::ThemeColors::textPrimary);
        ui::ChatTextEditor editor({}, {}, ui::systemFont(13), 6);
        QLineEdit field;
        ui::setScaledFont(&field, ui::ThemeFonts::body);
        const QSize label10 = label.sizeHint();
        const QSize symbol10 = symbol.sizeHint();
        // At 10 points the factor is 1, so a font asked for at 13 comes out at 13 pixels; the
        // checks at 18 points build on this.
        QCOMPARE(editor.textView()->font().pixelSize(), 13);
        QCOMPARE(field.font().pixelSize(), 13);

        QFont eighteen = kept;
        eighteen.setPointSizeF(18);
        QApplication::setFont(eighteen);
        // Handles events the font change may have posted, so that the hints and fonts read below
        // are those of the new font.
        QCoreApplication::processEvents();
        const QSize label18 = label.sizeHint();
        const QSize symbol18 = symbol.sizeHint();
        const int editor18 = editor.textView()->font().pixelSize();
        const int field18 = field.font().pixelSize();
        // The four results are already in locals, so the font goes back before the checks below,
        // which return from the function when they fail.
        QApplication::setFont(kept);
        // Glyph widths are rounded at each font size, so the ratio is allowed to lie between 1.68
        // and 1.92. The cast to double keeps the division from dropping the fraction.
        QVERIFY2(std::abs(label18.width() / double(label10.width()) - 1.8) < 0.12,
                 qPrintable(QStringLiteral("%1 vs %2").arg(label18.width()).arg(label10.width())));
        // The symbol is small, so one pixel of rounding shifts its ratio further than the label's;
        // hence the wider tolerance.
        QVERIFY(std::abs(symbol18.width() / double(symbol10.width()) - 1.8) < 0.15);
        // 13 * 1.8 is 23.4, which rounds to 23 pixels. Pixel sizes are whole numbers, so this
        // check needs no tolerance.
        QCOMPARE(editor18, qRound(13 * 1.8));
        QCOMPARE(field18, qRound(13 * 1.8));
    }

    // Fixed frames grow with the type scale: at an 18-point font, whether
    // the window opens at it or the font changes while it is open, a header
    // button, the Thinking button and a popover are 1.8 times their size
    // (the popover no taller than the screen), and a symbol fits its button;
    // the window widens in proportion, so the header and footer fit it.
    void fixedFramesGrowWithTheTypeScale_data()
    {
        QTest::addColumn<bool>("changeWhileOpen");
        QTest::newRow("opened at 18 pt") << false;
        QTest::newRow("10 to 18 pt while open") << true;
    }

    void fixedFramesGrowWithTheTypeScale()
    {
        QFETCH(bool, changeWhileOpen);
        const ApplicationPoints fonts;
        const auto setPoints = [&fonts](qreal points) { fonts.set(points); };
        // The first row goes straight to 18 points before the window exists; the second builds it
        // at 10 and changes the font further down. Both must end at the same sizes.
        setPoints(changeWhileOpen ? 10 : 18);
        WindowFixture f(true);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        // The controls are looked up and measured only after the choice of model has settled, so
        // that a late change of the header or footer does not fall between lookup and check.
        QTRY_VERIFY(chat->viewModel().models()->choiceSettled());
        // Returns the first visible widget that takes Tab focus and whose accessible name begins
        // with the prefix, or null when there is none. Matching only the beginning lets a name go
        // on with further words, such as a current state.
        const auto control = [&f](const QString &prefix) -> QWidget * {
            for (QWidget *widget : f.window->findChildren<QWidget *>())
                if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && nameOf(widget).startsWith(prefix))
                    return widget;
            return nullptr;
        };
        QWidget *history = control(QStringLiteral("Chat History"));
        QWidget *thinking = control(QStringLiteral("Thinking"));
        QVERIFY(history && thinking);
        // Only a direct child of the root is wanted; a recursive search could return a scroll area
        // nested inside the chat.
        auto *area = f.root->findChild<ui::ShrinkingScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(area);
        if (changeWhileOpen) {
            // These are the base sizes that the later numbers come from: 28 gives 50 and 500 gives
            // 900. Checking them first shows that the window really grew and was not large from
            // the start.
            QCOMPARE(history->size(), QSize(28, 28));
            QCOMPARE(thinking->size(), QSize(28, 28));
            QCOMPARE(f.window->width(), 500);
            QVERIFY(!area->horizontalScrollBar()->isVisible());
            setPoints(18);
        }
        // 28 * 1.8 is 50.4, rounded to 50. The sizes are polled because the layout may need
        // several turns of the event loop after the font change.
        QTRY_COMPARE(history->size(), QSize(50, 50));
        QTRY_COMPARE(thinking->size(), QSize(50, 50));
        auto *symbol = history->findChild<ui::SymbolView *>();
        QVERIFY(symbol);
        // The symbol must have grown too, not just its button. Its geometry is relative to its own
        // parent and is compared with the button's rectangle, so the test relies on the symbol
        // lying directly in the button.
        QVERIFY2(symbol->width() >= 30 && history->rect().contains(symbol->geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(symbol->x()).arg(symbol->y()).arg(symbol->width()).arg(symbol->height())));

        // The window grows with the text (as far as the screen allows), so
        // the header's and footer's controls fit without scrolling sideways.
        QTRY_COMPARE(f.window->width(), 900);
        // The least width follows the same factor: 540 is 300 * 1.8. It stays below the width of
        // 900, so the window can still be made narrower.
        QCOMPARE(f.window->minimumWidth(), 540);
        QVERIFY(insideScreen(f.window.get()));
        QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
        // A hidden scroll bar alone does not show that the bars have the room they ask for, so the
        // width each one wants is compared with the viewport as well.
        for (QWidget *bar : {chat->headerView(), chat->footerView()})
            QVERIFY2(bar->sizeHint().width() <= area->viewport()->width(),
                     qPrintable(QStringLiteral("%1 wants %2 of %3")
                                    .arg(QString::fromLatin1(bar->metaObject()->className()))
                                    .arg(bar->sizeHint().width())
                                    .arg(area->viewport()->width())));

        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        ui::PopoverCard *card = openCard();
        // The cast gives null if the click opened some other card, and the check after it stops
        // the test before the card's size is read.
        auto *popover = qobject_cast<ui::ChatHistoryPopover *>(card);
        QVERIFY(popover);
        // 576 by 720 is 320 by 400 times 1.8. Only the height is capped here: on a screen area 600
        // high the expected size would be 576 by 600.
        QTRY_COMPARE(popover->size(), QSize(576, std::min(720, screenArea.height())));
        QVERIFY(insideScreen(card));
        // Both rows end in the same state, so the pictures are saved in one of them only.
        if (changeWhileOpen) {
            // A notice would lie over the header's rule in the picture.
            for (ui::ToastView *toast : f.window->findChildren<ui::ToastView *>())
                toast->hide();
            tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-18pt"));
            tandro::test::saveScreenshots(card, QStringLiteral("window-history-popover-18pt"));
        }
        card->close();
        // Waits until the popover is gone, so that none is still open when the window fixture is
        // destroyed.
        QTRY_VERIFY(!openCard());
    }

    // Views that paint into a frame of their own follow a change of the
    // type scale: frame and painting 1.8 times as large at 18 pt as at
    // 10 pt, and no larger than the screen.
    // At 24 pt the empty input takes no more than its share of the window
    // (the transcript keeps the rest), and the settings sheet and the Add
    // MCP Server sheet lie inside the screen with their title bars, their
    // buttons on it, and the settings inside their sheet; in either
    // direction.
    void theInputAndTheSheetsFitAt24Points_data()
    {
        QTest::addColumn<int>("direction");
        QTest::newRow("left to right") << int(Qt::LeftToRight);
        QTest::newRow("right to left") << int(Qt::RightToLeft);
    }

    void theInputAndTheSheetsFitAt24Points()
    {
        QFETCH(int, direction);
        const QString tag = direction == Qt::LeftToRight ? QStringLiteral("ltr") : QStringLiteral("rtl");
        QGuiApplication::setLayoutDirection(Qt::LayoutDirection(direction));
        // The layout direction belongs to the whole application. The guard resets it on each way
        // out, including the early return of a failed check, so the next test starts left to
        // right.
        const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        const ApplicationPoints fonts;
        fonts.set(24);
        WindowFixture f(true);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        auto *input = chat->findChild<ui::ChatInputView *>();
        QVERIFY(input);
        // The height is polled until the layout has settled, and the window's height is read anew
        // on each try. The extra pixel absorbs rounding of the share.
        QTRY_VERIFY2(input->height() <= qRound(f.window->height() * ui::ChatInputView::minimumFieldShare) + 1,
                     qPrintable(QStringLiteral("%1 of %2").arg(input->height()).arg(f.window->height())));
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-24pt-") + tag);

        // The settings are opened through the chat's panel state rather than by a click; the chat
        // view answers by opening a sheet, which may take some turns of the event loop.
        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheet = chat->openSheet();
        // The checks that follow look at the geometry once and do not poll, so the sheet gets a
        // moment to finish its layout and placement.
        QTest::qWait(50);
        QVERIFY(insideScreen(sheet));
        // The settings inside it are no larger than the sheet the screen
        // allows: the sidebar and the page both show, either way round.
        auto *settings = qobject_cast<ui::SettingsView *>(sheet);
        // The sheet may be the settings view itself or a dialog that holds it, so both
        // arrangements are accepted.
        if (!settings)
            settings = sheet->findChild<ui::SettingsView *>();
        QVERIFY(settings);
        // The view may sit several levels deep, so its corner is mapped into the sheet's
        // coordinates. If the view is the sheet, the corner maps to 0,0 and the check holds at
        // once.
        const QRect inSheet(settings->mapTo(sheet, QPoint()), settings->size());
        QVERIFY2(sheet->rect().contains(inSheet), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                                 .arg(inSheet.x())
                                                                 .arg(inSheet.y())
                                                                 .arg(inSheet.width())
                                                                 .arg(inSheet.height())
                                                                 .arg(sheet->width())
                                                                 .arg(sheet->height())));
        tandro::test::saveScreenshots(sheet, QStringLiteral("settings-sheet-24pt-") + tag);

        // This sheet lives on the stack but has a parent, so it must be destroyed before the
        // settings sheet is; otherwise the parent would delete it as a child.
        ui::AddServerSheet add({}, false, sheet);
        add.show();
        QVERIFY(QTest::qWaitForWindowExposed(&add));
        QTest::qWait(50);
        QVERIFY2(insideScreen(&add), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(add.frameGeometry().x())
                                                   .arg(add.frameGeometry().y())
                                                   .arg(add.frameGeometry().width())
                                                   .arg(add.frameGeometry().height())));
        // Both buttons are checked on the manual tab. Switching tabs can change the layout, so
        // events run once more before their positions are read.
        add.selectTab(ui::AddServerTab::manual);
        QCoreApplication::processEvents();
        for (QAbstractButton *button : {add.cancelButton(), add.addServerButton()}) {
            QVERIFY(button->isVisible());
            // The button's rectangle is mapped to global coordinates because the screen area is
            // given in those. The accessible name in the failure text tells which button fell
            // outside.
            const QRect onScreen(button->mapToGlobal(QPoint()), button->size());
            QVERIFY2(screenArea.contains(onScreen), qPrintable(ui::accessibleControlName(button)));
        }
        tandro::test::saveScreenshots(&add, QStringLiteral("add-server-24pt-") + tag);
        add.close();
        sheet->close();
    }

    // The rows for the two sheets turn measurePainting off: for them only the width is held to the
    // factor of 1.8, while the height just has to fit the screen.
    void paintedViewsGrowWithTheTypeScale_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("measurePainting");
        QTest::newRow("quick action badge") << QStringLiteral("badge") << true;
        QTest::newRow("provider logo") << QStringLiteral("logo") << true;
        QTest::newRow("Google mark") << QStringLiteral("google") << true;
        QTest::newRow("alert sheet") << QStringLiteral("alert") << false;
        QTest::newRow("indexing progress sheet") << QStringLiteral("indexing") << false;
    }

    void paintedViewsGrowWithTheTypeScale()
    {
        QFETCH(QString, view);
        QFETCH(bool, measurePainting);
        const ApplicationPoints fonts;
        const auto setPoints = [&fonts](qreal points) { fonts.set(points); };
        setPoints(10);
        // The holder owns the view under test, and target only points at the widget to measure:
        // the badge inside the empty chat view, or else the holder itself.
        std::unique_ptr<QWidget> holder;
        QWidget *target = nullptr;
        if (view == QLatin1String("badge")) {
            holder = std::make_unique<ui::ChatEmptyStateView>([](const QString &) {});
            target = holder->findChild<ui::ChatPaintedView *>();
        } else if (view == QLatin1String("logo")) {
            holder = std::make_unique<ui::ProviderLogo>(AIProvider::anthropic, 16);
        } else if (view == QLatin1String("google")) {
            holder = std::make_unique<ui::GoogleIcon>(18);
        } else if (view == QLatin1String("alert")) {
            auto *sheet = new ui::AlertSheet(ui::AlertSheet::Icon::warning, QStringLiteral("Chat Not Saved"),
                                             QStringLiteral("Tandro could not save this chat."));
            // The holder deletes this sheet. If closing deleted it as well, the pointer in the
            // holder would dangle and the sheet would be deleted twice.
            sheet->setAttribute(Qt::WA_DeleteOnClose, false);
            sheet->addButton(QStringLiteral("OK"), ui::AlertSheet::Role::defaultAction);
            holder.reset(sheet);
        } else {
            holder = std::make_unique<ui::IndexingProgressView>(
                IndexingProgress{3, 10, QStringLiteral("Sources/App/ContentView.swift")}, ui::IndexingResult{}, [] {});
        }
        // No inner widget was picked out, so the whole view is measured.
        if (!target)
            target = holder.get();
        QVERIFY(target);
        holder->show();
        QCoreApplication::processEvents();
        const QSize frame10 = target->size();
        // The painting has to be measured while the font is still at 10 points, because the same
        // widget is measured again after the change.
        const QRect painted10 = measurePainting ? paintedExtent(target) : QRect();

        setPoints(18);
        // A changed size is the sign that the view has taken up the new font; reading it sooner
        // could compare the old frame with itself.
        QTRY_VERIFY(target->size() != frame10);
        const QSize frame18 = target->size();
        // Allows two pixels either way for rounding. A length of 16 should become 28.8, so 27 to
        // 30 pass, while 26 and 31 do not.
        const auto near = [](int at18, int at10) { return std::abs(at18 - at10 * 1.8) <= 2; };
        QVERIFY2(near(frame18.width(), frame10.width()),
                 qPrintable(QStringLiteral("%1 vs %2").arg(frame18.width()).arg(frame10.width())));
        if (measurePainting) {
            QVERIFY2(near(frame18.height(), frame10.height()),
                     qPrintable(QStringLiteral("%1 vs %2").arg(frame18.height()).arg(frame10.height())));
            // A frame can grow while the drawing inside keeps its old size, so the painted area is
            // held to the same factor.
            const QRect painted18 = paintedExtent(target);
            QVERIFY2(near(painted18.width(), painted10.width()) && near(painted18.height(), painted10.height()),
                     qPrintable(QStringLiteral("%1x%2 vs %3x%4")
                                    .arg(painted18.width())
                                    .arg(painted18.height())
                                    .arg(painted10.width())
                                    .arg(painted10.height())));
        }
        // Applies to each row, and is the one limit on the height of the two sheets.
        QVERIFY(frame18.width() <= screenArea.width() && frame18.height() <= screenArea.height());
        if (view == QLatin1String("alert"))
            tandro::test::saveScreenshots(target, QStringLiteral("alert-sheet-18pt"));
    }

    // What assistive technology reads of the drawn controls: names, roles
    // and states, and the text of painted views.
};

} // namespace window_type_scale_test

// The tests compare with screenArea and expect sizes capped by it, so they have to be started
// through the runner that provides the small screen.
TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    return tandro::test::small_screen::runOnTheSmallScreen<window_type_scale_test::WindowTypeScaleTest>(argc, argv);
})

#include "tst_window_type_scale.moc"
