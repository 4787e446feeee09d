// How a git panel's failure note follows the git state and shows git's words.
#include "ui/chat/GitFailureNote.h"

#include "chat/ChatGit.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QEvent>

namespace tandro::ui {

// Shows a git panel's failure text and lets ChatGit know while that panel is on screen. The text
// runs from failureChanged to refresh, which hides the whole note when the text is empty. The hold
// runs from the panel's Show and Hide events to setHeld, which keeps addFailurePanel and
// removeFailurePanel in pairs while ChatGit lives.
GitFailureNote::GitFailureNote(ChatGit &git, QWidget *panel, QMargins margins) : m_git(&git), m_panel(panel)
{
    auto *outer = vstack(0, margins);
    auto *note = new RoundedPanel(SystemColors::red.opacity(0.1), 6);
    note->setStroke(SystemColors::red.opacity(0.35), 1);
    auto *row = hstack(8, padding(10, 8));
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, SystemColors::red), 0,
                   Qt::AlignTop);
    m_text = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                           ComponentColors::primaryText);
    m_text->setWordWrap(true);
    m_text->setMaxLines(6);
    m_text->setAccessibleName(QStringLiteral("Git Failure"));
    row->addWidget(m_text, 1);
    note->setLayout(row);
    outer->addWidget(note);
    setLayout(outer);

    connect(m_git, &ChatGit::failureChanged, this, &GitFailureNote::refresh);
    m_panel->installEventFilter(this);
    // A panel that is already visible sends no new Show event, so the first state is read
    // directly.
    setHeld(m_panel->isVisible());
    refresh();
}

GitFailureNote::~GitFailureNote()
{
    // The panel can go away while shown; without this its hold on ChatGit would remain.
    setHeld(false);
}

bool GitFailureNote::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel) {
        if (event->type() == QEvent::Show)
            setHeld(true);
        else if (event->type() == QEvent::Hide)
            setHeld(false);
    }
    return QWidget::eventFilter(watched, event);
}

void GitFailureNote::setHeld(bool held)
{
    // Repeated Show or Hide events must not count twice, and a destroyed ChatGit has nothing to
    // release.
    if (held == m_held || !m_git)
        return;
    m_held = held;
    if (held)
        m_git->addFailurePanel();
    else
        m_git->removeFailurePanel();
}

void GitFailureNote::refresh()
{
    const QString failure = m_git ? m_git->failure() : QString();
    m_text->setText(failure);
    setVisible(!failure.isEmpty());
}

} // namespace tandro::ui
