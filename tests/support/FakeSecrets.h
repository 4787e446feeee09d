// Recognisable fake secrets for tests that pass secrets around; the secrets sweep looks for each of them.
#pragma once

#include <QString>

// Recognisable fake secrets for tests that pass secrets around: tokens, user
// keys, tool-server environment values, the Copilot token. Each holds
// `marker`. scripts/secrets-sweep reads every string literal of this file as
// a fake secret (keep them ASCII); after the suite, scripts/test sweeps the
// test output and every file the tests wrote (stores, preferences, logs,
// their folders) and fails naming the file where one appears, as it stands
// or encoded (Base64, percent-encoded, JSON-escaped, UTF-16, a 16-character
// prefix).
namespace tandro::test::fakesecret {

inline const QString marker = QStringLiteral("TandroFakeSecret");

// A JWT-shaped access token ({"alg":"HS256"}, {"sub":"u1"}, a fake signature).
inline const QString accessToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.TandroFakeSecretSig_0123456789");
inline const QString refreshToken = QStringLiteral("rt-TandroFakeSecret-refresh-7f3a");
inline const QString userKey = QStringLiteral("sk-proj-TandroFakeSecret-userkey-91c2");
inline const QString toolServerEnvValue = QStringLiteral("env-TandroFakeSecret-toolserver-5d8e");
inline const QString copilotToken = QStringLiteral("ghu_TandroFakeSecretCopilot4b1d");
// What a tool server may print on its standard error: a database password in
// a URL and a GitHub token.
inline const QString urlPassword = QStringLiteral("pw-TandroFakeSecret-url-3c9a");
inline const QString gitHubToken = QStringLiteral("ghp_TandroFakeSecretGitHub0123456789ab");

} // namespace tandro::test::fakesecret
