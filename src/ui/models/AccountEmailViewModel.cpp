// How the profile page loads the account, keeps the profile photo file and signs out, ignoring stale loads.
#include "ui/models/AccountEmailViewModel.h"

#include "access/SessionState.h"
#include "base/Attempt.h"
#include "base/AppPaths.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Observable.h"
#include "base/RegularFile.h"
#include "base/Text.h"
#include "platform/desktop/SecurityScopedAccess.h"
#include "store/AppConfigRepository.h"
#include "store/AuthRepository.h"
#include "ui/models/AccountCredits.h"
#include "ui/models/Logging.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tandro::ui {

namespace {

// Loads the signed-in account for the profile page, derives its display texts and keeps a photo
// file per user id. A load numbers itself with m_loadGeneration and stores its result only if that
// number is still current. Signing out only calls the repository; the records are cleared when the
// authentication state reports the change, through followSignOut and resetOnSignOut. The photo's
// path comes from the loaded user's id, so the file can be found, written or removed only while an
// account is loaded.
QCoro::Task<AppConfigResponse> accountAppConfig(std::shared_ptr<AppConfigRepository> repository)
{
    if (!repository)
        throw Error(QStringLiteral("No configuration is available"));
    co_return co_await repository->getAppConfig(false);
}

const QString profilePhotoFolder = QStringLiteral("Tandro/ProfilePhotos");

void accountLogLine(const QString &mark, const QString &text)
{
    logLine(lcUiModels(), mark, QStringLiteral("[ACCOUNT]"), text);
}

// Takes a whole grapheme, so a letter with combining marks is not cut apart. Upper-casing may
// lengthen it: \"ß\" becomes \"SS\".
QString firstCharacterUpper(const QString &value)
{
    return text::graphemePrefix(value, 1).toUpper();
}

// The date in the medium style of the user's locale and time zone, no time.
QString mediumDateText(const QDateTime &date)
{
    // ICU hands over a heap object that the caller must delete, hence the unique_ptr. It may be
    // null, and Qt's short date format then takes its place.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!format)
        return QLocale::system().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    icu::UnicodeString out;
    // ICU's UDate counts milliseconds since the epoch, the same unit and origin as Qt's value, so
    // no conversion is needed.
    format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    // Both sides are UTF-16. The length is passed because the ICU buffer need not end in a null
    // character.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace

QString accountDisplayName(const std::optional<AppConfigResponse::UserConfig> &user)
{
    if (!user)
        return QStringLiteral("User");
    return user->name ? *user->name : user->email;
}

QString accountInitials(const std::optional<AppConfigResponse::UserConfig> &user)
{
    if (!user)
        return QStringLiteral("U");
    if (user->name && !user->name->isEmpty()) {
        // Skipping empty parts lets repeated spaces count as one. \"one two three\" gives \"OT\",
        // as words after the second are ignored.
        const QStringList words = user->name->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() >= 2)
            return firstCharacterUpper(words.at(0)) + firstCharacterUpper(words.at(1));
        return firstCharacterUpper(*user->name);
    }
    return firstCharacterUpper(user->email);
}

bool isProfilePhotoUserId(const QString &userId)
{
    // The id becomes part of a file name in profilePhotoPath, so slashes and dots are refused:
    // \"u_42\" passes, \"../u\" does not. \\z is used because $ would also accept a line break at
    // the end.
    static const QRegularExpression pattern(QStringLiteral(R"(\A[A-Za-z0-9_-]{1,128}\z)"));
    return pattern.match(userId).hasMatch();
}

// The reason for a failure is dropped here; callers learn only that there are no bytes.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    QString failure;
    std::optional<RegularFileContents> contents = tandro::readRegularFile(path, maxBytes, failure);
    if (!contents)
        return std::nullopt;
    return std::move(contents->bytes);
}

// Without a file access object the unscoped one stands in, so importProfilePhoto uses m_fileAccess
// without a null check.
AccountEmailViewModel::AccountEmailViewModel(std::shared_ptr<AppConfigRepository> appConfigRepository,
                                             std::shared_ptr<AuthRepository> authRepository,
                                             std::shared_ptr<AuthenticationState> authenticationState,
                                             std::shared_ptr<SecurityScopedAccessProtocol> fileAccess,
                                             QObject *parent)
    : QObject(parent), m_appConfigRepository(std::move(appConfigRepository)),
      m_authRepository(std::move(authRepository)), m_authenticationState(std::move(authenticationState)),
      m_fileAccess(fileAccess ? std::move(fileAccess) : UnscopedFileAccess::shared())
{
    setupAuthenticationObserver();
}

AccountEmailViewModel::~AccountEmailViewModel() = default;

void followSignOut(QObject *receiver, const std::shared_ptr<AuthenticationState> &state,
                   std::function<void()> reset)
{
    if (!state)
        return;
    // The connection is kept by the state object itself. A shared pointer captured in it would
    // make the state hold itself alive.
    const std::weak_ptr<AuthenticationState> weakState = state;
    QObject::connect(state.get(), &AuthenticationState::isAuthenticatedChanged, receiver, [receiver, weakState, reset] {
        // The reset waits for the next turn of the event loop and reads the flag again, so a
        // sign-out followed at once by a sign-in resets nothing. With receiver as context, the
        // call is dropped if the receiver is destroyed first.
        QTimer::singleShot(0, receiver, [weakState, reset] {
            const std::shared_ptr<AuthenticationState> flag = weakState.lock();
            if (flag && !flag->isAuthenticated())
                reset();
        });
    });
}

void AccountEmailViewModel::setupAuthenticationObserver()
{
    followSignOut(this, m_authenticationState, [this] { resetOnSignOut(); });
}

void AccountEmailViewModel::setShowSignOutConfirmation(bool show)
{
    assignProperty(this, m_showSignOutConfirmation, show, &AccountEmailViewModel::changed);
}

void AccountEmailViewModel::setShowPhotoPicker(bool show)
{
    assignProperty(this, m_showPhotoPicker, show, &AccountEmailViewModel::changed);
}

void AccountEmailViewModel::setIsLoading(bool value)
{
    if (assignProperty(this, m_isLoading, value, &AccountEmailViewModel::isLoadingChanged))
        Q_EMIT changed();
}

void AccountEmailViewModel::setErrorMessage(std::optional<QString> value)
{
    assignProperty(this, m_errorMessage, std::move(value), &AccountEmailViewModel::changed);
}

void AccountEmailViewModel::setProfilePhotoData(std::optional<QByteArray> value)
{
    assignProperty(this, m_profilePhotoData, std::move(value), &AccountEmailViewModel::changed);
}

void AccountEmailViewModel::setIsSigningOut(bool value)
{
    if (assignProperty(this, m_isSigningOut, value, &AccountEmailViewModel::isSigningOutChanged))
        Q_EMIT changed();
}

QString AccountEmailViewModel::totalCreditsText() const
{
    return m_creditsConfig ? wholeCreditsText(m_creditsConfig->totalRemaining) : QStringLiteral("0");
}

std::optional<QString> AccountEmailViewModel::resetDateText() const
{
    if (!m_creditsConfig || !m_creditsConfig->resetDate || !m_creditsConfig->resetDate->isValid())
        return std::nullopt;
    return mediumDateText(*m_creditsConfig->resetDate);
}

std::optional<QString> AccountEmailViewModel::profilePhotoPath() const
{
    // No path before the account is loaded or for an id that isProfilePhotoUserId refuses; the
    // callers then leave the disk alone.
    if (!m_userConfig || !isProfilePhotoUserId(m_userConfig->id))
        return std::nullopt;
    const std::optional<QString> base = appPaths::applicationSupportDir();
    if (!base)
        return std::nullopt;
    return *base + QLatin1Char('/') + profilePhotoFolder + QLatin1Char('/') + m_userConfig->id
           + QStringLiteral("_profile.jpg");
}

QCoro::Task<void> AccountEmailViewModel::loadUserInfo()
{
    const QPointer<AccountEmailViewModel> self(this);
    // If this load takes number 5 and another starts, the counter becomes 6 and this one stores
    // nothing when it resumes. It leaves the loading flag alone too, as that now belongs to the
    // later load.
    const quint64 generation = ++m_loadGeneration;
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    const std::shared_ptr<AppConfigRepository> repository = m_appConfigRepository;
    // attempt delivers a thrown error, including the one for a missing repository, as a failure
    // text beside an empty value, so nothing needs catching here.
    auto reading = attempt(accountAppConfig(repository));
    const Attempt<AppConfigResponse> read = co_await std::move(reading);
    const std::optional<AppConfigResponse> &config = read.value;
    const std::optional<QString> &failure = read.failure;
    // Gone, signed out meanwhile, or overtaken by a later load: nothing to store.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (config) {
        m_userConfig = config->user;
        m_creditsConfig = config->credits;
        Q_EMIT changed();
        // The path depends on m_userConfig, so this must follow the assignment above. Without a
        // file the photo in memory stays; a file that cannot be read clears it.
        if (const std::optional<QString> path = profilePhotoPath(); path && QFileInfo::exists(*path))
            setProfilePhotoData(readRegularFile(*path, maximumPhotoBytes));
    } else {
        setErrorMessage(QStringLiteral("Failed to load user information: ") + failure.value_or(QString()));
    }
    setIsLoading(false);
}

QCoro::Task<void> AccountEmailViewModel::signOut()
{
    const QPointer<AccountEmailViewModel> self(this);
    setIsSigningOut(true);
    // The local pointer keeps the repository alive during the await, even if the view model is
    // destroyed.
    const std::shared_ptr<AuthRepository> repository = m_authRepository;
    try {
        if (repository)
            co_await repository->logout();
    } catch (const std::exception &e) {
        // A failed sign-out is only logged; the flag below is cleared all the same, so the page
        // does not stay in its signing-out state.
        accountLogLine(QStringLiteral("⚠️"), QStringLiteral("Sign-out failed: ") + tandro::errorMessage(e));
    }
    if (self)
        self->setIsSigningOut(false);
}

void AccountEmailViewModel::importProfilePhoto(const QString &path)
{
    // Once access is granted, stopAccessing at the end must run exactly once, so an early return
    // must not be added in between.
    if (!m_fileAccess->startAccessing(path))
        return;
    if (std::optional<QByteArray> bytes = readRegularFile(path, maximumPhotoBytes)) {
        // The photo is shown before it is written, so it appears even when no account is loaded or
        // the write fails. A file that cannot be read within the size limit changes nothing.
        setProfilePhotoData(*bytes);
        if (const std::optional<QString> target = profilePhotoPath()) {
            if (!appPaths::applicationSupportSubdir(profilePhotoFolder)) {
                accountLogLine(QStringLiteral("❌"), QStringLiteral("Profile photo folder could not be made; the photo is kept for this session only"));
            } else {
                // QSaveFile writes to a temporary file and replaces the target on commit, so an
                // earlier photo survives a failed write.
                QSaveFile file(*target);
                // The order matters: access is narrowed to the owner before any bytes are written,
                // and a short write stops the chain before commit.
                const bool written = file.open(QIODevice::WriteOnly)
                                     && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                     && file.write(*bytes) == bytes->size() && file.commit();
                if (!written)
                    accountLogLine(QStringLiteral("❌"), QStringLiteral("Profile photo could not be saved: ")
                                                            + file.errorString());
            }
        }
    }
    m_fileAccess->stopAccessing(path);
}

void AccountEmailViewModel::removeProfilePhoto()
{
    // The photo leaves the page first, whether or not its file can be removed. A file that does
    // not exist is no failure and is not logged.
    setProfilePhotoData(std::nullopt);
    if (const std::optional<QString> path = profilePhotoPath()) {
        QFile photo(*path);
        if (photo.exists() && !photo.remove())
            logLine(lcUiModels(), QStringLiteral("⚠️"), QStringLiteral("[ACCOUNT]"),
                    QStringLiteral("The profile photo file could not be removed: ") + photo.errorString());
    }
}

void AccountEmailViewModel::resetOnSignOut()
{
    // Makes a load still under way drop its result, so the former account cannot reappear. That
    // load will not clear the loading flag either, which is why it is cleared below.
    ++m_loadGeneration;
    const bool hadRecords = m_userConfig || m_creditsConfig;
    m_userConfig.reset();
    m_creditsConfig.reset();
    if (hadRecords)
        Q_EMIT changed();
    // Only the copy in memory goes. The file stays on disk, and the next load for the same user id
    // reads it again.
    setProfilePhotoData(std::nullopt);
    setIsLoading(false);
    setErrorMessage(std::nullopt);
}

} // namespace tandro::ui
