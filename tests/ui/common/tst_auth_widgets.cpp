// The sign-in widgets and the session-check splash: the tab switch, the
// entry field's looks, the Google button's states and mark, and the splash's
// dot cycle in virtual time.
#include "Screenshot.h"

#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/AuthFormWidgets.h"
#include "ui/common/SocialAuthButton.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;

namespace auth_widgets_test {

// Widgets that animate take a VirtualClock, and the tests move it by hand, so a fade or a dot
// cycle is checked at exact moments without real waiting.
class AuthWidgetsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tabsReportClicksThatChangeTheMode()
    {
        // The clock is declared before the widget that runs on it, so it is destroyed after the
        // widget.
        test::VirtualClock clock;
        AuthTabSelector tabs(clock);
        tabs.resize(300, tabs.sizeHint().height());
        tabs.show();
        QSignalSpy changes(&tabs, &AuthTabSelector::isSignUpChanged);
        // A new selector stands on tab 0, which is sign in, so this click changes nothing and must
        // stay silent.
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(0).center().toPoint());
        QCOMPARE(changes.size(), 0); // the selected tab again
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(1).center().toPoint());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        // The slide runs on the virtual clock and has ended after 400 ms. The short real wait then
        // lets pending events run before the rectangle is read.
        clock.advance(std::chrono::milliseconds(400));
        QTest::qWait(20);
        QCOMPARE(tabs.indicatorRect(), tabs.tabRect(1));
        // The owner's own change moves the indicator at once.
        tabs.setIsSignUp(false);
        QCOMPARE(tabs.indicatorRect(), tabs.tabRect(0));
        // The count is still the 1 from the click: setIsSignUp() does not emit, so an owner that
        // calls it from its own handler causes no loop.
        QCOMPARE(changes.size(), 1);
    }

    // The first five columns are what the field is given, the last three what it must show for
    // them.
    void fieldLooks_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<bool>("eye");
        QTest::addColumn<bool>("errorLine");

        QTest::newRow("plain") << false << false << false << false << "" << false << false << false;
        // The eye needs both flags: a field that is not secure has nothing to reveal, so the
        // toggle alone brings no eye.
        QTest::newRow("toggle on a plain field: no eye") << false << true << false << false << "" << false << false
                                                        << false;
        QTest::newRow("secure with toggle") << true << true << false << false << "" << true << true << false;
        // Visibility can also be set from outside. The text is then unmasked although the user has
        // no eye to click.
        QTest::newRow("secure shown through the binding, no toggle")
            << true << false << true << false << "" << false << false << false;
        QTest::newRow("empty error: border only") << false << false << false << true << "" << false << false << false;
        // Being visible lifts the mask but keeps the eye, so the user can hide the text again.
        QTest::newRow("error line") << true << true << true << true << "Passwords do not match" << false << true
                                    << true;
    }

    void fieldLooks()
    {
        QFETCH(bool, secure);
        QFETCH(bool, toggle);
        QFETCH(bool, visible);
        QFETCH(bool, hasError);
        QFETCH(QString, error);
        QFETCH(bool, masked);
        QFETCH(bool, eye);
        QFETCH(bool, errorLine);
        AuthTextField field(QStringLiteral("lock"), QStringLiteral("Password"), secure, toggle);
        field.setText(QStringLiteral("secret"));
        field.setPasswordVisible(visible);
        // An empty message is an error too, with a red border and no line below. Calling the
        // setter with "" in the other rows would therefore turn their border red.
        if (hasError)
            field.setErrorMessage(error);
        // isVisible() is false for a child of a hidden widget, so the eye check below needs the
        // field shown.
        field.show();
        QCOMPARE(field.isMasked(), masked);
        QCOMPARE(field.entry()->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
        // Masking changes the echo mode alone; the entry's text stays readable to the owner in
        // both modes.
        QCOMPARE(field.entry()->text(), QStringLiteral("secret"));
        QCOMPARE(field.eyeButton()->isVisible(), eye);
        QCOMPARE(field.showsErrorLine(), errorLine);
        QCOMPARE(field.borderColor(), hasError ? ThemeColors::error.opacity(0.6) : ThemeColors::divider);
        // This is the width without focus, error or not; the next test gets 1.5 once the entry has
        // focus.
        QCOMPARE(field.borderWidth(), 1.0);
    }

    void eyeFlipsVisibilityAndFocusWins()
    {
        AuthTextField field(QStringLiteral("lock"), QStringLiteral("Password"), true, true);
        field.show();
        // The click and the focus change below need a window that is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QSignalSpy flips(&field, &AuthTextField::passwordVisibleChanged);
        // The symbol follows the present state: the plain eye while the text is masked, the
        // slashed one while it is shown.
        QCOMPARE(field.eyeSymbol(), QStringLiteral("eye.fill"));
        QTest::mouseClick(field.eyeButton(), Qt::LeftButton);
        QCOMPARE(flips.size(), 1);
        QVERIFY(!field.isMasked());
        QCOMPARE(field.eyeSymbol(), QStringLiteral("eye.slash.fill"));

        // A widget gets keyboard focus only in the active window. Activation can take a moment, so
        // the focus is awaited for up to a second and not checked at once.
        QApplication::setActiveWindow(&field);
        field.entry()->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return field.isFocused(); }, 1000));
        QCOMPARE(field.borderColor(), ThemeColors::accent.opacity(0.5));
        QCOMPARE(field.iconColor(), ThemeColors::accent);
        QCOMPARE(field.borderWidth(), 1.5);
        field.setErrorMessage(QStringLiteral("Please enter a valid email"));
        QCOMPARE(field.borderColor(), ThemeColors::error.opacity(0.6)); // the error wins over focus
        // Colour and width are decided apart: the error takes over the colour, while the width
        // stays at 1.5 because the entry still has focus.
        QCOMPARE(field.borderWidth(), 1.5);
    }

    void googleButtonStates()
    {
        test::VirtualClock clock;
        SocialAuthButton button(SocialAuthProvider::google, clock);
        button.resize(300, 44);
        button.show();
        int clicks = 0;
        connect(&button, &QAbstractButton::clicked, this, [&clicks] { ++clicks; });
        QCOMPARE(button.backgroundColor(), ThemeColors::fillSubtle);
        QCOMPARE(button.borderColor(), ComponentColors::surface);
        // Press and release are sent separately so that the pressed look can be read between them.
        // The clock is not moved, so the colours have to change at once.
        QTest::mousePress(&button, Qt::LeftButton);
        QCOMPARE(button.backgroundColor(), ThemeColors::accent.opacity(0.15));
        QCOMPARE(button.borderColor(), ThemeColors::accent.opacity(0.5));
        QTest::mouseRelease(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCOMPARE(button.backgroundColor(), ThemeColors::fillSubtle);

        // A loading button swallows the click, so the count stays at 1 and a second sign-in cannot
        // be started. Its height must not change either, or the form would jump.
        button.setLoading(true);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCOMPARE(button.height(), 44);
        button.setLoading(false);
        // A further click has to count again, which shows that loading blocks the button for its
        // own duration and no longer.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 2);
    }

    void googleMarkScalesByTheShorterSide()
    {
        GoogleIcon icon(18);
        // The hint is 4 larger than the icon's size in both directions: 18 gives 22.
        QCOMPARE(icon.sizeHint(), QSize(22, 22));
        // A wide area tells the two sides apart: scaling by the height gives 24 / 48 = 0.5, by the
        // width 96 / 48 = 2, which would break the bounds below.
        const auto outlines = GoogleIcon::markOutlines(QSizeF(96, 24));
        QCOMPARE(outlines.size(), 4);
        // The outlines come in a fixed order, each paired with its colour: blue is first and green
        // last.
        QCOMPARE(outlines[0].second, rgb(0x4285F4));
        QCOMPARE(outlines[3].second, rgb(0x34A853));
        // A null rectangle adds nothing to a union, so the bounds start from the first outline and
        // not from the origin.
        QRectF bounds;
        for (const auto &[path, colour] : outlines)
            bounds |= path.boundingRect();
        // 48 units scaled by 24 / 48, from the top-left corner.
        QVERIFY(bounds.left() >= -0.01 && bounds.top() >= -0.01);
        QVERIFY(bounds.right() <= 24.01 && bounds.bottom() <= 24.01);
        // The lower limit makes sure that the mark fills its square of 24; a mark drawn too small
        // would pass the two checks above.
        QVERIFY(bounds.width() > 23);
    }

    void splashDotsCycleWhileShown()
    {
        test::VirtualClock clock;
        AuthCheckLoadingView splash(clock);
        // Until it is shown the splash rests at the start of its animation: the logo is
        // transparent and slightly small, and no dot is lit.
        QCOMPARE(splash.logoOpacity(), 0.0);
        QCOMPARE(splash.logoScale(), 0.9);
        QCOMPARE(splash.dotsOpacity(), (std::array<double, 3>{0.3, 0.3, 0.3}));
        splash.resize(500, 700);
        splash.show();
        QVERIFY(splash.isTimerRunning());
        // Each row is the state after one more interval. The first tick lights the first dot, and
        // the fourth row equals the first because three dots make a cycle of three.
        const std::array<std::array<double, 3>, 4> expected{{{1, 0.3, 0.3}, {0.3, 1, 0.3}, {0.3, 0.3, 1}, {1, 0.3, 0.3}}};
        for (const auto &dots : expected) {
            clock.advance(AuthCheckLoadingView::dotInterval);
            QCOMPARE(splash.dotsOpacity(), dots);
        }
        // One more second carries the logo's entrance to its end.
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(splash.logoOpacity(), 1.0);
        QCOMPARE(splash.logoScale(), 1.0);
        splash.hide();
        QVERIFY(!splash.isTimerRunning());
        // The dots are compared after two further seconds as well, so a tick that came from
        // anywhere but the stopped timer would show.
        const auto last = splash.dotsOpacity();
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(splash.dotsOpacity(), last);
    }

    // Held text (the window's first frame) is neither the status line nor the note.
    void heldTextIsNotDrawn()
    {
        test::VirtualClock clock;
        AuthCheckLoadingView splash(clock);
        splash.resize(500, 700);
        splash.show();
        // The logo's entrance has to be over before the first picture. The clock then stands
        // still, so the pictures can differ in nothing but the text.
        clock.advance(std::chrono::seconds(1));
        const QImage drawn = splash.grab().toImage();
        splash.setTextHeld(true);
        const QImage held = splash.grab().toImage();
        QVERIFY(held != drawn);
        splash.setNote(QStringLiteral("Waiting for the keyring"));
        // A note set while text is held must not change a single pixel.
        QCOMPARE(splash.grab().toImage(), held);
        splash.setTextHeld(false);
        // Released, the splash shows the note as well as the status line, while the first picture
        // was taken before there was a note; hence the two differ.
        QVERIFY(splash.grab().toImage() != drawn);
    }

    // The first frame's background is one opaque fill; it looks as the
    // background with the 5 % accent tint laid over it, in both appearances,
    // and it paints over whatever the window held before.
    void splashBackgroundIsTheTintedBackground_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(AppearancePreference::light);
        QTest::newRow("dark") << int(AppearancePreference::dark);
    }
    void splashBackgroundIsTheTintedBackground()
    {
        QFETCH(int, appearance);
        // The preference belongs to a shared Theme object and would leak into later tests, so it
        // is put back to system at the end.
        Theme::instance().setPreference(AppearancePreference(appearance));
        test::VirtualClock clock;
        QWidget window;
        window.resize(300, 500);
        auto *splash = new AuthCheckLoadingView(clock, &window);
        splash->setGeometry(window.rect());
        splash->setTextHeld(true);
        // With this attribute Qt does not erase the area before painting, so the widget has to
        // cover every pixel itself.
        QVERIFY(splash->testAttribute(Qt::WA_OpaquePaintEvent));
        QImage drawn(window.size(), QImage::Format_RGB32);
        // Magenta stands for earlier content: any pixel the splash leaves out shows up as a large
        // colour difference.
        drawn.fill(Qt::magenta);
        // DrawWindowBackground is left out of the flags, so render() does not fill the background
        // on the widget's behalf.
        splash->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);

        QImage expected(window.size(), QImage::Format_RGB32);
        {
            // The painter is confined to this block so that it has finished before the image's
            // pixels are read.
            QPainter painter(&expected);
            const QRectF area = expected.rect();
            painter.fillRect(area, ThemeColors::background.current());
            QColor middle = ThemeColors::accent.current();
            middle.setAlphaF(0.05f);
            // The tint runs diagonally, from nothing at the top left through 5 % accent in the
            // middle to nothing at the bottom right.
            QLinearGradient tint(area.topLeft(), area.bottomRight());
            tint.setColorAt(0, Qt::transparent);
            tint.setColorAt(0.5, middle);
            tint.setColorAt(1, Qt::transparent);
            painter.fillRect(area, tint);
        }
        // Away from the logo and the dots in the middle.
        for (const QPoint at : {QPoint(0, 0), QPoint(150, 60), QPoint(299, 100), QPoint(20, 250), QPoint(150, 150),
                                QPoint(280, 260), QPoint(100, 400), QPoint(299, 499)}) {
            const QColor got = drawn.pixelColor(at);
            const QColor want = expected.pixelColor(at);
            // A difference of 1 per channel is allowed, as one fill and two blended layers may
            // round differently.
            QVERIFY2(std::abs(got.red() - want.red()) <= 1 && std::abs(got.green() - want.green()) <= 1 &&
                         std::abs(got.blue() - want.blue()) <= 1,
                     qPrintable(QStringLiteral("at %1,%2: %3, expected %4")
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(got.name(), want.name())));
        }
        Theme::instance().setPreference(AppearancePreference::system);
    }

    void screenshots()
    {
        test::VirtualClock clock;
        QWidget page;
        page.resize(360, 420);
        auto *tabs = new AuthTabSelector(clock, &page);
        // The page has no layout, so the places are set by hand: 340 wide leaves 10 on both sides
        // of the 360.
        tabs->setGeometry(10, 10, 340, tabs->sizeHint().height());
        auto *google = new SocialAuthButton(SocialAuthProvider::google, clock, &page);
        google->setGeometry(10, 70, 340, 44);
        auto *email = new AuthTextField(QStringLiteral("envelope"), QStringLiteral("Email"), false, false, &page);
        email->setText(QStringLiteral("ada@"));
        email->setErrorMessage(QStringLiteral("Please enter a valid email"));
        // The size hint is read after the error is set, so that it includes the line under the
        // field.
        email->setGeometry(10, 130, 340, email->sizeHint().height());
        auto *password = new AuthTextField(QStringLiteral("lock"), QStringLiteral("Password"), true, true, &page);
        password->setText(QStringLiteral("secret"));
        password->setGeometry(10, 230, 340, password->sizeHint().height());
        QCOMPARE(test::saveScreenshots(&page, QStringLiteral("auth-widgets")).size(), test::screenshotsPerView());
    }
};

} // namespace auth_widgets_test

// This has to stand outside the namespace, hence the qualified class name.
TANDRO_TEST_GUI_MAIN(auth_widgets_test::AuthWidgetsTest)
#include "tst_auth_widgets.moc"
