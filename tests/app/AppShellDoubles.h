// Doubles of the application shell's neighbours: recording analytics and a scripted sign-in repository.
#pragma once

// Doubles of the application shell's neighbours: analytics that records what
// it is told, and an authentication repository that answers from a script.

#include "services/AnalyticsEvent.h"
#include "services/AnalyticsService.h"
#include "store/AuthRepository.h"
#include "wire/AuthRecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tandro::test {

class RecordingAnalytics final : public AnalyticsServiceProtocol {
public:
    QStringList events;

    void configure() override { events << QStringLiteral("configure"); }
    void setAnalyticsEnabled(bool) override {}
    void track(const AnalyticsEvent &event) override
    {
        const QJsonObject properties = event.properties();
        events << event.name() +
                      (properties.isEmpty() ? QString()
                                            : u' ' + QString::fromUtf8(QJsonDocument(properties).toJson(
                                                         QJsonDocument::Compact)));
    }
    void identify(const QString &userId, const QJsonObject &properties) override
    {
        events << QStringLiteral("identify ") + userId + u' ' +
                      QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact));
    }
    void flush() override { events << QStringLiteral("flush"); }
};

// Each call runs the script's step for it: a user, or an error to throw.
class ScriptedAuthRepository final : public AuthRepository {
public:
    using Step = std::function<QCoro::Task<UserRead>()>;
    Step onLogin;
    Step onRegister;
    QStringList calls;

    QCoro::Task<UserRead> login(QString email, QString password) override
    {
        calls << QStringLiteral("login %1 %2").arg(email, password);
        co_return co_await onLogin();
    }
    QCoro::Task<void> logout() override { co_return; }
    QCoro::Task<UserRead> getCurrentUser() override { co_return co_await onLogin(); }
    QCoro::Task<QUrl> getGoogleAuthURL(QString) override { co_return QUrl(QStringLiteral("https://accounts.example/sign-in")); }
    QCoro::Task<UserRead> registerUser(QString name, QString email, QString password) override
    {
        calls << QStringLiteral("register %1 %2 %3").arg(name, email, password);
        co_return co_await onRegister();
    }
};

inline UserRead scriptedUser()
{
    UserRead user;
    user.id = QUuid(QStringLiteral("9f1e2d3c-4b5a-4678-9abc-def012345678"));
    user.email = QStringLiteral("ada@example.com");
    return user;
}

inline QCoro::Task<UserRead> answerUser()
{
    co_return scriptedUser();
}

inline QCoro::Task<UserRead> answerError(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return {};
}

// A signed-in user's access token (its subject the user below) and the
// backend's record of that user, for a window that signs in.
inline QString signedInToken()
{
    const QByteArray payload = QJsonDocument(QJsonObject{{"sub", "9f1e2d3c-4b5a-4678-9abc-def012345678"}})
                                   .toJson(QJsonDocument::Compact);
    return QStringLiteral("e30.") +
           QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".sig");
}

inline QJsonObject signedInUser()
{
    return QJsonObject{{"id", "9F1E2D3C-4B5A-4678-9ABC-DEF012345678"},
                       {"email", "ada@example.com"},
                       {"is_active", true},
                       {"is_verified", true}};
}

} // namespace tandro::test
