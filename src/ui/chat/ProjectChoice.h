// The user's change of project from inside the chat: the folder chooser, recent folders and the change.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace tandro {
class ChatViewModel;
class DesktopApplicationsProtocol;
} // namespace tandro

// The user's change of project from inside the chat (the header's project
// button): the folder chooser, the folders picked before, and the change
// itself, which takes the road of a change the editor makes (the observer's
// own choice of folder: the index opens, checkpoints and git follow the
// folder) and keeps each project's chat: the chat shown is saved and stays
// the project's, and the folder gone back to shows the chat it showed last
// (or a new one).
//
// The change is refused while the chat works in the open project (an answer
// runs, a tool with it, changes are written: ChatViewModel::
// projectChangeRefusal), so a request never spans two projects; the reason
// is the refusal's text, shown where the choice is offered and in an alert
// when a choice arrives meanwhile.
//
//   ProjectChoice::Memory memory{recent, chatOf, rememberChat};
//   auto *choice = new ProjectChoice(viewModel, observer, applications, memory, chatView);
//   choice->choose(anchor);            // the chooser, then the change
//   choice->startOpening(folder);      // a recent folder
namespace tandro::ui {

class ChatWindowObserver;

class ProjectChoice final : public QObject {
    Q_OBJECT
public:
    // What is kept for the signed-in user; any part may be empty (nothing kept).
    struct Memory {
        // The folders picked before, most recent first; only folders that
        // still exist.
        std::function<QStringList()> recentFolders;
        // The chat a folder showed last.
        std::function<std::optional<QUuid>(const QString &folder)> chatOf;
        std::function<void(const QString &folder, const QUuid &chat)> rememberChat;
    };
    // Shows a folder chooser over the parent and calls back with the path
    // chosen (nothing on cancel).
    using Chooser = std::function<void(QWidget *parent, std::function<void(std::optional<QString>)> done)>;

    // Alerts open over the window of `parent` (a widget).
    ProjectChoice(ChatViewModel &viewModel, ChatWindowObserver &observer, DesktopApplicationsProtocol &applications,
                  Memory memory, QObject *parent = nullptr);

    // Why the project cannot change now; none when it can.
    std::optional<QString> refusal() const;
    // The open project's folder.
    std::optional<QString> currentFolder() const;
    // The recent folders but the open one, most recent first.
    QStringList otherFolders() const;
    // Whether an editor can be followed here (its focused file shown):
    // attached, or installed to attach to.
    bool followsEditor() const;

    // Asks for a folder (a project package counts as its folder) over the
    // window of `over`, then makes it the project as open() does.
    void choose(QWidget *over);
    // Makes `folder` the project. True when it is the project afterwards
    // (also when it was already); false when refused (said in an alert),
    // when the folder is gone, or when the chat shown could not be saved
    // (the store's alert says why, and chat and project stay).
    QCoro::Task<bool> open(QString folder);
    // open(), started without waiting for it.
    void startOpening(const QString &folder);
    // Replaces the folder chooser (tests; the desktop's by default).
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

    static QString refusalTitle() { return QStringLiteral("Project Not Changed"); }
    static QString goneText(const QString &folder);

Q_SIGNALS:
    // refusal() may have changed.
    void refusalChanged();
    // A change of project ended (done or not).
    void openEnded(bool opened);

private:
    void refuse(const QString &reason);
    void setSwitching(bool switching);

    ChatViewModel &m_viewModel;
    ChatWindowObserver &m_observer;
    DesktopApplicationsProtocol &m_applications;
    Memory m_memory;
    Chooser m_chooser;
    bool m_switching = false;
};

} // namespace tandro::ui
