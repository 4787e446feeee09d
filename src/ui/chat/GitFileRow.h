// One changed file of the commit dialog: tick, name, status, line counts and its diff preview.
#pragma once

#include "apply/GitService.h"
#include "model/GitFileChange.h"
#include "ui/common/Theme.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>

class QVBoxLayout;

namespace tandro::ui {

class DiffRowsView;
class PlainClickPanel;
class PlainSymbolTextButton;
class SymbolView;
class TextLabel;

// How a change's status is drawn: a symbol, its letter and a colour.
struct GitStatusLook {
    QString symbol;
    QString letter;
    DynamicColor color;
};
GitStatusLook gitStatusLook(GitStatus status);
// The badge of a nested repository, which has no status of its own here.
GitStatusLook gitRepositoryLook();

// The path a row names: a rename ("old -> new") shows its new path.
QString gitDisplayPath(const GitFileChange &file);
// The last component of the displayed path; the whole path without a "/".
QString gitFileName(const GitFileChange &file);
// What a partly staged file's row tells: its staged changes alone are committed.
QString gitPartlyStagedText();
// "+N" and "-N", each only when its count is above 0.
QString gitAdditionsText(qint64 additions);
QString gitDeletionsText(qint64 deletions);

// The preview under an opened row: the file's path, then the first lines of
// its change against HEAD drawn as the code diff snippet draws them (a new
// file its first lines; a partly staged file its staged change, which is
// what a commit takes; a binary file says so). It shows "Loading diff..."
// until the owner hands it the preview or the reason it failed.
class GitDiffView final : public QWidget {
    Q_OBJECT
public:
    explicit GitDiffView(const GitFileChange &file, QWidget *parent = nullptr);

    void setPreview(const GitDiffPreview &preview);
    void setFailure(const QString &message);
    // A plain note in place of the lines.
    void setMessage(const QString &message);

    // The body's lines, top to bottom: a diff line as its sign and content
    // ("+two"), a message as its text.
    QStringList bodyLines() const;
    QString headerText() const;
    DiffRowsView *rows() const { return m_rows; }

private:
    void clearBody();

    TextLabel *m_header = nullptr;
    QLayout *m_body = nullptr;
    TextLabel *m_message = nullptr;
    DiffRowsView *m_rows = nullptr;
    TextLabel *m_more = nullptr;
    QList<DiffLine> m_shownLines;
};

// One changed file of the commit dialog: chevron, checkbox, icon, name, status
// badge (with "Staged changes only" for a partly staged file, whose counts
// and preview are its staged change's) and line counts, and while open the
// preview under it. The checkbox
// only reports a toggle of the tick; any other click reports a toggle of the
// preview. The row changes nothing itself: the dialog sets the new state.
class GitFileRowView final : public QWidget {
    Q_OBJECT
public:
    // Reads the preview of a file when its row opens (off the main thread);
    // the stop token fires when the row closes first.
    using PreviewLoader = std::function<QCoro::Task<GitDiffPreview>(GitFileChange, std::stop_token)>;

    GitFileRowView(GitFileChange file, bool isSelected, bool isExpanded, std::function<void()> onToggleSelection,
                   std::function<void()> onToggleExpansion, PreviewLoader loadPreview = {}, QWidget *parent = nullptr);
    ~GitFileRowView() override;

    const GitFileChange &file() const { return m_file; }
    bool isSelected() const { return m_selected; }
    bool isExpanded() const { return m_expanded; }
    void setSelected(bool selected);
    void setExpanded(bool expanded);
    // The checkbox stays visible but takes no clicks (while a commit runs).
    void setSelectionEnabled(bool enabled);

    PlainSymbolTextButton *checkbox() const { return m_checkbox; }
    PlainSymbolTextButton *chevron() const { return m_chevron; }
    PlainClickPanel *rowArea() const { return m_row; }
    TextLabel *nameLabel() const { return m_name; }
    QWidget *badge() const { return m_badge; }
    // "Staged changes only", on a partly staged file's row; null on others.
    TextLabel *stagedNote() const { return m_stagedNote; }
    QString countsText() const;
    GitDiffView *diffView() const { return m_diff; }

private:
    void refresh();

    GitFileChange m_file;
    bool m_selected;
    bool m_expanded;
    std::function<void()> m_onToggleSelection;
    std::function<void()> m_onToggleExpansion;
    PreviewLoader m_loadPreview;
    std::stop_source m_previewStop;
    QVBoxLayout *m_stack = nullptr;
    PlainClickPanel *m_row = nullptr;
    PlainSymbolTextButton *m_chevron = nullptr;
    PlainSymbolTextButton *m_checkbox = nullptr;
    TextLabel *m_name = nullptr;
    QWidget *m_badge = nullptr;
    TextLabel *m_stagedNote = nullptr;
    TextLabel *m_additions = nullptr;
    TextLabel *m_deletions = nullptr;
    QWidget *m_preview = nullptr;
    GitDiffView *m_diff = nullptr;
};

} // namespace tandro::ui
