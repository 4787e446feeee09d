#include "app/RootView.h"

#include "access/GoogleOAuthService.h"
#include "access/SessionState.h"
#include "app/AppDelegate.h"
#include "app/AuthenticationView.h"
#include "app/AuthenticationViewModel.h"
#include "app/DependencyContainer.h"
#include "base/Log.h"
#include "copilot/CopilotService.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"
#include "xcode/XcodeObserver.h"

#include <QPainter>
#include <QPointer>
#include <QStackedLayout>

namespace tandro {

namespace {

// The observer reads the editor through these; they live as long as it does.
struct HeldXcodeObserver {
    ax::LocalAccessibilityService accessibility;
    ax::LocalWorkspace workspace;
    XcodeObserver observer;
    explicit HeldXcodeObserver(Clock &clock) : observer(accessibility, workspace, clock) {}
};

} // namespace

ApplicationObserver makeApplicationObserver(Clock &clock)
{
    auto held = std::make_shared<HeldXcodeObserver>(clock);
    return {std::shared_ptr<XcodeObserverProtocol>(held, &held->observer),
            std::shared_ptr<XcodeObservable>(held, &held->observer)};
}

QWidget *makeChatContent(DependencyContainer &, QWidget *parent)
{
    // The chat window joins this build with its own module; until then the
    // signed-in state shows where it goes.
    auto *placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("ChatPlaceholder"));
    auto *layout = ui::vstack(0, ui::padding(24));
    placeholder->setLayout(layout);
    layout->addStretch();
    auto *label = new ui::TextLabel(QStringLiteral("Signed in. The chat window is not part of this build."),
                                    ui::ThemeFonts::body, ui::ThemeColors::textSecondary, placeholder);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    layout->addStretch();
    return placeholder;
}

RootView::RootView(DependencyContainer &container, AppDelegate &delegate, Options options, QWidget *parent)
    : QWidget(parent), m_container(container), m_delegate(delegate), m_options(std::move(options)),
      m_stack(new QStackedLayout), m_splash(new ui::AuthCheckLoadingView(*m_options.clock, this))
{
    setObjectName(QStringLiteral("RootView"));
    setLayout(m_stack);
    m_stack->addWidget(m_splash);
    m_splash->installEventFilter(this);
    if (!m_options.makeObserver) {
        Clock *clock = m_options.clock;
        m_options.makeObserver = [clock] { return makeApplicationObserver(*clock); };
    }
    if (!m_options.initializeCopilot) {
        ServiceRegistry *registry = &m_container.container();
        m_options.initializeCopilot = [registry] {
            return initializeCopilot(registry->copilotService().resolve(), registry->userSessionManager().resolve());
        };
    }
    connect(m_container.authenticationState().get(), &AuthenticationState::isAuthenticatedChanged, this,
            &RootView::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

RootView::~RootView()
{
    // The sign-in screen refers to its view model: it goes first.
    delete m_authView;
}

void RootView::start()
{
    if (m_started)
        return;
    m_started = true;
    spawn(checkAuthentication(), QStringLiteral("session check"));
}

QWidget *RootView::currentContent() const
{
    return m_stack->currentWidget();
}

QCoro::Task<void> RootView::checkAuthentication()
{
    QPointer<RootView> self(this);
    SessionCheckServices services;
    services.tokenStore = m_container.tokenStore();
    services.apiService = m_container.apiService();
    services.userSessionManager = m_container.container().userSessionManager().resolve();
    services.authenticationState = m_container.authenticationState();
    services.initializeCopilot = m_options.initializeCopilot;
    services.clock = m_options.clock;
    const std::function<QCoro::Task<void>()> copilot = m_options.initializeCopilot;
    // The flag changes during the check; the screen follows only once it ends.
    const SessionCheckOutcome outcome = co_await tandro::checkAuthentication(std::move(services));
    if (!self)
        co_return;
    m_outcome = outcome;
    m_isCheckingAuth = false;
    refresh();
    if (outcome == SessionCheckOutcome::signedIn && copilot)
        co_await copilot();
}

void RootView::registerObserver()
{
    m_observer = m_options.makeObserver();
    m_delegate.setObserver(m_observer.observable);
    registerXcodeObserver(m_container.container(), m_observer.observer);
    m_hasRegisteredObserver = true;
}

void RootView::refresh()
{
    if (m_isCheckingAuth) {
        showScreen(Screen::checking);
        return;
    }
    if (m_container.authenticationState()->isAuthenticated()) {
        if (!m_hasRegisteredObserver)
            registerObserver();
        showScreen(Screen::chat);
        return;
    }
    showScreen(Screen::signIn);
}

void RootView::showScreen(Screen screen)
{
    if (screen == m_screen)
        return;
    const Screen previous = m_screen;
    m_screen = screen;
    switch (screen) {
    case Screen::checking:
        m_stack->setCurrentWidget(m_splash);
        break;
    case Screen::signIn: {
        // A fresh form for every sign-in; the last one goes once replaced.
        if (m_authView) {
            m_authView->deleteLater();
            m_authView = nullptr;
        }
        if (m_authModel)
            m_authModel.release()->deleteLater();
        ServiceRegistry &registry = m_container.container();
        std::unique_ptr<GoogleOAuthService> google;
        if (m_options.webAuthSessions) {
            google = std::make_unique<GoogleOAuthService>(
                registry.authRepository().resolve(), *m_container.authenticationState(), registry.tokenStore().resolve(),
                m_options.webAuthSessions, registry.userSessionManager().resolve().get());
        }
        m_authModel = std::make_unique<AuthenticationViewModel>(registry.authRepository().resolve(),
                                                                m_container.authenticationState(),
                                                                registry.analyticsService().resolve(), std::move(google));
        std::function<void(const QUrl &)> opener = m_options.openPage;
        if (!opener)
            opener = [](const QUrl &url) { static_cast<void>(DesktopWebAuthSession::openInSystemBrowser(url)); };
        m_authView = new AuthenticationView(*m_authModel, m_options.siteAddress, std::move(opener), *m_options.clock, this);
        m_stack->addWidget(m_authView);
        m_stack->setCurrentWidget(m_authView);
        break;
    }
    case Screen::chat:
        if (!m_chat) {
            m_chat = m_options.makeChat(m_container, this);
            m_stack->addWidget(m_chat);
        }
        m_stack->setCurrentWidget(m_chat);
        break;
    }
    if (previous == Screen::signIn && screen != Screen::signIn && m_authView) {
        m_authView->deleteLater();
        m_authView = nullptr;
        if (m_authModel)
            m_authModel.release()->deleteLater();
    }
    Q_EMIT screenChanged(screen);
    if (screen == Screen::chat)
        m_delegate.startObserverServices();
}

void RootView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::ThemeColors::background.current());
    notePainted();
}

bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        notePainted();
    return QWidget::eventFilter(watched, event);
}

void RootView::notePainted()
{
    if (m_painted)
        return;
    m_painted = true;
    QMetaObject::invokeMethod(this, &RootView::firstFramePainted, Qt::QueuedConnection);
}

} // namespace tandro
