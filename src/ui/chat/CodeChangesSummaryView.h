// The changes of one answer: where they stand, the changed files as cards, and Apply or Undo.
#pragma once

#include "base/Clock.h"
#include "model/ChangeSet.h"
#include "ui/common/Theme.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

// The changes of one answer: a header that says where they stand ("Suggesting
// Changes", "Applied", "Undone"), the count of changed lines and files (a
// click opens the list of all files), one card per file with its added and
// removed lines and a fading preview ("View Full Code" opens the whole
// change), and one action button: Apply, then a spinner, then Undo, and gone
// once undone (or once the snapshot Undo needs is gone); or Failed. When Undo
// finds files changed after the apply, the card asks first ("<file> changed
// after the change was applied": "Undo anyway" / "Keep my edits"), and so
// does Apply for files changed after the change was computed ("<file>
// changed after this change was suggested": "Apply anyway" / "Keep my
// edits"). A change
// to a git hook or configuration file says so above its cards and keeps its
// Apply button even while Auto-Apply is on.
namespace tandro::ui {

class ActivitySpinner;
class ChatRowButton;
class SymbolView;
class TextLabel;

// Added plus removed lines of every change; saturates at the 64-bit limits.
qint64 totalChanges(const ChangeSet &changeSet);
// "5 changes in 1 file", "6 changes in 2 files" ("file" for 0 and 1).
QString changeSummaryText(qint64 total, qsizetype fileCount);

// What the change set's flags say (read from the chat view model).
struct ChangeSetFlags {
    bool isAutoApplyEnabled = false;
    bool isAutoApplied = false;
    bool hasError = false;
    bool isUndone = false;
    // Whether the snapshot Undo needs is there (an applied change set
    // reopened after it was lost shows applied, without Undo).
    bool canUndo = true;
    // The names of the files changed after the apply while Undo waits for
    // the user's answer.
    QStringList editedFiles{};
    // The names of the files changed after the change was computed while
    // Apply waits for the user's answer.
    QStringList editedBeforeApply{};
    // Why the change waits for the user's own Apply even with Auto-Apply on:
    // it edits a file git runs or reads as its configuration. Empty for none.
    QString gitNotice{};
    bool operator==(const ChangeSetFlags &) const = default;
};

// The action button's look and state.
struct ChangeSetActionLook {
    bool shown = false;
    QString label;
    QString symbol;
    DynamicColor labelColor;
    DynamicColor fill;
    QString tooltip;
    bool enabled = false;
    bool busy = false; // the spinner replaces the symbol
};
enum class ChangeSetClick { undo, apply, nothing };

// The button, first matching row: failed, applied (Undo), auto-apply on
// without a git notice (Apply, disabled), otherwise Apply. Busy (applying or undoing) disables it.
ChangeSetActionLook changeSetActionLook(bool hasApply, bool hasUndo, const ChangeSetFlags &flags, bool busy);
ChangeSetClick changeSetClick(const ChangeSetFlags &flags);
// The header's title: "Undone", "Applied" (without a failure), otherwise
// "Suggesting Changes".
QString changeSetTitle(const ChangeSetFlags &flags);
// "A.swift changed after the change was applied" (names joined by ", ").
QString editedFilesQuestion(const QStringList &fileNames);
// "A.swift changed after this change was suggested".
QString editedBeforeApplyQuestion(const QStringList &fileNames);

class CodeChangesSummaryView final : public QWidget {
    Q_OBJECT
public:
    // Applying and undoing run as tasks; the button is busy until the task ends.
    using Action = std::function<QCoro::Task<void>()>;
    // Opens the whole code of one change (anchor: the card's button).
    using ChangePresenter = std::function<void(QWidget *anchor, const CodeChangeSummary &change)>;
    // Opens the list of every changed file (anchor: the summary button).
    using ChangeSetPresenter = std::function<void(QWidget *anchor, const ChangeSet &changeSet)>;
    // Answers the question about files changed after the apply.
    using EditedFilesAnswer = std::function<QCoro::Task<void>(EditedFilesChoice choice)>;
    // Answers the question about files changed before the apply: true applies anyway.
    using ApplyQuestionAnswer = std::function<QCoro::Task<void>(bool applyAnyway)>;

    CodeChangesSummaryView(ChangeSet changeSet, Action onApply, Action onUndo, ChangeSetFlags flags,
                           Clock &clock = Clock::system(), QWidget *parent = nullptr);

    // Replaces the two sheets' presenters (by default a plain sheet of our own).
    void setCodeFileDetailPresenter(ChangePresenter presenter) { m_showCode = std::move(presenter); }
    void setModifiedFilesPresenter(ChangeSetPresenter presenter) { m_showAllFiles = std::move(presenter); }
    void setEditedFilesAnswer(EditedFilesAnswer answer) { m_answerEditedFiles = std::move(answer); }
    void setApplyQuestionAnswer(ApplyQuestionAnswer answer) { m_answerApplyQuestion = std::move(answer); }

    // The chat view model's flags changed.
    void setFlags(const ChangeSetFlags &flags);
    const ChangeSetFlags &flags() const { return m_flags; }
    const ChangeSet &changeSet() const { return m_changeSet; }
    // As wide as a message part may be: the list narrows it to what it has.
    QSize sizeHint() const override;
    bool isApplying() const { return m_isApplying; }
    bool isUndoing() const { return m_isUndoing; }

    // The action button's click.
    void performAction();
    // A click on one of the question's buttons (for Apply's question,
    // undoAnyway is "Apply anyway").
    void answerEditedFiles(EditedFilesChoice choice);

    ChatRowButton *actionButton() const { return m_action; }
    TextLabel *actionLabel() const { return m_actionLabel; }
    ActivitySpinner *actionSpinner() const { return m_spinner; }
    ChatRowButton *summaryButton() const { return m_summary; }
    TextLabel *summaryLabel() const { return m_summaryLabel; }
    TextLabel *titleLabel() const { return m_title; }
    QWidget *questionPanel() const { return m_question; }
    TextLabel *questionLabel() const { return m_questionLabel; }
    // The git notice, shown while the change waits for Apply.
    QWidget *gitNoticePanel() const { return m_gitNotice; }
    TextLabel *gitNoticeLabel() const { return m_gitNoticeLabel; }
    ChatRowButton *undoAnywayButton() const { return m_undoAnyway; }
    ChatRowButton *applyAnywayButton() const { return m_applyAnyway; }
    ChatRowButton *keepEditsButton() const { return m_keepEdits; }
    QList<ChatRowButton *> viewCodeButtons() const { return m_viewCode; }
    // The applied/failed mark of each card.
    QList<SymbolView *> cardMarks() const { return m_marks; }

    // The default sheets: window-modal over the chat.
    static void showChangeSheet(QWidget *anchor, const CodeChangeSummary &change);
    static void showChangeSetSheet(QWidget *anchor, const ChangeSet &changeSet);

private:
    QWidget *makeCard(const CodeChangeSummary &change, Clock &clock);
    void refresh();
    static QCoro::Task<void> runAction(QPointer<CodeChangesSummaryView> view, Action action, bool undo);

    ChangeSet m_changeSet;
    Action m_onApply;
    Action m_onUndo;
    ChangeSetFlags m_flags;
    bool m_isApplying = false;
    bool m_isUndoing = false;
    // The question about edited files has appeared and has not yet taken
    // the focus.
    bool m_questionWaits = false;
    ChangePresenter m_showCode;
    ChangeSetPresenter m_showAllFiles;
    EditedFilesAnswer m_answerEditedFiles;
    ApplyQuestionAnswer m_answerApplyQuestion;
    TextLabel *m_title;
    QWidget *m_question;
    TextLabel *m_questionLabel;
    QWidget *m_gitNotice;
    TextLabel *m_gitNoticeLabel;
    ChatRowButton *m_undoAnyway;
    ChatRowButton *m_applyAnyway;
    ChatRowButton *m_keepEdits;
    ChatRowButton *m_summary;
    TextLabel *m_summaryLabel;
    ChatRowButton *m_action;
    SymbolView *m_actionSymbol;
    ActivitySpinner *m_spinner;
    TextLabel *m_actionLabel;
    QList<ChatRowButton *> m_viewCode;
    QList<SymbolView *> m_marks;
};

} // namespace tandro::ui
