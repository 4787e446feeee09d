// The root view of the chat window: the chat column or the welcome view, under one notice overlay.
#pragma once

#include "base/Clock.h"
#include "model/AppError.h"
#include "model/MentionOption.h"
#include "ui/chat/ProjectChoice.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tandro {
class AnalyticsServiceProtocol;
class ChatViewModel;
class DesktopApplicationsProtocol;
class ErrorService;
} // namespace tandro

// The root view of the chat window.
//
// While the editor observer reports a project (a context with a non-empty
// project path) it shows the chat column: the header slot, a divider, the
// scrolling message list, the bottom section (plan card, context bar, input)
// and the footer slot, over the tinted background; otherwise the welcome
// view. Over both lies the notice overlay, showing one notice at a time in
// this order: the notice queue's current notice, the view model's error text
// (cleared after 6 s) and the image-attachment warning (cleared after 4 s).
//
// The application shell builds it once, with everything it works with:
//
//   ui::ChatView::Dependencies deps(viewModel, observer, errorService);
//   deps.analytics = analytics;                          // may be null
//   deps.loadChatHistory = [&vm] { return vm.sessions()->loadHistory(); };
//   deps.hasStoredAccessToken = [] { return tokenStore.hasAccessToken(); };
//   deps.registerShortcuts = [] { chatShortcuts.registerHandlers(); };
//   auto *chat = new ui::ChatView(std::move(deps), window);
//   chat->setSettingsSheet([] { return new SettingsView; });
//
// The view keeps references to the view model, the observer and the notice
// queue: they must outlive it. It holds no chat state of its own beyond its
// two sheet flags; every action ends in an operation of the view model or a
// service. What a change of project does is the view model's
// (ChatViewModel::handleProjectChange); the view reports it.
namespace tandro::ui {

class ChatMessageList;
class ChatPanels;
class ChatWindowObserver;
class StatusAnnouncer;
class ToastView;
class Transition;
class XcodeWelcomeView;

class ChatView final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        Dependencies(ChatViewModel &model, ChatWindowObserver &editorObserver, ErrorService &notices)
            : viewModel(model), observer(editorObserver), errorService(notices)
        {
        }

        ChatViewModel &viewModel;
        ChatWindowObserver &observer;
        ErrorService &errorService;
        // Reports the chat screen on appearing; null: nothing reported.
        AnalyticsServiceProtocol *analytics = nullptr;
        // Launches the editor and opens chosen projects; null: the desktop's.
        std::shared_ptr<DesktopApplicationsProtocol> applications;
        // Whether the keychain holds an access token; the history is loaded on
        // appearing only then. Null: never loaded here.
        std::function<QCoro::Task<bool>()> hasStoredAccessToken;
        std::function<QCoro::Task<void>()> loadChatHistory;
        // Registers the six global shortcut handlers; called once, on the first
        // appearance.
        std::function<void()> registerShortcuts;
        // Releases the capture shortcut's key while the window is off screen.
        std::function<void()> suspendCaptureShortcut;
        // The user's folders and each one's chat, for a change of project
        // from inside the chat (projectChoice()); empty: nothing kept.
        ProjectChoice::Memory projectMemory;
        Clock *clock = nullptr; // null: the system clock
    };

    // The sheets' contents, made each time a sheet opens. The two picking
    // sheets call onSelected with the chosen options and close themselves
    // through close.
    using SheetBuilder = std::function<QWidget *()>;
    using PickerSheetBuilder =
        std::function<QWidget *(std::function<void(QList<MentionOption>)> onSelected, std::function<void()> close)>;

    static constexpr auto errorNoticeDuration = std::chrono::seconds(6);
    static constexpr auto imageNoticeDuration = std::chrono::seconds(4);
    static constexpr int noticeTopPadding = 50;
    // The settings sheet's smallest size; larger where the screen has room.
    static constexpr QSize settingsSheetMinimum{640, 480};

    explicit ChatView(Dependencies dependencies, QWidget *parent = nullptr);
    ~ChatView() override;

    ChatViewModel &viewModel() const { return m_deps.viewModel; }
    // The window's menus, popovers and sheets that are open (ChatPanels::of
    // finds them through the view model); they live as long as the view.
    ChatPanels &panels() const { return *m_panels; }

    // Slots of the chat column that other views fill.
    void setHeaderView(QWidget *view);
    void setFooterView(QWidget *view);
    QWidget *headerView() const { return m_header; }
    QWidget *footerView() const { return m_footer; }
    void setEmptyChatView(QWidget *view);
    // The bottom section: a vertical stack, spacing 8 (plan card, context bar, input).
    QVBoxLayout *bottomSection() const { return m_bottomSection; }

    void setSettingsSheet(SheetBuilder builder) { m_settingsSheet = std::move(builder); }
    void setIndexedFilesSheet(PickerSheetBuilder builder) { m_filesSheet = std::move(builder); }
    void setAppleDocsSheet(PickerSheetBuilder builder) { m_docsSheet = std::move(builder); }
    bool showFilesSheet() const { return m_showFilesSheet; }
    bool showAppleDocsSheet() const { return m_showAppleDocsSheet; }
    void setShowFilesSheet(bool show);
    void setShowAppleDocsSheet(bool show);

    // What the picking sheets report: documentation pages are mentioned at
    // once, files once their content has been read.
    void handleMentionSelection(const QList<MentionOption> &options);

    bool isShowingChat() const;
    XcodeWelcomeView *welcomeView() const { return m_welcome; }
    // The change of project from inside the chat (the header's project button).
    ProjectChoice *projectChoice() const { return m_projectChoice; }
    ChatMessageList *messageList() const { return m_list; }
    QScrollArea *messageArea() const { return m_scroll; }
    // The notice on screen, if any.
    ToastView *noticeView() const { return m_notice; }
    QDialog *openSheet() const { return m_sheet; }
    // Tells assistive technology that an answer has ended ("Answer
    // complete", or "Answer failed" with a failure shown).
    StatusAnnouncer *statusAnnouncer() const { return m_status; }

    // Shows the view model's messages now (they are otherwise shown once per frame).
    void refreshMessages();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Tab runs in reading order: header, messages, input, footer.
    bool focusNextPrevChild(bool next) override;

private:
    enum class NoticeCase { none, service, error, image, mention };

    void appear();
    void updateMainContent();
    void onContextChanged();
    void scheduleMessageRefresh();
    void scrollToBottom();
    void updateNotice();
    void clearNoticeSource(NoticeCase source);
    void layoutNotice();
    void updateSheets();
    void presentSheet(QWidget *content, QSize minimum, std::function<void()> onDismiss);
    static QCoro::Task<void> loadHistoryIfSignedIn(QPointer<ChatView> view);

    Dependencies m_deps;
    std::unique_ptr<ChatPanels> m_panels;
    Clock &m_clock;
    std::shared_ptr<DesktopApplicationsProtocol> m_applications;
    QWidget *m_column = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_footer = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QVBoxLayout *m_bottomSection = nullptr;
    QScrollArea *m_scroll = nullptr;
    ChatMessageList *m_list = nullptr;
    XcodeWelcomeView *m_welcome = nullptr;
    ProjectChoice *m_projectChoice = nullptr;
    Transition *m_scrollTransition = nullptr;

    ToastView *m_notice = nullptr;
    StatusAnnouncer *m_status = nullptr;
    bool m_wasSending = false;
    NoticeCase m_noticeCase = NoticeCase::none;
    std::optional<QUuid> m_noticeId;
    std::optional<Clock::TimerId> m_noticeTimer;
    bool m_updatingNotice = false;

    SheetBuilder m_settingsSheet;
    PickerSheetBuilder m_filesSheet;
    PickerSheetBuilder m_docsSheet;
    bool m_showFilesSheet = false;
    bool m_showAppleDocsSheet = false;
    QPointer<QDialog> m_sheet;
    enum class SheetKind { none, settings, files, docs } m_sheetKind = SheetKind::none;

    std::optional<QString> m_projectPath;
    bool m_shortcutsRegistered = false;
    qsizetype m_messageCount = 0;
    std::optional<Clock::TimerId> m_refreshTimer;
    std::function<void()> m_pinnedToEnd;
    std::optional<Clock::TimerId> m_pinTimer;
};

} // namespace tandro::ui
