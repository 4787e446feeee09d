// How an answer's change summary builds its file cards and fading previews and runs Apply and Undo.
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/common/ModifiedFilesList.h"

#include "base/Async.h"
#include "base/Text.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/Accessible.h"
#include "ui/common/CodeSnippetView.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <limits>

namespace tandro::ui {

namespace {

// Fades the lower half of the preview into the card's fill.
class ChangePreviewFade final : public QWidget {
public:
    // Lies over its parent as a child outside the parent's layout. The parent owns it, and it gets
    // its geometry from the parent's resize events, so it must exist before the parent is first
    // laid out.
    explicit ChangePreviewFade(QWidget *parent) : QWidget(parent)
    {
        // The overlay covers the whole preview, so without this it would take the clicks and wheel
        // turns meant for the snippet below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        parent->installEventFilter(this);
        repaintOnAppearanceChange(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Follows the parent's size, as no layout does it here. Raising it again keeps it above
        // siblings, so that the fade is painted over the code and not under it.
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        // Lets the parent handle its own resize event too; returning true would swallow it and the
        // parent would miss it.
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fade(0, 0, 0, height());
        const QColor fill = ChatColors::backgroundTertiary.current();
        // The same colour at zero alpha, so that along the ramp the opacity changes and not the
        // hue. In a preview 100 pixels high, rows 0 to 50 are untouched, row 75 is about half
        // covered and row 100 is solid fill.
        QColor clear = fill;
        clear.setAlpha(0);
        fade.setColorAt(0, clear);
        fade.setColorAt(0.5, clear);
        fade.setColorAt(1, fill);
        painter.fillRect(rect(), fade);
    }
};

// A pill with a symbol and a count, used on the file cards and in the sheet of all files. The
// caller has to put it in a layout, which gives it its parent.
QWidget *changeCountBadge(const QString &symbol, qint64 count, DynamicColor color, DynamicColor fill)
{
    auto *badge = new RoundedPanel(fill, 7);
    auto *row = hstack(2, padding(4, 2));
    row->addWidget(new SymbolView(symbol, 8, color), 0, Qt::AlignVCenter);
    auto *number =
        new TextLabel(QString::number(count), textStyle(TextStyle::caption2, QFont::DemiBold, FontDesign::monospaced), color);
    number->setWordWrap(false);
    row->addWidget(number, 0, Qt::AlignVCenter);
    badge->setLayout(row);
    return badge;
}

// Starts a sheet that finishChangeSheet must complete and open. The dialog deletes itself and its
// children when closed, so no caller may keep the pointer. With an anchor it blocks just the
// anchor's window; without one it has no parent.
QDialog *changeSheet(QWidget *anchor, const QString &title)
{
    auto *dialog = new QDialog(anchor ? anchor->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    dialog->setMinimumSize(600, 400);
    return dialog;
}

// Adds the button row last, below whatever the caller put in the layout, and gives the layout to
// the dialog, which then becomes the parent of the widgets in it.
void finishChangeSheet(QDialog *dialog, QVBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so a press arrives as rejected, not accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setLayout(layout);
    // Returns at once instead of running a nested event loop as exec would; the sheet lives on
    // after the caller has returned.
    dialog->open();
}

} // namespace

qint64 totalChanges(const ChangeSet &changeSet) { return changeSetTotalChanges(changeSet); }

// Gives "12 changes in 3 files" for a total of 12 and a count of 3; the plural ending is added to
// the file word from two files on, while "changes" stays the same for any total.
QString changeSummaryText(qint64 total, qsizetype fileCount)
{
    return QString::number(total) + QStringLiteral(" changes in ") + QString::number(fileCount) + QStringLiteral(" file") +
           (fileCount >= 2 ? QStringLiteral("s") : QString());
}

// Decides how the action button looks from the state alone, without touching a widget. The order
// of the cases matters: an error wins over applied, and applied wins over the Apply look.
// changeSetClick decides separately what a press does, so a change to one has to be checked
// against the other.
ChangeSetActionLook changeSetActionLook(bool hasApply, bool hasUndo, const ChangeSetFlags &flags, bool busy)
{
    ChangeSetActionLook look;
    // An applied change set without its snapshot has nothing to offer; one
    // asking about edited files answers through the question.
    look.shown = (hasApply || hasUndo) && !flags.isUndone && flags.editedFiles.isEmpty() &&
                 flags.editedBeforeApply.isEmpty() &&
                 !(flags.isAutoApplied && !flags.hasError && !flags.canUndo);
    // Passed on as it is, so that refresh can swap the symbol for the spinner whichever look is
    // chosen.
    look.busy = busy;
    if (flags.hasError) {
        look.label = QStringLiteral("Failed");
        look.symbol = QStringLiteral("xmark.circle.fill");
        look.labelColor = SystemColors::redText;
        look.fill = SystemColors::red.opacity(0.15);
        look.tooltip = QStringLiteral("Changes failed to apply");
        // A failed change set keeps its button as a notice that can't be pressed; its tooltip
        // carries the explanation.
        look.enabled = false;
    } else if (flags.isAutoApplied) {
        look.label = QStringLiteral("Undo");
        look.symbol = QStringLiteral("arrow.uturn.backward");
        look.labelColor = SystemColors::redText;
        look.fill = SystemColors::red.opacity(0.15);
        look.tooltip = QStringLiteral("Undo applied changes");
        look.enabled = !busy;
    } else {
        look.label = QStringLiteral("Apply");
        look.symbol = QStringLiteral("checkmark");
        look.labelColor = ThemeColors::textOnAccent;
        look.fill = ThemeColors::accent;
        // A git notice suspends auto-apply. With auto-apply on and no notice the button is
        // disabled and says so; with auto-apply on and a notice it becomes a normal Apply button
        // that waits for the user.
        const bool automatic = flags.isAutoApplyEnabled && flags.gitNotice.isEmpty();
        look.tooltip = automatic ? QStringLiteral("Auto-apply is enabled") : QStringLiteral("Apply Changes");
        look.enabled = !automatic && !busy;
    }
    // Holds for whichever case was chosen above: no press while a task runs.
    if (busy)
        look.enabled = false;
    return look;
}

// Maps the state to what a press does. It knows nothing of a running task or of missing handlers;
// performAction checks those. The error is not looked at in the apply case, so there it is the
// disabled button of changeSetActionLook that holds a press back.
ChangeSetClick changeSetClick(const ChangeSetFlags &flags)
{
    // Applied without its snapshot means nothing to go back to, which is also when
    // changeSetActionLook hides the button.
    if (flags.isAutoApplied && !flags.hasError)
        return flags.canUndo ? ChangeSetClick::undo : ChangeSetClick::nothing;
    // The negation of "automatic" in changeSetActionLook: auto-apply on with an empty notice
    // leaves nothing to press, auto-apply on with a notice gives apply.
    if (!flags.isAutoApplied && (!flags.isAutoApplyEnabled || !flags.gitNotice.isEmpty()))
        return ChangeSetClick::apply;
    return ChangeSetClick::nothing;
}

// Undone is tested first, so it wins even when the applied flag is still set. A failed change set
// falls through to the suggesting title, as it does not count as applied.
QString changeSetTitle(const ChangeSetFlags &flags)
{
    if (flags.isUndone)
        return QStringLiteral("Undone");
    if (flags.isAutoApplied && !flags.hasError)
        return QStringLiteral("Applied");
    return QStringLiteral("Suggesting Changes");
}

// For A.swift and B.swift this reads "A.swift, B.swift changed after the change was applied". The
// names are joined in the order given; refresh calls it just for a list that isn't empty.
QString editedFilesQuestion(const QStringList &fileNames)
{
    return fileNames.join(QStringLiteral(", ")) + QStringLiteral(" changed after the change was applied");
}

QString editedBeforeApplyQuestion(const QStringList &fileNames)
{
    return fileNames.join(QStringLiteral(", ")) + QStringLiteral(" changed after this change was suggested");
}

// ---------------------------------------------------------------------------

CodeChangesSummaryView::CodeChangesSummaryView(ChangeSet changeSet, Action onApply, Action onUndo, ChangeSetFlags flags,
                                               Clock &clock, QWidget *parent)
    : QWidget(parent), m_changeSet(std::move(changeSet)), m_onApply(std::move(onApply)), m_onUndo(std::move(onUndo)),
      m_flags(flags), m_showCode(&CodeChangesSummaryView::showChangeSheet),
      m_showAllFiles(&CodeChangesSummaryView::showChangeSetSheet)
{
    // The constructor builds each widget once, including both questions' buttons and the notice,
    // and leaves whatever depends on the state to refresh. Later flags therefore show, hide and
    // relabel these widgets and never rebuild the row.
    auto *layout = vstack(8);
    auto *header = hstack(8, QMargins(10, 0, 10, 0));
    header->addWidget(new SymbolView(QStringLiteral("sparkles"), 10, ThemeColors::accent), 0, Qt::AlignVCenter);
    m_title = new TextLabel(changeSetTitle(m_flags), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                            ThemeColors::textSecondary);
    m_title->setWordWrap(false);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);

    m_summary = new ChatRowButton;
    auto *summaryRow = hstack(3);
    m_summaryLabel = new TextLabel(changeSummaryText(totalChanges(m_changeSet), m_changeSet.changes.size()),
                                   textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded),
                                   ThemeColors::textSecondary);
    m_summaryLabel->setWordWrap(false);
    summaryRow->addWidget(m_summaryLabel, 0, Qt::AlignVCenter);
    summaryRow->addWidget(new SymbolView(QStringLiteral("arrow.up.right.square"), 8, ThemeColors::textSecondary), 0,
                          Qt::AlignVCenter);
    m_summary->setLayout(summaryRow);
    // The handler is read at the press, not when connecting, and an empty one makes the press do
    // nothing. The button is passed along as the anchor whose window the sheet attaches to.
    connect(m_summary, &QAbstractButton::clicked, this, [this] {
        if (m_showAllFiles)
            m_showAllFiles(m_summary, m_changeSet);
    });
    header->addWidget(m_summary, 0, Qt::AlignVCenter);

    m_action = new ChatRowButton;
    auto *actionRow = hstack(4, padding(12, 6));
    // Symbol and spinner sit side by side in the row, but refresh shows one of them at a time.
    // Symbol, label and colours stay empty until then.
    m_actionSymbol = new SymbolView(QString(), 10);
    m_spinner = new ActivitySpinner(clock, 10, ThemeColors::textPrimary);
    m_actionLabel = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded));
    m_actionLabel->setWordWrap(false);
    actionRow->addWidget(m_actionSymbol, 0, Qt::AlignVCenter);
    actionRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    actionRow->addWidget(m_actionLabel, 0, Qt::AlignVCenter);
    m_action->setLayout(actionRow);
    connect(m_action, &QAbstractButton::clicked, this, &CodeChangesSummaryView::performAction);
    header->addWidget(m_action, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // The question Undo asks about files changed after the apply.
    auto *question = new RoundedPanel(SystemColors::orange.opacity(0.12), 8);
    question->setStroke(SystemColors::orange.opacity(0.35), 1);
    // An alert named by its question; its buttons are named by their labels
    // (their tooltips describe them).
    setAccessibleRole(question, QAccessible::AlertMessage);
    auto *questionColumn = vstack(6, padding(10, 8));
    auto *questionRow = hstack(6);
    questionRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11, SystemColors::orange), 0,
                           Qt::AlignTop);
    m_questionLabel = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                    ThemeColors::textPrimary);
    questionRow->addWidget(m_questionLabel, 1);
    questionColumn->addLayout(questionRow);
    // Makes one answer button. The three share the size and font and differ in text and colours;
    // the label's text doubles as the accessible name.
    const auto answerButton = [](const QString &text, DynamicColor color, DynamicColor fill) {
        auto *button = new ChatRowButton;
        button->setBackground(fill, 6);
        auto *row = hstack(0, padding(10, 5));
        auto *label = new TextLabel(text, textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded), color);
        label->setWordWrap(false);
        row->addWidget(label, 0, Qt::AlignVCenter);
        button->setLayout(row);
        return button;
    };
    auto *answers = hstack(8);
    answers->addStretch(1);
    m_keepEdits = answerButton(QStringLiteral("Keep my edits"), ThemeColors::textOnAccent, ThemeColors::accent);
    // The wording for Undo's question; refresh replaces it while Apply's question is shown, where
    // keeping the edits means applying nothing.
    m_keepEdits->setToolTip(QStringLiteral("Undo the other files and leave the changed ones as they are"));
    m_undoAnyway = answerButton(QStringLiteral("Undo anyway"), SystemColors::redText, SystemColors::red.opacity(0.15));
    m_undoAnyway->setToolTip(QStringLiteral("Undo every file, also the changed ones"));
    m_applyAnyway = answerButton(QStringLiteral("Apply anyway"), SystemColors::redText, SystemColors::red.opacity(0.15));
    m_applyAnyway->setToolTip(QStringLiteral("Apply the change over the edits made since"));
    answers->addWidget(m_undoAnyway);
    answers->addWidget(m_applyAnyway);
    answers->addWidget(m_keepEdits);
    questionColumn->addLayout(answers);
    question->setLayout(questionColumn);
    m_question = question;
    // Undo anyway and Apply anyway send the same value, which stands for "go ahead despite the
    // edits". refresh shows one of the two, and answerEditedFiles tells from the flags which
    // question was asked.
    connect(m_undoAnyway, &QAbstractButton::clicked, this,
            [this] { answerEditedFiles(EditedFilesChoice::undoAnyway); });
    connect(m_applyAnyway, &QAbstractButton::clicked, this,
            [this] { answerEditedFiles(EditedFilesChoice::undoAnyway); });
    connect(m_keepEdits, &QAbstractButton::clicked, this, [this] { answerEditedFiles(EditedFilesChoice::keepEdits); });
    layout->addWidget(m_question);

    // A change git would run or read as configuration, waiting for Apply.
    auto *notice = new RoundedPanel(SystemColors::orange.opacity(0.12), 8);
    notice->setStroke(SystemColors::orange.opacity(0.35), 1);
    auto *noticeRow = hstack(6, padding(10, 8));
    noticeRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11, SystemColors::orange), 0,
                         Qt::AlignTop);
    m_gitNoticeLabel = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                     ThemeColors::textPrimary);
    noticeRow->addWidget(m_gitNoticeLabel, 1);
    notice->setLayout(noticeRow);
    m_gitNotice = notice;
    layout->addWidget(m_gitNotice);

    // One card per change, in the order of the change set. makeCard also appends to m_marks and
    // m_viewCode, so both lists follow the same order.
    for (const CodeChangeSummary &change : std::as_const(m_changeSet.changes))
        layout->addWidget(makeCard(change, clock));
    setLayout(layout);
    // Has to come last: refresh uses the title, the buttons, the question, the notice and the
    // marks without checking that they exist.
    refresh();
}

// Builds the card of one file: a header with name and counts, the fading preview, and a footer
// with the button for the full code. What it shows of the change is fixed here; afterwards refresh
// touches only the mark.
QWidget *CodeChangesSummaryView::makeCard(const CodeChangeSummary &change, Clock &clock)
{
    auto *card = new RoundedPanel(ChatColors::backgroundTertiary, 8);
    card->setStroke(ThemeColors::accent.opacity(0.2), 1);
    auto *column = vstack();

    auto *fileHeader = new RoundedPanel(SystemColors::primary.opacity(0.03), 0);
    auto *headerRow = hstack(8, padding(10, 8));
    headerRow->addWidget(new SymbolView(QStringLiteral("swift"), 12, SystemColors::orange), 0, Qt::AlignVCenter);
    auto *name = new TextLabel(text::visibleName(change.fileName), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                               ThemeColors::textPrimary);
    name->setMaxLines(1);
    headerRow->addWidget(name, 1, Qt::AlignVCenter);
    auto *badges = hstack(6);
    badges->addWidget(changeCountBadge(QStringLiteral("plus"), change.additions, SystemColors::greenText, ChatColors::successSubtle));
    badges->addWidget(changeCountBadge(QStringLiteral("minus"), change.deletions, SystemColors::redText, ChatColors::errorSubtle));
    // Left without a symbol here; refresh gives it a check or a cross and shows it once the change
    // set is applied.
    auto *mark = new SymbolView(QString(), 12);
    m_marks.append(mark);
    badges->addWidget(mark);
    headerRow->addLayout(badges);
    fileHeader->setLayout(headerRow);
    column->addWidget(fileHeader);
    column->addWidget(new ChatRule);

    auto *preview = new QWidget;
    auto *previewLayout = vstack(0, padding(8));
    previewLayout->addWidget(new CodeSnippetView(change.codeSnippet, change.startingLine, true, true, change.diffLines, clock));
    preview->setLayout(previewLayout);
    // Not a leak: the preview owns the fade. It is created after the layout is set and stays out
    // of it, so it overlaps the snippet instead of taking a place below it.
    new ChangePreviewFade(preview);
    column->addWidget(preview);
    column->addWidget(new ChatRule);

    auto *footer = new RoundedPanel(SystemColors::primary.opacity(0.02), 0);
    auto *footerRow = hstack(6, padding(10, 6));
    auto *viewCode = new ChatRowButton;
    viewCode->setBackground(ThemeColors::accent.opacity(0.1), 4);
    auto *viewCodeRow = hstack(4, padding(8, 4));
    viewCodeRow->addWidget(new SymbolView(QStringLiteral("arrow.up.right.square"), 10, ThemeColors::accentText), 0,
                           Qt::AlignVCenter);
    auto *viewCodeText = new TextLabel(QStringLiteral("View Full Code"), ChatFonts::rounded10Medium, ThemeColors::accentText);
    viewCodeText->setWordWrap(false);
    viewCodeRow->addWidget(viewCodeText, 0, Qt::AlignVCenter);
    viewCode->setLayout(viewCodeRow);
    // The connection keeps the id rather than the reference, which needs to be valid only during
    // this call. The change is looked up again at the press.
    const QUuid id = change.id;
    connect(viewCode, &QAbstractButton::clicked, this, [this, viewCode, id] {
        for (const CodeChangeSummary &c : std::as_const(m_changeSet.changes))
            if (c.id == id && m_showCode) {
                // Returns right after the call, so if two changes shared an id the first would be
                // shown, and one press never opens two sheets. An id that isn't found does
                // nothing.
                m_showCode(viewCode, c);
                return;
            }
    });
    m_viewCode.append(viewCode);
    footerRow->addWidget(viewCode);
    footerRow->addStretch(1);
    footer->setLayout(footerRow);
    column->addWidget(footer);
    card->setLayout(column);
    return card;
}

// Compares the new flags with those still held in m_flags to find what has just begun. For
// example, edited files going from none to A.swift raise the question, while going from A.swift to
// A.swift and B.swift changes its text without taking the focus again.
void CodeChangesSummaryView::setFlags(const ChangeSetFlags &flags)
{
    // The spinner of an apply ends when the change set turns applied or failed.
    if ((flags.isAutoApplied && !m_flags.isAutoApplied) || (flags.hasError && !m_flags.hasError))
        m_isApplying = false;
    // The question replaces the Undo button: it takes the focus (on the
    // answer that keeps the user's work) and is announced, once its buttons
    // can be pressed, which is after the undo that asked has ended.
    if ((m_flags.editedFiles.isEmpty() && !flags.editedFiles.isEmpty()) ||
        (m_flags.editedBeforeApply.isEmpty() && !flags.editedBeforeApply.isEmpty()))
        m_questionWaits = true;
    // Must follow the comparisons above: stored earlier, old and new would be equal and neither a
    // finished apply nor a new question would be noticed.
    m_flags = flags;
    refresh();
}

// Brings the widgets in line with m_flags and the two busy marks. Code that changes one of these
// calls it afterwards, and calling it again with nothing changed is harmless.
void CodeChangesSummaryView::refresh()
{
    // An apply and an undo share one busy state, as they share the button. A missing handler
    // counts as an action that is not offered; with neither handler the button is hidden.
    const ChangeSetActionLook look =
        changeSetActionLook(bool(m_onApply), bool(m_onUndo), m_flags, m_isApplying || m_isUndoing);
    m_action->setVisible(look.shown);
    m_action->setEnabled(look.enabled);
    m_action->setToolTip(look.tooltip);
    m_action->setBackground(look.fill, 6);
    m_actionSymbol->setSymbol(look.symbol);
    m_actionSymbol->setColor(look.labelColor);
    m_actionSymbol->setVisible(!look.busy);
    m_spinner->setVisible(look.busy);
    m_actionLabel->setText(look.label);
    m_actionLabel->setColor(look.labelColor);
    m_title->setText(changeSetTitle(m_flags));
    // Apply's question, or Undo's: never both, as a change set is either applied or not.
    const bool asksBeforeApply = !m_flags.editedBeforeApply.isEmpty();
    // While either list has names, changeSetActionLook hides the action button, so the question
    // stands in its place.
    const bool asks = asksBeforeApply || !m_flags.editedFiles.isEmpty();
    // Named only while it asks: a hidden question renamed on every redraw
    // would be read out.
    const QString question = !asks            ? QString()
                             : asksBeforeApply ? editedBeforeApplyQuestion(m_flags.editedBeforeApply)
                                               : editedFilesQuestion(m_flags.editedFiles);
    if (m_questionLabel->text() != question) {
        m_questionLabel->setText(question);
        m_question->setAccessibleName(question);
    }
    m_question->setVisible(asks);
    m_undoAnyway->setVisible(!asksBeforeApply);
    m_applyAnyway->setVisible(asksBeforeApply);
    m_keepEdits->setToolTip(asksBeforeApply ? QStringLiteral("Leave the files as they are and apply nothing")
                                            : QStringLiteral("Undo the other files and leave the changed ones as they are"));
    // The notice concerns a change still to be applied, so it goes once the change set is applied
    // or undone, even if its text remains in the flags.
    m_gitNotice->setVisible(!m_flags.gitNotice.isEmpty() && !m_flags.isAutoApplied && !m_flags.isUndone);
    m_gitNoticeLabel->setText(m_flags.gitNotice);
    m_undoAnyway->setEnabled(!m_isUndoing && !m_isApplying);
    m_applyAnyway->setEnabled(!m_isUndoing && !m_isApplying);
    m_keepEdits->setEnabled(!m_isUndoing && !m_isApplying);
    // A typical run: Undo is pressed, and setFlags brings edited files while m_isUndoing is still
    // set. The answers are disabled, so the question keeps waiting. When runAction ends it clears
    // m_isUndoing and calls refresh, the answers become enabled, and the question takes the focus.
    if (!asks)
        m_questionWaits = false;
    else if (m_questionWaits && m_keepEdits->isEnabled()) {
        // Cleared before asking, so that a refresh set off by the change of focus can't ask a
        // second time.
        m_questionWaits = false;
        askInPlace(m_question, m_keepEdits);
    }
    // The marks speak for the whole change set, not for single files: each card gets the same one.
    // With an error they turn to a cross, but they are visible only when the applied flag is set
    // as well.
    for (SymbolView *mark : std::as_const(m_marks)) {
        mark->setVisible(m_flags.isAutoApplied);
        mark->setSymbol(m_flags.hasError ? QStringLiteral("xmark.circle.fill") : QStringLiteral("checkmark.circle.fill"));
        mark->setColor(m_flags.hasError ? SystemColors::red : SystemColors::green);
    }
}

// Runs what changeSetClick chose for the current flags. It ignores a press while an apply or undo
// is under way, so two tasks never work on the files at once from this view.
void CodeChangesSummaryView::performAction()
{
    if (m_isApplying || m_isUndoing)
        return;
    switch (changeSetClick(m_flags)) {
    case ChangeSetClick::undo:
        if (!m_onUndo)
            return;
        // Set and shown before the task is started. The coroutine begins to run as soon as it is
        // called, so one that ended at once would clear the mark first and leave the button busy
        // if the mark were set afterwards.
        m_isUndoing = true;
        refresh();
        // The task gets a guarded pointer and its own copy of the handler, as the view may be
        // deleted, for instance with its chat row, before the undo has finished.
        spawn(runAction(QPointer<CodeChangesSummaryView>(this), m_onUndo, true), QStringLiteral("undo changes"));
        return;
    case ChangeSetClick::apply:
        m_isApplying = true;
        refresh();
        if (m_onApply)
            spawn(runAction(QPointer<CodeChangesSummaryView>(this), m_onApply, false), QStringLiteral("apply changes"));
        return;
    case ChangeSetClick::nothing: return;
    }
}

// Answers whichever question is shown, with the same busy check as performAction. No answer is
// sent when its handler is missing.
void CodeChangesSummaryView::answerEditedFiles(EditedFilesChoice choice)
{
    if (m_isApplying || m_isUndoing)
        return;
    // Looks at Apply's question first, in the same order as refresh, so that the answer goes to
    // the question whose text and buttons are on screen.
    if (!m_flags.editedBeforeApply.isEmpty()) {
        if (!m_answerApplyQuestion)
            return;
        m_isApplying = true;
        refresh();
        // Apply's handler takes a yes or no: "Apply anyway" sends undoAnyway and becomes true,
        // "Keep my edits" becomes false. The handler is captured by copy and the view not at all,
        // so the answer can outlive it.
        Action answer = [answer = m_answerApplyQuestion, choice] { return answer(choice == EditedFilesChoice::undoAnyway); };
        spawn(runAction(QPointer<CodeChangesSummaryView>(this), std::move(answer), false), QStringLiteral("apply changes"));
        return;
    }
    // The list is checked again since the flags may have changed between showing the question and
    // the press.
    if (!m_answerEditedFiles || m_flags.editedFiles.isEmpty())
        return;
    m_isUndoing = true;
    refresh();
    // Undo's handler gets the choice itself, as both answers undo something: either every file or
    // those without later edits.
    Action answer = [answer = m_answerEditedFiles, choice] { return answer(choice); };
    spawn(runAction(QPointer<CodeChangesSummaryView>(this), std::move(answer), true), QStringLiteral("undo changes"));
}

// Awaits the handler and then clears the matching busy mark. It works through its by-value
// parameters, which live in the coroutine frame, and never through this; a reference parameter
// could dangle once the caller has returned.
QCoro::Task<void> CodeChangesSummaryView::runAction(QPointer<CodeChangesSummaryView> view, Action action, bool undo)
{
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        // Kept aside and not thrown on at once, so that the busy mark is cleared after a failure
        // just as after a success.
        failure = std::current_exception();
    }
    // However the task ended, the button is no longer busy.
    if (view) {
        (undo ? view->m_isUndoing : view->m_isApplying) = false;
        view->refresh();
    }
    // Thrown last, when the view is already usable again, so that the failure reaches whoever
    // awaits this task instead of being lost.
    if (failure)
        std::rethrow_exception(failure);
}

// The sheet for one file, opened from "View Full Code". It shows the same snippet and diff lines
// as the card, without the fade and with room to grow.
void CodeChangesSummaryView::showChangeSheet(QWidget *anchor, const CodeChangeSummary &change)
{
    QDialog *dialog = changeSheet(anchor, text::visibleName(change.fileName));
    auto *layout = vstack(12, padding(16));
    auto *name = new TextLabel(text::visibleName(change.fileName), textStyle(TextStyle::headline, QFont::DemiBold, FontDesign::rounded),
                               ThemeColors::textPrimary);
    layout->addWidget(name);
    // The stretch gives the snippet the height left over when the sheet is enlarged, while the
    // name above keeps its own.
    layout->addWidget(new CodeSnippetView(change.codeSnippet, change.startingLine, false, true, change.diffLines), 1);
    finishChangeSheet(dialog, layout);
}

// The sheet behind the summary button: a headline with the totals, then one row per file with its
// counts.
void CodeChangesSummaryView::showChangeSetSheet(QWidget *anchor, const ChangeSet &changeSet)
{
    QDialog *dialog = changeSheet(anchor, QStringLiteral("Modified Files"));
    auto *layout = vstack(8, padding(16));
    layout->addWidget(new TextLabel(changeSummaryText(totalChanges(changeSet), changeSet.changes.size()),
                                    textStyle(TextStyle::headline, QFont::DemiBold, FontDesign::rounded),
                                    ThemeColors::textPrimary));
    for (const CodeChangeSummary &change : changeSet.changes) {
        auto *row = hstack(8);
        // The path rather than the bare name of the cards, which tells apart files of the same
        // name in different folders.
        auto *path = new TextLabel(text::visibleName(change.filePath), ThemeFonts::body, ThemeColors::textPrimary);
        path->setMaxLines(1);
        row->addWidget(path, 1);
        row->addWidget(changeCountBadge(QStringLiteral("plus"), change.additions, SystemColors::greenText, ChatColors::successSubtle));
        row->addWidget(changeCountBadge(QStringLiteral("minus"), change.deletions, SystemColors::redText, ChatColors::errorSubtle));
        layout->addLayout(row);
    }
    // Takes the spare height, so that a few rows stay together at the top of a sheet at least 400
    // pixels high instead of spreading over it.
    layout->addStretch(1);
    finishChangeSheet(dialog, layout);
}

// Asks for the full width of a message part whatever the content needs, so cards with short names
// are as wide as the others; the height still comes from the layout.
QSize CodeChangesSummaryView::sizeHint() const { return {kMessagePartMaxWidth, QWidget::sizeHint().height()}; }

} // namespace tandro::ui
