// How the chat window's root view builds its column, welcome view and notice overlay and follows the project.
#include "ui/chat/ChatView.h"

#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "platform/desktop/DesktopApplications.h"
#include "services/AnalyticsEvent.h"
#include "services/AnalyticsService.h"
#include "services/ErrorService.h"
#include "ui/models/ChatInputSuggestions.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/MarkdownTextView.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/FailedAnswerView.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/Accessible.h"
#include "ui/common/Animation.h"
#include "ui/common/KeyboardReach.h"
#include "ui/common/Legibility.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/ViewFocus.h"
#include "ui/common/ToastView.h"
#include "ui/common/Toolkit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHideEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tandro::ui {

namespace {


// The chat column's background: the window colour with a faint accent wash
// from the top-leading to the bottom-trailing corner.
class ChatColumnBackground final : public QWidget {
public:
    explicit ChatColumnBackground(QWidget *parent = nullptr) : QWidget(parent) { repaintOnAppearanceChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The base colour goes first, because the wash over it is only 3 and 2 percent strong at
        // its two corners and clear in the middle.
        painter.fillRect(rect(), ChatColors::backgroundPrimary.current());
        QLinearGradient wash(rect().topLeft(), rect().bottomRight());
        wash.setColorAt(0, ChatColors::accent.opacity(0.03).current());
        wash.setColorAt(0.5, SystemColors::clear.current());
        wash.setColorAt(1, ChatColors::accent.opacity(0.02).current());
        painter.fillRect(rect(), wash);
    }
};

// A rule one unit high. Its colour is worked out on each paint, so a change of appearance needs no
// more than a repaint.
class ChatDivider final : public QWidget {
public:
    explicit ChatDivider(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(1);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Held visible against the window and cards, and told to the
        // contrast checks as drawn.
        const QColor color = visibleRuleColor(ChatColors::divider.current(), Theme::instance().appearance());
        setProperty("ruleColor", color);
        QPainter painter(this);
        painter.fillRect(rect(), color);
    }
};

// Each call makes a new id and takes the current time, so two notices with the same text still
// differ. No retryId is set here, so a toast made from the result offers no retry.
AppError chatNotice(AppErrorSeverity severity, const QString &title, const QString &message)
{
    AppError error;
    error.id = QUuid::createUuid();
    error.severity = severity;
    error.title = title;
    error.message = message;
    error.timestamp = QDateTime::currentDateTime();
    return error;
}

// A restore makes a branch at the checkpoint's commit; git carries the
// uncommitted changes onto it, so the files are as they were only when
// there were none.
AppError checkpointRestoredNotice(const QString &name, const QString &branch, int carriedFiles)
{
    // Zero gives the plain message, a negative count the wording "may have been carried", and a
    // positive one the number: 1 ends in "1 file", 3 in "3 files". The two-argument arg call fills
    // both places in one pass, so a checkpoint name that contains "%2" is left as it is.
    if (carriedFiles == 0)
        return chatNotice(AppErrorSeverity::info, QStringLiteral("Checkpoint restored"),
                          QStringLiteral("Restored to \u201C%1\u201D on branch %2").arg(name, branch));
    // A toast shows two lines of its text: what was carried is the whole of it.
    const QString carried =
        carriedFiles < 0 ? QStringLiteral("Uncommitted changes may have been carried to the new branch")
                         : QStringLiteral("Uncommitted changes were carried to the new branch: %1 %2")
                               .arg(carriedFiles)
                               .arg(carriedFiles == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    return chatNotice(AppErrorSeverity::warning, QStringLiteral("Checkpoint branch created"), carried);
}

} // namespace

// Builds the widgets, then connects the signals, then copies in the present state, since signals
// report only later changes. The other members are initialised from m_deps after the parameter was
// moved into it, so m_deps has to be declared before them.
ChatView::ChatView(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies)), m_panels(std::make_unique<ChatPanels>(m_deps.viewModel)),
      m_clock(m_deps.clock ? *m_deps.clock : Clock::system()), m_applications(m_deps.applications)
{
    // Must be settled before the welcome view and the project choice are made below, as both take
    // a reference to the object behind this pointer.
    if (!m_applications)
        m_applications = std::make_shared<LocalDesktopApplications>();
    ChatViewModel &vm = m_deps.viewModel;
    // Before the first answer's text is made: its view is read through ours.
    MarkdownTextView::installAccessibility();

    // The chat column.
    m_column = new ChatColumnBackground;
    m_columnLayout = vstack();
    // An empty placeholder that holds the header's slot until setHeaderView swaps in the real one;
    // m_footer does the same for setFooterView.
    m_header = new QWidget;
    m_columnLayout->addWidget(m_header, 0);
    m_columnLayout->addWidget(new ChatDivider);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("chat-messages-scroll"));
    m_scroll->setAccessibleName(QStringLiteral("Messages"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new ChatMessageList(&vm, m_clock);
    m_scroll->setWidget(m_list);
    // Has to come after setWidget, which turns background filling on for the widget it is given.
    m_list->setAutoFillBackground(false); // the column's background shows through
    // The only row with a stretch factor: spare height goes to the messages, while the header,
    // bottom section and footer keep the height they ask for.
    m_columnLayout->addWidget(m_scroll, 2);
    auto *bottomHost = new QWidget;
    m_bottomSection = vstack(8, QMargins(16, 8, 16, 12));
    bottomHost->setLayout(m_bottomSection);
    m_columnLayout->addWidget(bottomHost, 0);
    m_footer = new QWidget;
    m_columnLayout->addWidget(m_footer, 0);
    m_column->setLayout(m_columnLayout);

    m_welcome = new XcodeWelcomeView(m_deps.observer, *m_applications, m_clock);
    m_projectChoice = new ProjectChoice(vm, m_deps.observer, *m_applications, m_deps.projectMemory, this);

    // The chat column's first control is its input; the welcome view gives
    // its own. Hidden, neither keeps the focus.
    focusFirstControlWhenShown(m_column, [this]() -> QWidget * {
        auto *editor = m_column->findChild<ChatTextEditor *>();
        return editor ? static_cast<QWidget *>(editor->textView()) : nullptr;
    });

    auto *root = vstack();
    // The column and the welcome view share one layout. A hidden widget takes no room in it, so
    // updateMainContent switches between them by visibility alone.
    root->addWidget(m_column);
    root->addWidget(m_welcome);
    setLayout(root);

    m_scrollTransition = new Transition(m_clock, this);
    // m_pinnedToEnd is set only for a short time after scrollToBottom runs during an answer.
    // Outside that time a growing range leaves the reader's position alone.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_pinnedToEnd)
            m_pinnedToEnd();
    });

    connect(&m_deps.observer, &ChatWindowObserver::currentContextChanged, this, &ChatView::onContextChanged);
    connect(&vm, &ChatViewModel::chatMessagesChanged, this, &ChatView::scheduleMessageRefresh);
    connect(&vm, &ChatViewModel::isSendingMessageChanged, this, &ChatView::scheduleMessageRefresh);
    // The end of an answer moves no focus: a screen reader hears it here.
    m_status = new StatusAnnouncer(this);
    m_status->setObjectName(QStringLiteral("chat-status"));
    // Read at construction so that a view made in the middle of an answer still announces its end.
    m_wasSending = vm.isSendingMessage();
    connect(&vm, &ChatViewModel::isSendingMessageChanged, this, [this] {
        const ChatViewModel &model = m_deps.viewModel;
        const bool sending = model.isSendingMessage();
        // Speaks only on the change from sending to not sending, so a repeated signal with the
        // same value stays silent. The failure has to be recorded in the view model before sending
        // turns false, or the answer is announced as complete.
        if (m_wasSending && !sending)
            m_status->announce(model.failedAnswer() || model.showErrorAlert() ? QStringLiteral("Answer failed")
                                                                              : QStringLiteral("Answer complete"));
        m_wasSending = sending;
    });
    for (auto signal : {&ChatChanges::appliedIdsChanged, &ChatChanges::undoneIdsChanged, &ChatChanges::errorMapChanged,
                        &ChatChanges::snapshotlessIdsChanged, &ChatChanges::editedFileQuestionsChanged,
                        &ChatChanges::applyQuestionsChanged})
        connect(vm.changes(), signal, this, &ChatView::scheduleMessageRefresh);
    // Refreshes at once instead of waiting for the scheduled frame, because the row to scroll to
    // must exist in the list first.
    connect(&vm, &ChatViewModel::scrollToBottomRequested, this, [this] {
        refreshMessages();
        scrollToBottom();
    });
    connect(&m_deps.errorService, &ErrorService::currentToastChanged, this, &ChatView::updateNotice);
    connect(&vm, &ChatViewModel::showErrorAlertChanged, this, &ChatView::updateNotice);
    connect(vm.attachments(), &ChatAttachments::imageErrorChanged, this, &ChatView::updateNotice);
    connect(vm.attachments(), &ChatAttachments::mentionErrorChanged, this, &ChatView::updateNotice);
    connect(&vm, &ChatViewModel::failedAnswerChanged, this, [this] {
        m_list->setFailedAnswer(m_deps.viewModel.failedAnswer());
        if (m_deps.viewModel.failedAnswer())
            scrollToBottom();
    });
    connect(&vm, &ChatViewModel::checkpointRestored, this,
            [this](const QString &name, const QString &branch, int carriedFiles) {
                m_deps.errorService.showError(checkpointRestoredNotice(name, branch, carriedFiles));
            });
    connect(&ChatPanels::of(vm), &ChatPanels::showSettingsChanged, this, &ChatView::updateSheets);

    // Seeds what later changes are compared with: m_projectPath is the old project in the first
    // context change, and the preset message count keeps the first refresh from scrolling when no
    // message was added or removed.
    m_projectPath = m_deps.observer.projectPath();
    m_messageCount = vm.chatMessages().size();
    m_list->setMessages(vm.chatMessages(), vm.isSendingMessage());
    m_list->setFailedAnswer(vm.failedAnswer());
    updateMainContent();
    updateNotice();
}

ChatView::~ChatView()
{
    // The timer callbacks hold a plain pointer to this view, so the pending ones are cancelled
    // before anything is torn down.
    if (m_refreshTimer)
        m_clock.cancel(*m_refreshTimer);
    if (m_noticeTimer)
        m_clock.cancel(*m_noticeTimer);
    if (m_pinTimer)
        m_clock.cancel(*m_pinTimer);
    if (m_sheet)
        delete m_sheet.data();
    // Everything inside the window (the header, the input area, the popovers
    // it opened) goes before the window's panels, which they read and set.
    QList<QPointer<QObject>> children;
    // Deleting one child may delete another in the list. The QPointers turn null when that
    // happens, so the loop below does not delete anything twice. m_panels is a member and goes
    // only after this body has ended.
    for (QObject *child : findChildren<QObject *>(Qt::FindDirectChildrenOnly))
        children.append(child);
    for (const QPointer<QObject> &child : children)
        delete child.data();
}

// Puts the view into the old header's slot and hands it to the column, which owns it from then on.
// The swap comes before the deletion, since a deleted widget leaves the layout and takes its slot
// along. The view must not be the one already set, because the old one is deleted.
void ChatView::setHeaderView(QWidget *view)
{
    delete m_columnLayout->replaceWidget(m_header, view); // the layout hands back the old item
    delete m_header;
    m_header = view;
}

// Works like setHeaderView, with the same ownership and the same condition on the view passed in.
void ChatView::setFooterView(QWidget *view)
{
    delete m_columnLayout->replaceWidget(m_footer, view); // the layout hands back the old item
    delete m_footer;
    m_footer = view;
}

void ChatView::setEmptyChatView(QWidget *view) { m_list->setEmptyStateView(view); }

// Asks the observer each time and does not use m_projectPath, so the answer is right even before
// onContextChanged has stored the new path.
bool ChatView::isShowingChat() const { return m_deps.observer.projectPath().has_value(); }

void ChatView::updateMainContent()
{
    const bool chat = isShowingChat();
    m_column->setVisible(chat);
    m_welcome->setVisible(!chat);
    // The notice lies over the column and the welcome view, outside the layout, and has to stay
    // above whichever was just shown.
    if (m_notice)
        m_notice->raise();
}

// ---------------------------------------------------------------------------
// Appearing

void ChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show made by the program counts as appearing.
    if (!event->spontaneous())
        appear();
}

void ChatView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Filters like showEvent, so minimising the window does not suspend the capture shortcut;
    // hiding it from the program does.
    if (!event->spontaneous() && m_deps.suspendCaptureShortcut)
        m_deps.suspendCaptureShortcut();
}

// Runs on every show made by the program: the analytics event, the history load and the project
// event repeat each time, while registerShortcuts is called only on the first. The hooks in m_deps
// are optional and skipped when empty.
void ChatView::appear()
{
    ChatViewModel &vm = m_deps.viewModel;
    if (m_deps.analytics)
        m_deps.analytics->track(AnalyticsEvent::screenViewed(QStringLiteral("chat"), std::nullopt));
    if (m_deps.hasStoredAccessToken && m_deps.loadChatHistory)
        spawn(loadHistoryIfSignedIn(QPointer<ChatView>(this)), QStringLiteral("chat history on appear"));
    vm.handleProjectChange(ChatViewModel::ChatWindowProjectEvent::appeared, std::nullopt,
                           m_deps.observer.projectPath());
    // The handlers are registered once: a second registration would run
    // each shortcut's action twice.
    if (!m_shortcutsRegistered) {
        m_shortcutsRegistered = true;
        if (m_deps.registerShortcuts)
            m_deps.registerShortcuts();
    }
}

// Static and given a QPointer because the view may be destroyed while the coroutine is suspended.
// The pointer is therefore tested again after the token check, before m_deps is read.
QCoro::Task<void> ChatView::loadHistoryIfSignedIn(QPointer<ChatView> view)
{
    if (!view)
        co_return;
    // Copied into the coroutine's frame, so the function object stays alive during the await even
    // if the view and its m_deps go; load below is copied for the same reason.
    auto hasToken = view->m_deps.hasStoredAccessToken;
    const bool signedIn = co_await hasToken();
    if (!view || !signedIn)
        co_return;
    auto load = view->m_deps.loadChatHistory;
    co_await load();
}

// ---------------------------------------------------------------------------
// Project

void ChatView::onContextChanged()
{
    // m_projectPath is the project the chat column shows (none: the welcome view).
    const std::optional<QString> path = m_deps.observer.projectPath();
    // Needs the old and the new path, so it runs before m_projectPath is overwritten. Going from
    // project A to B passes (A, B), and the next change then starts from B.
    m_deps.viewModel.handleProjectChange(ChatViewModel::ChatWindowProjectEvent::contextChanged, m_projectPath, path);
    m_projectPath = path;
    updateMainContent();
}

// ---------------------------------------------------------------------------
// Messages and scrolling

void ChatView::scheduleMessageRefresh()
{
    // Changes arrive with every streamed piece; the list is redrawn once per frame.
    if (m_refreshTimer)
        return;
    // Twenty changes within one frame lead to one refresh, which reads the state at the end of
    // that frame. The timer is reset before the refresh, so refreshMessages does not try to cancel
    // the timer that is just firing.
    m_refreshTimer = m_clock.callAfter(frameInterval, [this] {
        m_refreshTimer.reset();
        refreshMessages();
    });
}

// Brings the list up to date now and drops a pending scheduled refresh, whose work this does. It
// scrolls only when the number of messages has changed, up or down; text growing inside a message
// does not scroll from here.
void ChatView::refreshMessages()
{
    if (m_refreshTimer) {
        m_clock.cancel(*m_refreshTimer);
        m_refreshTimer.reset();
    }
    const ChatViewModel &vm = m_deps.viewModel;
    m_list->setMessages(vm.chatMessages(), vm.isSendingMessage());
    const qsizetype count = vm.chatMessages().size();
    if (count != m_messageCount) {
        m_messageCount = count;
        scrollToBottom();
    }
}

// Brings the end of the chat into view: with a jump that is repeated for 100 ms while an answer is
// being sent, otherwise with a 200 ms animation. An empty chat with nothing being sent has nothing
// to scroll to.
void ChatView::scrollToBottom()
{
    const ChatViewModel &vm = m_deps.viewModel;
    if (!vm.isSendingMessage() && vm.chatMessages().isEmpty())
        return;
    // The target is measured on every step: rows just added get their
    // geometry over the next turns of the event loop.
    QPointer<ChatView> self(this);
    const auto target = [self]() -> std::optional<int> {
        if (!self)
            return std::nullopt;
        const ChatViewModel &model = self->m_deps.viewModel;
        // Forces the pending layout, so that the positions measured below include rows that were
        // just added.
        if (QLayout *layout = self->m_list->layout())
            layout->activate();
        // A failed answer's reason and Retry follow what the answer showed.
        const QWidget *failed = self->m_list->failedAnswerView();
        // Picks the widget whose lower edge should be in view: the loading spacer while sending,
        // else a visible failed answer, else the last message's row. If that widget does not exist
        // the target is empty and the caller leaves the bar where it is.
        const QWidget *anchor = model.isSendingMessage() || model.chatMessages().isEmpty()
                                    ? self->m_list->loadingSpacer()
                                : model.failedAnswer() && failed && !failed->isHidden()
                                    ? failed
                                    : self->m_list->row(model.chatMessages().last().id);
        if (!anchor)
            return std::nullopt;
        QScrollBar *bar = self->m_scroll->verticalScrollBar();
        // With the anchor's bottom at 1500 in the list and a viewport 600 high the bar goes to
        // 900. With the bottom at 400 the result is -200, which the clamp raises to the bar's
        // minimum.
        const int bottom = anchor->mapTo(self->m_list, QPoint(0, anchor->height())).y();
        return std::clamp(bottom - self->m_scroll->viewport()->height(), bar->minimum(), bar->maximum());
    };
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (vm.isSendingMessage()) {
        // At once, and again once the new rows have their places.
        m_scrollTransition->stop();
        const auto jump = [self, target] {
            if (const std::optional<int> value = target(); value && self)
                self->m_scroll->verticalScrollBar()->setValue(*value);
        };
        jump();
        // The new rows settle over the next turns: follow the range briefly.
        m_pinnedToEnd = jump;
        // A further call starts the 100 ms anew, so the pin ends that long after the latest call
        // and an older timer cannot end it early.
        if (m_pinTimer)
            m_clock.cancel(*m_pinTimer);
        m_pinTimer = m_clock.callAfter(std::chrono::milliseconds(100), [this] {
            m_pinTimer.reset();
            m_pinnedToEnd = nullptr;
        });
        return;
    }
    const int from = bar->value();
    // The end point is measured on each step while the start stays fixed. From 100 to 500 the bar
    // is at 300 when t is 0.5; if the end has moved to 700 by then it is at 400.
    m_scrollTransition->start(std::chrono::milliseconds(200), easeInOut(), [bar, from, target](double t) {
        if (const std::optional<int> to = target())
            bar->setValue(static_cast<int>(std::lround(lerp(from, *to, t))));
    });
}

// ---------------------------------------------------------------------------
// Notices

void ChatView::updateNotice()
{
    // Clearing a source below emits the signals that lead back here. Those nested calls are
    // dropped; wanted was read before the clearing and names a different source, so it still
    // holds.
    if (m_updatingNotice)
        return;
    m_updatingNotice = true;
    ChatViewModel &vm = m_deps.viewModel;
    ErrorService &errors = m_deps.errorService;

    NoticeCase wanted = NoticeCase::none;
    // One notice shows at a time, and the order of these tests is the priority: an error service
    // toast, then the chat's error, then an image error, then a mention error.
    if (errors.currentToast())
        wanted = NoticeCase::service;
    else if (vm.showErrorAlert())
        wanted = NoticeCase::error;
    else if (vm.attachments()->imageError())
        wanted = NoticeCase::image;
    else if (vm.attachments()->mentionError())
        wanted = NoticeCase::mention;

    // Service toasts are told apart by id, so a second service error replaces the first. The other
    // sources are compared by case alone, which keeps the toast and its running timer when their
    // signals repeat.
    const bool same = wanted == m_noticeCase &&
                      (wanted != NoticeCase::service || (errors.currentToast() && m_noticeId == errors.currentToast()->id));
    if (!same) {
        // The notice that leaves ends its timer, which still clears its source.
        const NoticeCase leaving = m_noticeCase;
        if (m_noticeTimer) {
            m_clock.cancel(*m_noticeTimer);
            m_noticeTimer.reset();
        }
        if (m_notice) {
            // Possibly inside the notice's own button handler: deleted later.
            m_notice->hide();
            m_notice->deleteLater();
            m_notice = nullptr;
        }
        m_noticeCase = NoticeCase::none;
        m_noticeId.reset();
        // A replaced notice counts as seen: its source is cleared so that it does not come back
        // when the new one leaves. The error service manages its own current toast and is left
        // alone.
        if (leaving == NoticeCase::error || leaving == NoticeCase::image || leaving == NoticeCase::mention)
            clearNoticeSource(leaving);

        QPointer<ChatView> self(this);
        switch (wanted) {
        case NoticeCase::none: break;
        case NoticeCase::service: {
            const AppError toast = *errors.currentToast();
            ToastView::RetryAction retry;
            // The retry action stays empty without a retryId. Both callbacks hold a plain
            // reference to the error service, which therefore has to outlive the toast.
            if (toast.retryId)
                retry = [&errors]() -> QCoro::Task<void> { return errors.retryCurrentError(); };
            m_notice = new ToastView(toast, [&errors] { errors.dismissCurrentToast(); }, std::move(retry), m_clock, this);
            m_noticeId = toast.id;
            break;
        }
        case NoticeCase::error:
            m_notice = new ToastView(chatNotice(AppErrorSeverity::error, QStringLiteral("Error"), vm.errorMessage()),
                                     [self] { if (self) self->clearNoticeSource(NoticeCase::error); }, {}, m_clock, this);
            // Clearing the source is what takes the toast away: the change signal leads to
            // updateNotice, which then finds nothing to show or the next notice in line. No such
            // timer is set here for a service toast.
            m_noticeTimer = m_clock.callAfter(errorNoticeDuration, [this] {
                m_noticeTimer.reset();
                clearNoticeSource(NoticeCase::error);
            });
            break;
        case NoticeCase::image:
        case NoticeCase::mention: {
            const bool image = wanted == NoticeCase::image;
            const std::optional<QString> &text =
                image ? vm.attachments()->imageError() : vm.attachments()->mentionError();
            m_notice = new ToastView(chatNotice(AppErrorSeverity::warning,
                                                image ? QStringLiteral("Image Attachment") : QStringLiteral("File Mention"),
                                                text.value_or(QString())),
                                     [self, wanted] { if (self) self->clearNoticeSource(wanted); }, {}, m_clock, this);
            m_noticeTimer = m_clock.callAfter(image ? imageNoticeDuration : errorNoticeDuration, [this, wanted] {
                m_noticeTimer.reset();
                clearNoticeSource(wanted);
            });
            break;
        }
        }
        m_noticeCase = wanted;
        if (m_notice) {
            layoutNotice();
            m_notice->show();
            m_notice->raise();
        }
    }
    m_updatingNotice = false;
}

// Resets the view model's state behind a notice, whether it was closed, timed out or replaced. The
// toast itself is removed by updateNotice. For service and none this does nothing.
void ChatView::clearNoticeSource(NoticeCase source)
{
    ChatViewModel &vm = m_deps.viewModel;
    if (source == NoticeCase::error)
        vm.setShowErrorAlert(false);
    else if (source == NoticeCase::image)
        vm.attachments()->setImageError(std::nullopt);
    else if (source == NoticeCase::mention)
        vm.attachments()->setMentionError(std::nullopt);
}

void ChatView::layoutNotice()
{
    if (!m_notice)
        return;
    // At least 320 wide but never wider than the window: with a hint of 280 in a window 800 wide
    // the toast is 320 wide at x 240; in a window 300 wide it fills the width at x 0.
    const int width = std::min(this->width(), std::max(m_notice->sizeHint().width(), 320));
    const int height = m_notice->hasHeightForWidth() ? m_notice->heightForWidth(width) : m_notice->sizeHint().height();
    m_notice->setGeometry((this->width() - width) / 2, noticeTopPadding, width, height);
}

// Tries the reading order first and falls back to Qt's own tab order when that moves no focus.
bool ChatView::focusNextPrevChild(bool next)
{
    return moveFocusInReadingOrder(this, next) || QWidget::focusNextPrevChild(next);
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The notice is not in the layout, so it has to be placed again by hand whenever the size
    // changes.
    layoutNotice();
}

// ---------------------------------------------------------------------------
// Sheets

void ChatView::setShowFilesSheet(bool show)
{
    // Also ends the round trip of closing: turning the flag off closes the dialog, whose dismissal
    // turns the flag off again and stops here.
    if (m_showFilesSheet == show)
        return;
    m_showFilesSheet = show;
    updateSheets();
}

void ChatView::setShowAppleDocsSheet(bool show)
{
    if (m_showAppleDocsSheet == show)
        return;
    m_showAppleDocsSheet = show;
    updateSheets();
}

void ChatView::updateSheets()
{
    ChatViewModel &vm = m_deps.viewModel;
    SheetKind wanted = SheetKind::none;
    // The settings come before the files sheet and the files sheet before the docs sheet when more
    // than one flag is on.
    if (ChatPanels::of(vm).showSettings())
        wanted = SheetKind::settings;
    else if (m_showFilesSheet)
        wanted = SheetKind::files;
    else if (m_showAppleDocsSheet)
        wanted = SheetKind::docs;
    // Nothing to do when the wanted sheet is open or when none is wanted and none is recorded. The
    // dialog is tested as well as the kind, so a sheet whose dialog is gone can be presented
    // again.
    if (wanted == m_sheetKind && (m_sheet || wanted == SheetKind::none))
        return;
    if (m_sheet) {
        QDialog *open = m_sheet;
        m_sheet = nullptr;
        open->close(); // its dismissal runs
    }
    m_sheetKind = SheetKind::none;
    QPointer<ChatView> self(this);
    switch (wanted) {
    case SheetKind::none: return;
    case SheetKind::settings:
        // Without a builder no sheet opens and the recorded kind stays none, so a later update
        // tries again.
        if (!m_settingsSheet)
            return;
        m_sheetKind = wanted;
        presentSheet(m_settingsSheet(), settingsSheetMinimum, [self] {
            if (!self)
                return;
            ChatViewModel &model = self->m_deps.viewModel;
            ChatPanels::of(model).setShowSettings(false);
            // Slash commands switched on or off in the settings take effect.
            spawn(model.updateAvailableCommands(), QStringLiteral("slash commands after settings"));
        });
        return;
    case SheetKind::files:
    case SheetKind::docs: {
        const bool files = wanted == SheetKind::files;
        const PickerSheetBuilder &builder = files ? m_filesSheet : m_docsSheet;
        if (!builder)
            return;
        m_sheetKind = wanted;
        // Serves twice: the content calls it to close itself, and the dialog calls it when
        // dismissed. It needs the view only through the QPointer, so a late call after the view is
        // gone does nothing.
        auto close = [self, files] {
            if (self)
                files ? self->setShowFilesSheet(false) : self->setShowAppleDocsSheet(false);
        };
        auto selected = [self](QList<MentionOption> options) {
            if (self)
                self->handleMentionSelection(options);
        };
        presentSheet(builder(selected, close), QSize(), close);
        return;
    }
    }
}

// Wraps the content in a window-modal dialog, which becomes its parent and deletes it along with
// itself on closing. The call returns at once; onDismiss runs when the dialog finishes, however it
// was closed. An invalid minimum, as the picker sheets pass, sets no explicit minimum size.
void ChatView::presentSheet(QWidget *content, QSize minimum, std::function<void()> onDismiss)
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The sheet is named after its content ("Settings"), not the application.
    if (!content->windowTitle().isEmpty())
        dialog->setWindowTitle(content->windowTitle());
    // The content is the dialog's body, not a dialog of its own inside it.
    if (qobject_cast<QDialog *>(content))
        setAccessibleRole(content, QAccessible::Client);
    auto *layout = vstack();
    layout->addWidget(content);
    dialog->setLayout(layout);
    // The frame's minimum, and never less than the content asks for: an
    // explicit minimum would otherwise override the content's own. The
    // screen's available area bounds both.
    if (minimum.isValid())
        dialog->setMinimumSize(minimum.expandedTo(dialog->minimumSizeHint()));
    // Takes the larger value in each direction: a minimum of 600 by 400 and a hint of 700 by 300
    // give 700 by 400.
    QSize size = dialog->minimumSize().expandedTo(dialog->sizeHint());
    // The window system's frame, a title bar, must fit on the screen too.
    if (const std::optional<QRect> available = availableScreenArea(this))
        size = size.boundedTo(roomForWindow(*available, expectedFrameMargins(dialog)));
    dialog->resize(size);
    keepWithinScreen(dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog, onDismiss = std::move(onDismiss)] {
        // The record is cleared before onDismiss runs, because that leads back to updateSheets,
        // which would otherwise take this dialog for an open one. The comparison keeps a dialog
        // that is no longer the current one from wiping the record of another.
        if (m_sheet == dialog) {
            m_sheet = nullptr;
            m_sheetKind = SheetKind::none;
        }
        onDismiss();
    });
    m_sheet = dialog;
    dialog->open();
}

void ChatView::handleMentionSelection(const QList<MentionOption> &options)
{
    ChatViewModel &vm = m_deps.viewModel;
    for (const MentionOption &option : options) {
        // The draft names each mention (as the send keeps it), so it is not dropped at send.
        const auto nameInDraft = [&vm](const QString &name) {
            // The draft is read anew for each option, so several names are appended one after
            // another. An empty name adds no text, but its mention is still attached.
            if (!name.isEmpty())
                vm.setNewMessage(ChatInputSuggestions::withMentionAppended(vm.newMessage(), name));
        };
        // The kind of metadata decides the path: a doc mention is added directly, a file mention
        // through a spawned task that may finish after this method returns. An option with neither
        // kind is skipped.
        if (const auto *doc = std::get_if<AppleDocMetadata>(&option.metadata)) {
            nameInDraft(doc->framework);
            vm.attachments()->addDocMention(doc->framework, doc->url);
        } else if (const auto *file = std::get_if<FileMetadata>(&option.metadata)) {
            nameInDraft(file->fileName);
            spawn(vm.attachments()->addFileMention(*file), QStringLiteral("file mention"));
        }
    }
}

} // namespace tandro::ui
