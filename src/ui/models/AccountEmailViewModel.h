// Who is signed in, for the profile page: user and credit records, profile photo, name and initials.
#pragma once

#include "wire/AppConfigResponse.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {
class AppConfigRepository;
class AuthRepository;
class AuthenticationState;
class SecurityScopedAccessProtocol;
} // namespace tandro

namespace tandro::ui {

// The name the profile page shows: the user's name when the record has one
// (also an empty one), else the e-mail, "User" without a record.
QString accountDisplayName(const std::optional<AppConfigResponse::UserConfig> &user);
// The avatar's letters: the first letters of the first two space-separated
// words of the name, the first letter of a one-word name, the first letter of
// the e-mail when there is no name, "U" without a record. Letters are
// user-perceived characters, upper-cased without regard to the locale.
QString accountInitials(const std::optional<AppConfigResponse::UserConfig> &user);

// Who is signed in, for the profile page: the user and credit records of the
// cached backend configuration, the profile photo, and the progress of
// loading and signing out. A sign-out (the session's flag turning false)
// clears the account data; a load that was started before it, or that a later
// load overtook, stores nothing.
//
// The profile photo of a user lies in "Tandro/ProfilePhotos" under the
// application data folder, named "<user id>_profile.jpg", holding the picked
// file's bytes unchanged. A user id names a file only when it matches
// ^[A-Za-z0-9_-]{1,128}$; otherwise no photo is read, written or deleted.
class AccountEmailViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY isSigningOutChanged)
public:
    // Picked photos larger than this are not imported.
    static constexpr qint64 maximumPhotoBytes = 20 * 1024 * 1024;

    AccountEmailViewModel(std::shared_ptr<AppConfigRepository> appConfigRepository,
                          std::shared_ptr<AuthRepository> authRepository,
                          std::shared_ptr<AuthenticationState> authenticationState,
                          std::shared_ptr<SecurityScopedAccessProtocol> fileAccess = {}, QObject *parent = nullptr);
    ~AccountEmailViewModel() override;

    const std::optional<AppConfigResponse::UserConfig> &userConfig() const { return m_userConfig; }
    const std::optional<AppConfigResponse::CreditsConfig> &creditsConfig() const { return m_creditsConfig; }
    const std::optional<QByteArray> &profilePhotoData() const { return m_profilePhotoData; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isSigningOut() const { return m_isSigningOut; }
    bool showSignOutConfirmation() const { return m_showSignOutConfirmation; }
    void setShowSignOutConfirmation(bool show);
    bool showPhotoPicker() const { return m_showPhotoPicker; }
    void setShowPhotoPicker(bool show);

    QString displayName() const { return accountDisplayName(m_userConfig); }
    QString initials() const { return accountInitials(m_userConfig); }
    QString totalCreditsText() const;
    std::optional<QString> resetDateText() const;
    // Where the current user's photo is kept; nullopt without a user record,
    // with an id that cannot name a file, or without an application data folder.
    std::optional<QString> profilePhotoPath() const;

    // Never fail towards the caller; a load's failure lands in errorMessage.
    // They may outlive the view model: what they finish after it is gone is
    // dropped.
    QCoro::Task<void> loadUserInfo();
    QCoro::Task<void> signOut();
    void importProfilePhoto(const QString &path);
    void removeProfilePhoto();

    // What the session's sign-out does to this view model.
    void resetOnSignOut();

Q_SIGNALS:
    // Any of the account data, the photo, the error or a presentation flag changed.
    void changed();
    void isLoadingChanged();
    void isSigningOutChanged();

private:
    void setIsLoading(bool value);
    void setErrorMessage(std::optional<QString> value);
    void setProfilePhotoData(std::optional<QByteArray> value);
    void setIsSigningOut(bool value);
    void setupAuthenticationObserver();

    std::optional<AppConfigResponse::UserConfig> m_userConfig;
    std::optional<AppConfigResponse::CreditsConfig> m_creditsConfig;
    std::optional<QByteArray> m_profilePhotoData;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_showSignOutConfirmation = false;
    bool m_isSigningOut = false;
    bool m_showPhotoPicker = false;
    // Counts loads and sign-out resets; a load stores its outcome only while
    // it is still the latest.
    quint64 m_loadGeneration = 0;

    std::shared_ptr<AppConfigRepository> m_appConfigRepository;
    std::shared_ptr<AuthRepository> m_authRepository;
    std::shared_ptr<AuthenticationState> m_authenticationState;
    std::shared_ptr<SecurityScopedAccessProtocol> m_fileAccess;
};

// Calls reset on receiver's thread whenever the session's signed-in flag has
// turned false; the flag is read anew once the change has settled. Ends with
// receiver.
void followSignOut(QObject *receiver, const std::shared_ptr<AuthenticationState> &state,
                   std::function<void()> reset);

// Whether a user id may name a photo file.
bool isProfilePhotoUserId(const QString &userId);
// The bytes of a regular file of at most maxBytes; nullopt for anything else
// (a folder, a pipe, a device, a missing or unreadable file). Never blocks on
// a pipe.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

} // namespace tandro::ui
