// How a changed file's row draws its status badge and loads and shows its diff preview.
#include "ui/chat/GitFileRow.h"

#include "base/Async.h"
#include "base/Error.h"
#include "base/Text.h"
#include "ui/common/Accessible.h"
#include "ui/common/CodeDiffSnippetView.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QPointer>

namespace tandro::ui {

namespace {

// Builds one changed file's row: status badge, name, line counts, and a diff preview made when the
// row is expanded. Clicks go out through the row's callbacks; the look changes when setSelected or
// setExpanded come back in, and both end in refresh. On expansion refresh creates a GitDiffView
// and spawns loadPreviewInto, which awaits the loader and fills the view with lines or an error.
// Collapsing or destroying the row requests a stop, so a late result is dropped. The free
// functions turn a GitFileChange into the row's texts and colours.
const QString kGitRenameArrow = QStringLiteral(" -> ");

// The status badge: the symbol and the letter on the status colour at 10 %.
class GitStatusBadge final : public QWidget {
public:
    // The look is kept as well as used, because paintEvent needs its colour after the labels are
    // built.
    explicit GitStatusBadge(const GitStatusLook &look, QWidget *parent = nullptr) : QWidget(parent), m_look(look)
    {
        auto *row = hstack(4, padding(6, 2));
        auto *symbol = new SymbolView(look.symbol, 9, look.color);
        row->addWidget(symbol);
        auto *letter = new TextLabel(look.letter, textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded),
                                     look.color);
        letter->setWordWrap(false);
        row->addWidget(letter);
        setLayout(row);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved at paint time, so the repaint after an appearance change picks up
        // the new shade.
        fillRoundedRect(painter, rect(), 2, m_look.color.opacity(0.1).current());
    }

private:
    GitStatusLook m_look;
};

// What the badge says in words (it shows a symbol and a letter).
QString gitStatusWord(const GitFileChange &file)
{
    // Tested before the status, so a nested repository is named as such whatever its status; the
    // constructor picks the badge's look in the same order.
    if (file.isRepository)
        return QStringLiteral("Repository");
    switch (file.status) {
    case GitStatus::modified: return QStringLiteral("Modified");
    case GitStatus::added: return QStringLiteral("Added");
    case GitStatus::deleted: return QStringLiteral("Deleted");
    case GitStatus::renamed: return QStringLiteral("Renamed");
    case GitStatus::conflicted: return QStringLiteral("Conflicted");
    // Leaves the switch for the shared return below, which also covers a value outside the listed
    // ones.
    case GitStatus::untracked: break;
    }
    return QStringLiteral("Untracked");
}

// Reads one preview and hands it to the view, if the view is still there.
QCoro::Task<void> loadPreviewInto(QPointer<GitDiffView> view, GitFileRowView::PreviewLoader loader, GitFileChange file,
                                  std::stop_token stop)
{
    // The parameters are taken by value, so they live in the coroutine's own frame and stay valid
    // if the row is destroyed while the loader runs.
    std::optional<GitDiffPreview> preview;
    QString failure;
    try {
        preview = co_await loader(std::move(file), stop);
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }
    // Both tests are needed after the wait. A collapsed row's view stays alive until its deferred
    // deletion, so the pointer can still be set when the stop has already been requested.
    if (!view || stop.stop_requested())
        co_return;
    // The preview is empty here just when the loader threw, so the failure text belongs to that
    // case.
    if (preview)
        view->setPreview(*preview);
    else
        view->setFailure(failure);
}

} // namespace

GitStatusLook gitStatusLook(GitStatus status)
{
    switch (status) {
    case GitStatus::modified:
        return {QStringLiteral("pencil"), rawValue(status), SystemColors::orange};
    case GitStatus::added:
        return {QStringLiteral("plus"), rawValue(status), SystemColors::green};
    case GitStatus::deleted:
        return {QStringLiteral("trash"), rawValue(status), SystemColors::red};
    case GitStatus::renamed:
        return {QStringLiteral("arrow.right"), rawValue(status), SystemColors::blue};
    case GitStatus::conflicted:
        return {QStringLiteral("exclamationmark.triangle"), rawValue(status), SystemColors::red};
    case GitStatus::untracked:
        break;
    }
    return {QStringLiteral("questionmark"), rawValue(GitStatus::untracked), SystemColors::gray};
}

GitStatusLook gitRepositoryLook()
{
    return {QStringLiteral("folder"), QStringLiteral("Repo"), SystemColors::purple};
}

QString gitDisplayPath(const GitFileChange &file)
{
    const qsizetype arrow = file.path.indexOf(kGitRenameArrow);
    // For a renamed "old/a.txt -> new/b.txt" the arrow is at 9 and is 4 characters long, so the
    // text from 13 on, "new/b.txt", is returned. The status is tested too, so a file that merely
    // has an arrow in its name keeps its full path.
    if (file.status != GitStatus::renamed || arrow < 0)
        return file.path;
    return file.path.mid(arrow + kGitRenameArrow.size());
}

QString gitFileName(const GitFileChange &file)
{
    QString path = gitDisplayPath(file);
    // A nested repository is listed as its folder, "App/Vendor/": its name keeps the slash.
    const bool isFolder = path.endsWith(QLatin1Char('/'));
    if (isFolder)
        path.chop(1);
    // "App/Vendor/" has been cut to "App/Vendor"; the last slash is at 3, so the text from 4 gives
    // "Vendor" and the slash is put back. Without the cut the name would be empty. A path with no
    // slash gives -1 + 1 = 0, the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + (isFolder ? QStringLiteral("/") : QString());
}

QString gitPartlyStagedText()
{
    return QStringLiteral("Only the staged changes are committed; the changes that are not staged stay in the working "
                          "tree.");
}

QString gitAdditionsText(qint64 additions)
{
    // 12 gives "+12"; zero or a negative count gives an empty string, never "+0".
    return additions > 0 ? QStringLiteral("+") + QString::number(additions) : QString();
}

QString gitDeletionsText(qint64 deletions)
{
    return deletions > 0 ? QStringLiteral("-") + QString::number(deletions) : QString();
}

GitDiffView::GitDiffView(const GitFileChange &file, QWidget *parent) : QWidget(parent)
{
    const FontSpec mono = textStyle(TextStyle::caption2, QFont::Normal, FontDesign::monospaced);
    auto *stack = vstack(4);
    auto *header = new RoundedPanel(ComponentColors::subtleFill, 4);
    auto *headerRow = hstack(6, padding(8, 4));
    headerRow->addWidget(new SymbolView(QStringLiteral("doc.text"), 10, ComponentColors::secondaryText));
    // Takes the full path, not gitDisplayPath, so the header of a renamed file shows both the old
    // and the new path.
    m_header = singleLineLabel(text::visibleName(file.path), mono, ComponentColors::secondaryText);
    headerRow->addWidget(m_header, 1);
    header->setLayout(headerRow);
    stack->addWidget(header);

    auto *body = new RoundedPanel(ComponentColors::tertiaryBackground, 4);
    auto *bodyStack = vstack(2, padding(8));
    m_body = bodyStack;
    body->setLayout(bodyStack);
    stack->addWidget(body);
    setLayout(stack);
    // Placeholder that stays until setPreview, setMessage or setFailure replaces the body.
    m_message = singleLineLabel(QStringLiteral("Loading diff..."), mono, ComponentColors::secondaryText);
    m_body->addWidget(m_message);
}

void GitDiffView::clearBody()
{
    for (QWidget *widget : {static_cast<QWidget *>(m_message), static_cast<QWidget *>(m_rows),
                            static_cast<QWidget *>(m_more)}) {
        if (!widget)
            continue;
        // Deletion waits for the event loop, so the old widget is hidden first; otherwise it would
        // share the layout with its replacement for a while.
        widget->hide();
        widget->deleteLater();
    }
    // bodyLines and the next clearBody test these pointers, so they must not keep pointing at
    // widgets due for deletion.
    m_message = nullptr;
    m_rows = nullptr;
    m_more = nullptr;
}

void GitDiffView::setPreview(const GitDiffPreview &preview)
{
    clearBody();
    const FontSpec mono = textStyle(TextStyle::caption2, QFont::Normal, FontDesign::monospaced);
    // A binary file gets its own message even if it has no lines. The clearing done again by
    // setMessage finds null pointers and does nothing.
    if (preview.isBinary || preview.lines.isEmpty()) {
        setMessage(preview.isBinary ? QStringLiteral("Binary file: no preview")
                                    : QStringLiteral("No text changes to show"));
        return;
    }
    // Kept for bodyLines, which reads it while m_rows is set; lines left from an earlier preview
    // are therefore not reported beside a message.
    m_shownLines = preview.lines;
    m_rows = new DiffRowsView(preview.lines, 1, 0);
    m_body->addWidget(m_rows);
    if (preview.isTruncated) {
        m_more = singleLineLabel(QStringLiteral("..."), mono, ComponentColors::secondaryText);
        m_body->addWidget(m_more);
    }
}

void GitDiffView::setMessage(const QString &message)
{
    clearBody();
    m_message = singleLineLabel(message, textStyle(TextStyle::caption2, QFont::Normal, FontDesign::monospaced),
                                ComponentColors::secondaryText);
    m_body->addWidget(m_message);
}

void GitDiffView::setFailure(const QString &message)
{
    clearBody();
    const FontSpec mono = textStyle(TextStyle::caption2, QFont::Normal, FontDesign::monospaced);
    m_message = new TextLabel(QStringLiteral("Could not read the diff: ") + message, mono, SystemColors::red);
    // An error text can be long, so it wraps, unlike the single-line messages.
    m_message->setWordWrap(true);
    m_body->addWidget(m_message);
}

QStringList GitDiffView::bodyLines() const
{
    QStringList lines;
    if (m_message)
        lines.append(m_message->text());
    if (m_rows) {
        for (const DiffLine &line : std::as_const(m_shownLines)) {
            // An added "x = 1" is reported as "+x = 1", a removed one as "-x = 1", and other lines
            // start with a space.
            const QChar sign = line.type == DiffLineType::added     ? u'+'
                               : line.type == DiffLineType::removed ? u'-'
                                                                    : u' ';
            lines.append(sign + line.content);
        }
    }
    if (m_more)
        lines.append(m_more->text());
    return lines;
}

QString GitDiffView::headerText() const { return m_header->text(); }

GitFileRowView::GitFileRowView(GitFileChange file, bool isSelected, bool isExpanded,
                               std::function<void()> onToggleSelection, std::function<void()> onToggleExpansion,
                               PreviewLoader loadPreview, QWidget *parent)
    : QWidget(parent), m_file(std::move(file)), m_selected(isSelected), m_expanded(isExpanded),
      m_onToggleSelection(std::move(onToggleSelection)), m_onToggleExpansion(std::move(onToggleExpansion)),
      m_loadPreview(std::move(loadPreview))
{
    m_stack = vstack(0);
    m_row = new PlainClickPanel(SystemColors::clear, 4);
    auto *row = hstack(8, padding(10, 6));

    PlainSymbolTextButton::Look chevron;
    chevron.symbolSize = 10;
    chevron.color = ComponentColors::secondaryText;
    m_chevron = new PlainSymbolTextButton(chevron);
    setScaledFixedSize(m_chevron, {12, 12});
    m_chevron->setAccessibleName(QStringLiteral("Show Changes of ") + text::visibleName(m_file.path));
    row->addWidget(m_chevron);

    PlainSymbolTextButton::Look checkbox;
    checkbox.symbolSize = 13;
    m_checkbox = new PlainSymbolTextButton(checkbox);
    // Read as a check box named by the file, its state the selection.
    m_checkbox->setCheckable(true);
    m_checkbox->setAccessibleName(text::visibleName(m_file.path));
    row->addWidget(m_checkbox);

    auto *icon = new SymbolView(m_file.fileIcon(), 12, systemColor(m_file.fileIconColor()));
    icon->setFrame(QSize(14, 14));
    row->addWidget(icon);

    m_name = singleLineLabel(text::visibleName(gitFileName(m_file)), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                         ComponentColors::primaryText);
    // With the Ignored policy a long name does not widen the row; the stretch of 1 gives the label
    // whatever width the other items leave.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_name, 1);

    m_badge = new GitStatusBadge(m_file.isRepository ? gitRepositoryLook() : gitStatusLook(m_file.status));
    m_badge->setAccessibleName(gitStatusWord(m_file));
    setAccessibleRole(m_badge, QAccessible::StaticText);
    row->addWidget(m_badge);

    // A partly staged file goes in as staged: the row says so, and its counts
    // and preview are the staged change's.
    if (m_file.isPartlyStaged) {
        m_stagedNote = singleLineLabel(QStringLiteral("Staged changes only"),
                                       textStyle(TextStyle::caption2, QFont::Normal, FontDesign::rounded),
                                       ComponentColors::secondaryText);
        m_stagedNote->setToolTip(gitPartlyStagedText());
        m_stagedNote->setAccessibleDescription(gitPartlyStagedText());
        m_checkbox->setAccessibleDescription(gitPartlyStagedText());
        row->addWidget(m_stagedNote);
    }

    auto *counts = new QWidget;
    auto *countsRow = hstack(6);
    countsRow->addStretch(1);
    const FontSpec countFont = textStyle(TextStyle::caption2, QFont::Medium, FontDesign::monospaced);
    m_additions = singleLineLabel(gitAdditionsText(m_file.additions), countFont, SystemColors::greenText);
    m_deletions = singleLineLabel(gitDeletionsText(m_file.deletions), countFont, SystemColors::redText);
    m_additions->setVisible(m_file.additions > 0);
    m_deletions->setVisible(m_file.deletions > 0);
    countsRow->addWidget(m_additions);
    countsRow->addWidget(m_deletions);
    counts->setLayout(countsRow);
    // Keeps room for the counts even when both are hidden, so short counts do not shift the badges
    // from row to row; the leading stretch holds them to the right.
    counts->setMinimumWidth(50);
    row->addWidget(counts);

    m_row->setLayout(row);
    m_stack->addWidget(m_row);
    setLayout(m_stack);

    connect(m_chevron, &QAbstractButton::clicked, this, [this] {
        if (m_onToggleExpansion)
            m_onToggleExpansion();
    });
    connect(m_row, &PlainClickPanel::clicked, this, [this] {
        if (m_onToggleExpansion)
            m_onToggleExpansion();
    });
    // A checkable button flips its own mark before clicked is sent. If the owner ignores the
    // toggle, m_selected is unchanged and the mark has to be set back. The guarded pointer is
    // local because the callback may delete this row, after which no member may be touched.
    connect(m_checkbox, &QAbstractButton::clicked, this, [this] {
        QPointer<GitFileRowView> self(this);
        if (m_onToggleSelection)
            m_onToggleSelection();
        // The box shows the selection, whatever the click toggled (the
        // toggle may have replaced the row).
        if (self)
            m_checkbox->setChecked(m_selected);
    });
    // Applies the starting state, so a row created expanded builds its preview and begins loading
    // at once.
    refresh();
}

// Lets a running loader give up early; the coroutine may outlive the row.
GitFileRowView::~GitFileRowView() { m_previewStop.request_stop(); }

void GitFileRowView::setSelected(bool selected)
{
    // m_selected changes here and not in the click handler, so the owner of the row decides the
    // selection.
    if (selected == m_selected)
        return;
    m_selected = selected;
    refresh();
}

void GitFileRowView::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refresh();
}

// Affects the checkbox alone; the row can still be expanded while selection is locked.
void GitFileRowView::setSelectionEnabled(bool enabled) { m_checkbox->setEnabled(enabled); }

QString GitFileRowView::countsText() const
{
    QStringList parts;
    // Tests the counts and not the labels' visibility, which would be false while the row is off
    // screen. Counts of 3 and 1 give "+3 -1"; 3 and 0 give "+3".
    if (m_file.additions > 0)
        parts.append(m_additions->text());
    if (m_file.deletions > 0)
        parts.append(m_deletions->text());
    return parts.join(QLatin1Char(' '));
}

void GitFileRowView::refresh()
{
    m_chevron->setSymbol(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    setAccessibleExpanded(m_chevron, m_expanded);
    setAccessibleExpanded(m_row, m_expanded);
    m_checkbox->setChecked(m_selected);
    m_checkbox->setSymbol(m_selected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
    m_checkbox->setColor(m_selected ? ComponentColors::accent : SystemColors::secondary.opacity(0.5));
    m_row->setFill(m_expanded ? ComponentColors::subtleFill : SystemColors::clear);
    // The preview is built just when the row is expanded and has none, so a refresh caused by a
    // selection change does not restart the load.
    if (m_expanded && !m_preview) {
        m_preview = new QWidget;
        auto *inset = vstack(0, QMargins(30, 8, 10, 8));
        m_diff = new GitDiffView(m_file);
        inset->addWidget(m_diff);
        m_preview->setLayout(inset);
        m_stack->addWidget(m_preview);
        if (m_loadPreview) {
            // A stop request cannot be withdrawn, so each load needs a new source; the one used up
            // by an earlier collapse would cancel this load at the start.
            m_previewStop = std::stop_source();
            spawn(loadPreviewInto(m_diff, m_loadPreview, m_file, m_previewStop.get_token()),
                  QStringLiteral("git diff preview"));
        } else {
            m_diff->setMessage(QStringLiteral("No preview available"));
        }
    } else if (!m_expanded && m_preview) {
        // The stop comes first, so a result that arrives before the deferred deletion is not put
        // into the hidden view.
        m_previewStop.request_stop();
        m_preview->hide();
        m_preview->deleteLater();
        m_preview = nullptr;
        // The diff view is a child of the preview and is deleted with it. Clearing both pointers
        // lets the next expansion build a new view and read the diff again.
        m_diff = nullptr;
    }
}

} // namespace tandro::ui
