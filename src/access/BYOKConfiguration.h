// The model providers reachable with the user's own key, and one usable connection to one of them.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The public model providers the user can reach with a key of their own, and
// one usable connection to one of them.
namespace tandro {

enum class BYOKProviderType { openRouter, openAI, anthropic, gemini, local };

namespace byok {

// The product's web-site address, sent to OpenRouter as "HTTP-Referer".
QString siteAddress();

// Every provider type in declaration order.
const QList<BYOKProviderType> &allProviderTypes();

// "openrouter", "openai", "anthropic", "gemini", "local": names the keychain
// items and preference keys of the provider.
QString rawValue(BYOKProviderType type);
std::optional<BYOKProviderType> providerTypeFromRawValue(const QString &raw);

// "OpenRouter", "OpenAI", "Anthropic", "Google Gemini", "Local Model".
QString displayName(BYOKProviderType type);

// The provider's own API address; the local server listens on port 1234.
QString defaultBaseURL(BYOKProviderType type);

// Whether key has the form the provider gives its keys.
bool hasKeyForm(BYOKProviderType type, const QString &key);

// The base URL as the user-key client reads it: strict parsing, an http or
// https scheme (none means https) and a host. Empty when it is not one.
QUrl parseStrictBaseURL(const QString &baseURL);

// Whether a key may travel to url: https, or plain http to this computer or
// to a private-network address (a local server), never to anyone else.
bool allowsKey(const QUrl &url);

} // namespace byok

// One usable user-key connection. Every configuration the system builds is
// enabled.
struct BYOKConfiguration {
    BYOKProviderType providerType = BYOKProviderType::openAI;
    // The empty text for a local server that needs no key.
    QString apiKey;
    QString baseURL;
    // Sent with every request; absent and empty are different.
    std::optional<QMap<QString, QString>> customHeaders;
    bool isEnabled = true;

    bool operator==(const BYOKConfiguration &) const = default;

    // A non-empty key of the provider's key form, and a base URL that parses
    // as an http or https address with a host.
    bool isValid() const;

    // The headers a provider needs besides the bearer key: Anthropic's version
    // (and the key as "x-api-key" when one is given), OpenRouter's referrer
    // and title; none for the others.
    static std::optional<QMap<QString, QString>> providerHeaders(const std::optional<QString> &key,
                                                                 const QString &siteAddress,
                                                                 BYOKProviderType type);

    // JSON keys "providerType" (its raw value), "apiKey", "baseURL",
    // "customHeaders" (left out when absent), "isEnabled".
    QJsonObject toJson() const;
    static BYOKConfiguration fromJson(const QJsonObject &object);
};

} // namespace tandro
