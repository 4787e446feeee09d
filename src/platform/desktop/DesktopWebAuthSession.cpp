// Routing a callback URL to the waiting session whose state it carries, and opening the browser.
#include "platform/desktop/DesktopWebAuthSession.h"

#include "base/Log.h"
#include "platform/desktop/Logging.h"

#include <QDesktopServices>
#include <QUrlQuery>

#include <algorithm>

namespace tandro {

CallbackURLRouter::CallbackURLRouter(QObject *parent) : QObject(parent) {}

CallbackURLRouter::~CallbackURLRouter() = default;

bool CallbackURLRouter::deliver(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QUrlQuery query(url);
    const std::optional<QString> state =
        query.hasQueryItem(QStringLiteral("state"))
            ? std::optional(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded))
            : std::nullopt;
    bool schemeWaits = false;
    for (auto it = m_waiting.rbegin(); it != m_waiting.rend(); ++it) {
        DesktopWebAuthSession *session = *it;
        if (url.scheme().compare(session->callbackURLScheme(), Qt::CaseInsensitive) != 0)
            continue;
        schemeWaits = true;
        if (state && *state == session->callbackState()) {
            // The session leaves the list and may be destroyed in there.
            session->receive(url);
            return true;
        }
    }
    // Not from the page this app opened (or a page from an earlier sign-in):
    // the sign-in keeps waiting for its own.
    if (schemeWaits) {
        logLine(lcPlatformDesktop(), QStringLiteral("⚠️"), QStringLiteral("[AUTH]"),
                QStringLiteral("A sign-in callback without the waiting sign-in's state was ignored"));
    }
    return false;
}

void CallbackURLRouter::add(DesktopWebAuthSession *session)
{
    m_waiting.push_back(session);
}

void CallbackURLRouter::remove(DesktopWebAuthSession *session)
{
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), session), m_waiting.end());
}

bool DesktopWebAuthSession::openInSystemBrowser(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

DesktopWebAuthSession::DesktopWebAuthSession(CallbackURLRouter &router, QUrl url, QString callbackURLScheme,
                                             Completion completion, Opener opener)
    : m_router(&router), m_url(std::move(url)), m_scheme(std::move(callbackURLScheme)),
      m_completion(std::move(completion)), m_opener(std::move(opener))
{
}

DesktopWebAuthSession::~DesktopWebAuthSession()
{
    if (m_router)
        m_router->remove(this);
}

bool DesktopWebAuthSession::start()
{
    if (m_state != State::idle || !m_router || m_scheme.isEmpty() || callbackState().isEmpty())
        return false;
    // Said first, whatever the page: the user can mend it (the folder named).
    if (!m_router->unavailableReason().isEmpty())
        throw Error(QStringLiteral("Tandro cannot receive the sign-in's answer: ") + m_router->unavailableReason());
    // Only a web page: the address comes from the backend, and the desktop
    // would hand any other scheme (a file, another program) to its handler.
    if (!m_url.isValid() || m_url.scheme() != u"https" || m_url.host().isEmpty())
        return false;
    if (!m_opener || !m_opener(m_url))
        return false;
    m_state = State::waiting;
    m_router->add(this);
    return true;
}

void DesktopWebAuthSession::cancel()
{
    if (m_state != State::waiting)
        return;
    finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError::canceledLogin()));
}

void DesktopWebAuthSession::receive(const QUrl &callbackURL)
{
    if (m_state != State::waiting)
        return;
    finish(callbackURL, nullptr);
}

void DesktopWebAuthSession::finish(std::optional<QUrl> callbackURL, std::exception_ptr error)
{
    m_state = State::done;
    if (m_router)
        m_router->remove(this);
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(std::move(callbackURL), std::move(error));
}

WebAuthSessionFactory desktopWebAuthSessionFactory(CallbackURLRouter &router)
{
    QPointer<CallbackURLRouter> guarded(&router);
    return [guarded](const QUrl &url, const QString &scheme,
                     WebAuthSession::Completion completion) -> std::unique_ptr<WebAuthSession> {
        if (!guarded)
            return nullptr;
        return std::make_unique<DesktopWebAuthSession>(*guarded, url, scheme, std::move(completion));
    };
}

} // namespace tandro
