// How the window's content moves between the splash, sign-in and chat; the quit offer for an unsaved chat.
#include "app/RootView.h"

#include "access/GoogleOAuthService.h"
#include "access/SessionState.h"
#include "app/AppDelegate.h"
#include "app/AuthenticationView.h"
#include "app/Logging.h"
#include "ui/models/AuthenticationViewModel.h"
#include "app/DependencyContainer.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "copilot/CopilotService.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/desktop/DesktopWebAuthSession.h"
#include "platform/keychain/KeyringStatus.h"
#include "ui/common/AuthCheckLoadingView.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"
#include "xcode/ChosenProject.h"
#include "xcode/XcodeObserver.h"
#include "access/TokenStore.h"
#include "app/SettingsSheetServices.h"
#include "chat/ChatViewModel.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "index/MentionService.h"
#include "services/AnalyticsService.h"
#include "services/ErrorService.h"
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/chat/AddContextMenu.h"
#include "ui/chat/ChatConversationSummary.h"
#include "ui/chat/ChatFooterView.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/chat/ChatPartViews.h"
#include "ui/chat/ChatTokenRing.h"
#include "ui/chat/CheckpointsDialog.h"
#include "ui/chat/FileContextBarView.h"
#include "ui/chat/GitCommitDialog.h"
#include "ui/chat/GitFilesPopover.h"
#include "ui/chat/TargetPicker.h"
#include "ui/common/CodeFileDetail.h"
#include "ui/common/ModifiedFilesList.h"
#include "ui/chat/ChatShortcuts.h"
#include "ui/chat/ChatView.h"
#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "platform/media/AudioCapture.h"
#include "ui/chat/ChatInputArea.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/chat/FloatingPlanView.h"
#include "ui/chat/MentionPickerSheet.h"
#include "ui/common/GlobalShortcutCenter.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutSettings.h"

#include <QPainter>
#include <QSettings>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace tandro {

namespace {

// The observer reads the editor through these; they live as long as it does.
struct HeldXcodeObserver {
    // Declared before the observer so that they are constructed first and destroyed last; the
    // observer's constructor is handed both.
    ax::LocalAccessibilityService accessibility;
    ax::LocalWorkspace workspace;
    XcodeObserver observer;
    explicit HeldXcodeObserver(Clock &clock) : observer(accessibility, workspace, clock) {}
};

} // namespace

// Returns two interfaces of one observer. Both pointers share ownership of the holder, so keeping
// either of them keeps the observer and the services it reads through alive.
ApplicationObserver makeApplicationObserver(Clock &clock)
{
    // Built in place on the heap, so the addresses the observer received for its two neighbours
    // stay right.
    auto held = std::make_shared<HeldXcodeObserver>(clock);
    return {std::shared_ptr<XcodeObserverProtocol>(held, &held->observer),
            std::shared_ptr<XcodeObservableProtocol>(held, &held->observer)};
}

namespace {

// The signed-in window: the chat over a view model of its own, with the
// settings sheet and the global shortcuts. The view goes before the model
// and the services it shows.
QCoro::Task<QString> transcribedText(std::shared_ptr<APIService> api, QUrl url, std::stop_token stop)
{
    // The parameters are taken by value and so live in the coroutine's frame. The service passed
    // here by reference therefore survives the wait even if the caller drops its own pointer.
    const TranscriptionResponse response = co_await transcribeAudio(*api, std::move(url), std::move(stop));
    co_return response.text;
}

// The view and its callbacks work with references and raw pointers to what this widget holds in
// its members. The shared pointers here are what keeps those objects alive while the view exists.
class ChatContent final : public QWidget {
public:
    // The steps build on each other: first the model and services, then the view over them, then
    // the header, sheets and input area, which are attached to a view that must already exist.
    ChatContent(DependencyContainer &container, XcodeObserver &observer, QWidget *parent)
        : QWidget(parent), m_observerAdapter(std::make_unique<ui::XcodeChatWindowObserver>(observer))
    {
        setObjectName(QStringLiteral("ChatContent"));
        ServiceRegistry &registry = container.container();
        // Needs the observer to be registered already, as the container stops the process
        // otherwise. Being made this early also puts the model's own quit handler ahead of the one
        // connected at the end.
        m_model = container.makeChatViewModel();
        m_errorService = registry.errorService().resolve();
        m_analytics = registry.analyticsService().resolve();
        m_tokens = registry.tokenStore().resolve();

        ui::ChatView::Dependencies deps(*m_model, *m_observerAdapter, *m_errorService);
        deps.analytics = m_analytics.get();
        // With no token store the callback stays unset. The raw pointer in it is backed by
        // m_tokens.
        if (m_tokens) {
            TokenStore *tokens = m_tokens.get();
            deps.hasStoredAccessToken = [tokens] { return tokens->hasAccessToken(); };
        }
        ChatViewModel *model = m_model.get();
        // The model is captured raw here and in the callbacks below, which holds because the
        // destructor deletes the view before the model is released.
        deps.loadChatHistory = [model] { return model->sessions()->loadHistory(); };
        deps.projectMemory = projectMemory(registry.userSessionManager().resolve());
        // m_view is still null when this lambda is made. It is read when the lambda runs, so the
        // lambda must not be called before the assignment below has finished.
        deps.registerShortcuts = [this, &observer] {
            ui::installChatShortcuts(m_view, m_model.get(), &m_view->panels(),
                                     ui::EditorCodeCapture::forThisSystem(observer, m_workspace));
        };

        m_view = new ui::ChatView(std::move(deps), this);
        // makeHeader reads the view's project choice, so it can't be called before the view
        // exists.
        m_view->setHeaderView(makeHeader(*model));
        wireChangeSheets();
        m_view->setEmptyChatView(new ui::ChatEmptyStateView([model](const QString &draft) { model->setNewMessage(draft); }));
        // Index 0 puts the plan slot ahead of whatever the bottom section holds at this point.
        m_view->bottomSection()->insertWidget(0, new ui::FloatingPlanSlot(*model));
        const DependencyContainer *facade = &container;
        // A builder, run each time it is called: every run makes a new settings view without a
        // parent, which the caller has to take over. The container is captured by address and must
        // outlive the view.
        m_view->setSettingsSheet([facade]() -> QWidget * {
            auto shortcuts = std::make_shared<ui::GlobalShortcutCenterSettings>(ui::GlobalShortcutCenter::shared());
            auto *sheet = new ui::SettingsView(settingsSheetServices(*facade, std::move(shortcuts)));
            // Shown inside the chat's sheet: closing it closes the sheet.
            sheet->setWindowFlags(Qt::Widget);
            // window() returns the sheet itself while it has no parent window. The comparison
            // keeps the sheet from being closed again out of its own closed signal in that case.
            QObject::connect(sheet, &ui::SettingsView::closed, sheet, [sheet] {
                if (QWidget *holder = sheet->window(); holder && holder != sheet)
                    holder->close();
            });
            return sheet;
        });
        installInputArea(registry);
        // Without a mention service neither picker sheet is set. With one, both builders share a
        // single source, and the kind decides between files and documentation.
        if (auto mentions = registry.mentionService().resolve()) {
            auto source = std::make_shared<ui::MentionServicePickerSource>(std::move(mentions));
            m_view->setIndexedFilesSheet(ui::MentionPickerSheet::builder(ui::MentionPickerSheet::Kind::files, source));
            m_view->setAppleDocsSheet(ui::MentionPickerSheet::builder(ui::MentionPickerSheet::Kind::docs, source));
        }
        auto *layout = ui::vstack(0);
        setLayout(layout);
        layout->addWidget(m_view);
        rememberChosenProject(registry, observer);
        // Connected after the view model's own quit save (made above), so
        // this runs once that save is through: a chat the store still
        // refuses is reported while the window shows.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { offerUnsavedChatOnQuit(*m_model, window()); });
    }

    // Left to Qt, the view would be deleted as a child in the QWidget destructor, after this
    // class's members are gone, and would then refer to a destroyed model. Deleting it here comes
    // first, and Qt takes it off the list of children, so it is not deleted twice.
    ~ChatContent() override { delete m_view; }

private:
    // The folder the user picks is remembered for them; at launch (once the
    // chat follows project changes) a remembered folder that still exists is
    // chosen again, unless the editor already named a project.
    void rememberChosenProject(ServiceRegistry &registry, XcodeObserver &observer)
    {
        const std::shared_ptr<UserSessionManager> session = registry.userSessionManager().resolve();
        if (!session)
            return;
        // The user is looked up when a folder is picked, not when the connection is made, so the
        // choice is filed under whoever is signed in at that moment. With no user it is not
        // stored.
        connect(&observer, &XcodeObserver::projectChosenManually, this, [session](const QString &folder) {
            if (const std::optional<QString> user = session->currentUserId())
                chosenProject::remember(*appPaths::openPreferences(), *user, folder);
        });
        const std::optional<QString> user = session->currentUserId();
        // No signed-in user and no remembered folder both end as nullopt and return below. The
        // connection above is already in place by then, so a first pick is still remembered.
        const std::optional<QString> folder =
            user ? chosenProject::recall(*appPaths::openPreferences(), *user) : std::nullopt;
        if (!folder)
            return;
        // The timer is dropped with this widget, but the observer has its own lifetime, so a
        // guarded pointer tells whether it is still there when the timer fires.
        QPointer<XcodeObserver> target(&observer);
        // A zero timer runs on a later turn of the event loop, after the constructor has returned.
        QTimer::singleShot(0, this, [target, folder = *folder] {
            // A context without a project path counts as no project. For example, an editor
            // context whose projectPath is empty still lets the remembered folder be chosen, while
            // one with a path keeps its own.
            if (target && !(target->currentContext() && target->currentContext()->projectPath))
                target->setProjectPathManually(folder);
        });
    }

    // The signed-in user's folders and each one's last chat, in the preferences.
    static ui::ProjectChoice::Memory projectMemory(std::shared_ptr<UserSessionManager> session)
    {
        // Without a session manager the result has all three callbacks unset.
        if (!session)
            return {};
        ui::ProjectChoice::Memory memory;
        // Each callback shares ownership of the session and looks the user up on every call, so
        // the same memory follows a change of account. With nobody signed in it gives an empty
        // list.
        memory.recentFolders = [session] {
            const std::optional<QString> user = session->currentUserId();
            return user ? chosenProject::recentFolders(*appPaths::openPreferences(), *user) : QStringList();
        };
        // A missing user and a folder with no remembered chat give the caller the same nullopt.
        memory.chatOf = [session](const QString &folder) -> std::optional<QUuid> {
            const std::optional<QString> user = session->currentUserId();
            return user ? chosenProject::chatOf(*appPaths::openPreferences(), *user, folder) : std::nullopt;
        };
        // With nobody signed in this does nothing, as there is no user to file the chat under.
        memory.rememberChat = [session](const QString &folder, const QUuid &chat) {
            if (const std::optional<QString> user = session->currentUserId())
                chosenProject::rememberChat(*appPaths::openPreferences(), *user, folder, chat);
        };
        return memory;
    }

    // The input field, context bar and footer, over the backend client and the index's mention search.
    void installInputArea(ServiceRegistry &registry)
    {
        ui::ChatInputAreaServices services;
        services.errorService = m_errorService.get();
        services.input.audioCapture = std::make_shared<QtAudioCapture>();
        // Without a backend client both the transcription and the summary callback stay unset.
        if (std::shared_ptr<APIService> api = registry.apiService().resolve()) {
            // The lambda is not a coroutine itself. It passes its captured pointer on to one by
            // value, because a coroutine lambda's captures would be gone if the lambda were
            // destroyed while the transcription was still waiting.
            services.input.transcribe = [api](QUrl url, std::stop_token stop) {
                return transcribedText(api, std::move(url), std::move(stop));
            };
            services.summaryStream = ui::ChatConversationSummary::backendStream(
                [api](QString model, QList<MessagePayload> messages, double temperature, QString intent) {
                    // A summary is plain text work: the tool list is empty and the tool choice is
                    // "none", while model, messages, temperature and intent come from the caller.
                    return api->streamCompletion(std::move(model), std::move(messages), std::nullopt, temperature,
                                                 QList<ToolDefinition>{}, QStringLiteral("none"), std::move(intent),
                                                 false);
                });
        }
        if (std::shared_ptr<MentionService> mentions = registry.mentionService().resolve())
            services.mentionSearch = [mentions](QString query, int limit) {
                return mentions->searchMentions(std::move(query), limit);
            };
        // Returns pointers to the parts it placed in the view, which the lines below connect to
        // the model. The services are moved from here and can't be used again.
        const ui::ChatInputArea area = ui::installChatInputArea(*m_view, *m_observerAdapter, std::move(services));
        ChatViewModel *model = m_model.get();
        ui::ChatView *view = m_view;
        area.contextBar->setSearchMenuPresenter([model, view](QWidget *anchor) -> ui::PopoverCard * {
            return ui::SearchContextMenuView::presentAddContextMenu(*model, *view, anchor);
        });
        // "Commit All" raises the header's commit dialog.
        area.contextBar->setGitFilesListPresenter([model](QWidget *anchor) {
            // The callback does not open the dialog itself. It sets a flag in the panel state
            // belonging to this model, so the popover needs no pointer to the header.
            return ui::presentGitFilesPopover(*model, anchor,
                                              [model] { ui::ChatPanels::of(*model).setShowCommitDialog(true); });
        });
        // Copied out of the local result, which ends with this function, because the indicator's
        // callback runs later.
        ui::ChatConversationSummary *summary = area.summary;
        area.footer->setUsageIndicator(
            ui::makeChatTokenIndicator(*model, [summary] { summary->summarize(); }, area.footer));
    }

    // The header, its four popovers presented by their own views.
    ui::ChatHeaderView *makeHeader(ChatViewModel &model)
    {
        using Popover = ui::ChatHeaderView::Popover;
        // Made without a parent; the constructor passes it straight to the view with
        // setHeaderView.
        auto *header = new ui::ChatHeaderView(model, *m_observerAdapter);
        ChatViewModel *vm = &model;
        ui::ChatWindowObserver *observer = m_observerAdapter.get();
        header->setPresenter(Popover::commitDialog,
                             [vm](QWidget *anchor) { return ui::presentGitCommitDialog(*vm, anchor); });
        header->setPresenter(Popover::chatHistory, [vm](QWidget *anchor) -> ui::PopoverCard * {
            return ui::ChatHistoryPopover::presentChatHistory(*vm, anchor);
        });
        // The choice belongs to the view. The guarded pointer turns null when it is destroyed, so
        // a picker opened late gets null and not a stale address.
        const QPointer<ui::ProjectChoice> choice(m_view->projectChoice());
        header->setPresenter(Popover::targetPicker, [vm, observer, choice](QWidget *anchor) -> ui::PopoverCard * {
            return ui::TargetPickerPopover::presentTargetPicker(*vm, *observer, choice, anchor);
        });
        header->setPresenter(Popover::bookmarksDialog, [vm](QWidget *anchor) {
            return ui::CheckpointsDialogView::presentCheckpoints(*vm, anchor);
        });
        return header;
    }

    // The change summary's full-code sheet and modified-files list.
    void wireChangeSheets()
    {
        // Both presenters go on the message list's own environment, so they serve the parts drawn
        // with it. They capture nothing and raise no question of lifetime.
        ui::MessagePartEnvironment &environment = *m_view->messageList()->partEnvironment();
        environment.setCodeFileDetailPresenter(
            [](QWidget *anchor, const CodeChangeSummary &change) { ui::presentCodeFileDetail(change, anchor); });
        environment.setModifiedFilesPresenter(
            [](QWidget *anchor, const ChangeSet &changeSet) { ui::presentModifiedFilesList(changeSet, anchor); });
    }

    // The adapter and the workspace below are passed on by reference, to the view, the header and
    // the shortcuts. They must not be replaced while the view exists.
    std::unique_ptr<ui::XcodeChatWindowObserver> m_observerAdapter;
    ax::LocalWorkspace m_workspace;
    std::shared_ptr<ChatViewModel> m_model;
    std::shared_ptr<ErrorService> m_errorService;
    std::shared_ptr<AnalyticsServiceProtocol> m_analytics;
    std::shared_ptr<TokenStore> m_tokens;
    ui::ChatView *m_view = nullptr;
};

// Chosen by makeChatContent when no usable observer is registered, so that a signed-in user sees
// the reason instead of an empty window.
QWidget *makeChatPlaceholder(QWidget *parent)
{
    // Without an editor observer there is nothing for the chat to follow.
    auto *placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("ChatPlaceholder"));
    auto *layout = ui::vstack(0, ui::padding(24));
    placeholder->setLayout(layout);
    // Equal stretches above and below keep the label in the middle of the height.
    layout->addStretch();
    auto *label = new ui::TextLabel(QStringLiteral("Signed in. The chat needs the editor observer, which did not start."),
                                    ui::ThemeFonts::body, ui::ThemeColors::textSecondary, placeholder);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    layout->addStretch();
    return placeholder;
}

} // namespace

ui::AlertSheet *makeUnsavedChatOnQuitBox(const QString &reason, QWidget *parent)
{
    auto *box = new ui::AlertSheet(
        ui::AlertSheet::Icon::warning, QStringLiteral("Chat Not Saved"),
        QStringLiteral("Tandro could not save this chat: %1\nIt is lost when Tandro quits.").arg(reason), parent);
    // Room made on the disk (or the store made writable again) meanwhile, Try Again saves it.
    box->addButton(QStringLiteral("Quit Without Saving"), ui::AlertSheet::Role::cancel);
    // offerUnsavedChatOnQuit finds this button by its text, so the wording has to change in both
    // places together.
    box->addButton(QStringLiteral("Try Again"), ui::AlertSheet::Role::defaultAction);
    box->setAttribute(Qt::WA_DeleteOnClose, false); // its caller owns it
    box->setObjectName(QStringLiteral("UnsavedChatOnQuit"));
    return box;
}

// Asks until the chat is saved or the user gives up. If the first save failed, the box appears;
// Try Again saves once more, and if that works saveFailure() is empty and the loop ends without
// another box. A chat that was saved in the first place shows no box at all.
void offerUnsavedChatOnQuit(ChatViewModel &model, QWidget *parent)
{
    while (const std::optional<QString> failure = model.sessions()->saveFailure()) {
        // The text carries the latest failure, so a new box is made each round. The unique_ptr
        // deletes it at the end of the round even though it also has a parent.
        std::unique_ptr<ui::AlertSheet> box(makeUnsavedChatOnQuitBox(*failure, parent));
        // Blocks in an event loop of its own, which holds up the quit while the user decides.
        box->exec();
        // Tested against Try Again and not against the quit button, so closing the box in some
        // other way also counts as giving up and the quit goes on.
        if (box->clickedButton() != box->button(QStringLiteral("Try Again")))
            return;
        // Written before the box is asked about again, however long the
        // store's write lock is held: the box shows this try's outcome.
        model.sessions()->saveOnExit();
    }
}

QWidget *makeChatContent(DependencyContainer &container, QWidget *parent)
{
    // The cast gives null both when nothing is registered and when the registered observer is of
    // another type, and either leads to the placeholder. The local pointer ends with this
    // function, so the chat relies on the registry and RootView to keep the observer alive.
    auto observer = std::dynamic_pointer_cast<XcodeObserver>(container.container().xcodeObserver().resolve());
    if (!observer)
        return makeChatPlaceholder(parent);
    return new ChatContent(container, *observer, parent);
}

// Shows the splash and fills in the options the caller left out. The sign-in state is not touched
// until start(). The clock in the options must be set, as it is dereferenced here and again for
// the sign-in form. m_splash reads m_options because the parameter has been moved from.
RootView::RootView(DependencyContainer &container, AppDelegate &delegate, Options options, QWidget *parent)
    : QWidget(parent), m_container(container), m_delegate(delegate), m_options(std::move(options)),
      m_stack(new QStackedLayout),
      m_splash(m_options.splash ? m_options.splash : new ui::AuthCheckLoadingView(*m_options.clock, this))
{
    setObjectName(QStringLiteral("RootView"));
    // Each screen keeps its own minimum; on a screen shorter or narrower
    // than that the window stays inside it and the screen scrolls.
    auto *pages = new QWidget;
    // The layout was made without a parent; this hands it to the page widget, which then holds
    // every screen added to it.
    pages->setLayout(m_stack);
    auto *layout = ui::vstack(0);
    layout->addWidget(new ui::ShrinkingScrollArea(pages));
    setLayout(layout);
    m_stack->addWidget(m_splash);
    // With the first frame already shown elsewhere, the splash text is not held back, no filter is
    // installed, and notePainted returns at once, so firstFramePainted is not emitted.
    if (m_options.firstFrameShown) {
        m_painted = true;
    } else {
        // The first frame draws no text: reading the font database would hold it up.
        m_splash->setTextHeld(true);
        m_splash->installEventFilter(this);
    }
    if (!m_options.makeObserver) {
        Clock *clock = m_options.clock;
        m_options.makeObserver = [clock] { return makeApplicationObserver(*clock); };
    }
    if (!m_options.initializeCopilot) {
        // The services are resolved when the function is called, which keeps the constructor from
        // building them.
        ServiceRegistry *registry = &m_container.container();
        m_options.initializeCopilot = [registry] {
            return initializeCopilot(registry->copilotService().resolve(), registry->userSessionManager().resolve());
        };
    }
    if (!m_options.keyringStatus)
        m_options.keyringStatus = &KeyringStatus::shared();
    connect(m_options.keyringStatus, &KeyringStatus::stateChanged, this, &RootView::showKeyringNote);
    // The signal reports changes only, so the present state has to be fetched once by hand.
    showKeyringNote();
    // paintEvent fills with the theme's current background, which needs a repaint when the
    // appearance changes.
    connect(&ui::Theme::instance(), &ui::Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// As a child widget the form would otherwise be deleted in the QWidget destructor, after the
// m_authModel member had been destroyed. With no form showing the pointer is null and the delete
// does nothing.
RootView::~RootView()
{
    // The sign-in screen refers to its view model: it goes first.
    delete m_authView;
}

void RootView::start()
{
    // A second call would connect refresh twice and run a second check beside the first.
    if (m_started)
        return;
    m_started = true;
    // The sign-in state and the services behind it are resolved here, not
    // while the first frame is being made.
    connect(m_container.authenticationState().get(), &AuthenticationState::isAuthenticatedChanged, this,
            &RootView::refresh);
    spawn(checkAuthentication(), QStringLiteral("session check"));
}

// The answer to the form's Try Again button: back to the splash, then the same check as at start.
void RootView::checkSessionAgain()
{
    // Ignored while a check is running or another screen is up, so two quick presses start one
    // check.
    if (m_isCheckingAuth || m_screen != Screen::signIn)
        return;
    // Set before refresh(), which reads it to choose the splash. Leaving the sign-in screen also
    // discards the form and whatever was typed in it.
    m_isCheckingAuth = true;
    refresh();
    spawn(checkAuthentication(), QStringLiteral("session check"));
}

QWidget *RootView::currentContent() const
{
    return m_stack->currentWidget();
}

// Runs the session check, then lets refresh() pick the screen. The window can be destroyed during
// any wait in here, so members are touched after one only when the guarded pointer still holds.
QCoro::Task<void> RootView::checkAuthentication()
{
    QPointer<RootView> self(this);
    // Everything the check needs is gathered and moved into it, so it does not reach back into
    // this window while it runs.
    SessionCheckServices services;
    services.tokenStore = m_container.tokenStore();
    services.apiService = m_container.apiService();
    services.userSessionManager = m_container.container().userSessionManager().resolve();
    services.authenticationState = m_container.authenticationState();
    services.initializeCopilot = m_options.initializeCopilot;
    services.clock = m_options.clock;
    // Just stores the text. It becomes visible when showScreen builds the next sign-in form and
    // passes it on.
    services.reportFailure = [self](const QString &text) {
        if (self)
            self->m_sessionNotice = text;
    };
    // A copy in the coroutine's frame, so the function object is still there while its own task is
    // awaited, even if the window and its options are gone by then.
    const std::function<QCoro::Task<void>()> copilot = m_options.initializeCopilot;
    // Drops the reason left by an earlier check, so a check that reports nothing leaves no old
    // notice on the form.
    m_sessionNotice.clear();
    // The flag changes during the check; the screen follows only once it ends.
    const SessionCheckOutcome outcome = co_await tandro::checkAuthentication(std::move(services));
    if (!self)
        co_return;
    m_outcome = outcome;
    // Cleared before refresh(), which would otherwise stay on the splash.
    m_isCheckingAuth = false;
    refresh();
    // Comes after refresh(), so the chat is already on screen while Copilot is being set up.
    if (outcome == SessionCheckOutcome::signedIn && copilot)
        co_await copilot();
    // Signed out, the next thing is a sign-in, which needs the keyring: a
    // locked or missing one is said now, not after the sign-in failed.
    if (self && outcome != SessionCheckOutcome::signedIn && m_options.inspectKeyring)
        co_await m_options.inspectKeyring(*m_options.keyringStatus);
}

// Has to run before the chat is made, because building its view model stops the process when no
// observer is registered. The delegate and the registry receive two interfaces of the same
// observer.
void RootView::registerObserver()
{
    // Kept as a member so that the observer lives at least as long as this window.
    m_observer = m_options.makeObserver();
    m_delegate.setObserver(m_observer.observable);
    registerXcodeObserver(m_container.container(), m_observer.observer);
    // Not reset on sign-out, so signing in again goes on with the same observer.
    m_hasRegisteredObserver = true;
}

// A running check wins over the sign-in flag. If the check signs the user in halfway, the change
// signal lands here and stays on the splash; the chat appears when the check ends and calls this
// again.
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

// Switches the page, builds what the new screen needs, clears away what the old one leaves behind,
// and only then tells the others.
void RootView::showScreen(Screen screen)
{
    // Keeps a repeated refresh from replacing a form the user is typing in.
    if (screen == m_screen)
        return;
    // Remembered before m_screen changes, because the steps after the switch depend on which
    // screen was left.
    const Screen previous = m_screen;
    m_screen = screen;
    switch (screen) {
    case Screen::checking:
        m_stack->setCurrentWidget(m_splash);
        break;
    case Screen::signIn: {
        // A fresh form for every sign-in; the last one goes once replaced.
        if (m_authView) {
            // Deferred, since this can be reached from a signal of the form itself, which must
            // survive until its handler returns. The view is posted before its model, so it is
            // also deleted first.
            m_authView->deleteLater();
            m_authView = nullptr;
        }
        // release() gives the model up to the event loop. Resetting the pointer would delete it at
        // once, while the old view still refers to it.
        if (m_authModel)
            m_authModel.release()->deleteLater();
        ServiceRegistry &registry = m_container.container();
        // Stays null when the options offer no browser sessions, and the view model is then made
        // without a Google service.
        std::unique_ptr<GoogleOAuthService> google;
        if (m_options.webAuthSessions) {
            google = std::make_unique<GoogleOAuthService>(
                registry.authRepository().resolve(), *m_container.authenticationState(), registry.tokenStore().resolve(),
                m_options.webAuthSessions, registry.userSessionManager().resolve().get());
        }
        // Made before the view, which keeps a reference to it.
        m_authModel = std::make_unique<AuthenticationViewModel>(registry.authRepository().resolve(),
                                                                m_container.authenticationState(),
                                                                registry.analyticsService().resolve(), std::move(google));
        std::function<void(const QUrl &)> opener = m_options.openPage;
        if (!opener)
            opener = [](const QUrl &url) {
                // A failure is logged with the host alone, not with the whole address.
                if (!DesktopWebAuthSession::openInSystemBrowser(url))
                    logLine(lcApp(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                            QStringLiteral("The browser could not be opened for a page of ") + url.host());
            };
        m_authView = new AuthenticationView(*m_authModel, m_options.siteAddress, std::move(opener), *m_options.clock, this);
        // The check can end before anything was painted: the first frame
        // may be this screen's.
        if (!m_painted)
            m_authView->installEventFilter(this);
        // A new form starts without either text. Later keyring changes reach it through
        // showKeyringNote, whereas the session notice is set just this once.
        m_authView->setKeyringNote(m_options.keyringStatus->line());
        m_authView->setSessionNotice(m_sessionNotice);
        connect(m_authView, &AuthenticationView::tryAgainRequested, this, &RootView::checkSessionAgain);
        // A stacked layout can switch only to a widget it already contains, so adding comes first.
        m_stack->addWidget(m_authView);
        m_stack->setCurrentWidget(m_authView);
        break;
    }
    case Screen::chat:
        m_sessionNotice.clear(); // a later sign-out starts without it
        // Made at the first sign-in and kept. After a sign-out the same widget stays in the stack
        // and is shown again at the next sign-in.
        if (!m_chat) {
            m_chat = m_options.makeChat(m_container, this);
            if (!m_painted)
                m_chat->installEventFilter(this);
            m_stack->addWidget(m_chat);
        }
        m_stack->setCurrentWidget(m_chat);
        break;
    }
    // Runs after the stack has moved to the other page. The form goes now, so an entered password
    // does not linger in a hidden field.
    if (previous == Screen::signIn && screen != Screen::signIn && m_authView) {
        m_authView->deleteLater();
        m_authView = nullptr;
        if (m_authModel)
            m_authModel.release()->deleteLater();
    }
    // Emitted once the new page is current, so a listener that asks for currentContent() gets the
    // new one.
    Q_EMIT screenChanged(screen);
    // The delegate has its observer by now, because refresh() registers it before asking for this
    // screen. This runs each time the chat comes up.
    if (screen == Screen::chat)
        m_delegate.startObserverServices();
    if (previous == Screen::checking)
        startToolServersIfAsked();
}

// Works in either order. Asked for during the check, the start waits until showScreen leaves the
// splash; asked for later, it goes ahead right away.
void RootView::startToolServersWhenShown()
{
    m_toolServersAsked = true;
    if (m_screen != Screen::checking)
        startToolServersIfAsked();
}

void RootView::startToolServersIfAsked()
{
    if (!m_toolServersAsked)
        return;
    // Cleared so that one request gives one start. After Try Again the splash is left a second
    // time, and by then there is nothing to do.
    m_toolServersAsked = false;
    // On a later turn of the event loop: the screen is usable before any
    // server process starts.
    QTimer::singleShot(0, this, [this] { m_delegate.startToolServers(); });
}

void RootView::showKeyringNote()
{
    // The check and the sign-in both wait on the keyring; each says why.
    const QString line = m_options.keyringStatus->line();
    // Set even while the splash is hidden, since a repeated check brings it back.
    m_splash->setNote(line);
    if (m_authView)
        m_authView->setKeyringNote(line);
}

void RootView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::ThemeColors::background.current());
    // Covers the case where this widget is painted before the screen that carries the event
    // filter.
    notePainted();
}

// Watches for a paint event and passes everything on, so the watched screen still draws itself.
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
    // Set at once and not in the timer, so further paints before the timer fires don't queue
    // another one. The event filters stay installed, and their later calls end at the test above.
    m_painted = true;
    // The filter sees the paint event before the screen has handled it. Waiting for a later turn
    // of the event loop lets that first frame finish without text before the text is released.
    QTimer::singleShot(0, this, [this] {
        m_splash->setTextHeld(false);
        Q_EMIT firstFramePainted();
    });
}

} // namespace tandro
