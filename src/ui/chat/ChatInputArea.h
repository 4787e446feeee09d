// The chat's input area: context-limit and plan-feedback banners, the input field, key hints and footer.
#pragma once

#include "model/SearchOption.h"
#include "ui/chat/ChatConversationSummary.h"
#include "ui/models/ChatInputSuggestions.h"
#include "ui/chat/ChatInputView.h"

#include <QWidget>

namespace tandro {
class ChatViewModel;
class ErrorService;
} // namespace tandro

namespace tandro::ui {

class AIServicePickerPopover;
class ChatFooterView;
class ChatView;
class ChatWindowObserver;
class FileContextBarView;
class RoundedPanel;

// The input section under the message list: the context-limit banner (while
// the conversation is at its limit), the input container (the plan-feedback
// banner, the input field, the orange plan-feedback border) and the key
// hints. Every value follows the chat view model; every action ends in one
// of its operations.
class ChatInputSection final : public QWidget {
    Q_OBJECT
public:
    ChatInputSection(ChatViewModel &viewModel, ChatInputView::Services services, QWidget *parent = nullptr);

    // The field's placeholder: plan feedback first, then the context limit.
    static QString placeholder(bool isPlanFeedbackMode, bool isContextLimitReached);

    ChatInputView *input() const { return m_input; }
    QWidget *contextLimitBanner() const { return m_limitBanner; }
    QAbstractButton *continueInNewChatButton() const { return m_continue; }
    QWidget *planFeedbackBanner() const { return m_planBanner; }
    QAbstractButton *planFeedbackCloseButton() const { return m_planClose; }
    QWidget *keyHints() const { return m_hints; }
    bool isPlanFeedbackBorderShown() const;
    double inputOpacity() const;

    // Sends a finished voice message: its text replaces the draft and goes at once.
    void sendTranscription(const QString &text);

private:
    void refresh();

    ChatViewModel &m_viewModel;
    QWidget *m_limitBanner;
    QAbstractButton *m_continue;
    QWidget *m_container;
    QWidget *m_planBanner;
    QAbstractButton *m_planClose;
    QWidget *m_border;
    ChatInputView *m_input;
    QWidget *m_hints;
};

// Everything the input area is built with.
struct ChatInputAreaServices {
    ChatInputView::Services input;
    // The mention suggestions (the project index's search); null: none.
    ChatInputSuggestions::MentionSearch mentionSearch;
    // The summary's backend stream; null: summaries fail with a notice.
    ChatConversationSummary::StreamOpener summaryStream;
    ErrorService *errorService = nullptr;
    Clock *clock = nullptr; // null: the system clock
};

// What installChatInputArea put into the chat window. Later views plug in
// here: the add-context menu (contextBar->setSearchMenuView, fed by
// addContextOptions), the modified-files list (contextBar->setGitFilesListView)
// and the token indicator (footer->setUsageIndicator).
struct ChatInputArea {
    FileContextBarView *contextBar = nullptr;
    ChatInputSection *inputSection = nullptr;
    ChatFooterView *footer = nullptr;
    ChatConversationSummary *summary = nullptr;
};

// Builds the context bar and the input section into the window's bottom
// section and the footer into its footer slot, all bound to the window's
// view model.
ChatInputArea installChatInputArea(ChatView &view, ChatWindowObserver &observer, ChatInputAreaServices services);

// The model picker of the footer, bound to the view model.
AIServicePickerPopover *makeModelPicker(ChatViewModel &viewModel);

// The two entries of the add-context menu: "Files & Folders" and "Apple
// Developer Documentation"; each closes the menu and opens its sheet.
QList<SearchOption> addContextOptions(ChatView &view);

// The view model's files and pages without the ones the removed chip names
// (files by path, pages by framework); order kept.
QList<MentionedFileInfo> withoutMentionedFile(const QList<MentionedFileInfo> &files, const MentionedFileInfo &removed);
QList<MentionedDocInfo> withoutMentionedDoc(const QList<MentionedDocInfo> &docs, const MentionedDocInfo &removed);

} // namespace tandro::ui
