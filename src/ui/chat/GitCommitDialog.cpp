// How the commit dialog loads the changed files, builds its rows and message editor, and commits.
#include "ui/chat/GitCommitDialog.h"

#include "base/Background.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/GitFailureNote.h"
#include "ui/chat/GitFileRow.h"
#include "ui/common/Accessible.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/LazyRowColumn.h"
#include "ui/common/Popover.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>

namespace tandro::ui {

namespace {

// Lets the user pick changed files, write a message and commit them, all on top of ChatGit. Each
// programmatic showing loads the file list and takes the ticks from its flags into m_selected;
// from then on ticks go through setSelectedFiles, which writes them back to the list for the
// commit. ChatGit's signals lead to updateRows, which replaces rows whose file differs, and to
// refresh, which derives the look of every control from the current state. The load and the commit
// are coroutines that may outlive the dialog, so they check for it after each wait.
// presentGitCommitDialog puts the dialog into a popover and ties that to the panel's flag.
constexpr QSize kCommitDialogSize{500, 700};

// The small indeterminate progress ring beside "Loading changes...".
class GitLoadingRing final : public QWidget {
public:
    explicit GitLoadingRing(QWidget *parent = nullptr) : QWidget(parent), m_timer(new QTimer(this))
    {
        setScaledFixedSize(this, {14, 14});
        m_timer->setInterval(50);
        connect(m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 50 ms each make a full turn in 600 ms.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the ring is visible, so a hidden ring causes no repaints.
    void showEvent(QShowEvent *) override { m_timer->start(); }
    void hideEvent(QHideEvent *) override { m_timer->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ComponentColors::secondaryText.current(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arcs in sixteenths of a degree and anticlockwise, so the negated angle turns
        // the ring clockwise, and a span of 270 leaves a quarter open. The inset of 2 keeps the
        // pen of width 2 inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer *m_timer;
    int m_angle = 0;
};

QWidget *commitDialogTitleRow(const QString &symbol, const QString &title)
{
    auto *box = new QWidget;
    auto *row = hstack(6);
    const FontSpec font = textStyle(TextStyle::subheadline, QFont::DemiBold, FontDesign::rounded);
    row->addWidget(new SymbolView(symbol, font.size, ComponentColors::primaryText));
    row->addWidget(singleLineLabel(title, font, ComponentColors::primaryText));
    box->setLayout(row);
    return box;
}

// The message editor's panel: tertiary fill, surface outline.
class CommitMessagePanel final : public RoundedPanel {
public:
    CommitMessagePanel() : RoundedPanel(ComponentColors::tertiaryBackground, 6)
    {
        setStroke(ComponentColors::surface, 1);
    }
};

// Return in the message commits, as Commit does (when it takes clicks);
// Shift+Return starts a new line of the message.
class ReturnCommits final : public QObject {
public:
    ReturnCommits(QAbstractButton *commit, QObject *parent) : QObject(parent), m_commit(commit) {}

protected:
    // Returning true swallows the key, so the editor adds no line break; returning false lets the
    // editor handle it as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Enter on the number pad carries the keypad modifier, which is removed here so that it
        // counts as a plain Return.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::ShiftModifier)
            return false;
        // Ctrl+Return commits as well. Other combinations, such as Alt or Ctrl+Shift, are left to
        // the editor.
        if (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier)
            return false;
        // While Commit is disabled the key is still swallowed below, so Return without a ticked
        // file neither commits nor breaks the line.
        if (m_commit && m_commit->isEnabled())
            m_commit->click();
        return true;
    }

private:
    QPointer<QAbstractButton> m_commit;
};

} // namespace

QString gitSelectionCountText(qsizetype selected, qsizetype total)
{
    return QString::number(selected) + QLatin1Char('/') + QString::number(total);
}

// With no files both counts are 0 and the title reads "Deselect All", but refresh hides the button
// in that case.
QString gitSelectAllTitle(qsizetype selected, qsizetype total)
{
    return selected == total ? QStringLiteral("Deselect All") : QStringLiteral("Select All");
}

// Of 3 files, 3 ticked give the full square, 1 or 2 the minus and 0 the empty one. Equality is
// tested first, so 0 of 0 counts as full; refresh hides the box then.
GitCheckboxLook gitSelectAllCheckbox(qsizetype selected, qsizetype total)
{
    if (selected == total)
        return {QStringLiteral("checkmark.square.fill"), ComponentColors::accent};
    if (selected > 0 && selected < total)
        return {QStringLiteral("minus.square.fill"), ComponentColors::accent};
    return {QStringLiteral("square"), SystemColors::secondary.opacity(0.5)};
}

GitCommitDialogView::GitCommitDialogView(ChatViewModel &viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_git(*viewModel.git())
{
    setScaledFixedSize(this, kCommitDialogSize, ScreenBound::yes);
    setAccessibleName(QStringLiteral("Commit Changes"));
    // The sections are built before anything is connected to ChatGit, because updateRows and
    // refresh reach into widgets from all of them.
    auto *root = vstack(0);
    root->addWidget(buildHeader());
    root->addWidget(new PlainDivider);

    auto *content = new QWidget;
    auto *contentStack = vstack(16, padding(16));
    contentStack->addWidget(buildMessageSection());
    contentStack->addWidget(buildChangesSection());
    contentStack->addStretch(1);
    content->setLayout(contentStack);
    auto *scroll = verticalScroller(content);
    // The rules above and below keep to the card's own colour: the panels
    // scrolled under them never touch them (at a large type the list scrolls).
    root->addSpacing(2);
    root->addWidget(scroll, 1);
    root->addSpacing(2);

    // A commit that failed says why here, above Commit: the window's own
    // alert would sit under this panel.
    m_failureNote = new GitFailureNote(m_git, this, QMargins(16, 12, 16, 12));
    root->addWidget(m_failureNote);

    root->addWidget(new PlainDivider);
    root->addWidget(buildFooter());
    setLayout(root);
    // Needs both the editor from the message section and the button from the footer, so it has to
    // follow both builders.
    m_editor->installEventFilter(new ReturnCommits(m_commit, this));

    // updateRows goes first, so that the column has the right count and rows when refresh sets
    // their ticks.
    connect(&m_git, &ChatGit::changedFilesChanged, this, [this] {
        updateRows();
        refresh();
    });
    connect(&m_git, &ChatGit::isLoadingChanged, this, &GitCommitDialogView::refresh);
    connect(&m_git, &ChatGit::loadErrorChanged, this, &GitCommitDialogView::refresh);
    connect(&m_git, &ChatGit::commitMessageChanged, this, [this] {
        // The editor's own edits come back through this signal. Without the comparison each
        // keystroke would set the text anew, which puts the cursor at the start and clears the
        // undo history.
        if (m_editor->toPlainText() != m_git.commitMessage())
            m_editor->setPlainText(m_git.commitMessage());
        refresh();
    });
    // The signals report later changes only, so whatever ChatGit already holds is shown by these
    // two calls.
    updateRows();
    refresh();
}

QWidget *GitCommitDialogView::buildHeader()
{
    auto *header = new QWidget;
    auto *row = hstack(12, padding(16));
    row->addWidget(new SymbolView(QStringLiteral("arrow.up.doc.fill"), 16, ComponentColors::accent));
    row->addWidget(singleLineLabel(QStringLiteral("Commit Changes"),
                                     textStyle(TextStyle::title3, QFont::DemiBold, FontDesign::rounded),
                                     ComponentColors::primaryText));
    row->addStretch(1);

    // Groups the count and the button, so refresh can hide both at once when there are no files.
    m_headerSelection = new QWidget;
    auto *selection = hstack(8);
    m_count = singleLineLabel(QString(), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                ComponentColors::secondaryText);
    selection->addWidget(m_count);
    PlainSymbolTextButton::Look selectAll;
    selectAll.font = textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded);
    selectAll.color = ComponentColors::accentText;
    m_selectAll = new PlainSymbolTextButton(selectAll);
    selection->addWidget(m_selectAll);
    m_headerSelection->setLayout(selection);
    row->addWidget(m_headerSelection);

    PlainSymbolTextButton::Look close;
    close.symbol = QStringLiteral("xmark.circle.fill");
    close.symbolSize = 18;
    close.color = SystemColors::secondary.opacity(0.6);
    m_close = new PlainSymbolTextButton(close);
    m_close->setAccessibleName(QStringLiteral("Close"));
    row->addWidget(m_close);
    header->setLayout(row);

    connect(m_selectAll, &QAbstractButton::clicked, this, &GitCommitDialogView::toggleSelectAll);
    // Lowers the flag only; the popover closes in answer to that change. Unlike Cancel, it does
    // not call cancelCommit.
    connect(m_close, &QAbstractButton::clicked, this,
            [this] { ChatPanels::of(m_viewModel).setShowCommitDialog(false); });
    return header;
}

QWidget *GitCommitDialogView::buildMessageSection()
{
    auto *section = new QWidget;
    auto *stack = vstack(12);
    stack->addWidget(commitDialogTitleRow(QStringLiteral("text.quote"), QStringLiteral("Commit Message")));

    auto *panel = new CommitMessagePanel;
    auto *inset = vstack(0, padding(10));
    m_editor = new QPlainTextEdit;
    m_editor->setFrameShape(QFrame::NoFrame);
    // The viewport is a widget of its own that paints behind the text, so it has to stop filling
    // as well for the panel's colour to show through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    setScaledFont(m_editor, ThemeFonts::body);
    m_editor->setAccessibleName(QStringLiteral("Commit Message"));
    // Tab moves on to the next control, as in a form.
    m_editor->setTabChangesFocus(true);
    // Set before textChanged is connected, so loading the stored message is not written back as an
    // edit.
    m_editor->setPlainText(m_git.commitMessage());
    inset->addWidget(m_editor);
    panel->setLayout(inset);
    setScaledFixedHeight(panel, 120);
    stack->addWidget(panel);
    section->setLayout(stack);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_git.setCommitMessage(m_editor->toPlainText());
    });
    // A palette holds a plain colour for one appearance, so the text colour has to be looked up
    // again when the appearance changes. With the editor as its context the connection ends when
    // the editor does.
    auto applyTextColour = [this] {
        QPalette palette = m_editor->palette();
        palette.setColor(QPalette::Text, ComponentColors::primaryText.current());
        m_editor->setPalette(palette);
    };
    applyTextColour();
    connect(&Theme::instance(), &Theme::appearanceChanged, m_editor, applyTextColour);
    return section;
}

QWidget *GitCommitDialogView::buildChangesSection()
{
    auto *section = new QWidget;
    auto *stack = vstack(0);

    m_sectionHeader = new PlainClickPanel(ComponentColors::subtleFill, 6);
    m_sectionHeader->setFocusPolicy(Qt::TabFocus);
    m_sectionHeader->setAccessibleName(QStringLiteral("Changes"));
    auto *row = hstack(8, padding(8, 6));
    m_sectionChevron = new SymbolView(QStringLiteral("chevron.down"), 11, ComponentColors::secondaryText);
    m_sectionChevron->setFrame(QSize(12, 12));
    row->addWidget(m_sectionChevron);
    row->addWidget(commitDialogTitleRow(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Changes")));
    m_sectionTotal = singleLineLabel(QString(), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                       ComponentColors::secondaryText);
    row->addWidget(m_sectionTotal);
    row->addStretch(1);
    PlainSymbolTextButton::Look checkbox;
    checkbox.symbolSize = 13;
    m_sectionCheckbox = new PlainSymbolTextButton(checkbox);
    m_sectionCheckbox->setAccessibleName(QStringLiteral("All Changes"));
    // A check box: checked when every file is, partly when some are.
    m_sectionCheckbox->setCheckable(true);
    row->addWidget(m_sectionCheckbox);
    m_sectionHeader->setLayout(row);
    stack->addWidget(m_sectionHeader);

    // Holds the loading line, the file column, the empty notice and the failure notice. refresh
    // shows the one that listState names, and folding the section hides the whole area.
    m_listArea = new QWidget;
    auto *list = vstack(4, QMargins(0, 4, 0, 0));

    m_loading = new QWidget;
    auto *loading = hstack(8, padding(0, 40));
    loading->addStretch(1);
    loading->addWidget(new GitLoadingRing);
    loading->addWidget(singleLineLabel(QStringLiteral("Loading changes..."),
                                         textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                         ComponentColors::secondaryText));
    loading->addStretch(1);
    m_loading->setLayout(loading);
    list->addWidget(m_loading);

    // Rows are made on demand by index, and makeRow looks that index up in ChatGit's list, so the
    // column's count must follow the list; updateRows sees to that.
    m_column = new LazyRowColumn(4, QMargins(), [this](int index) { return makeRow(index); });
    // Rows differ in height, since a file can be expanded.
    m_column->setVariableHeights(true);
    list->addWidget(m_column);

    m_empty = new QWidget;
    auto *empty = vstack(8, padding(0, 40));
    empty->addWidget(new SymbolView(QStringLiteral("checkmark.circle"), 28, SystemColors::green), 0, Qt::AlignHCenter);
    empty->addWidget(singleLineLabel(QStringLiteral("No changes to commit"),
                                       textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                       ComponentColors::secondaryText),
                     0, Qt::AlignHCenter);
    m_empty->setLayout(empty);
    list->addWidget(m_empty);

    // A load that failed is not an empty tree: it says so, with git's words.
    m_failed = new QWidget;
    auto *failed = vstack(8, padding(0, 40));
    failed->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 28, SystemColors::orange), 0,
                      Qt::AlignHCenter);
    failed->addWidget(singleLineLabel(QStringLiteral("Could not read changes"),
                                        textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                        ComponentColors::primaryText),
                      0, Qt::AlignHCenter);
    m_failedText = new TextLabel(QString(), textStyle(TextStyle::caption2, QFont::Normal, FontDesign::monospaced),
                                 ComponentColors::secondaryText);
    m_failedText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_failedText->setMaxLines(6);
    failed->addWidget(m_failedText);
    m_failed->setLayout(failed);
    list->addWidget(m_failed);

    m_listArea->setLayout(list);
    stack->addWidget(m_listArea);
    section->setLayout(stack);

    connect(m_sectionHeader, &PlainClickPanel::clicked, this, &GitCommitDialogView::toggleSection);
    connect(m_sectionCheckbox, &QAbstractButton::clicked, this, &GitCommitDialogView::toggleSelectAll);
    return section;
}

QWidget *GitCommitDialogView::buildFooter()
{
    auto *footer = new QWidget;
    auto *row = hstack(12, padding(16));
    PlainSymbolTextButton::Look cancel;
    cancel.title = QStringLiteral("Cancel");
    cancel.color = ComponentColors::secondaryText;
    cancel.padding = padding(12, 6);
    m_cancel = new PlainSymbolTextButton(cancel);
    row->addWidget(m_cancel);
    row->addStretch(1);
    PlainSymbolTextButton::Look commit;
    commit.title = QStringLiteral("Commit");
    commit.color = ComponentColors::primaryText;
    commit.padding = padding(20, 8);
    commit.radius = 6;
    m_commit = new PlainSymbolTextButton(commit);
    row->addWidget(m_commit);
    footer->setLayout(row);

    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        // The commit is cancelled before the panel's flag closes the dialog.
        m_git.cancelCommit();
        ChatPanels::of(m_viewModel).setShowCommitDialog(false);
    });
    connect(m_commit, &QAbstractButton::clicked, this, [this] {
        // Return in the editor arrives here too, through click(). The flag is raised before the
        // coroutine starts, so a second click cannot begin another commit while one is running.
        if (m_committing || !isCommitAllowed())
            return;
        m_committing = true;
        // Disables Commit and the ticks while the commit runs, which keeps the selection as it was
        // when the commit began.
        refresh();
        spawn(runCommit(), QStringLiteral("commit from the dialog"));
    });
    return footer;
}

// The order decides: loading hides a list that is still there from before, files win over an
// error, and an error shows only when there is nothing to list.
GitCommitDialogView::ListState GitCommitDialogView::listState() const
{
    if (m_git.isLoading() || m_takingTicks)
        return ListState::loading;
    if (!m_git.changedFiles().isEmpty())
        return ListState::files;
    return m_git.loadError().isEmpty() ? ListState::empty : ListState::failed;
}

QString GitCommitDialogView::listMessage() const
{
    switch (listState()) {
    case ListState::loading:
        return QStringLiteral("Loading changes...");
    case ListState::empty:
        return QStringLiteral("No changes to commit");
    case ListState::failed:
        return QStringLiteral("Could not read changes: ") + m_git.loadError();
    case ListState::files:
        break;
    }
    return {};
}

// Looks at the dialog's own selection and the stored message. A running commit is not considered
// here, so callers check m_committing themselves.
bool GitCommitDialogView::isCommitAllowed() const
{
    return !m_git.commitMessage().isEmpty() && !m_selected.isEmpty();
}

void GitCommitDialogView::reload()
{
    m_load.start([this](std::stop_token stop) { return loadAndSelect(std::move(stop)); },
                 QStringLiteral("commit dialog load"));
}

void GitCommitDialogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Loading then would replace the ticks the user has set in the meantime.
    if (!event->spontaneous())
        reload();
}

// Loads the changes, then collects the ticked ids on another thread. The dialog may be destroyed
// or the load stopped during either wait, so both are checked before any member is used again.
QCoro::Task<void> GitCommitDialogView::loadAndSelect(std::stop_token stop)
{
    const QPointer<GitCommitDialogView> self(this);
    ChatGit &git = m_git;
    // The list shows once its ticks are taken too.
    m_takingTicks = true;
    co_await git.loadChanges();
    // A stopped load was followed by another, which takes the ticks.
    if (!self || stop.stop_requested())
        co_return;
    // The ticks are the loaded list's own flags: gathered off the main
    // thread (a hundred thousand untracked files), taken as they are.
    const QList<GitFileChange> files = git.changedFiles();
    // Captures nothing and takes its list by value, so the other thread works on its own shared
    // copy and not on the dialog or on ChatGit.
    const auto tickedOf = [](QList<GitFileChange> listed) {
        QSet<QUuid> ticked;
        ticked.reserve(listed.size());
        for (const GitFileChange &file : std::as_const(listed)) {
            if (file.isSelected)
                ticked.insert(file.id);
        }
        return ticked;
    };
    QSet<QUuid> selected = co_await inBackground(tickedOf, files);
    if (!self || stop.stop_requested())
        co_return;
    // Cleared only by a load that gets this far. A stopped one leaves it set for its successor, so
    // the list does not show before its ticks are known.
    m_takingTicks = false;
    // Compares buffers, not contents, which costs the same for any number of files. QList shares
    // its data until one side is written to, so an untouched list still has the same address, and
    // files keeps that buffer alive, so a new list cannot be given the same one.
    if (git.changedFiles().constData() != files.constData()) {
        // The list changed meanwhile: its own flags stand.
        selected.clear();
        for (const GitFileChange &file : git.changedFiles()) {
            if (file.isSelected)
                selected.insert(file.id);
        }
    }
    m_selected = std::move(selected);
    refresh();
}

// Waits for the commit and then gives the controls back. A failed commit leaves the dialog open
// with message and ticks in place, and the failure note stands above Commit.
QCoro::Task<void> GitCommitDialogView::runCommit()
{
    const QPointer<GitCommitDialogView> self(this);
    const bool committed = co_await m_git.commit();
    if (!self)
        co_return;
    // Must be cleared before refresh, which would otherwise leave the controls disabled after a
    // failure.
    m_committing = false;
    if (committed)
        ChatPanels::of(m_viewModel).setShowCommitDialog(false);
    // Also runs after a commit that closed the popover. Qt deletes a widget with WA_DeleteOnClose
    // through the event loop, so the dialog still exists at this point.
    refresh();
}

// Serves both the header button and the section's check box. A partial selection is completed
// first: from 2 of 5 a click leads to 5 of 5, and the next one to none.
void GitCommitDialogView::toggleSelectAll()
{
    if (m_committing)
        return;
    if (m_selected.size() == m_git.changedFiles().size()) {
        setSelectedFiles({});
        return;
    }
    QSet<QUuid> all;
    for (const GitFileChange &file : m_git.changedFiles())
        all.insert(file.id);
    setSelectedFiles(std::move(all));
}

void GitCommitDialogView::toggleSection()
{
    m_sectionExpanded = !m_sectionExpanded;
    refresh();
}

// Changes m_selected first and the flags in ChatGit's list second. The way back through
// changedFilesChanged runs refresh, which must already find the new selection.
void GitCommitDialogView::setSelectedFiles(QSet<QUuid> selected)
{
    // An unchanged selection stops here, so the list is not written and nothing is signalled for
    // it.
    if (selected == m_selected)
        return;
    m_selected = std::move(selected);
    // The ticks reach the commit through the view model's flags, written as
    // one change of the list.
    QList<GitFileChange> files = m_git.changedFiles();
    // Writing through the loop gives this copy a buffer of its own. loadAndSelect notices that by
    // the address and takes these flags in place of the ones it has gathered.
    for (GitFileChange &file : files)
        file.isSelected = m_selected.contains(file.id);
    m_git.setChangedFiles(std::move(files));
    refresh();
}

QList<GitFileRowView *> GitCommitDialogView::rows()
{
    QList<GitFileRowView *> rows;
    for (QWidget *row : m_column->builtRows())
        rows.append(static_cast<GitFileRowView *>(row));
    return rows;
}

QList<GitFileRowView *> GitCommitDialogView::builtRows() const
{
    QList<GitFileRowView *> rows;
    // The column gets its widgets from makeRow alone, which is what makes the cast valid.
    for (const int index : m_column->builtIndexes())
        rows.append(static_cast<GitFileRowView *>(m_column->builtRow(index)));
    return rows;
}

// Rebuilds only the rows whose file at the same index has changed, so that the others keep their
// state, such as an open preview.
void GitCommitDialogView::updateRows()
{
    const QList<GitFileChange> &files = m_git.changedFiles();
    // m_shown is the list the present rows were built from. It is swapped for the new one, and the
    // old one is kept for the comparison below.
    const QList<GitFileChange> shown = std::exchange(m_shown, files);
    // Taken before setCount, which may drop rows from the column.
    const QList<int> built = m_column->builtIndexes();
    m_column->setCount(int(files.size()));
    // A tick is no change of the row: the row shows the dialog's selection.
    for (const int index : built) {
        if (index >= files.size())
            continue;
        GitFileChange before = shown.value(index);
        // The tick is made equal on both sides before comparing. If only isSelected differs, the
        // row stays and refresh updates its tick; if index 2 now holds another file, that row is
        // rebuilt.
        before.isSelected = files.at(index).isSelected;
        if (index >= shown.size() || before != files.at(index))
            m_column->rebuildRow(index);
    }
}

// Builds one row from the file at index and the dialog's state. Its callbacks capture the file's
// id and not the index or the reference, as the list may be replaced while the row is still there.
GitFileRowView *GitCommitDialogView::makeRow(int index)
{
    const GitFileChange &file = m_git.changedFiles().at(index);
    const QUuid id = file.id;
    auto *row = new GitFileRowView(
        file, m_selected.contains(id), m_expanded.contains(id),
        [this, id, reason = file.uncommittableReason()] {
            // Checked on each click as well, so the selection stays fixed while a commit runs.
            if (m_committing)
                return;
            QSet<QUuid> selected = m_selected;
            // remove reports whether the id was in the set. A ticked file is therefore unticked
            // here, whatever its reason, and only a new tick goes on to the test for one.
            if (!selected.remove(id)) {
                // A nested repository is not ticked: the dialog says why.
                if (!reason.isEmpty()) {
                    m_git.reportFailure(reason);
                    return;
                }
                selected.insert(id);
            }
            setSelectedFiles(std::move(selected));
        },
        [this, id] {
            // The same toggle: an expanded file is taken out, any other is added. Keeping ids lets
            // a rebuilt row come back expanded.
            if (!m_expanded.remove(id))
                m_expanded.insert(id);
            refresh();
        },
        [git = &m_git](GitFileChange change, std::stop_token stop) {
            // Works with the captured ChatGit alone, so loading a preview does not reach into the
            // dialog.
            return git->loadDiffPreview(std::move(change), std::move(stop));
        });
    // A row that is scrolled into view during a commit is made after refresh has run, so it has to
    // start out disabled.
    row->setSelectionEnabled(!m_committing);
    return row;
}

// Sets each control from the current state and changes neither the selection nor ChatGit, so it
// can be called after any change and more than once.
void GitCommitDialogView::refresh()
{
    const qsizetype total = m_git.changedFiles().size();
    const qsizetype selected = m_selected.size();
    const bool hasFiles = total > 0;

    m_headerSelection->setVisible(hasFiles);
    m_count->setText(gitSelectionCountText(selected, total));
    m_selectAll->setTitle(gitSelectAllTitle(selected, total));
    m_selectAll->setEnabled(!m_committing);

    m_sectionChevron->setSymbol(m_sectionExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    setAccessibleExpanded(m_sectionHeader, m_sectionExpanded);
    m_sectionTotal->setText(QLatin1Char('(') + QString::number(total) + QLatin1Char(')'));
    m_sectionCheckbox->setVisible(hasFiles);
    const GitCheckboxLook look = gitSelectAllCheckbox(selected, total);
    m_sectionCheckbox->setSymbol(look.symbol);
    m_sectionCheckbox->setColor(look.color);
    // A checkable button flips itself when clicked, so its state is set again from the selection.
    // With 2 of 5 files ticked it is unchecked and the next line marks it as mixed.
    m_sectionCheckbox->setChecked(hasFiles && selected == total);
    setAccessibleCheckMixed(m_sectionCheckbox, selected > 0 && selected < total);
    m_sectionCheckbox->setEnabled(!m_committing);

    const ListState state = listState();
    m_listArea->setVisible(m_sectionExpanded);
    m_loading->setVisible(state == ListState::loading);
    m_column->setVisible(state == ListState::files);
    m_empty->setVisible(state == ListState::empty);
    m_failed->setVisible(state == ListState::failed);
    m_failedText->setText(m_git.loadError());
    // Only rows that exist are updated; the others get the same state from makeRow when they are
    // built.
    for (GitFileRowView *row : builtRows()) {
        row->setSelected(m_selected.contains(row->file().id));
        row->setExpanded(m_expanded.contains(row->file().id));
        row->setSelectionEnabled(!m_committing);
    }

    // The colour depends on the message alone, while the button also needs a ticked file. With a
    // message and no ticks it has the accent fill but takes no clicks.
    const DynamicColor commitFill = m_git.commitMessage().isEmpty() ? SystemColors::gray : ComponentColors::accent;
    m_commit->setFill(commitFill);
    // White on the accent is unreadable in the dark appearance.
    m_commit->setColor(textOnFill(commitFill));
    m_commit->setEnabled(isCommitAllowed() && !m_committing);
}

// Opens the dialog in a popover that deletes itself on closing, so the caller must not hold on to
// the returned card beyond that.
PopoverCard *presentGitCommitDialog(ChatViewModel &viewModel, QWidget *anchor)
{
    auto *card = new PopoverCard(12, anchor ? anchor->window() : nullptr);
    // A click outside leaves it open: an alert over it (the stash's, a
    // sheet of the window) must leave the dialog as it was.
    card->setClosesOnClickOutside(false);
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->setAccessibleName(QStringLiteral("Commit Changes"));
    auto *dialog = new GitCommitDialogView(viewModel);
    card->stack()->addWidget(dialog);
    ChatPanels &panels = ChatPanels::of(viewModel);
    // The flag and the popover follow each other: lowering the flag closes the card, and closing
    // the card by any way lowers the flag below. Close, Cancel and a successful commit therefore
    // only need to touch the flag.
    QObject::connect(&panels, &ChatPanels::showCommitDialogChanged, card, [card, &panels] {
        if (!panels.showCommitDialog())
            card->close();
    });
    QObject::connect(card, &PopoverCard::closed, &panels, [&panels] { panels.setShowCommitDialog(false); });
    // Raised after connecting; the handler above acts on a lowered flag only, so this does not
    // close the new card.
    panels.setShowCommitDialog(true);

    // Below the anchor, else above it, its leading edge on the anchor's;
    // inside the window across where it fits, always inside the available
    // area, shrinking the card on a screen shorter than the dialog.
    const QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QSize size = scaledSize(kCommitDialogSize);
    // At normal scale the dialog wants 500 by 700; on an available area of 1280 by 672 it becomes
    // 500 by 672.
    size = size.boundedTo(available.size());
    // Replaces the fixed size set in the dialog's constructor, which would otherwise hold against
    // a smaller card.
    dialog->setFixedSize(size);
    card->resize(size);
    // Used as it is when there is no anchor. An area of 1280 by 800 at the origin has its centre
    // at 639, 399, which puts a card of 500 by 700 at 389, 49.
    QPoint at = available.center() - QPoint(size.width() / 2, size.height() / 2);
    if (anchor) {
        // Converted to global coordinates, because the available area is given in them too.
        const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        at = popoverPosition(anchorRect, size, popoverHostWindow(anchor), available, anchor->layoutDirection());
    }
    card->move(at);
    // Showing the card sends the dialog its show event, and that starts the first load.
    card->show();
    card->focusFirstControl();
    return card;
}

} // namespace tandro::ui
