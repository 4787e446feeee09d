// The sign-in screen's state and actions: creating an account, e-mail and password, and the browser sign-in.
#pragma once

#include "access/GoogleOAuthService.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

namespace tandro {

class AnalyticsServiceProtocol;
class AuthenticationState;
class AuthRepository;

// The state and actions of the sign-in screen: creating an account, signing
// in with e-mail and password, and signing in with Google. Every failure
// becomes one alert text; a sign-in marks the session authenticated, which
// replaces the screen by the chat. A registration signs nobody in: it returns
// the screen to the sign-in mode. Main thread only.
//
// Every field notifies `changed` when its value changes (an equal value is
// stored silently).
class AuthenticationViewModel final : public QObject {
    Q_OBJECT
public:
    // The address pattern of a new account.
    static const QString &emailPattern();
    // The alert of a screen shown because the backend refused to renew the session.
    static const QString &sessionEndedText();

    // googleOAuthService may be null: Google sign-in then fails with
    // "Google OAuth service not available".
    AuthenticationViewModel(std::shared_ptr<AuthRepository> authRepository,
                            std::shared_ptr<AuthenticationState> authenticationState,
                            std::shared_ptr<AnalyticsServiceProtocol> analyticsService,
                            std::unique_ptr<GoogleOAuthService> googleOAuthService, QObject *parent = nullptr);
    ~AuthenticationViewModel() override;

    bool isSignUp() const { return m_isSignUp; }
    void setIsSignUp(bool value) { assign(m_isSignUp, value); }
    const QString &email() const { return m_email; }
    void setEmail(const QString &value) { assign(m_email, value); }
    const QString &password() const { return m_password; }
    void setPassword(const QString &value) { assign(m_password, value); }
    const QString &confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString &value) { assign(m_confirmPassword, value); }
    const QString &name() const { return m_name; }
    void setName(const QString &value) { assign(m_name, value); }
    bool showPassword() const { return m_showPassword; }
    void setShowPassword(bool value) { assign(m_showPassword, value); }
    bool showConfirmPassword() const { return m_showConfirmPassword; }
    void setShowConfirmPassword(bool value) { assign(m_showConfirmPassword, value); }
    bool isLoading() const { return m_isLoading; }
    bool isGoogleLoading() const { return m_isGoogleLoading; }
    bool showErrorAlert() const { return m_showErrorAlert; }
    void setShowErrorAlert(bool value) { assign(m_showErrorAlert, value); }
    const QString &errorMessage() const { return m_errorMessage; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    bool showVerificationMessage() const { return m_showVerificationMessage; }
    const QString &registeredEmail() const { return m_registeredEmail; }

    // Create-account mode: name, a well-formed address, a password of at
    // least 8 characters and its exact repetition. Sign-in mode: an address
    // and a password, whatever their form.
    bool isFormValid() const;
    static bool isValidEmail(const QString &email);

    // Starts a registration or a sign-in, by the mode at the call; returns at once.
    void submit();
    // The two e-mail flows; they report failures through the alert only.
    QCoro::Task<void> registerAccount();
    QCoro::Task<void> login();
    // Starts the Google sign-in; returns at once. Ignored while one runs.
    void signInWithGoogle();
    // The alert text of a failure; presents the alert.
    void handleError(std::exception_ptr error);
    static QString alertText(std::exception_ptr error);

Q_SIGNALS:
    void changed();

private:
    template <class T>
    void assign(T &member, const T &value)
    {
        if (member == value)
            return;
        member = value;
        Q_EMIT changed();
    }
    QCoro::Task<void> runGoogleSignIn();
    // Starts an e-mail attempt; false while one runs.
    bool beginEmailAttempt();
    // Shows the failure and clears the attempt's busy flag.
    void endWithError(std::exception_ptr failure, bool AuthenticationViewModel::*busy);

    std::shared_ptr<AuthRepository> m_authRepository;
    std::shared_ptr<AuthenticationState> m_authenticationState;
    std::shared_ptr<AnalyticsServiceProtocol> m_analyticsService;
    std::unique_ptr<GoogleOAuthService> m_googleOAuthService;

    bool m_isSignUp = false;
    QString m_email;
    QString m_password;
    QString m_confirmPassword;
    QString m_name;
    bool m_showPassword = false;
    bool m_showConfirmPassword = false;
    bool m_isLoading = false;
    bool m_isGoogleLoading = false;
    bool m_showErrorAlert = false;
    QString m_errorMessage;
    bool m_isAuthenticated = false;
    bool m_showVerificationMessage = false;
    QString m_registeredEmail;
};

} // namespace tandro
