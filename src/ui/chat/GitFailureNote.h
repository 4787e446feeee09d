// The red note in which a git panel says why its commit, staging or stash failed.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tandro {
class ChatGit;
}

namespace tandro::ui {

class TextLabel;

// Where a git panel (the commit dialog, the files popover) says why its
// commit, staging or stash failed: a red note with git's words, shown while
// ChatGit::failure holds a text. While `panel` is shown it holds one of
// ChatGit's failure panels, so the failure is said here and not in the
// window behind the panel.
class GitFailureNote final : public QWidget {
    Q_OBJECT
public:
    // margins: around the note, inside this widget.
    GitFailureNote(ChatGit &git, QWidget *panel, QMargins margins = {});
    ~GitFailureNote() override;

    TextLabel *text() const { return m_text; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void setHeld(bool held);

    // The chat may go first.
    QPointer<ChatGit> m_git;
    QWidget *m_panel;
    TextLabel *m_text = nullptr;
    bool m_held = false;
};

} // namespace tandro::ui
