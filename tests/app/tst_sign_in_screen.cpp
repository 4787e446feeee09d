// The sign-in screen driven through its widgets over the real view model:
// validation messages against the submit button's rule, mode changes, the
// alert, the footer links; and screenshots of the splash and both modes. A
// backend port another user took is named in the alert, nothing sent to it;
// so is a runtime folder another user blocked, when a Google sign-in needs it.
#include "app/AuthenticationView.h"

#include "access/APIService.h"
#include "access/AccountRequests.h"
#include "access/GoogleOAuthService.h"
#include "access/SessionState.h"
#include "app/AppShellDoubles.h"
#include "base/Error.h"
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "ui/models/AuthenticationViewModel.h"
#include "support/ForeignListener.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/TokenFixture.h"
#include "support/VirtualClock.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/AuthFormWidgets.h"
#include "ui/common/SocialAuthButton.h"
#include "ui/common/Screenshot.h"
#include "wire/APIError.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtMath>
#include <QLineEdit>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace tandro;

namespace sign_in_screen_test {
namespace {

// Puts a real AuthenticationView and AuthenticationViewModel on scripted parts: an in-memory token
// store, a repository whose answers each test sets, a recorder of analytics and a clock moved by
// hand. Tests type and click in the widgets, the model calls the repository, and the answer comes
// back to the view through the event loop, which is why they spin until the alert or the mode
// changes. Links are collected instead of opened. Members are built in the order they are
// declared, so what the model and the view take has to stay above them.
struct ScreenFixture {
    // google: the browser sign-in's sessions (none: Google sign-in is not available).
    explicit ScreenFixture(WebAuthSessionFactory google = {}) : m_google(std::move(google))
    {
        view.resize(500, 860);
        view.show();
    }

    test::VirtualClock clock;
    std::shared_ptr<InMemoryKeychainService> keychain = std::make_shared<InMemoryKeychainService>();
    std::shared_ptr<TokenStore> tokens = test::tokenStoreInMemory(keychain);
    std::shared_ptr<AuthenticationState> state = std::make_shared<AuthenticationState>(tokens);
    std::shared_ptr<test::ScriptedAuthRepository> repository = std::make_shared<test::ScriptedAuthRepository>();
    std::shared_ptr<test::RecordingAnalytics> analytics = std::make_shared<test::RecordingAnalytics>();
    // Filled by the constructor but declared here because the initializer of model below already
    // tests and copies it. Moved below model, it would be read before it exists.
    WebAuthSessionFactory m_google;
    // Without a factory the model gets a null Google service. The button can still be clicked
    // then, as the spinner test does.
    AuthenticationViewModel model{repository, state, analytics,
                                  m_google ? std::make_unique<GoogleOAuthService>(repository, *state, tokens, m_google)
                                           : nullptr};
    // Declared before the view, whose link callback appends to it. That callback captures this, so
    // a fixture has to stay where it was built and must not be copied or moved.
    QList<QUrl> opened;
    AuthenticationView view{model, QStringLiteral("https://tandro.example/"),
                            [this](const QUrl &url) { opened.append(url); }, clock};
    // Replaces the field's content with real key events, so the view and the model see what a
    // user's typing would give them. An empty text just clears the field, and on an empty field
    // the Backspace changes nothing.
    void type(ui::AuthTextField *field, const QString &text)
    {
        field->entry()->selectAll();
        QTest::keyClick(field->entry(), Qt::Key_Backspace);
        QTest::keyClicks(field->entry(), text);
    }
};

// A sign-in through the real backend client.
QCoro::Task<UserRead> signInThrough(APIService *api)
{
    // The credentials are fixed here and not read from the form. Only the failure matters to the
    // caller: what login throws passes through co_await to the view model, while the empty
    // UserRead merely satisfies the return type.
    const LoginRequest request{QStringLiteral("ada@example.com"), QStringLiteral("secret")};
    co_await login(*api, request);
    co_return UserRead{};
}

} // namespace

// Each test of the sign-in screen builds its own ScreenFixture, so typed text, tokens and alerts
// do not carry over from one test to the next.
class SignInScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The message and the button follow different rules: "ada" is reported as an invalid address,
    // yet with a one-letter password it is enough to enable the button.
    void signInModeEnablesWithAnyAddress()
    {
        ScreenFixture f;
        QCOMPARE(f.view.titleText(), QStringLiteral("Welcome back"));
        QVERIFY(!f.view.nameField()->isVisible());
        QVERIFY(!f.view.submitButton()->isEnabled());
        // An untouched form disables the button but shows no error line. The message may appear
        // only once something was typed.
        QVERIFY(!f.view.emailField()->showsErrorLine());
        f.type(f.view.emailField(), QStringLiteral("ada"));
        f.type(f.view.passwordField(), QStringLiteral("x"));
        QCOMPARE(f.model.email(), QStringLiteral("ada"));
        QVERIFY(f.view.submitButton()->isEnabled());
        QCOMPARE(f.view.emailField()->errorMessage(), std::optional<QString>(QStringLiteral("Please enter a valid email")));
    }

    // Walks the sign-up form through values that lie between the two sets of rules, then checks
    // that changing the mode clears what was typed.
    void signUpRulesDifferFromMessages()
    {
        ScreenFixture f;
        // The tab selector is one widget that finds the tab from the position of the click, so the
        // test aims at the middle of the second tab's rectangle.
        QTest::mouseClick(f.view.tabSelector(), Qt::LeftButton, {},
                          f.view.tabSelector()->tabRect(1).center().toPoint());
        QVERIFY(f.model.isSignUp());
        QCOMPARE(f.view.titleText(), QStringLiteral("Create your account"));
        QVERIFY(f.view.nameField()->isVisible());
        QVERIFY(f.view.confirmField()->isVisible());
        f.type(f.view.nameField(), QStringLiteral("A"));
        f.type(f.view.emailField(), QStringLiteral("ada@example.com"));
        f.type(f.view.passwordField(), QStringLiteral("1234567"));
        f.type(f.view.confirmField(), QStringLiteral("1234567"));
        QCOMPARE(f.view.nameField()->errorMessage(),
                 std::optional<QString>(QStringLiteral("Name must be at least 2 characters")));
        QCOMPARE(f.view.passwordField()->errorMessage(), std::nullopt); // 7 characters: no message…
        QVERIFY(!f.view.submitButton()->isEnabled());                    // …yet not enough to submit
        // The two limits on the password lie apart: 5 characters bring the message, 7 bring none
        // but keep the button disabled, and 8 enable it once the confirmation matches.
        f.type(f.view.passwordField(), QStringLiteral("12345"));
        QCOMPARE(f.view.passwordField()->errorMessage(),
                 std::optional<QString>(QStringLiteral("Password must be at least 6 characters")));
        f.type(f.view.passwordField(), QStringLiteral("12345678"));
        // Only the password was retyped. The confirmation still holds the 7 characters from before
        // against 8 now, so its message has to follow changes in the other field too.
        QCOMPARE(f.view.confirmField()->errorMessage(), std::optional<QString>(QStringLiteral("Passwords do not match")));
        f.type(f.view.confirmField(), QStringLiteral("12345678"));
        QVERIFY(f.view.submitButton()->isEnabled()); // a one-letter name still submits

        // Back to sign-in and forth again: every field empties.
        QTest::mouseClick(f.view.tabSelector(), Qt::LeftButton, {},
                          f.view.tabSelector()->tabRect(0).center().toPoint());
        QTest::mouseClick(f.view.tabSelector(), Qt::LeftButton, {},
                          f.view.tabSelector()->tabRect(1).center().toPoint());
        for (ui::AuthTextField *field :
             {f.view.nameField(), f.view.emailField(), f.view.passwordField(), f.view.confirmField()})
            QCOMPARE(field->text(), QString());
        QCOMPARE(f.model.email(), QString());
    }

    // A registration that succeeds does not stay on the sign-up form: the screen returns to
    // sign-in with empty fields and no alert.
    void registrationShowsAnEmptySignInForm()
    {
        ScreenFixture f;
        f.repository->onRegister = [] { return test::answerUser(); };
        // The mode is set on the model here, not by a click on the tab, so the view has to follow
        // the model's change as well.
        f.model.setIsSignUp(true);
        f.type(f.view.nameField(), QStringLiteral("Ada"));
        f.type(f.view.emailField(), QStringLiteral("ada@example.com"));
        f.type(f.view.passwordField(), QStringLiteral("12345678"));
        f.type(f.view.confirmField(), QStringLiteral("12345678"));
        QTest::mouseClick(f.view.submitButton(), Qt::LeftButton);
        // The click only starts the registration. The mode changes after the repository's answer
        // has come in, so the event loop must run before the checks below.
        QVERIFY(test::spinUntil([&] { return !f.model.isSignUp(); }, 2000));
        QCOMPARE(f.view.titleText(), QStringLiteral("Welcome back"));
        QCOMPARE(f.view.emailField()->text(), QString());
        QCOMPARE(f.view.passwordField()->text(), QString());
        QVERIFY(!f.view.alert());
    }

    // After a refused sign-in the user can correct the entry: closing the alert leaves the address
    // and the password as typed.
    void failureAlertKeepsTheForm()
    {
        ScreenFixture f;
        // The exception is delivered as the repository's answer, and its text "HTTP 401" is what
        // the alert has to show word for word.
        f.repository->onLogin = [] {
            return test::answerError(std::make_exception_ptr(APIError::serverError(QStringLiteral("HTTP 401"))));
        };
        f.type(f.view.emailField(), QStringLiteral("ada@example.com"));
        f.type(f.view.passwordField(), QStringLiteral("wrong"));
        QTest::mouseClick(f.view.submitButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return f.view.alert() != nullptr; }, 2000));
        QCOMPARE(f.view.alert()->windowTitle(), QStringLiteral("Notice"));
        QCOMPARE(f.view.alert()->message(), QStringLiteral("HTTP 401"));
        QCOMPARE(f.view.alert()->buttons().size(), 1);
        QCOMPARE(f.view.alert()->buttons().first()->text(), QStringLiteral("OK"));
        f.view.alert()->buttons().first()->click();
        // Closing the alert has to reach the model as well. The fields are compared only after
        // that, so a reset done on closing would be noticed.
        QVERIFY(test::spinUntil([&] { return !f.model.showErrorAlert(); }, 1000));
        QCOMPARE(f.view.emailField()->text(), QStringLiteral("ada@example.com"));
        QCOMPARE(f.view.passwordField()->text(), QStringLiteral("wrong"));
    }

    // The backend on this computer stopped and another user's program took
    // its port: the sign-in sends nothing there and the alert says why.
    void aBackendPortAnotherUserTookIsNamed()
    {
        test::ForeignListener foreign;
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        ScreenFixture f;
        // A real APIService aimed at the foreign port. The scripted repository hands the login to
        // it, so the refusal comes from the client's own check and not from a prepared answer.
        APIService api(QStringLiteral("http://127.0.0.1:%1").arg(foreign.port()), f.tokens);
        f.repository->onLogin = [&api] { return signInThrough(&api); };
        f.type(f.view.emailField(), QStringLiteral("ada@example.com"));
        f.type(f.view.passwordField(), QStringLiteral("secret"));
        QTest::mouseClick(f.view.submitButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return f.view.alert() != nullptr; }, 5000));
        QCOMPARE(f.view.alert()->message(),
                 QStringLiteral("The backend at 127.0.0.1:%1 is not yours: another user's program (user id %2) "
                                "listens there, so nothing is sent to it")
                     .arg(foreign.port())
                     .arg(foreign.user()));
        QCOMPARE(test::saveScreenshots(f.view.alert(), QStringLiteral("sign-in-backend-not-yours")).size(),
                 test::screenshotsPerView());
        // The message alone would not prove that nothing was sent. The listener's count shows that
        // not even the start of a request reached it.
        QCOMPARE(foreign.bytesReceived(), 0);
    }

    // No runtime folder of the session (XDG_RUNTIME_DIR unset) and another
    // user made the fallback folder first: no sign-in callback can come in
    // (nor over the session bus, here), so Google sign-in opens no page
    // whose answer would be lost and the alert says why, naming the folder.
    void aBlockedRuntimeFolderIsToldWhenASignInNeedsIt()
    {
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("Making a folder another user's needs root");
        test::TestFolder temporary;
        // This is the fallback folder's name under TMPDIR, tandro- and the effective user id. The
        // test gets here only as root, so it is tandro-0, and the forwarder must find this very
        // folder.
        const QString blocked = temporary.filePath(QStringLiteral("tandro-%1").arg(::geteuid()));
        QVERIFY(QDir().mkdir(blocked));
        QVERIFY(::chown(QFile::encodeName(blocked).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmp = qgetenv("TMPDIR");
        // Runs on the early return of a failed check as well, so the tests after this one do not
        // go on using the temporary folder.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", runtime);
            qputenv("TMPDIR", tmp);
        });
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        CallbackURLRouter router;
        CallbackURLForwarder forwarder;
        // Listening has to throw. If it returns, QFAIL ends the test, and otherwise the error's
        // text goes to the router as the reason the alert later quotes.
        try {
            forwarder.listen();
            QFAIL("the callback socket was made in a folder another user made");
        } catch (const Error &e) {
            router.setUnavailableReason(e.message());
        }
        int pagesOpened = 0;
        // Builds the real desktop session and replaces only the step that opens a page. The
        // counter returns true (the first call gives 1 > 0), so a page that did open would count
        // as a success and show up in pagesOpened.
        const WebAuthSessionFactory desktop = [&router, &pagesOpened](const QUrl &url, const QString &scheme,
                                                                     WebAuthSession::Completion completion) {
            return std::unique_ptr<WebAuthSession>(std::make_unique<DesktopWebAuthSession>(
                router, url, scheme, std::move(completion), [&pagesOpened](const QUrl &) { return ++pagesOpened > 0; }));
        };
        // Declared after the router and the counter, which the factory holds by reference, so the
        // fixture and its sessions are gone before them.
        ScreenFixture f(desktop);
        QTest::mouseClick(f.view.googleButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return f.view.alert() != nullptr; }, 5000));
        QCOMPARE(f.view.alert()->message(),
                 QStringLiteral("Tandro cannot receive the sign-in's answer: The folder %1 is not private: it belongs "
                                "to another user (id %2)")
                     .arg(blocked)
                     .arg(nobody->pw_uid));
        QCOMPARE(pagesOpened, 0);
        QCOMPARE(test::saveScreenshots(f.view.alert(), QStringLiteral("sign-in-runtime-folder-blocked")).size(),
                 test::screenshotsPerView());
    }

    // Enter in a field submits the form as the button does, and only when
    // the button could.
    void enterSubmitsTheForm()
    {
        ScreenFixture f;
        int attempts = 0;
        f.repository->onLogin = [&attempts] {
            ++attempts;
            return test::answerError(std::make_exception_ptr(APIError::serverError(QStringLiteral("HTTP 401"))));
        };
        // An empty form: the submit starts nothing (it would start at once).
        QTest::keyClick(f.view.passwordField()->entry(), Qt::Key_Return);
        // Read right after the key press without running the event loop, because a submit would
        // set the loading state within the same call.
        QVERIFY(!f.model.isLoading());
        QCOMPARE(attempts, 0);
        f.type(f.view.emailField(), QStringLiteral("ada@example.com"));
        f.type(f.view.passwordField(), QStringLiteral("secret"));
        QTest::keyClick(f.view.passwordField()->entry(), Qt::Key_Return);
        QVERIFY(test::spinUntil([&] { return f.view.alert() != nullptr; }, 2000));
        // Exactly one attempt also shows that the earlier Return on the empty form was not kept
        // and sent later.
        QCOMPARE(attempts, 1);
    }

    // The site's address ends in a slash and the page paths begin with one, yet the link has a
    // single slash between them. An address that is not a site gives no link at all.
    void footerOpensTheSitePages()
    {
        ScreenFixture f;
        f.view.termsButton()->click();
        f.view.privacyButton()->click();
        QCOMPARE(f.opened, (QList<QUrl>{QUrl("https://tandro.example/terms"), QUrl("https://tandro.example/privacy")}));
        QCOMPARE(AuthenticationView::sitePage(QStringLiteral("not a site"), QStringLiteral("/terms")), std::nullopt);
    }

    // Checks both sides of the limit on the virtual clock: at 1400 ms the spinner still runs, and
    // 100 ms later, at 1500 ms, it has stopped. No real time is waited for.
    void googleSpinnerShowsForOneAndAHalfSeconds()
    {
        ScreenFixture f;
        QTest::mouseClick(f.view.googleButton(), Qt::LeftButton);
        QVERIFY(f.view.googleButton()->isLoading());
        f.clock.advance(std::chrono::milliseconds(1400));
        QVERIFY(f.view.googleButton()->isLoading());
        f.clock.advance(std::chrono::milliseconds(100));
        QVERIFY(!f.view.googleButton()->isLoading());
    }

    // The divider's "or" keeps one line whatever the family, size and
    // direction: the rules beside it give way, never the word.
    void theDividerKeepsOrOnOneLine_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<int>("direction");
        // Two families, five sizes and two directions make 20 rows, with names such as "DejaVu
        // Sans 16.5 pt rtl".
        for (const QString &family : {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")})
            for (const qreal points : {10.0, 16.0, 16.5, 22.0, 24.0})
                for (const int direction : {int(Qt::LeftToRight), int(Qt::RightToLeft)})
                    QTest::addRow("%s %g pt %s", qPrintable(family), points,
                                  direction == Qt::LeftToRight ? "ltr" : "rtl")
                        << family << points << direction;
    }
    void theDividerKeepsOrOnOneLine()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        QFETCH(int, direction);
        // Font and direction belong to the whole application, so they are put back on every way
        // out, or later tests would be laid out with them.
        const QFont kept = QApplication::font();
        const auto restore = qScopeGuard([&] {
            QApplication::setFont(kept);
            QApplication::setLayoutDirection(Qt::LeftToRight);
        });
        // Set before the fixture is built, so the widgets take this font and direction from the
        // start.
        QFont font(family);
        font.setPointSizeF(points);
        QApplication::setFont(font);
        QApplication::setLayoutDirection(Qt::LayoutDirection(direction));
        ScreenFixture f;
        f.view.resize(380, 860); // the narrowest the window gets
        // Lets the pending resize and layout happen first, as the label's size is measured below.
        QCoreApplication::processEvents();
        ui::TextLabel *orLabel = nullptr;
        for (ui::TextLabel *label : f.view.findChildren<ui::TextLabel *>())
            if (label->text() == QStringLiteral("or"))
                orLabel = label;
        QVERIFY(orLabel);
        const QFontMetricsF metrics(orLabel->fontSpec().font());
        // One line may be as high as the line spacing rounded up plus one pixel: 18.6 allows 20,
        // which a second line would far exceed. The width is rounded down, so 15.4 accepts 15.
        QVERIFY2(orLabel->height() <= qCeil(metrics.lineSpacing()) + 1, qPrintable(QString::number(orLabel->height())));
        QVERIFY2(orLabel->width() >= qFloor(metrics.horizontalAdvance(QStringLiteral("or"))),
                 qPrintable(QString::number(orLabel->width())));
        if (points == 24.0 && family == QStringLiteral("DejaVu Sans"))
            test::saveScreenshots(&f.view, QStringLiteral("sign-in-24pt-") +
                                               (direction == Qt::LeftToRight ? QStringLiteral("ltr") : QStringLiteral("rtl")));
    }

    // Each form has its own block, so the first window is gone before the next one is shown.
    void screenshots()
    {
        {
            ScreenFixture f;
            f.type(f.view.emailField(), QStringLiteral("ada@example.com"));
            f.type(f.view.passwordField(), QStringLiteral("secret"));
            QCOMPARE(test::saveScreenshots(&f.view, QStringLiteral("sign-in")).size(), test::screenshotsPerView());
        }
        {
            ScreenFixture f;
            // The name, the password and the confirmation each break a rule, so the picture
            // includes their error lines.
            f.model.setIsSignUp(true);
            f.type(f.view.nameField(), QStringLiteral("A"));
            f.type(f.view.emailField(), QStringLiteral("ada@example"));
            f.type(f.view.passwordField(), QStringLiteral("12345"));
            f.type(f.view.confirmField(), QStringLiteral("123"));
            QCOMPARE(test::saveScreenshots(&f.view, QStringLiteral("sign-up")).size(), test::screenshotsPerView());
        }
        // The splash takes its time from this clock, so the picture shows the same moment of the
        // animation on each run.
        test::VirtualClock clock;
        ui::AuthCheckLoadingView splash(clock);
        splash.resize(500, 800);
        splash.show();
        clock.advance(std::chrono::milliseconds(1300)); // settled, the fourth dot lit
        QCOMPARE(test::saveScreenshots(&splash, QStringLiteral("splash")).size(), test::screenshotsPerView());
    }
};

} // namespace sign_in_screen_test

// The main comes from the macro's GUI variant because the tests show real widgets and need an
// application object for fonts, events and screenshots.
TANDRO_TEST_GUI_MAIN(sign_in_screen_test::SignInScreenTest)
#include "tst_sign_in_screen.moc"
