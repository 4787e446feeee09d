// What backend requests in flight hold of their client: session, token store and renewing interceptor.
#pragma once

#include "access/APIService.h"

namespace tandro {

// What the requests in flight share with the client; they hold it, so a
// request outlives neither its session nor its token store.
struct APIService::Shared {
    QString baseURL;
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<TokenStore> tokenStore;
    std::unique_ptr<NetworkInterceptor> interceptor;
};

} // namespace tandro
