// How the modified files popover builds its lazy rows and runs add, stash and commit of all files.
#include "ui/chat/GitFilesPopover.h"

#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/GitCommitDialog.h"
#include "ui/chat/GitFailureNote.h"
#include "ui/chat/GitFileRow.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/LazyRowColumn.h"
#include "ui/common/Popover.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// Shows the view model's changed files as a list of lazily built rows with three bulk actions
// below it. The file list and the tick map both live in the view model: a click on a row computes
// a new map and hands it over, and the rows are redrawn when its signals come back. A new file
// list rebuilds all rows, while new tick states only repaint the ticks of the rows that exist. The
// presenting function supplies the actions and starts the load that fills the list, so the popover
// must be connected before that load runs.
constexpr QSize kGitFilesPopoverSize{340, 280};

// An action of the bar: text in textColor on a light wash of color.
PlainSymbolTextButton *gitFilesAction(const QString &title, const QString &symbol, DynamicColor color,
                                      DynamicColor textColor)
{
    PlainSymbolTextButton::Look look;
    look.symbol = symbol;
    look.symbolSize = 11;
    look.title = title;
    look.font = textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded);
    look.color = textColor;
    look.fill = color.opacity(0.1);
    look.padding = QMargins(0, 8, 0, 8);
    look.radius = 6;
    look.spacing = 6;
    look.stretches = true;
    return new PlainSymbolTextButton(look);
}

// Runs after a stash: says which stash was made and what it holds, or that
// there was nothing; a stash git could not finish is a warning.
QCoro::Task<void> stashAndReport(ChatViewModel *viewModel, QPointer<QWidget> window)
{
    // Taken before the wait: the view model can be destroyed while git works, and the raw pointer
    // can't tell. The window is guarded the same way and may be null by the time the alert is
    // made.
    const QPointer<ChatViewModel> alive(viewModel);
    const std::optional<GitStashOutcome> stash = co_await viewModel->git()->stashAllChanges();
    // Without an outcome there is nothing to word, so no alert opens.
    if (!alive || !stash)
        co_return;
    // Either sign alone makes it a warning: an empty failure text with one file left behind is
    // still incomplete.
    const bool complete = stash->failure.isEmpty() && stash->leftFiles.isEmpty();
    auto *box = AlertSheet::alert(window.data(), QStringLiteral("Stash All"), ChatGit::stashReportText(*stash),
                                  complete ? AlertSheet::Icon::information : AlertSheet::Icon::warning);
    box->open();
}

// Waits for the reload, then adds a ticked entry for each listed path that has none. With states
// {a: false} and changed files a and b the result is {a: false, b: true}: the user's untick
// survives. Entries of paths no longer listed are kept.
QCoro::Task<void> loadAndSeedStates(ChatViewModel *viewModel)
{
    const QPointer<ChatViewModel> alive(viewModel);
    co_await viewModel->git()->loadChanges();
    if (!alive)
        co_return;
    // Read after the wait, so ticks changed while the load ran are not overwritten by an older
    // copy.
    QMap<QString, bool> states = viewModel->fileStates();
    for (const GitFileChange &file : viewModel->git()->changedFiles()) {
        const QString path = gitDisplayPath(file);
        if (!states.contains(path))
            states.insert(path, true);
    }
    viewModel->setFileStates(std::move(states));
}

} // namespace

// Works on a copy, so the map passed in stays as it was: {a: true} toggled at a gives {a: false}.
// An unknown path gives nullopt, which lets the caller skip the write altogether.
std::optional<QMap<QString, bool>> toggledGitFileState(const QMap<QString, bool> &states, const QString &path)
{
    const auto found = states.constFind(path);
    if (found == states.cend())
        return std::nullopt;
    QMap<QString, bool> changed = states;
    changed.insert(path, !found.value());
    return changed;
}

// Removing the last entry gives an empty map, which is a change and not the same as nullopt.
std::optional<QMap<QString, bool>> removedGitFileState(const QMap<QString, bool> &states, const QString &path)
{
    if (!states.contains(path))
        return std::nullopt;
    QMap<QString, bool> changed = states;
    changed.remove(path);
    return changed;
}

// Only a count of 1 takes the singular; 0 reads "0 changed files".
QString gitStashQuestion(qsizetype fileCount)
{
    return QStringLiteral("Stash all ") + QString::number(fileCount) +
           (fileCount == 1 ? QStringLiteral(" changed file") : QStringLiteral(" changed files")) +
           QStringLiteral(", untracked files included? They leave the working tree until the stash is applied.");
}

GitFilesPopover::GitFilesPopover(ChatViewModel &viewModel, Actions actions, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_actions(std::move(actions))
{
    setScaledFixedSize(this, kGitFilesPopoverSize, ScreenBound::yes);
    auto *root = vstack(0);

    auto *header = new QWidget;
    auto *headerRow = hstack(8, QMargins(16, 16, 16, 12));
    headerRow->addWidget(new SymbolView(QStringLiteral("doc.badge.ellipsis"), 14, ComponentColors::accent));
    headerRow->addWidget(singleLineLabel(QStringLiteral("Modified Files"),
                                       textStyle(TextStyle::body, QFont::DemiBold, FontDesign::rounded),
                                       ComponentColors::primaryText));
    headerRow->addStretch(1);
    m_count = singleLineLabel(QString(), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                            ComponentColors::secondaryText);
    headerRow->addWidget(m_count);
    header->setLayout(headerRow);
    root->addWidget(header);
    root->addWidget(new PlainDivider);

    // The column calls back with an index into changedFiles whenever it needs a row, so its row
    // count must match that list; rebuildRows keeps the two together.
    m_column = new LazyRowColumn(8, padding(12), [this](int index) { return makeRow(index); });
    auto *scroll = verticalScroller(m_column);
    root->addWidget(scroll, 1);
    // Staging or stashing that failed says why here while the popover is open.
    m_failureNote = new GitFailureNote(*m_viewModel.git(), this, QMargins(12, 0, 12, 12));
    root->addWidget(m_failureNote);
    root->addWidget(new PlainDivider);

    auto *bar = new QWidget;
    auto *barRow = hstack(8, padding(12));
    m_addAll = gitFilesAction(QStringLiteral("Add All"), QStringLiteral("plus.square"), ComponentColors::accent,
                              ComponentColors::accentText);
    m_stashAll = gitFilesAction(QStringLiteral("Stash All"), QStringLiteral("archivebox"), SystemColors::orange,
                                SystemColors::orangeText);
    m_commitAll = gitFilesAction(QStringLiteral("Commit All"), QStringLiteral("checkmark.circle"), SystemColors::blue,
                                 SystemColors::blueText);
    barRow->addWidget(m_addAll);
    barRow->addWidget(m_stashAll);
    barRow->addWidget(m_commitAll);
    bar->setLayout(barRow);
    root->addWidget(bar);
    setLayout(root);

    callOnClick(m_addAll, m_actions.onAddAll);
    callOnClick(m_stashAll, m_actions.onStashAll);
    callOnClick(m_commitAll, m_actions.onCommitAll);
    connect(m_viewModel.git(), &ChatGit::changedFilesChanged, this, &GitFilesPopover::rebuildRows);
    connect(&m_viewModel, &ChatViewModel::fileStatesChanged, this, &GitFilesPopover::refreshTicks);
    // The signals tell only of later changes; what the view model already holds is drawn here. It
    // needs m_count and m_column, so it comes last.
    rebuildRows();
}

// Left to the QWidget destructor, the rows would be deleted after m_parts is gone, and the
// destroyed handler set in makeRow would then reach into a dead table.
GitFilesPopover::~GitFilesPopover()
{
    // The rows go while the table of their parts is still here.
    delete m_column;
}

void GitFilesPopover::rebuildRows()
{
    // Cleared before the reset: rows made during it enter themselves in the table, and clearing
    // later would lose them. An old row's destroyed handler then finds no entry, which is
    // harmless.
    m_parts.clear();
    m_count->setText(QString::number(m_viewModel.git()->changedFiles().size()));
    m_column->reset(int(m_viewModel.git()->changedFiles().size()));
}

QWidget *GitFilesPopover::makeRow(int index)
{
    const GitFileChange &file = m_viewModel.git()->changedFiles().at(index);
    const FontSpec countFont = textStyle(TextStyle::caption2, QFont::Medium, FontDesign::monospaced);
    RowParts parts;
    parts.path = gitDisplayPath(file);
    auto *row = new RoundedPanel(ComponentColors::subtleFill, 6);
    auto *line = hstack(10, padding(10, 8));
    PlainSymbolTextButton::Look tick;
    tick.symbolSize = 16;
    parts.tick = new PlainSymbolTextButton(tick);
    line->addWidget(parts.tick);
    line->addWidget(new SymbolView(QStringLiteral("swift"), 12, SystemColors::orange));
    auto *text = vstack(2);
    parts.name = singleLineLabel(gitFileName(file), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                 ComponentColors::primaryText);
    // The name's own width is ignored, so a long file name can't push the row wider than the
    // popover.
    parts.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(parts.name);
    auto *counts = hstack(8);
    parts.additions =
        singleLineLabel(QStringLiteral("+") + QString::number(file.additions), countFont, SystemColors::greenText);
    parts.deletions =
        singleLineLabel(QStringLiteral("-") + QString::number(file.deletions), countFont, SystemColors::redText);
    counts->addWidget(parts.additions);
    counts->addWidget(parts.deletions);
    // A nested repository has no line counts of its own. (Only hidden:
    // showing a label before it has a parent would open it as a window.)
    if (file.isRepository) {
        parts.additions->hide();
        parts.deletions->hide();
    }
    counts->addStretch(1);
    text->addLayout(counts);
    line->addLayout(text, 1);
    PlainSymbolTextButton::Look remove;
    remove.symbol = QStringLiteral("xmark.circle.fill");
    remove.symbolSize = 14;
    remove.color = ComponentColors::secondaryText;
    parts.remove = new PlainSymbolTextButton(remove);
    line->addWidget(parts.remove);
    row->setLayout(line);

    // The handlers keep the path, not the index: after a reload the same index may name another
    // file.
    const QString path = parts.path;
    // The button doesn't flip itself. It is redrawn through fileStatesChanged, so it can't
    // disagree with the map.
    connect(parts.tick, &QAbstractButton::clicked, this, [this, path] {
        if (auto changed = toggledGitFileState(m_viewModel.fileStates(), path))
            m_viewModel.setFileStates(std::move(*changed));
    });
    // Drops only the entry in the map; the row itself comes from changedFiles.
    connect(parts.remove, &QAbstractButton::clicked, this, [this, path] {
        if (auto changed = removedGitFileState(m_viewModel.fileStates(), path))
            m_viewModel.setFileStates(std::move(*changed));
    });
    showTick(parts);
    m_parts.insert(row, parts);
    // The pointer serves only as a key here, as the widget is already being destroyed. Without
    // this, refreshTicks would touch buttons that no longer exist.
    connect(row, &QObject::destroyed, this, [this, row] { m_parts.remove(row); });
    return row;
}

// The hash has no order, so the order comes from the column's built rows.
QList<GitFilesPopover::RowParts> GitFilesPopover::rows() const
{
    QList<RowParts> rows;
    for (QWidget *row : m_column->builtRows())
        if (auto found = m_parts.constFind(row); found != m_parts.cend())
            rows.append(found.value());
    return rows;
}

void GitFilesPopover::showTick(const RowParts &row) const
{
    // A path without an entry is drawn like an unticked one.
    const bool ticked = m_viewModel.fileStates().value(row.path, false);
    row.tick->setSymbol(ticked ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
    row.tick->setColor(ticked ? ComponentColors::accent : SystemColors::secondary);
}

// Covers the built rows only; a row built later reads its tick in makeRow.
void GitFilesPopover::refreshTicks()
{
    for (const RowParts &row : std::as_const(m_parts))
        showTick(row);
}

PopoverCard *presentGitFilesPopover(ChatViewModel &viewModel, QWidget *anchor, std::function<void()> openCommitDialog)
{
    auto *card = new PopoverCard(12, anchor ? anchor->window() : nullptr);
    card->setAttribute(Qt::WA_DeleteOnClose);
    // The actions run long after this call, when the anchor or its window may be gone; the guarded
    // pointers are then null.
    const QPointer<QWidget> window(anchor ? anchor->window() : nullptr);
    const QPointer<QWidget> anchorAlive(anchor);
    if (!openCommitDialog) {
        openCommitDialog = [&viewModel, anchorAlive] { presentGitCommitDialog(viewModel, anchorAlive.data()); };
    }
    GitFilesPopover::Actions actions;
    actions.onAddAll = [&viewModel] { spawn(viewModel.git()->stageChangedFiles(), QStringLiteral("stage all files")); };
    actions.onStashAll = [&viewModel, window] {
        auto *question = new AlertSheet(AlertSheet::Icon::question, QStringLiteral("Stash All"),
                                        gitStashQuestion(viewModel.git()->changedFiles().size()), window.data());
        question->addButton(QStringLiteral("Cancel"), AlertSheet::Role::cancel);
        QPushButton *stash = question->addButton(QStringLiteral("Stash"), AlertSheet::Role::defaultAction);
        // The view model is the context object: if it goes while the question is open, the
        // connection goes too and its captured reference is never used.
        QObject::connect(question, &AlertSheet::buttonClicked, &viewModel, [&viewModel, window, stash](QPushButton *chosen) {
            if (chosen == stash)
                spawn(stashAndReport(&viewModel, window), QStringLiteral("stash all files"));
        });
        question->open();
    };
    // Closing a widget that deletes itself on close defers the deletion to the event loop, so this
    // function and its captures outlive the call to close.
    actions.onCommitAll = [card, openCommitDialog] {
        card->close();
        openCommitDialog();
    };
    card->stack()->addWidget(new GitFilesPopover(viewModel, std::move(actions)));
    // Started once the popover is connected, so it hears the load's signals. The load holds the
    // view model and not the card, so closing the popover early doesn't stop it.
    spawn(loadAndSeedStates(&viewModel), QStringLiteral("git files popover load"));
    if (anchor)
        card->popup(anchor);
    else
        card->show();
    return card;
}

} // namespace tandro::ui
