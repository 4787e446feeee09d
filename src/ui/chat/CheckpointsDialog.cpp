// How the checkpoints dialog builds its form and list, and runs its actions beyond the dialog's own life.
#include "ui/chat/CheckpointsDialog.h"

#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatPopoverFlag.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Popover.h"
#include "ui/common/NameRow.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/ViewFocus.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// Builds the checkpoints dialog and keeps it in step with the view model. Edits and clicks write
// to the model's checkpoints object or to the window's panel flags, and their change signals come
// back through syncForm() and rebuildList(), which set the widgets. Creating, restoring, deleting
// and loading are coroutines started through runGuarded(), so a call can outlast the dialog. What
// is running is recorded in the dialog itself (m_creating, m_restoring, m_deleting), because the
// rows are thrown away and rebuilt whenever the list changes.
constexpr qreal kCheckpointFieldRadius = 6;

// A text input on the form's rounded field background.
class CheckpointFieldFrame final : public RoundedPanel {
public:
    explicit CheckpointFieldFrame(QWidget *input) : RoundedPanel(ComponentColors::tertiaryBackground, kCheckpointFieldRadius)
    {
        setStroke(ComponentColors::surface, 1);
        auto *layout = vstack(0);
        layout->addWidget(input);
        setLayout(layout);
    }
};

// The button shows a symbol and no text, so the tooltip also serves as the name that assistive
// technology reads.
RowButton *checkpointIconButton(const QString &symbol, DynamicColor color, const QString &tooltip)
{
    auto *content = hstack(0);
    content->addWidget(new SymbolView(symbol, 12, color));
    auto *button = new RowButton(content);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

// The actions' work: coroutines that take the view model as a parameter, so
// their frames hold their own guard and run on after the dialog that started
// them (and the actions with it) is gone.
QCoro::Task<void> createCheckpoint(QPointer<ChatViewModel> vm)
{
    if (!vm)
        co_return;
    const bool created = co_await vm->checkpoints()->create();
    // The view model can be destroyed while the create is suspended, hence the second check of vm.
    // The form closes only on success; when create() gives false it stays open with what was
    // typed.
    if (created && vm)
        ChatPanels::of(*vm).setShowCreateCheckpoint(false);
}

QCoro::Task<void> deleteCheckpoint(QPointer<ChatViewModel> vm, QUuid id)
{
    if (vm)
        co_await vm->checkpoints()->remove(id);
}

QCoro::Task<void> restoreCheckpoint(QPointer<ChatViewModel> vm, QUuid id)
{
    if (vm)
        co_await vm->checkpoints()->restore(id);
}

QCoro::Task<void> loadCheckpoints(QPointer<ChatViewModel> vm)
{
    if (vm)
        co_await vm->checkpoints()->load();
}

} // namespace

// The lambdas are plain functions that hand vm on as an argument. Were they coroutines themselves,
// vm would live in the lambda object and be gone with the dialog's m_actions while the call still
// ran.
CheckpointsDialogView::Actions CheckpointsDialogView::modelActions(ChatViewModel &model)
{
    QPointer<ChatViewModel> vm(&model);
    Actions actions;
    actions.onCreate = [vm]() { return createCheckpoint(vm); };
    actions.onDelete = [vm](QUuid id) { return deleteCheckpoint(vm, id); };
    actions.onRestore = [vm](QUuid id) { return restoreCheckpoint(vm, id); };
    actions.onLoad = [vm]() { return loadCheckpoints(vm); };
    return actions;
}

CheckpointsDialogView::CheckpointsDialogView(ChatViewModel &model, QWidget *parent)
    : CheckpointsDialogView(model, modelActions(model), parent)
{
}

// Takes the actions from the caller, so the dialog can run with others than the model's. An action
// may be left empty: showEvent(), runCreate() and runOnRow() check for that before they call it.
// The model is kept by reference and must outlive the dialog.
CheckpointsDialogView::CheckpointsDialogView(ChatViewModel &model, Actions actions, QWidget *parent)
    : QWidget(parent), m_model(model), m_panels(ChatPanels::of(model)), m_actions(std::move(actions))
{
    setScaledFixedWidth(this, 380);
    auto *root = vstack(0);
    setLayout(root);

    // Header with the form toggle.
    auto *header = hstack(8, padding(16));
    header->addWidget(new SymbolView(QStringLiteral("bookmark.fill"), 14, ComponentColors::accent));
    auto *title = new TextLabel(QStringLiteral("Checkpoints"), textStyle(TextStyle::body, QFont::DemiBold, FontDesign::rounded),
                                ComponentColors::primaryText);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    auto *toggleContent = hstack(4, padding(8, 4));
    m_toggleSymbol = new SymbolView(QStringLiteral("plus"), 10, ComponentColors::accentText);
    toggleContent->addWidget(m_toggleSymbol);
    m_toggleText = new TextLabel(QStringLiteral("New"), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                                 ComponentColors::accentText);
    m_toggleText->setWordWrap(false);
    toggleContent->addWidget(m_toggleText);
    auto *toggle = new RowButton(toggleContent);
    toggle->setFill(ComponentColors::accent.opacity(0.1));
    toggle->setRadius(5);
    toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_toggle = toggle;
    header->addWidget(toggle);
    root->addLayout(header);
    root->addWidget(new Divider);
    // The form and the list scroll together where the screen is shorter
    // than both (a large type on a small screen); otherwise nothing scrolls.
    auto *body = new QWidget;
    auto *bodyLayout = vstack(0);
    body->setLayout(bodyLayout);

    // The new-checkpoint form.
    m_form = new RoundedPanel(ComponentColors::subtleFill);
    auto *form = vstack(12, padding(16));
    auto *nameLabel = hstack(6);
    nameLabel->addWidget(new SymbolView(QStringLiteral("tag"), 13, ComponentColors::primaryText));
    nameLabel->addWidget(new TextLabel(QStringLiteral("Checkpoint Name"),
                                       textStyle(TextStyle::subheadline, QFont::DemiBold, FontDesign::rounded),
                                       ComponentColors::primaryText),
                         1);
    form->addLayout(nameLabel);
    m_name = new QLineEdit;
    m_name->setFrame(false);
    m_name->setPlaceholderText(QStringLiteral("Enter checkpoint name"));
    m_name->setAccessibleName(QStringLiteral("Checkpoint Name"));
    styleBorderlessInput(m_name, textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded));
    // The name gets its inset from the input's own text margins; the description below gets its
    // from the layout of its frame.
    m_name->setTextMargins(10, 10, 10, 10);
    form->addWidget(new CheckpointFieldFrame(m_name));

    auto *descriptionBlock = vstack(8);
    // A header row that looks like a disabled button and does nothing.
    auto *descriptionHeader = hstack(6);
    descriptionHeader->addWidget(new SymbolView(QStringLiteral("text.alignleft"), 11, ComponentColors::secondaryText));
    descriptionHeader->addWidget(new TextLabel(QStringLiteral("Description"),
                                               textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                                               ComponentColors::secondaryText));
    descriptionHeader->addStretch(1);
    auto *optional = new TextLabel(QStringLiteral("Optional"), textStyle(TextStyle::caption2, QFont::Normal, FontDesign::rounded),
                                   SystemColors::secondary.opacity(0.7));
    optional->setWordWrap(false);
    descriptionHeader->addWidget(optional);
    auto *descriptionHeaderButton = new RowButton(descriptionHeader);
    descriptionHeaderButton->setEnabled(false);
    descriptionBlock->addWidget(descriptionHeaderButton);
    m_description = new QPlainTextEdit;
    m_description->setFrameShape(QFrame::NoFrame);
    m_description->setAccessibleName(QStringLiteral("Description"));
    setScaledFixedHeight(m_description, 60);
    // Tab moves on to the next control instead of putting a tab character into the text.
    m_description->setTabChangesFocus(true);
    // The viewport would otherwise paint its own background over the rounded field behind it.
    m_description->viewport()->setAutoFillBackground(false);
    styleBorderlessInput(m_description, textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded));
    auto *descriptionFrame = new CheckpointFieldFrame(m_description);
    descriptionFrame->layout()->setContentsMargins(padding(8));
    descriptionBlock->addWidget(descriptionFrame);
    descriptionBlock->addWidget(new TextLabel(QStringLiteral("e.g., \"Before refactoring\" or \"Working version\""),
                                              textStyle(TextStyle::caption2, QFont::Normal, FontDesign::rounded),
                                              SystemColors::secondary.opacity(0.6)));
    form->addLayout(descriptionBlock);

    auto *buttons = hstack(12);
    m_cancel = new TextButton(QStringLiteral("Cancel"), textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                              ComponentColors::secondaryText, padding(12, 6));
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_create = new TextButton(QStringLiteral("Create"), textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                              textOnFill(ComponentColors::accent), padding(20, 8));
    buttons->addWidget(m_create);
    form->addLayout(buttons);
    m_form->setLayout(form);
    bodyLayout->addWidget(m_form);
    m_formDivider = new Divider;
    bodyLayout->addWidget(m_formDivider);

    // The list, or its empty state.
    auto *content = new QWidget;
    auto *contentLayout = vstack(0);
    m_empty = popoverEmptyState(QStringLiteral("bookmark"), QStringLiteral("No checkpoints yet"),
                                QStringLiteral("Create your first checkpoint to save your current state"),
                                {40, SystemColors::secondary.opacity(0.5),
                                 textStyle(TextStyle::callout, QFont::Medium, FontDesign::rounded),
                                 ComponentColors::secondaryText, QMargins(12, 40, 12, 40)});
    // The empty state and the list sit in the same column, and rebuildList() shows one or the
    // other. With no checkpoints and the form open, neither is shown.
    contentLayout->addWidget(m_empty);
    m_list = new QWidget;
    m_listLayout = vstack(8, padding(12));
    m_list->setLayout(m_listLayout);
    contentLayout->addWidget(m_list);
    // Takes up the spare height, so that a few rows stay at the top of the fixed-height area
    // instead of spreading over it.
    contentLayout->addStretch(1);
    content->setLayout(contentLayout);
    QScrollArea *scroll = transparentScrollArea(content);
    scroll->setAccessibleName(QStringLiteral("Checkpoints"));
    setScaledFixedHeight(scroll, 300);
    bodyLayout->addWidget(scroll);
    // Kept for runOnRow(), which moves the keyboard focus here when it disables a row's button.
    m_scroll = scroll;
    // The header was added to root before this, so it stays in place while the form and list
    // scroll below it.
    root->addWidget(new ShrinkingScrollArea(body), 1);

    // Bindings.
    connect(toggle, &QAbstractButton::clicked, this,
            [this] { m_panels.setShowCreateCheckpoint(!m_panels.showCreateCheckpoint()); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        m_panels.setShowCreateCheckpoint(false);
        m_model.checkpoints()->setName({});
        m_model.checkpoints()->setDescription({});
    });
    // textEdited is sent for the user's typing but not for setText(), so syncForm() can fill the
    // field without the text coming back here.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.checkpoints()->setName(text); });
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_description->toPlainText();
        // textChanged is also sent when syncForm() calls setPlainText(). The text then equals the
        // model's, and the comparison stops it from being written back.
        if (text != m_model.checkpoints()->description())
            m_model.checkpoints()->setDescription(text);
    });
    // Both ways of creating go through runCreate(), which checks the conditions again: Enter
    // arrives there even while the Create button is disabled.
    connect(m_create, &QAbstractButton::clicked, this, &CheckpointsDialogView::runCreate);
    // Enter in the name creates, as Create does.
    connect(m_name, &QLineEdit::returnPressed, this, &CheckpointsDialogView::runCreate);
    // The form opens with the keys in its name: a letter typed after New
    // is the name's, and Space never reaches the toggle.
    focusFirstControlWhenShown(m_form, [this]() -> QWidget * { return m_name; });
    connect(&m_panels, &ChatPanels::showCreateCheckpointChanged, this, &CheckpointsDialogView::syncForm);
    connect(m_model.checkpoints(), &ChatCheckpoints::nameChanged, this, &CheckpointsDialogView::syncForm);
    connect(m_model.checkpoints(), &ChatCheckpoints::descriptionChanged, this, &CheckpointsDialogView::syncForm);
    connect(m_model.checkpoints(), &ChatCheckpoints::checkpointsChanged, this, &CheckpointsDialogView::rebuildList);
    connect(m_model.checkpoints(), &ChatCheckpoints::restoreWarningChanged, this,
            &CheckpointsDialogView::askAboutRestore);
    // The signals report later changes only, so the state the model and the flag already have is
    // put on screen here.
    syncForm();
    rebuildList();
}

// The dialog is a child of the card and is deleted with it. The getter, setter and change signal
// passed on must belong to the same flag, since together they tie the card to the panels' state.
PopoverCard *CheckpointsDialogView::presentCheckpoints(ChatViewModel &model, QWidget *anchor)
{
    auto *card = new PopoverCard(12, anchor);
    card->stack()->addWidget(new CheckpointsDialogView(model, card));
    return presentWhileFlag(card, ChatPanels::of(model), &ChatPanels::showBookmarksDialog,
                            &ChatPanels::setShowBookmarksDialog, &ChatPanels::showBookmarksDialogChanged, anchor);
}

QSize CheckpointsDialogView::sizeHint() const
{
    // No taller than the screen: the body scrolls instead.
    QSize size = QWidget::sizeHint();
    // Only the height is limited. With a natural height of 700 on a screen area 600 high the hint
    // is 600, and the body scrolls in what the header leaves. Without a known screen the natural
    // size stands.
    if (const std::optional<QRect> area = availableScreenArea(this))
        size.setHeight(std::min(size.height(), area->height()));
    return size;
}

// Loads on every show event, not just the first. No completion step is passed, since the loaded
// list arrives through checkpointsChanged and rebuildList().
void CheckpointsDialogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_actions.onLoad)
        return;
    spawn(runGuarded(QPointer<CheckpointsDialogView>(this), m_actions.onLoad(), {}), QStringLiteral("load checkpoints"));
}

// Brings the form in line with the panel flag and the model's name and description. It may be
// called at any time and any number of times, as it only copies state to the widgets.
void CheckpointsDialogView::syncForm()
{
    const bool open = m_panels.showCreateCheckpoint();
    m_form->setVisible(open);
    m_formDivider->setVisible(open);
    m_toggleSymbol->setSymbol(open ? QStringLiteral("xmark") : QStringLiteral("plus"));
    m_toggleText->setVisible(!open);
    // While the form is open the button shows just the cross, so its accessible name has to say
    // what a click does.
    m_toggle->setAccessibleName(open ? QStringLiteral("Close") : QStringLiteral("New"));
    // Each typed letter goes to the model and can come back here as nameChanged. Setting the same
    // text again would throw the cursor to the end in the middle of an edit, so only a differing
    // text is written.
    if (m_name->text() != m_model.checkpoints()->name())
        m_name->setText(m_model.checkpoints()->name());
    // The same holds here, and setPlainText() would also discard the undo history.
    if (m_description->toPlainText() != m_model.checkpoints()->description())
        m_description->setPlainText(m_model.checkpoints()->description());
    // rebuildList() applies the same rule to the empty state; the two must be changed together, or
    // the result would depend on which ran last.
    m_empty->setVisible(m_model.checkpoints()->checkpoints().isEmpty() && !open);
    updateCreateButton();
}

void CheckpointsDialogView::updateCreateButton()
{
    // Any name enables it, blanks included; never while a create runs.
    const bool allowed = !m_model.checkpoints()->name().isEmpty();
    // The colour depends on the name alone: during a create the button keeps its accent fill but
    // takes no clicks.
    m_create->setFill(allowed ? ComponentColors::accent : SystemColors::gray, 6);
    m_create->setEnabled(allowed && !m_creating);
}

// Replaces all rows with new ones from the model's list. Nothing may be stored in a row that has
// to survive this, and a pointer to a row or its buttons must not be kept across it.
void CheckpointsDialogView::rebuildList()
{
    clearRebuiltLayout(m_listLayout);
    const QList<ChatCheckpoint> &checkpoints = m_model.checkpoints()->checkpoints();
    m_empty->setVisible(checkpoints.isEmpty() && !m_panels.showCreateCheckpoint());
    m_list->setVisible(!checkpoints.isEmpty());
    for (const ChatCheckpoint &checkpoint : checkpoints) {
        auto *row = new RoundedPanel(ComponentColors::tertiaryBackground, 8);
        row->setStroke(ComponentColors::surface, 1);
        // Lets runOnRow() find the row of a checkpoint again after a rebuild.
        row->setProperty("checkpointId", checkpoint.id);
        auto *layout = hstack(12, padding(12));
        auto *badge = new CircleSymbol(QStringLiteral("bookmark.fill"), ComponentColors::accent, 32, 14);
        layout->addWidget(badge, 0, Qt::AlignTop);
        auto *texts = vstack(4);
        texts->addWidget(new TextLabel(checkpoint.name, textStyle(TextStyle::callout, QFont::DemiBold, FontDesign::rounded),
                                       ComponentColors::primaryText));
        if (!checkpoint.description.isEmpty()) {
            auto *description = new TextLabel(checkpoint.description,
                                              textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                              ComponentColors::secondaryText);
            description->setMaxLines(2);
            description->setObjectName(QStringLiteral("checkpointDescription"));
            texts->addWidget(description);
        }
        // A long branch gives way before the date.
        auto *facts = new NameRow(8);
        const FontSpec factFont = textStyle(TextStyle::caption2, QFont::Normal, FontDesign::rounded);
        auto *when = hstack(4);
        when->addWidget(new SymbolView(QStringLiteral("clock"), 9, ComponentColors::secondaryText));
        auto *date = new TextLabel(shortDateTimeText(checkpoint.date), factFont, ComponentColors::secondaryText);
        date->setWordWrap(false);
        when->addWidget(date);
        facts->addLayout(when);
        auto *where = new QWidget;
        where->setLayout(hstack(4));
        where->layout()->addWidget(new SymbolView(QStringLiteral("arrow.branch"), 9, ComponentColors::secondaryText));
        auto *branch = new TextLabel(checkpoint.branch, factFont.withDesign(FontDesign::monospaced),
                                     ComponentColors::secondaryText);
        branch->setWordWrap(false);
        where->layout()->addWidget(branch);
        facts->addWidget(where);
        // On a narrow row the branch is shortened first; the date keeps its width.
        facts->givesWayFirst(where);
        facts->addStretch(1);
        texts->addLayout(facts);
        layout->addLayout(texts, 1);
        auto *actions = hstack(8);
        auto *restore = checkpointIconButton(QStringLiteral("arrow.counterclockwise"), ComponentColors::accent,
                                             QStringLiteral("Restore"));
        // restoreButton() and deleteButton() find the two buttons by these object names.
        restore->setObjectName(QStringLiteral("restoreCheckpoint"));
        // A rebuild during a restore makes a fresh button, which must come up disabled as the old
        // one was. The delete button below does the same with its own set.
        restore->setEnabled(!m_restoring.contains(checkpoint.id));
        auto *remove = checkpointIconButton(QStringLiteral("trash"), SystemColors::red, QStringLiteral("Delete"));
        remove->setObjectName(QStringLiteral("deleteCheckpoint"));
        remove->setEnabled(!m_deleting.contains(checkpoint.id));
        // Copied because checkpoint refers into the list being walked, which may have changed by
        // the time a button is clicked.
        const QUuid id = checkpoint.id;
        connect(restore, &QAbstractButton::clicked, this, [this, id] { runOnRow(id, true); });
        connect(remove, &QAbstractButton::clicked, this, [this, id] { runOnRow(id, false); });
        actions->addWidget(restore);
        actions->addWidget(remove);
        layout->addLayout(actions);
        // Keeps the buttons level with the name when a description of two lines makes the row
        // taller.
        layout->setAlignment(actions, Qt::AlignTop);
        row->setLayout(layout);
        m_listLayout->addWidget(row);
    }
}

void CheckpointsDialogView::askAboutRestore()
{
    ChatCheckpoints *checkpoints = m_model.checkpoints();
    const QString warning = checkpoints->restoreWarning();
    // An empty warning means there is nothing to ask, as when the signal tells of a warning being
    // cleared.
    if (warning.isEmpty())
        return;
    // The warning is joined to a full stop, so it should come without one: "Files changed" reads
    // "Files changed." followed by the question.
    auto *question = new AlertSheet(AlertSheet::Icon::warning, QStringLiteral("Restore Checkpoint"),
                                    warning + QStringLiteral(".\n\nRestore the checkpoint anyway?"), window());
    question->addButton(QStringLiteral("Cancel"), AlertSheet::Role::cancel);
    QPushButton *anyway = question->addButton(QStringLiteral("Restore Anyway"), AlertSheet::Role::destructive);
    const QPointer<ChatCheckpoints> model(checkpoints);
    // The receiver is the checkpoints object, not the dialog, so the dialog's end does not cut
    // this connection and the answer still reaches the model.
    connect(question, &AlertSheet::buttonClicked, checkpoints, [model, anyway](QPushButton *chosen) {
        if (!model)
            return;
        // The pointer is only compared. Any choice other than Restore Anyway cancels the pending
        // restore.
        if (chosen == anyway)
            spawn(model->confirmRestore(), QStringLiteral("restore checkpoint anyway"));
        else
            model->cancelRestore();
    });
    question->open();
}

// Reads the rows from the layout on each call instead of keeping a list, so the result matches the
// last rebuild. Layout items that hold no widget are skipped.
QList<QWidget *> CheckpointsDialogView::rows() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_listLayout->count(); ++i)
        if (QWidget *widget = m_listLayout->itemAt(i)->widget())
            out.append(widget);
    return out;
}

// Expects a row made by rebuildList(); for another widget the search by name finds nothing and
// gives null.
QAbstractButton *CheckpointsDialogView::restoreButton(QWidget *row)
{
    return row->findChild<QAbstractButton *>(QStringLiteral("restoreCheckpoint"));
}

QAbstractButton *CheckpointsDialogView::deleteButton(QWidget *row)
{
    return row->findChild<QAbstractButton *>(QStringLiteral("deleteCheckpoint"));
}

void CheckpointsDialogView::runCreate()
{
    // Stops a second create while one is running, which Enter could otherwise start.
    if (m_creating || m_model.checkpoints()->name().isEmpty() || !m_actions.onCreate)
        return;
    // Must come before the call is started: a call that ends at once runs the callback below
    // straight away, and setting the flag after that would leave the button disabled for good.
    m_creating = true;
    updateCreateButton();
    spawn(runGuarded(QPointer<CheckpointsDialogView>(this), m_actions.onCreate(),
                     [](CheckpointsDialogView &view) {
                         view.m_creating = false;
                         view.updateCreateButton();
                     }),
          QStringLiteral("create checkpoint"));
}

// Runs one restore or delete for the checkpoint with this id. The two kinds are tracked apart, so
// a running restore blocks a second restore of the same checkpoint but not its deletion, and other
// checkpoints are not affected.
void CheckpointsDialogView::runOnRow(QUuid id, bool restore)
{
    QSet<QUuid> &running = restore ? m_restoring : m_deleting;
    const auto &action = restore ? m_actions.onRestore : m_actions.onDelete;
    if (running.contains(id) || !action)
        return;
    // Entered before the call starts, so that a rebuild caused by the call already finds the id
    // and disables the new button.
    running.insert(id);
    for (QWidget *row : rows()) {
        if (row->property("checkpointId").toUuid() != id)
            continue;
        QAbstractButton *button = restore ? restoreButton(row) : deleteButton(row);
        // The button is disabled while its call runs; the keys go to the
        // list (a restore's always) rather than on to the row's next button.
        if (restore || button->hasFocus())
            m_scroll->setFocus(Qt::OtherFocusReason);
        button->setEnabled(false);
    }
    // The callback captures the id and not the row, because the call itself may cause a rebuild.
    // After a delete, for example, the row is usually gone: the id leaves m_deleting, the loop
    // matches nothing, and no button is touched. If the delete failed, the row is still there and
    // its button is enabled again.
    spawn(runGuarded(QPointer<CheckpointsDialogView>(this), action(id),
                     [id, restore](CheckpointsDialogView &view) {
                         (restore ? view.m_restoring : view.m_deleting).remove(id);
                         for (QWidget *row : view.rows())
                             if (row->property("checkpointId").toUuid() == id)
                                 (restore ? restoreButton(row) : deleteButton(row))->setEnabled(true);
                     }),
          restore ? QStringLiteral("restore checkpoint") : QStringLiteral("delete checkpoint"));
}

// Awaits the call and then runs done on the dialog, if it still exists. Both the guard and the
// task are taken by value, so they live in this coroutine's frame and the call goes on when the
// dialog is closed.
QCoro::Task<void> CheckpointsDialogView::runGuarded(QPointer<CheckpointsDialogView> self, QCoro::Task<void> call,
                                                    std::function<void(CheckpointsDialogView &)> done)
{
    // The exception is held back so that done runs after a failure too. Without that, a failed
    // create would leave m_creating set and the Create button disabled.
    std::exception_ptr failure;
    try {
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // The dialog may have been destroyed during the wait, and done may be empty, as it is for
    // loading.
    if (self && done)
        done(*self);
    if (failure)
        std::rethrow_exception(failure); // reported by spawn

}

} // namespace tandro::ui
