// Doubles for the account pages: a signed-in state, a scripted configuration cache and a sign-out repository.
#pragma once

#include "access/SessionState.h"
#include "store/AppConfigRepository.h"
#include "store/AuthRepository.h"
#include "support/KeychainInMemory.h"
#include "support/TokenFixture.h"

#include <QTimeZone>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <memory>
#include <optional>

namespace tandro::test {

// The session's signed-in flag over an in-memory keychain.
inline std::shared_ptr<AuthenticationState> signedInState(std::shared_ptr<TokenStore> tokens = {})
{
    if (!tokens)
        tokens = tokenStoreInMemory(std::make_shared<InMemoryKeychainService>());
    auto state = std::make_shared<AuthenticationState>(std::move(tokens));
    state->setIsAuthenticated(true);
    return state;
}

// The configuration as the repository gives it: an answer, a failure, or an
// answer held back until release() (for loads overtaken by a sign-out).
class ScriptedAppConfigRepository final : public AppConfigRepository {
public:
    std::optional<AppConfigResponse> answer;
    std::optional<QString> failure;
    bool holdAnswers = false;
    int calls = 0;

    QCoro::Task<AppConfigResponse> getAppConfig(bool forceRefresh) override
    {
        ++calls;
        lastForceRefresh = forceRefresh;
        const std::optional<AppConfigResponse> given = answer;
        const std::optional<QString> failing = failure;
        if (holdAnswers) {
            const int ticket = ++m_issued;
            while (m_released < ticket) {
                QTimer pause;
                pause.setSingleShot(true);
                pause.start(5);
                co_await pause;
            }
        }
        if (failing)
            throw Error(*failing);
        co_return *given;
    }
    QCoro::Task<void> invalidateCache() override { co_return; }

    // Lets the oldest held load go on.
    void release() { ++m_released; }
    bool lastForceRefresh = true;

private:
    int m_issued = 0;
    int m_released = 0;
};

// Signs out by turning the flag false at the end, as the real repository
// does; can be told to fail first.
class SignOutAuthRepository final : public AuthRepository {
public:
    explicit SignOutAuthRepository(std::shared_ptr<AuthenticationState> state) : m_state(std::move(state)) {}
    bool fail = false;
    int logouts = 0;

    QCoro::Task<UserRead> login(QString, QString) override { throw Error(QStringLiteral("not used")); }
    QCoro::Task<void> logout() override
    {
        ++logouts;
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(10);
        co_await pause;
        if (fail)
            throw Error(QStringLiteral("revocation failed"));
        m_state->setIsAuthenticated(false);
    }
    QCoro::Task<UserRead> getCurrentUser() override { throw Error(QStringLiteral("not used")); }
    QCoro::Task<QUrl> getGoogleAuthURL(QString) override { throw Error(QStringLiteral("not used")); }

private:
    std::shared_ptr<AuthenticationState> m_state;
};

inline AppConfigResponse accountConfig(const QString &userId = QStringLiteral("u1"),
                                       std::optional<QString> name = QStringLiteral("Ada Lovelace"),
                                       const QString &total = QStringLiteral("1234.56"))
{
    AppConfigResponse config;
    config.user.id = userId;
    config.user.email = QStringLiteral("ada@example.com");
    config.user.name = std::move(name);
    config.user.isActive = true;
    config.user.isVerified = true;
    config.credits.totalRemaining = total;
    config.credits.monthlyRemaining = QStringLiteral("1000");
    config.credits.purchasedRemaining = QStringLiteral("234.56");
    config.credits.resetDate = QDateTime(QDate(2027, 1, 1), QTime(12, 0), QTimeZone::utc());
    return config;
}

} // namespace tandro::test
