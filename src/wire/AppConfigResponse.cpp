#include "wire/AppConfigResponse.h"

#include "base/Json.h"
#include "wire/JsonLists.h"
#include "wire/WireDates.h"

namespace tandro {

namespace {

QJsonObject userToJson(const AppConfigResponse::UserConfig &u)
{
    QJsonObject out;
    out.insert(QStringLiteral("id"), u.id);
    out.insert(QStringLiteral("email"), u.email);
    json::putOptional(out, QStringLiteral("name"), u.name);
    out.insert(QStringLiteral("is_active"), u.isActive);
    out.insert(QStringLiteral("is_verified"), u.isVerified);
    return out;
}

AppConfigResponse::UserConfig userFromJson(const QJsonObject &object)
{
    AppConfigResponse::UserConfig u;
    u.id = json::required<QString>(object, QStringLiteral("id"));
    u.email = json::required<QString>(object, QStringLiteral("email"));
    u.name = json::optional<QString>(object, QStringLiteral("name"));
    u.isActive = json::required<bool>(object, QStringLiteral("is_active"));
    u.isVerified = json::required<bool>(object, QStringLiteral("is_verified"));
    return u;
}

QJsonObject creditsToJson(const AppConfigResponse::CreditsConfig &c)
{
    QJsonObject out;
    out.insert(QStringLiteral("monthly_remaining"), c.monthlyRemaining);
    out.insert(QStringLiteral("purchased_remaining"), c.purchasedRemaining);
    out.insert(QStringLiteral("total_remaining"), c.totalRemaining);
    if (c.resetDate)
        out.insert(QStringLiteral("reset_date"), dates::formatRfc3339(*c.resetDate, false));
    return out;
}

AppConfigResponse::CreditsConfig creditsFromJson(const QJsonObject &object)
{
    AppConfigResponse::CreditsConfig c;
    c.monthlyRemaining = json::required<QString>(object, QStringLiteral("monthly_remaining"));
    c.purchasedRemaining = json::required<QString>(object, QStringLiteral("purchased_remaining"));
    c.totalRemaining = json::required<QString>(object, QStringLiteral("total_remaining"));
    c.resetDate = wiredates::optionalDate(object, QStringLiteral("reset_date"), dates::Fraction::optional);
    return c;
}

QJsonObject modelToJson(const AppConfigResponse::ModelConfig &m)
{
    QJsonObject out{{QStringLiteral("id"), m.id}, {QStringLiteral("name"), m.name}};
    json::putOptional(out, QStringLiteral("description"), m.description);
    return out;
}

AppConfigResponse::ModelConfig modelFromJson(const QJsonObject &object)
{
    AppConfigResponse::ModelConfig m;
    m.id = json::required<QString>(object, QStringLiteral("id"));
    m.name = json::required<QString>(object, QStringLiteral("name"));
    m.description = json::optional<QString>(object, QStringLiteral("description"));
    return m;
}

} // namespace

QJsonObject AppConfigResponse::toJson() const
{
    return {{QStringLiteral("user"), userToJson(user)},
            {QStringLiteral("credits"), creditsToJson(credits)},
            {QStringLiteral("models"), jsonlist::toArray(models, modelToJson)}};
}

AppConfigResponse AppConfigResponse::fromJson(const QJsonObject &object)
{
    AppConfigResponse r;
    r.user = userFromJson(json::required<QJsonObject>(object, QStringLiteral("user")));
    r.credits = creditsFromJson(json::required<QJsonObject>(object, QStringLiteral("credits")));
    const QString modelsKey = QStringLiteral("models");
    r.models = jsonlist::objects<ModelConfig>(json::required<QJsonArray>(object, modelsKey), modelsKey,
                                              modelFromJson);
    return r;
}

AppConfigResponse AppConfigResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
