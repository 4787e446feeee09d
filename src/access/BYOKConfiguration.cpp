// The user-key providers' names, default addresses and key forms, and the strict reading of a base URL.
#include "access/BYOKConfiguration.h"

#include "base/CaseNames.h"
#include "base/Json.h"

#include <QHostAddress>

namespace tandro {

namespace byok {

QString siteAddress()
{
    return QStringLiteral("https://tandro.app");
}

const QList<BYOKProviderType> &allProviderTypes()
{
    static const QList<BYOKProviderType> types{BYOKProviderType::openRouter, BYOKProviderType::openAI,
                                               BYOKProviderType::anthropic, BYOKProviderType::gemini,
                                               BYOKProviderType::local};
    return types;
}

QString rawValue(BYOKProviderType type)
{
    switch (type) {
    case BYOKProviderType::openRouter:
        return QStringLiteral("openrouter");
    case BYOKProviderType::openAI:
        return QStringLiteral("openai");
    case BYOKProviderType::anthropic:
        return QStringLiteral("anthropic");
    case BYOKProviderType::gemini:
        return QStringLiteral("gemini");
    case BYOKProviderType::local:
        return QStringLiteral("local");
    }
    return {};
}

std::optional<BYOKProviderType> providerTypeFromRawValue(const QString &raw)
{
    return caseNamed(allProviderTypes(), raw, [](BYOKProviderType type) { return rawValue(type); });
}

QString displayName(BYOKProviderType type)
{
    switch (type) {
    case BYOKProviderType::openRouter:
        return QStringLiteral("OpenRouter");
    case BYOKProviderType::openAI:
        return QStringLiteral("OpenAI");
    case BYOKProviderType::anthropic:
        return QStringLiteral("Anthropic");
    case BYOKProviderType::gemini:
        return QStringLiteral("Google Gemini");
    case BYOKProviderType::local:
        return QStringLiteral("Local Model");
    }
    return {};
}

QString defaultBaseURL(BYOKProviderType type)
{
    switch (type) {
    case BYOKProviderType::openRouter:
        return QStringLiteral("https://openrouter.ai/api/v1");
    case BYOKProviderType::openAI:
        return QStringLiteral("https://api.openai.com/v1");
    case BYOKProviderType::anthropic:
        return QStringLiteral("https://api.anthropic.com/v1");
    case BYOKProviderType::gemini:
        return QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai");
    case BYOKProviderType::local:
        return QStringLiteral("http://localhost:1234/v1");
    }
    return {};
}

bool hasKeyForm(BYOKProviderType type, const QString &key)
{
    switch (type) {
    case BYOKProviderType::openRouter:
        return key.startsWith(u"sk-or-");
    case BYOKProviderType::openAI:
        return key.startsWith(u"sk-");
    case BYOKProviderType::anthropic:
        return key.startsWith(u"sk-ant-");
    case BYOKProviderType::gemini:
        return key.startsWith(u"AI") || key.size() > 20;
    case BYOKProviderType::local:
        return !key.isEmpty();
    }
    return false;
}

QUrl parseStrictBaseURL(const QString &baseURL)
{
    QUrl url(baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (url.scheme().isEmpty())
        url.setScheme(QStringLiteral("https"));
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return {};
    return url;
}

namespace {

bool isPrivateNetworkAddress(const QHostAddress &address)
{
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast())
        return true;
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    static const QList<QPair<QHostAddress, int>> privateRanges{
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
    };
    for (const auto &range : privateRanges) {
        if (address.isInSubnet(range))
            return true;
    }
    return false;
}

} // namespace

bool allowsKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host().toLower();
    if (host == u"localhost" || host.endsWith(u".localhost"))
        return true;
    QHostAddress address(host);
    if (address.isNull())
        return false;
    // An IPv4 address written inside IPv6 (::ffff:10.0.0.1) counts as that address.
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(ipv4);
    return isPrivateNetworkAddress(address);
}

} // namespace byok

bool BYOKConfiguration::isValid() const
{
    return !apiKey.isEmpty() && byok::hasKeyForm(providerType, apiKey) && !byok::parseStrictBaseURL(baseURL).isEmpty();
}

std::optional<QMap<QString, QString>> BYOKConfiguration::providerHeaders(const std::optional<QString> &key,
                                                                         const QString &siteAddress,
                                                                         BYOKProviderType type)
{
    switch (type) {
    case BYOKProviderType::anthropic: {
        QMap<QString, QString> headers{{QStringLiteral("anthropic-version"), QStringLiteral("2023-06-01")}};
        if (key)
            headers.insert(QStringLiteral("x-api-key"), *key);
        return headers;
    }
    case BYOKProviderType::openRouter:
        return QMap<QString, QString>{{QStringLiteral("HTTP-Referer"), siteAddress},
                                      {QStringLiteral("X-Title"), QStringLiteral("Tandro")}};
    case BYOKProviderType::openAI:
    case BYOKProviderType::gemini:
    case BYOKProviderType::local:
        break;
    }
    return std::nullopt;
}

QJsonObject BYOKConfiguration::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("providerType"), byok::rawValue(providerType));
    object.insert(QStringLiteral("apiKey"), apiKey);
    object.insert(QStringLiteral("baseURL"), baseURL);
    if (customHeaders) {
        QJsonObject headers;
        for (auto it = customHeaders->cbegin(); it != customHeaders->cend(); ++it)
            headers.insert(it.key(), it.value());
        object.insert(QStringLiteral("customHeaders"), headers);
    }
    object.insert(QStringLiteral("isEnabled"), isEnabled);
    return object;
}

BYOKConfiguration BYOKConfiguration::fromJson(const QJsonObject &object)
{
    BYOKConfiguration configuration;
    const QString raw = json::required<QString>(object, QStringLiteral("providerType"));
    const std::optional<BYOKProviderType> type = byok::providerTypeFromRawValue(raw);
    if (!type)
        json::fail(QStringLiteral("Unknown provider type: ") + raw);
    configuration.providerType = *type;
    configuration.apiKey = json::required<QString>(object, QStringLiteral("apiKey"));
    configuration.baseURL = json::required<QString>(object, QStringLiteral("baseURL"));
    if (const auto headers = json::optional<QJsonObject>(object, QStringLiteral("customHeaders"))) {
        QMap<QString, QString> map;
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            const std::optional<QString> value = json::as<QString>(it.value());
            if (!value)
                json::fail(QStringLiteral("Header \"%1\" is not a text").arg(it.key()));
            map.insert(it.key(), *value);
        }
        configuration.customHeaders = map;
    }
    configuration.isEnabled = json::required<bool>(object, QStringLiteral("isEnabled"));
    return configuration;
}

} // namespace tandro
