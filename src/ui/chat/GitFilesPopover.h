// "Modified Files": the changed files with ticks and line counts, and the bulk add, stash and commit.
#pragma once

#include "model/GitFileChange.h"

#include <QHash>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class GitFailureNote;
class LazyRowColumn;
class PlainSymbolTextButton;
class PopoverCard;
class TextLabel;

// The tick states of the modified files, by path. A tick flips an entry
// that exists and touches nothing else; a missing entry stays missing.
// Removal drops the entry. Each gives the new map, or nothing when the map
// does not change.
std::optional<QMap<QString, bool>> toggledGitFileState(const QMap<QString, bool> &states, const QString &path);
std::optional<QMap<QString, bool>> removedGitFileState(const QMap<QString, bool> &states, const QString &path);

// "Modified Files": the view model's changed files (by path), each with a
// tick over fileStates, its line counts and a remove button, and the bulk
// actions "Add All", "Stash All" and "Commit All". The header counts the
// listed files. The popover keeps no state: it redraws from the view model.
// Only the rows near the view exist as widgets, so ten thousand changes open
// like a screenful.
class GitFilesPopover final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onAddAll;
        std::function<void()> onStashAll;
        std::function<void()> onCommitAll;
    };

    GitFilesPopover(ChatViewModel &viewModel, Actions actions, QWidget *parent = nullptr);
    ~GitFilesPopover() override;

    struct RowParts {
        QString path;
        PlainSymbolTextButton *tick = nullptr;
        PlainSymbolTextButton *remove = nullptr;
        TextLabel *name = nullptr;
        TextLabel *additions = nullptr;
        TextLabel *deletions = nullptr;
    };
    // The rows that exist now, in order (those near the view).
    QList<RowParts> rows() const;
    LazyRowColumn *column() const { return m_column; }
    TextLabel *countLabel() const { return m_count; }
    PlainSymbolTextButton *addAllButton() const { return m_addAll; }
    PlainSymbolTextButton *stashAllButton() const { return m_stashAll; }
    PlainSymbolTextButton *commitAllButton() const { return m_commitAll; }
    // Why the last staging or stash failed; hidden when it did not.
    GitFailureNote *failureNote() const { return m_failureNote; }

private:
    void rebuildRows();
    void refreshTicks();
    QWidget *makeRow(int index);
    void showTick(const RowParts &row) const;

    ChatViewModel &m_viewModel;
    Actions m_actions;
    TextLabel *m_count = nullptr;
    LazyRowColumn *m_column = nullptr;
    QHash<QWidget *, RowParts> m_parts; // of the rows that exist
    PlainSymbolTextButton *m_addAll = nullptr;
    PlainSymbolTextButton *m_stashAll = nullptr;
    PlainSymbolTextButton *m_commitAll = nullptr;
    GitFailureNote *m_failureNote = nullptr;
};

// Presents the popover for the context bar's git chip, below anchor. It loads
// the changed files as it opens and gives each newly listed path a ticked
// entry in fileStates. "Add All" stages the listed files; "Stash All" asks
// first, naming the file count, then stashes (untracked files included) and
// says which stash it made; "Commit All" closes the popover and runs
// openCommitDialog (by default presentGitCommitDialog at anchor), whose load
// ticks every file.
PopoverCard *presentGitFilesPopover(ChatViewModel &viewModel, QWidget *anchor,
                                    std::function<void()> openCommitDialog = {});

// The question "Stash All" asks.
QString gitStashQuestion(qsizetype fileCount);

} // namespace tandro::ui
