// How the sign-in screen's attempts run: failures turned into one alert text and reported, the session set.
#include "ui/models/AuthenticationViewModel.h"

#include "access/SessionState.h"
#include "base/Async.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/desktop/WebAuthSession.h"
#include "services/AnalyticsEvent.h"
#include "services/AnalyticsService.h"
#include "store/AuthRepository.h"
#include "ui/models/Logging.h"
#include "wire/APIError.h"
#include "wire/AuthError.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

namespace tandro {

namespace {

// Runs the sign-in screen's attempts: registration, e-mail sign-in and Google sign-in. Each one
// raises a busy flag, clears the last message, tells analytics it has started, awaits the answer,
// and then ends in a success branch or in a shared failure path that reports and shows one alert.
// The coroutines can outlast the view model, so they hold shared services in locals and test a
// QPointer after the await before touching members. The two e-mail flows share m_isLoading while
// Google has its own flag, so the one kind does not block the other.
QJsonObject loginProperties(LoginMethod method)
{
    return QJsonObject{{QStringLiteral("login_method"), rawValue(method)}};
}

// An exception_ptr can only be examined by rethrowing it, so the type is sorted out by the
// handlers here. A CancelledError, or a browser session error of the kind canceledLogin, counts as
// cancelled; another kind or type is a real failure. The pointer must not be null, since
// rethrowing a null one is undefined.
bool isCancelledSignIn(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const WebAuthSessionError &e) {
        return e.kind() == WebAuthSessionErrorKind::canceledLogin;
    } catch (...) {
        return false;
    }
}

// A failed attempt as analytics and the log hear of it, also when the screen has gone.
void reportSignInFailure(AnalyticsServiceProtocol &analytics, std::exception_ptr failure, LoginMethod method,
                         const QString &what)
{
    analytics.track(AnalyticsEvent::loginFailed(tandro::errorMessage(failure), method));
    logLine(lcUiModels(), QStringLiteral("❌"), QStringLiteral("[AUTH]"), what + QStringLiteral(": ") + tandro::errorMessage(failure));
}

} // namespace

const QString &AuthenticationViewModel::emailPattern()
{
    static const QString pattern = QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$");
    return pattern;
}

AuthenticationViewModel::AuthenticationViewModel(std::shared_ptr<AuthRepository> authRepository,
                                                 std::shared_ptr<AuthenticationState> authenticationState,
                                                 std::shared_ptr<AnalyticsServiceProtocol> analyticsService,
                                                 std::unique_ptr<GoogleOAuthService> googleOAuthService,
                                                 QObject *parent)
    : QObject(parent), m_authRepository(std::move(authRepository)),
      m_authenticationState(std::move(authenticationState)), m_analyticsService(std::move(analyticsService)),
      m_googleOAuthService(std::move(googleOAuthService))
{
    // The session's flag was read from the same keychain item at start.
    m_isAuthenticated = m_authenticationState && m_authenticationState->isAuthenticated();
    // Signed out because the backend refused to renew the session: said at once.
    if (m_authenticationState && m_authenticationState->takeSessionEnded()) {
        // Written directly instead of through assign: nothing can be connected to this object's
        // signal while its constructor runs.
        m_errorMessage = sessionEndedText();
        m_showErrorAlert = true;
    }
}

const QString &AuthenticationViewModel::sessionEndedText()
{
    static const QString text = QStringLiteral("Your session has ended. Please sign in again.");
    return text;
}

AuthenticationViewModel::~AuthenticationViewModel() = default;

bool AuthenticationViewModel::isValidEmail(const QString &email)
{
    // Compiled on the first call and reused after that. match() by itself would accept a hit
    // inside a longer text; the pattern's anchors are what make this a test of the whole address.
    static const QRegularExpression pattern(emailPattern());
    return pattern.match(email).hasMatch();
}

bool AuthenticationViewModel::isFormValid() const
{
    if (m_isSignUp) {
        // The password's length is counted in graphemes, not in QString's UTF-16 units: seven
        // simple emoji occupy 14 units but are still one short of the required 8.
        return !m_name.isEmpty() && !m_email.isEmpty() && isValidEmail(m_email) && text::graphemeCount(m_password) >= 8 &&
               m_password == m_confirmPassword;
    }
    // No check of the address or the length here, so an existing account is not locked out by the
    // rules for new ones.
    return !m_email.isEmpty() && !m_password.isEmpty();
}

void AuthenticationViewModel::submit()
{
    logLine(lcUiModels(), QStringLiteral("📝"), QStringLiteral("[AUTH]"),
            QStringLiteral("Is SignUp: ") + (m_isSignUp ? QStringLiteral("true") : QStringLiteral("false")));
    // The mode picks the coroutine once. QCoro tasks run at once up to their first suspension, so
    // the busy flag is already set when submit returns. isFormValid is not consulted here; the
    // attempt takes the fields as they are.
    spawn(m_isSignUp ? registerAccount() : login(), QStringLiteral("sign-in form"));
}

// The common entry of registerAccount and login. Nothing suspends between the test and the setting
// of the flag, so on the main thread two attempts cannot both get through. A caller that receives
// false must leave without clearing m_isLoading, because the flag belongs to the attempt already
// running.
bool AuthenticationViewModel::beginEmailAttempt()
{
    if (m_isLoading)
        return false; // a second click while one runs sends nothing
    assign(m_isLoading, true);
    assign(m_errorMessage, QString());
    assign(m_showVerificationMessage, false);
    m_analyticsService->track(AnalyticsEvent::loginStarted(LoginMethod::email));
    return true;
}

// The member pointer says whose busy flag to clear: m_isLoading for e-mail, m_isGoogleLoading for
// Google. The alert is set first, so a listener that sees the attempt end already finds its error.
// Callers must have checked that the view model still exists.
void AuthenticationViewModel::endWithError(std::exception_ptr failure, bool AuthenticationViewModel::*busy)
{
    handleError(failure);
    assign(this->*busy, false);
}

QCoro::Task<void> AuthenticationViewModel::registerAccount()
{
    if (!beginEmailAttempt())
        co_return;
    // These copies live in the coroutine's frame and keep the services alive if the view model is
    // destroyed during the await; its members are out of reach then.
    const std::shared_ptr<AnalyticsServiceProtocol> analytics = m_analyticsService;
    const std::shared_ptr<AuthRepository> repository = m_authRepository;
    QPointer<AuthenticationViewModel> self(this);
    std::exception_ptr failure;
    try {
        auto registration = repository->registerUser(m_name, m_email, m_password);
        co_await std::move(registration);
        // Tracked before the check of self, so a registration that succeeds after the screen has
        // gone is still counted.
        analytics->track(AnalyticsEvent::loginSucceeded(LoginMethod::email));
        if (!self)
            co_return;
        logLine(lcUiModels(), QStringLiteral("✅"), QStringLiteral("[AUTH]"), QStringLiteral("Registration successful"));
        assign(m_registeredEmail, m_email);
        assign(m_showVerificationMessage, true);
        assign(m_isSignUp, false);
        // Both password fields are emptied, while the address stays for the sign-in form that
        // m_isSignUp now selects.
        assign(m_password, QString());
        assign(m_confirmPassword, QString());
        assign(m_isLoading, false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported whether or not the view model still exists; only the alert and the busy flag need
    // it.
    reportSignInFailure(*analytics, failure, LoginMethod::email, QStringLiteral("Registration failed"));
    if (self)
        endWithError(failure, &AuthenticationViewModel::m_isLoading);
}

QCoro::Task<void> AuthenticationViewModel::login()
{
    if (!beginEmailAttempt())
        co_return;
    const std::shared_ptr<AnalyticsServiceProtocol> analytics = m_analyticsService;
    const std::shared_ptr<AuthRepository> repository = m_authRepository;
    const std::shared_ptr<AuthenticationState> session = m_authenticationState;
    QPointer<AuthenticationViewModel> self(this);
    std::exception_ptr failure;
    try {
        auto signIn = repository->login(m_email, m_password);
        const UserRead user = co_await std::move(signIn);
        analytics->track(AnalyticsEvent::loginSucceeded(LoginMethod::email));
        // QUuid writes its text in lower case and by default in braces; here an id beginning
        // "{67c8770b-" is sent as "67C8770B-". Keep this form the same as in the Google flow, or
        // one user would be identified under two ids.
        analytics->identify(user.id.toString(QUuid::WithoutBraces).toUpper(), loginProperties(LoginMethod::email));
        logLine(lcUiModels(), QStringLiteral("✅"), QStringLiteral("[AUTH]"), QStringLiteral("Login successful"));
        // The session follows even when the screen has gone meanwhile.
        if (self)
            assign(m_isAuthenticated, true);
        // Goes through the local copy, as the view model may be gone. Listeners to the session may
        // replace the screen during this call, which is why self is tested again before the busy
        // flag is cleared.
        session->setIsAuthenticated(true);
        if (self)
            assign(m_isLoading, false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    reportSignInFailure(*analytics, failure, LoginMethod::email, QStringLiteral("Login failed"));
    if (self)
        endWithError(failure, &AuthenticationViewModel::m_isLoading);
}

void AuthenticationViewModel::signInWithGoogle()
{
    // The guard and the flag sit here and not in runGoogleSignIn, so that coroutine must be
    // started through this method to keep a second attempt out.
    if (m_isGoogleLoading)
        return;
    assign(m_isGoogleLoading, true);
    assign(m_errorMessage, QString());
    m_analyticsService->track(AnalyticsEvent::loginStarted(LoginMethod::google));
    spawn(runGoogleSignIn(), QStringLiteral("Google sign-in"));
}

QCoro::Task<void> AuthenticationViewModel::runGoogleSignIn()
{
    const std::shared_ptr<AnalyticsServiceProtocol> analytics = m_analyticsService;
    QPointer<AuthenticationViewModel> self(this);
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing service takes the same route as other failures:
        // analytics, log, alert, and the busy flag cleared.
        if (!m_googleOAuthService)
            throw AuthError::serverError(QStringLiteral("Google OAuth service not available"));
        const UserRead user = co_await m_googleOAuthService->signInWithGoogle();
        analytics->track(AnalyticsEvent::loginSucceeded(LoginMethod::google));
        analytics->identify(user.id.toString(QUuid::WithoutBraces).toUpper(), loginProperties(LoginMethod::google));
        logLine(lcUiModels(), QStringLiteral("✅"), QStringLiteral("[AUTH]"), QStringLiteral("Google OAuth successful"));
        if (!self)
            co_return;
        assign(m_isAuthenticated, true);
        assign(m_isGoogleLoading, false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Backing out of the browser sign-in is no failure: it is neither tracked nor logged as one,
    // and no alert appears. The busy flag still has to fall, or signInWithGoogle would ignore
    // further clicks.
    if (isCancelledSignIn(failure)) {
        if (self)
            assign(m_isGoogleLoading, false);
        co_return;
    }
    reportSignInFailure(*analytics, failure, LoginMethod::google, QStringLiteral("Google OAuth failed"));
    if (self)
        endWithError(failure, &AuthenticationViewModel::m_isGoogleLoading);
}

// Rethrows the failure to choose a text by its type, then by its kind. Kinds without wording of
// their own fall back to the error's message, and other exception types to the general
// errorMessage. A refusal reads the same from either layer: APIError unauthorized and AuthError
// invalidCredentials both give "Invalid email or password".
QString AuthenticationViewModel::alertText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        switch (e.kind()) {
        case APIErrorKind::networkError:
            return QStringLiteral("Network error. Please check your connection.");
        case APIErrorKind::unauthorized:
            return QStringLiteral("Invalid email or password");
        default:
            return e.message();
        }
    } catch (const AuthError &e) {
        switch (e.kind()) {
        case AuthErrorKind::invalidCredentials:
            return QStringLiteral("Invalid email or password");
        case AuthErrorKind::networkError:
            return QStringLiteral("Network connection error. Please check your internet connection.");
        case AuthErrorKind::notImplemented:
            return QStringLiteral("This authentication method is not yet implemented");
        case AuthErrorKind::invalidToken:
            return QStringLiteral("Authentication token is invalid or expired");
        case AuthErrorKind::userNotVerified:
            return QStringLiteral("Please verify your email before logging in");
        default:
            return e.message();
        }
    } catch (...) {
        return tandro::errorMessage(std::current_exception());
    }
}

void AuthenticationViewModel::handleError(std::exception_ptr error)
{
    // The text is set before the flag, so a listener that opens the alert on the flag's change
    // finds the new text in place.
    assign(m_errorMessage, alertText(error));
    assign(m_showErrorAlert, true);
}

} // namespace tandro
