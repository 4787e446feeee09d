// How the service registry builds the model-access entries, one each, from keychain up to backend client.
#pragma once

#include "access/APIService.h"
#include "access/KeychainStore.h"
#include "access/TokenStore.h"
#include "platform/keychain/KeychainService.h"

#include <qcoro/qcorotask.h>

#include <memory>

// How the service registry builds the model-access entries, one instance each:
// keychainService → keychainStore (whose construction runs the two token
// migrations) → tokenStore → apiService.
namespace tandro {

// `keychainService`: the secret store under the service "app.tandro.Tandro".
std::shared_ptr<KeychainServiceProtocol> makeKeychainService();

// `keychainStore`: over keychainService, with the older service
// "com.tandro.app" and the user's preferences for the migrations, which run
// when a token is first needed.
std::shared_ptr<KeychainStore> makeKeychainStore(std::shared_ptr<KeychainServiceProtocol> keychainService);

// `tokenStore`.
std::shared_ptr<TokenStore> makeTokenStore(std::shared_ptr<KeychainStore> keychainStore);

// `apiService`: the backend address for this run (the production backend
// unless TANDRO_BACKEND_URL or the preference "backendBaseURL" names another),
// with tokenStore. An address an earlier stand-in left in the preferences is
// removed first.
std::shared_ptr<APIService> makeAPIService(std::shared_ptr<TokenStore> tokenStore);

} // namespace tandro
