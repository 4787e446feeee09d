// The sign-in screen filling the window while nobody is signed in: e-mail and password, or a browser sign-in.
#pragma once

#include "base/Clock.h"
#include "ui/common/AlertSheet.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace tandro {

class AuthenticationViewModel;

namespace ui {
class AuthTabSelector;
class AuthTextField;
class SocialAuthButton;
class TextLabel;
} // namespace ui

// The screen that fills the window while nobody is signed in: sign in or
// create an account with e-mail and password, or continue with Google; links
// to the terms of service and the privacy policy. All state and actions are
// the view model's; the screen lays them out, shows each field's validation
// message and presents failures in an alert.
class AuthenticationView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxContentWidth = 340;
    static constexpr int minimumWidth = 300;
    static constexpr auto googleSpinnerTime = std::chrono::milliseconds(1500);

    // Opens a page of the product's web site in the browser.
    using PageOpener = std::function<void(const QUrl &)>;

    AuthenticationView(AuthenticationViewModel &viewModel, QString siteAddress, PageOpener openPage,
                       Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~AuthenticationView() override;

    // The validation messages as the screen shows them.
    static std::optional<QString> nameMessage(const AuthenticationViewModel &model);
    static std::optional<QString> emailMessage(const AuthenticationViewModel &model);
    static std::optional<QString> passwordMessage(const AuthenticationViewModel &model);
    static std::optional<QString> confirmationMessage(const AuthenticationViewModel &model);
    // "<site>/terms" and "<site>/privacy"; nullopt when the address does not form a URL.
    static std::optional<QUrl> sitePage(const QString &siteAddress, const QString &path);

    AuthenticationViewModel &viewModel() const { return m_viewModel; }
    ui::AuthTabSelector *tabSelector() const { return m_tabs; }
    ui::AuthTextField *nameField() const { return m_nameField; }
    ui::AuthTextField *emailField() const { return m_emailField; }
    ui::AuthTextField *passwordField() const { return m_passwordField; }
    ui::AuthTextField *confirmField() const { return m_confirmField; }
    ui::SocialAuthButton *googleButton() const { return m_googleButton; }
    QAbstractButton *submitButton() const { return m_submit; }
    QAbstractButton *termsButton() const { return m_terms; }
    QAbstractButton *privacyButton() const { return m_privacy; }
    QString titleText() const;
    // A line under the form about the keyring the session is kept in (waiting
    // for it to be unlocked, or none usable); hidden when empty.
    void setKeyringNote(const QString &text);
    QString keyringNote() const;
    // Why the stored session could not be checked at start (the backend out
    // of reach or failing), above the form, with a Try Again button that
    // emits tryAgainRequested; hidden when empty.
    void setSessionNotice(const QString &text);
    QString sessionNotice() const;
    QAbstractButton *tryAgainButton() const { return m_tryAgain; }
    // The open error alert, if any.
    ui::AlertSheet *alert() const { return m_alert; }

Q_SIGNALS:
    void tryAgainRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    void modeChanged();
    void presentAlert();

    AuthenticationViewModel &m_viewModel;
    QString m_siteAddress;
    PageOpener m_openPage;
    Clock &m_clock;
    bool m_lastMode = false;
    bool m_googleSpinner = false;
    ui::TextLabel *m_title;
    ui::TextLabel *m_subtitle;
    ui::AuthTabSelector *m_tabs;
    ui::SocialAuthButton *m_googleButton;
    ui::AuthTextField *m_nameField;
    ui::AuthTextField *m_emailField;
    ui::AuthTextField *m_passwordField;
    ui::AuthTextField *m_confirmField;
    QAbstractButton *m_submit;
    ui::TextLabel *m_keyringNote;
    QWidget *m_sessionBox;
    ui::TextLabel *m_sessionNotice;
    QAbstractButton *m_tryAgain;
    QAbstractButton *m_terms;
    QAbstractButton *m_privacy;
    ui::AlertSheet *m_alert = nullptr;
};

} // namespace tandro
