// The JSON fields of the per-user configuration document and its parse.
#include "wire/AppConfigResponse.h"

#include "base/Json.h"
#include "wire/WireDates.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using User = AppConfigResponse::UserConfig;
using Credits = AppConfigResponse::CreditsConfig;
using Model = AppConfigResponse::ModelConfig;

// One table serves both directions: toJson() and fromJson() pass the same one, so a key changed
// here changes in what is read and in what is written. The id is bound to a QString, so it is not
// checked as a UUID.
constexpr wire::Field<User> configUserFields[] = {
    wire::field<&User::id>(u"id"),
    wire::field<&User::email>(u"email"),
    wire::field<&User::name>(u"name"),
    wire::field<&User::isActive>(u"is_active"),
    wire::field<&User::isVerified>(u"is_verified"),
};

// The amounts stay QString, so "12.50" keeps its last zero, which a trip through double would
// lose. The date form is named because this record accepts a fraction of a second.
constexpr wire::Field<Credits> creditsFields[] = {
    wire::field<&Credits::monthlyRemaining>(u"monthly_remaining"),
    wire::field<&Credits::purchasedRemaining>(u"purchased_remaining"),
    wire::field<&Credits::totalRemaining>(u"total_remaining"),
    wire::field<&Credits::resetDate, wire::InternetDate<dates::Fraction::optional>>(u"reset_date"),
};

constexpr wire::Field<Model> configModelFields[] = {
    wire::field<&Model::id>(u"id"),
    wire::field<&Model::name>(u"name"),
    wire::field<&Model::description>(u"description"),
};

// The inner tables must stand above this one, since each is a template argument here. For models
// the object form is wrapped in a list form, so configModelFields applies per element.
constexpr wire::Field<AppConfigResponse> configFields[] = {
    wire::field<&AppConfigResponse::user, wire::Object<configUserFields>>(u"user"),
    wire::field<&AppConfigResponse::credits, wire::Object<creditsFields>>(u"credits"),
    wire::field<&AppConfigResponse::models, wire::List<wire::Object<configModelFields>>>(u"models"),
};

} // namespace

QJsonObject AppConfigResponse::toJson() const { return wire::toJson(configFields, *this); }
AppConfigResponse AppConfigResponse::fromJson(const QJsonObject &object) { return wire::read(configFields, object); }

AppConfigResponse AppConfigResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
