// How the chat's input section, context bar and footer are built into the window and bound to the chat.
#include "ui/chat/ChatInputArea.h"

#include "base/Async.h"
#include "chat/ChatGit.h"
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "ui/chat/AIServicePickerPopover.h"
#include "ui/chat/ChatFooterView.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/FileContextBarView.h"
#include "ui/common/Accessible.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/models/ChatInputSuggestions.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace tandro::ui {

namespace {

// The orange outline over the input container while plan feedback is asked for.
class PlanFeedbackBorder final : public QWidget {
public:
    explicit PlanFeedbackBorder(QWidget *parent) : QWidget(parent)
    {
        // The outline lies on top of the field, so clicks have to pass through it to reach the
        // text below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The colour is resolved with current() at paint time, so a change of appearance shows
        // only after a repaint.
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        strokeRoundedRect(painter, rect(), 10, SystemColors::orange.opacity(0.4).current(), 1);
    }
};

// Keeps the border over the whole container.
class InputContainer final : public QWidget {
public:
    QWidget *border = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Null until the section has set it; a container without a border just resizes.
        if (border) {
            // The border is in no layout, so its size is set here by hand. Raising it keeps the
            // outline above the children the layout holds.
            border->setGeometry(rect());
            border->raise();
        }
    }
};

TextLabel *inputAreaLabel(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    return label;
}

QWidget *keyHintsRow()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("ChatKeyHints"));
    auto *layout = hstack(12, QMargins(4, 4, 4, 0));
    row->setLayout(layout);
    const FontSpec key = textStyle(TextStyle::caption2, QFont::DemiBold, FontDesign::rounded);
    const FontSpec label = textStyle(TextStyle::caption2, QFont::Normal, FontDesign::rounded);
    const FontSpec plain = textStyle(TextStyle::caption2);
    // Builds one hint: its keys, then what they do. A "+" gets the plain, paler style so that it
    // reads as a joiner and not as a key: "⇧", "+", "Return" gives two strong labels around a
    // faint one. The lambdas capture locals by reference, so they must not outlive this function.
    const auto pair = [&](QStringList keys, const QString &text) {
        auto *group = hstack(4);
        for (const QString &k : keys) {
            const bool isPlus = k == QStringLiteral("+");
            group->addWidget(inputAreaLabel(k, isPlus ? plain : key,
                                            isPlus ? ChatColors::textTertiary : ChatColors::textSecondary));
        }
        group->addWidget(inputAreaLabel(text, label, ChatColors::textTertiary));
        layout->addLayout(group);
    };
    const auto separator = [&] { layout->addWidget(inputAreaLabel(QStringLiteral("•"), plain, ChatColors::textTertiary)); };
    pair({QStringLiteral("Return")}, QStringLiteral("Send"));
    separator();
    pair({QStringLiteral("⇧"), QStringLiteral("+"), QStringLiteral("Return")}, QStringLiteral("New line"));
    separator();
    pair({QStringLiteral("@")}, QStringLiteral("Add context"));
    separator();
    // Tab is the field's own: Ctrl+Tab is the way out by keyboard.
    pair({QStringLiteral("Ctrl"), QStringLiteral("+"), QStringLiteral("Tab")}, QStringLiteral("Leave field"));
    layout->addStretch(1);
    // Read as one line, without the dots and glyphs.
    setAccessibleRole(row, QAccessible::StaticText);
    row->setAccessibleName(chatKeyHintsText());
    return row;
}

} // namespace

// Builds the section from top to bottom (limit banner, input container, key hints), then wires it
// in both directions. What the user does in the field goes to the view model or its attachments,
// and their change signals lead back to refresh(), which sets the widgets. The handlers don't
// touch the banners themselves, so the view model stays the one source of what shows.
ChatInputSection::ChatInputSection(ChatViewModel &viewModel, ChatInputView::Services services, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("ChatInputSection"));
    auto *stack = vstack(8);
    setLayout(stack);

    // The context-limit banner.
    auto *banner = new RoundedPanel(SystemColors::orange.opacity(0.1), 10);
    banner->setStroke(SystemColors::orange.opacity(0.3), 1);
    auto *bannerRow = hstack(12, padding(12));
    banner->setLayout(bannerRow);
    bannerRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 16, SystemColors::orange));
    auto *bannerTexts = vstack(2);
    bannerTexts->addWidget(inputAreaLabel(QStringLiteral("Context limit reached"),
                                          textStyle(TextStyle::callout, QFont::DemiBold, FontDesign::rounded),
                                          ChatColors::textPrimary));
    auto *explanation = new TextLabel(QStringLiteral("A new chat has been created with a summary of this conversation."),
                                      textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                      ChatColors::textSecondary);
    bannerTexts->addWidget(explanation);
    bannerRow->addLayout(bannerTexts, 1);
    auto *continueButton = new ChatPillButton({}, QStringLiteral("Continue in New Chat"));
    continueButton->setFontSpec(textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded));
    continueButton->setColors(ChatColors::textOnAccent, ChatColors::accent);
    continueButton->setPadding(12, 6);
    continueButton->setRadius(6);
    bannerRow->addWidget(continueButton);
    connect(continueButton, &QAbstractButton::clicked, this,
            [this] { spawn(m_viewModel.startNewChat(), QStringLiteral("new chat")); });
    // Kept so that refresh() can show and hide the whole banner with the limit flag.
    m_limitBanner = banner;
    m_continue = continueButton;
    stack->addWidget(banner);

    // The input container.
    auto *container = new InputContainer;
    auto *containerStack = vstack(0);
    container->setLayout(containerStack);
    auto *planBanner = new RoundedPanel(SystemColors::orange.opacity(0.08), 0);
    auto *planRow = hstack(6, padding(12, 6));
    planBanner->setLayout(planRow);
    planRow->addWidget(new SymbolView(QStringLiteral("pencil.circle.fill"), 11, SystemColors::orange));
    planRow->addWidget(inputAreaLabel(QStringLiteral("Requesting plan changes"),
                                      textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded),
                                      SystemColors::orange));
    planRow->addStretch(1);
    auto *planClose = new ChatPillButton(QStringLiteral("xmark.circle.fill"));
    planClose->setSymbol(QStringLiteral("xmark.circle.fill"), 12);
    planClose->setColors(SystemColors::orange.opacity(0.6), SystemColors::clear);
    planClose->setPadding(0, 0);
    planRow->addWidget(planClose);
    // Only the flag is cleared here; its change signal runs refresh(), which hides the banner and
    // the outline together.
    connect(planClose, &QAbstractButton::clicked, this, [this] { m_viewModel.setIsPlanFeedbackMode(false); });
    m_planBanner = planBanner;
    m_planClose = planClose;
    containerStack->addWidget(planBanner);

    m_input = new ChatInputView(std::move(services));
    containerStack->addWidget(m_input);
    // A child of the container but not added to its stack: it would take a strip of its own there
    // instead of covering the field.
    m_border = new PlanFeedbackBorder(container);
    container->border = m_border;
    m_container = container;
    stack->addWidget(container);

    m_hints = keyHintsRow();
    stack->addWidget(m_hints);

    // The field's inputs.
    ChatInputView *input = m_input;
    // Each edit goes into the draft, and the draft's change signal comes back to refresh(). The
    // comparison there ends the round trip, as both texts are equal by then.
    input->setOnTextChange([this](const QString &text) { m_viewModel.setNewMessage(text); });
    input->setOnSubmit([this] { m_viewModel.sendMessage(); });
    // Stops the answer only. installChatInputArea sets this callback again once there is a summary
    // to cancel as well.
    input->setOnCancel([this] { m_viewModel.stopStreaming(); });
    input->setOnImagesDrop([this](const QMimeData &mime) { m_viewModel.attachments()->handleDroppedItems(mime); });
    input->setOnRemoveImage([this](const QUuid &id) { m_viewModel.attachments()->removeImageAttachment(id); });
    // Text too large for the field goes as a file the draft mentions.
    input->setOnAttachText([this](const QString &text) {
        // Without a name nothing was attached, and the draft stays as it is. With one, the mention
        // is added to the draft in the view model, and the field gets it through refresh().
        if (const std::optional<QString> name = m_viewModel.attachments()->attachPastedText(text))
            m_viewModel.setNewMessage(ChatInputSuggestions::withMentionAppended(m_viewModel.newMessage(), *name));
    });
    input->setOnTranscriptionComplete([this](const QString &text) { sendTranscription(text); });

    ChatViewModel *vm = &m_viewModel;
    // The loop variable has one pointer type, so only ChatViewModel signals with the same
    // parameters fit in this list; a signal of another class needs its own connect, as below.
    for (auto signal : {&ChatViewModel::newMessageChanged, &ChatViewModel::isPlanFeedbackModeChanged,
                        &ChatViewModel::isContextLimitReachedChanged, &ChatViewModel::isSendingMessageChanged,
                        &ChatViewModel::capturedCodeSelectionChanged, &ChatViewModel::availableCommandsChanged})
        connect(vm, signal, this, &ChatInputSection::refresh);
    connect(vm->changes(), &ChatChanges::isApplyingChanged, this, &ChatInputSection::refresh);
    ChatAttachments *attachments = vm->attachments();
    // The images themselves are handed over here, since refresh() only looks at whether there are
    // any.
    connect(attachments, &ChatAttachments::attachedImagesChanged, this, [this, attachments] {
        m_input->setAttachedImages(attachments->attachedImages());
        refresh();
    });
    m_input->setAttachedImages(attachments->attachedImages());
    // Signals report later changes only, so the state at construction has to be taken over once by
    // hand.
    refresh();
}

QString ChatInputSection::placeholder(bool isPlanFeedbackMode, bool isContextLimitReached)
{
    // Plan feedback is tested first and wins when both flags are set: (true, true) gives the text
    // about the changes, although the field is disabled by the limit at that time.
    if (isPlanFeedbackMode)
        return QStringLiteral("Describe the changes you'd like...");
    if (isContextLimitReached)
        return QStringLiteral("Context limit reached - start a new chat to continue");
    return QStringLiteral("Ask anything, or use @ to add context...");
}

// Copies the whole state on every signal instead of tracking what changed, so the order in which
// signals arrive doesn't matter. It must stay cheap and free of writes to the view model, as it
// runs for each change of the draft.
void ChatInputSection::refresh()
{
    const ChatViewModel &vm = m_viewModel;
    const bool limit = vm.isContextLimitReached();
    const bool feedback = vm.isPlanFeedbackMode();
    m_limitBanner->setVisible(limit);
    m_planBanner->setVisible(feedback);
    m_border->setVisible(feedback);
    // Written only when the draft was changed from elsewhere, such as a mention added or a
    // transcription. While the user types, "ab" in the field meets "ab" in the draft and the field
    // is left alone.
    if (m_input->text() != vm.newMessage())
        m_input->setText(vm.newMessage());
    m_input->setPlaceholder(placeholder(feedback, limit));
    // Applying changes counts as busy just like sending does, so the loading state ends only when
    // both are over.
    m_input->setIsLoading(vm.changes()->isApplying() || vm.isSendingMessage());
    m_input->setAvailableCommands(vm.availableCommands());
    // Captured code or at least one image is enough; mentioned files and docs are not counted
    // here.
    m_input->setHasAttachments(vm.capturedCodeSelection().has_value() || !vm.attachments()->attachedImages().isEmpty());
    m_input->setFieldDisabled(limit);
    // Faded while the context limit holds it; no effect otherwise (it would
    // redraw the field through an offscreen copy on every keystroke).
    if (limit && !m_input->graphicsEffect()) {
        auto *fade = new QGraphicsOpacityEffect(m_input);
        fade->setOpacity(0.6);
        // The field takes ownership of the effect. The check for an existing one keeps repeated
        // refreshes under the limit from building a new effect each time.
        m_input->setGraphicsEffect(fade);
    } else if (!limit && m_input->graphicsEffect()) {
        // Setting null also deletes the effect, so no pointer to it may be kept.
        m_input->setGraphicsEffect(nullptr);
    }
}

// isHidden tells the border's own state. isVisible would also be false while the window around it
// isn't shown.
bool ChatInputSection::isPlanFeedbackBorderShown() const { return !m_border->isHidden(); }

double ChatInputSection::inputOpacity() const
{
    // The cast is unchecked: it holds as long as refresh() is the only place that puts an effect
    // on the field, and that one is an opacity effect.
    const auto *fade = static_cast<QGraphicsOpacityEffect *>(m_input->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
}

void ChatInputSection::sendTranscription(const QString &text)
{
    // sendMessage takes no text, so the draft has to be set first. Whatever was typed before is
    // replaced by the transcription.
    m_viewModel.setNewMessage(text);
    m_viewModel.sendMessage();
}

QList<MentionedFileInfo> withoutMentionedFile(const QList<MentionedFileInfo> &files, const MentionedFileInfo &removed)
{
    QList<MentionedFileInfo> kept;
    for (const MentionedFileInfo &file : files) {
        // Files are matched by path alone, so entries that share it go together and the rest keep
        // their order: a, b, a without a leaves b.
        if (file.filePath != removed.filePath)
            kept.append(file);
    }
    return kept;
}

QList<MentionedDocInfo> withoutMentionedDoc(const QList<MentionedDocInfo> &docs, const MentionedDocInfo &removed)
{
    QList<MentionedDocInfo> kept;
    for (const MentionedDocInfo &doc : docs) {
        // The framework is the key here: two docs of the same framework are both removed, even if
        // they differ otherwise.
        if (doc.framework != removed.framework)
            kept.append(doc);
    }
    return kept;
}

// Makes a picker without a parent, for the caller to place. Its bindings read and write the models
// and panels directly, with no copy in between, and capture plain pointers, so both must outlive
// the picker.
AIServicePickerPopover *makeModelPicker(ChatViewModel &viewModel)
{
    ChatModels *models = viewModel.models();
    ChatPanels *panels = &ChatPanels::of(viewModel);
    return new AIServicePickerPopover(
        ChatBinding<QString>{[models] { return models->searchText(); },
                             [models](QString t) { models->setSearchText(std::move(t)); }},
        ChatBinding<bool>{[panels] { return panels->showAIServicePicker(); },
                          [panels](bool v) { panels->setShowAIServicePicker(v); }},
        ChatBinding<AIService>{[models] { return models->selected(); },
                               [models](AIService s) { models->setSelected(std::move(s)); }},
        [models] { return models->filtered(); });
}

QList<SearchOption> addContextOptions(ChatView &view)
{
    ChatView *window = &view;
    SearchOption files;
    files.title = QStringLiteral("Files & Folders");
    files.icon = QStringLiteral("folder.fill");
    files.iconColor = SystemColor::cyan; // the accent
    files.action = [window] {
        // The search menu is closed before the sheet is asked for, so the two aren't open
        // together.
        ChatPanels::of(window->viewModel()).setShowSearchMenu(false);
        window->setShowFilesSheet(true);
    };
    SearchOption docs;
    docs.title = QStringLiteral("Apple Developer Documentation");
    docs.icon = QStringLiteral("applelogo");
    docs.iconColor = SystemColor::primary;
    docs.action = [window] {
        ChatPanels::of(window->viewModel()).setShowSearchMenu(false);
        window->setShowAppleDocsSheet(true);
    };
    return {files, docs};
}

// Creates the context bar, the input section with its summary, and the footer, then places them in
// the chat view. The bar and the footer each get a refresh lambda that gathers their values and
// runs on the signals that can change them, and once directly. Those connections name the widget
// as context, so they end with it; the plain pointers in the callbacks need the view model and its
// parts to live at least as long.
ChatInputArea installChatInputArea(ChatView &view, ChatWindowObserver &observer, ChatInputAreaServices services)
{
    ChatViewModel &vm = view.viewModel();
    ChatViewModel *model = &vm;
    ChatPanels *panels = &ChatPanels::of(vm);
    ChatModels *models = vm.models();
    // The footer's notice callback keeps a reference to this clock, so a clock passed in must
    // outlive the footer.
    Clock &clock = services.clock ? *services.clock : Clock::system();
    // A clock the caller chose for the input stays; only a missing one is filled in, so both use
    // the same time.
    if (!services.input.clock)
        services.input.clock = &clock;
    ChatInputArea area;

    // The context bar.
    area.contextBar = new FileContextBarView(
        observer,
        ChatBinding<bool>{[panels] { return panels->showSearchMenu(); },
                          [panels](bool v) { panels->setShowSearchMenu(v); }},
        ChatBinding<bool>{[panels] { return panels->showGitStats(); },
                          [panels](bool v) { panels->setShowGitStats(v); }});
    FileContextBarView *bar = area.contextBar;
    bar->setOnRemoveCapturedCode([model] { model->setCapturedCodeSelection(std::nullopt); });
    ChatAttachments *attachments = vm.attachments();
    bar->setOnRemoveMentionedFile([attachments](const MentionedFileInfo &file) {
        // The list is read at the click, not when the bar was filled, so mentions added since then
        // survive. Setting it emits the change that refreshes the bar.
        attachments->setMentionedFiles(withoutMentionedFile(attachments->mentionedFiles(), file));
    });
    bar->setOnRemoveMentionedDoc([attachments](const MentionedDocInfo &doc) {
        attachments->setMentionedDocs(withoutMentionedDoc(attachments->mentionedDocs(), doc));
    });
    // The git chip counts the working tree's changes as the commit dialog
    // lists them, and follows that list.
    ChatGit *git = vm.git();
    // Hands over a full set of values each time. They are given by position, and the three totals
    // must keep the order files, added, removed: a swap would still compile.
    const auto refreshBar = [model, attachments, bar, git] {
        const ChatGit::ChangeTotals totals = git->changeTotals();
        bar->setValues({model->capturedCodeSelection(), totals.files, totals.linesAdded, totals.linesRemoved,
                        attachments->mentionedFiles(), attachments->mentionedDocs()});
    };
    QObject::connect(model, &ChatViewModel::capturedCodeSelectionChanged, bar, refreshBar);
    QObject::connect(git, &ChatGit::changedFilesChanged, bar, refreshBar);
    // An answer that ended, an apply, an Undo, a restore or a hand edit may
    // have changed files: the list is read again, unless the commit dialog
    // is open (its ticks are the user's); a change told while an answer runs
    // waits for its end, one told during a load is taken after it.
    const auto reload = [model, git, panels] {
        // Skipping here loses nothing for a running answer: isSendingMessageChanged calls this
        // again when it ends.
        if (model->isSendingMessage() || panels->showCommitDialog())
            return;
        if (git->isLoading()) {
            git->noteWorkTreeChanged();
            return;
        }
        spawn(git->refreshChanges(), QStringLiteral("git chip"));
    };
    QObject::connect(model, &ChatViewModel::isSendingMessageChanged, bar, reload);
    QObject::connect(git, &ChatGit::workTreeChanged, bar, reload);
    // Back from another editor, where files may have changed that the
    // watched ones do not cover.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, bar, [git](Qt::ApplicationState state) {
        // Only becoming active counts. The note goes through ChatGit rather than straight to a
        // reload, so it meets the same checks as other changes.
        if (state == Qt::ApplicationActive)
            git->noteWorkTreeChanged();
    });
    for (auto signal : {&ChatAttachments::mentionedFilesChanged, &ChatAttachments::mentionedDocsChanged})
        QObject::connect(attachments, signal, bar, refreshBar);
    // These two flags aren't among the values; the bar reads them through its bindings, so its own
    // refresh is enough.
    for (auto signal : {&ChatPanels::showSearchMenuChanged, &ChatPanels::showGitStatsChanged})
        QObject::connect(panels, signal, bar, &FileContextBarView::refresh);
    refreshBar();

    // The input section.
    area.inputSection = new ChatInputSection(vm, std::move(services.input));
    area.inputSection->input()->setMentionSearch(std::move(services.mentionSearch));
    ChatView *window = &view;
    // A choice made in the field goes to the window's handler as a list of one.
    area.inputSection->input()->setOnMentionSelected(
        [window](const MentionOption &option) { window->handleMentionSelection({option}); });

    // The summary.
    area.summary = new ChatConversationSummary(vm, std::move(services.summaryStream), services.errorService, clock,
                                               area.inputSection);
    ChatConversationSummary *summary = area.summary;
    // Cancel has to end a running summary as well as an answer, and the section's own callback
    // knows only the answer.
    area.inputSection->input()->setOnCancel([model, summary] {
        summary->cancel();
        model->stopStreaming();
    });

    // The footer.
    ChatFooterView::Bindings bindings{
        {[model] { return model->thinkingMode(); }, [model](bool v) { model->setThinkingMode(v); }},
        {[model] { return model->changes()->autoApply(); }, [model](bool v) { model->changes()->setAutoApply(v); }},
        {[model] { return model->chatMode(); }, [model](ChatMode m) { model->setChatMode(m); }},
        {[panels] { return panels->showAIServicePicker(); }, [panels](bool v) { panels->setShowAIServicePicker(v); }},
        {[models] { return models->searchText(); }, [models](QString t) { models->setSearchText(std::move(t)); }},
    };
    // The picker is made when the footer calls this, so it starts from the selection and search
    // text of that moment.
    area.footer = new ChatFooterView(std::move(bindings), [model]() -> QWidget * { return makeModelPicker(*model); });
    ChatFooterView *footer = area.footer;
    ErrorService *notices = services.errorService;
    footer->setOnThinkingEnabled([notices, &clock] {
        // The error service is optional; without it thinking mode is still switched on, just
        // without the notice about credits.
        if (!notices)
            return;
        AppError notice;
        notice.id = QUuid::createUuid();
        notice.severity = AppErrorSeverity::info;
        notice.title = QStringLiteral("Thinking Mode");
        notice.message = QStringLiteral("Thinking mode uses more credits per message.");
        notice.timestamp = clock.now();
        notices->showError(std::move(notice));
    });
    footer->setOnSummarize([summary] { summary->summarize(); });
    const auto refreshFooter = [model, models, footer] {
        ChatFooterView::Values values;
        values.currentContextSize = model->currentContextSize();
        values.tokenLimit = model->tokenLimit();
        values.cumulativeInputTokens = model->cumulativeInputTokens();
        values.cumulativeOutputTokens = model->cumulativeOutputTokens();
        values.cachedTokens = model->cachedTokens();
        values.reasoningTokens = model->reasoningTokens();
        values.lastCreditUsage = model->lastCreditUsage();
        // Depends on the current context alone: with a context size of 0 and 5000 cumulative input
        // tokens it is still false.
        values.hasStats = model->currentContextSize() > 0;
        values.isEmptyChat = model->chatMessages().isEmpty();
        values.selectedAIService = models->selected();
        values.modelSettled = models->choiceSettled();
        footer->setValues(std::move(values));
    };
    // Thinking mode and chat mode are not in Values, as the footer reads them through its
    // bindings. They are listed so that the footer is told when one changes outside it; the picker
    // flag and auto-apply below are connected for the same reason.
    for (auto signal :
         {&ChatViewModel::currentContextSizeChanged, &ChatViewModel::tokenLimitChanged,
          &ChatViewModel::cumulativeInputTokensChanged, &ChatViewModel::cumulativeOutputTokensChanged,
          &ChatViewModel::cachedTokensChanged, &ChatViewModel::reasoningTokensChanged,
          &ChatViewModel::lastCreditUsageChanged, &ChatViewModel::chatMessagesChanged,
          &ChatViewModel::thinkingModeChanged, &ChatViewModel::chatModeChanged})
        QObject::connect(model, signal, footer, refreshFooter);
    for (auto signal : {&ChatModels::selectedChanged, &ChatModels::choiceSettledChanged})
        QObject::connect(models, signal, footer, refreshFooter);
    QObject::connect(panels, &ChatPanels::showAIServicePickerChanged, footer, refreshFooter);
    QObject::connect(model->changes(), &ChatChanges::autoApplyChanged, footer, refreshFooter);
    refreshFooter();

    // The order of the two calls puts the context bar ahead of the input section.
    view.bottomSection()->addWidget(area.contextBar);
    view.bottomSection()->addWidget(area.inputSection);
    view.setFooterView(area.footer);
    return area;
}

} // namespace tandro::ui
