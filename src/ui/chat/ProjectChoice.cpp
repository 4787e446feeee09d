// How a project chosen in the chat is opened, remembered and the current chat kept with its old project.
#include "ui/chat/ProjectChoice.h"

#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "platform/desktop/DesktopApplications.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/AlertSheet.h"

#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace tandro::ui {

namespace {

QCoro::Task<void> opening(ProjectChoice *choice, QString folder)
{
    // Told through openEnded().
    static_cast<void>(co_await choice->open(std::move(folder)));
}

} // namespace

ProjectChoice::ProjectChoice(ChatViewModel &viewModel, ChatWindowObserver &observer,
                             DesktopApplicationsProtocol &applications, Memory memory, QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_observer(observer), m_applications(applications),
      m_memory(std::move(memory)), m_chooser(&XcodeWelcomeView::chooseWithDialog)
{
    connect(&viewModel, &ChatViewModel::projectChangeRefusalChanged, this, &ProjectChoice::refusalChanged);
}

std::optional<QString> ProjectChoice::refusal() const
{
    if (m_switching)
        return QStringLiteral("The project is being changed.");
    return m_viewModel.projectChangeRefusal();
}

std::optional<QString> ProjectChoice::currentFolder() const { return m_observer.projectPath(); }

QStringList ProjectChoice::otherFolders() const
{
    QStringList folders = m_memory.recentFolders ? m_memory.recentFolders() : QStringList();
    if (const std::optional<QString> current = currentFolder())
        folders.removeAll(*current);
    return folders;
}

bool ProjectChoice::followsEditor() const
{
    return m_observer.isObserver() ||
           m_applications.urlForApplication(QString::fromLatin1(XcodeWelcomeView::editorBundleIdentifier)).has_value();
}

QString ProjectChoice::goneText(const QString &folder)
{
    return QStringLiteral("The folder %1 is no longer there.").arg(folder);
}

void ProjectChoice::choose(QWidget *over)
{
    if (const std::optional<QString> reason = refusal()) {
        refuse(*reason);
        return;
    }
    const QPointer<ProjectChoice> self(this);
    m_chooser(over ? over->window() : nullptr, [self](std::optional<QString> chosen) {
        if (!self || !chosen)
            return;
        // As the welcome view takes a choice: a project package is opened
        // and its folder becomes the project.
        if (XcodeWelcomeView::isProjectPackage(*chosen))
            self->m_applications.open(QUrl::fromLocalFile(QFileInfo(*chosen).absoluteFilePath()));
        self->startOpening(XcodeWelcomeView::projectFolderFor(*chosen));
    });
}

void ProjectChoice::startOpening(const QString &folder)
{
    spawn(opening(this, folder), QStringLiteral("change of project"));
}

QCoro::Task<bool> ProjectChoice::open(QString folder)
{
    const QPointer<ProjectChoice> self(this);
    // Asked for again while the choice was made: an answer may run by now.
    if (const std::optional<QString> reason = refusal()) {
        refuse(*reason);
        Q_EMIT openEnded(false);
        co_return false;
    }
    const std::optional<QString> left = currentFolder();
    if (left == folder) {
        Q_EMIT openEnded(true);
        co_return true;
    }
    if (!QFileInfo(folder).isDir()) {
        refuse(goneText(folder));
        Q_EMIT openEnded(false);
        co_return false;
    }
    setSwitching(true);
    ChatViewModel *viewModel = &m_viewModel;
    const QPointer<ChatViewModel> model(viewModel);
    // The chat shown stays the project's it was shown in: stored under its
    // id (a conversation never saved gets one now), then a new one.
    if (!viewModel->sessions()->storedId())
        viewModel->saveConversation();
    const std::optional<QUuid> leftChat = viewModel->sessions()->storedId();
    co_await viewModel->startNewChat();
    if (!self || !model)
        co_return false;
    if (!viewModel->chatMessages().isEmpty()) {
        // The store refused the chat (its alert says why): it stays on
        // screen, and so does its project.
        setSwitching(false);
        Q_EMIT openEnded(false);
        co_return false;
    }
    if (left && leftChat && m_memory.rememberChat)
        m_memory.rememberChat(*left, *leftChat);
    m_observer.setProjectPathManually(folder);
    const std::optional<QUuid> chat = m_memory.chatOf ? m_memory.chatOf(folder) : std::nullopt;
    if (chat) {
        co_await viewModel->openStoredChat(*chat);
        if (!self || !model)
            co_return false;
    }
    setSwitching(false);
    Q_EMIT openEnded(true);
    co_return true;
}

void ProjectChoice::refuse(const QString &reason)
{
    QWidget *over = qobject_cast<QWidget *>(parent());
    AlertSheet *alert = AlertSheet::alert(over ? over->window() : nullptr, refusalTitle(), reason, AlertSheet::Icon::warning);
    alert->setObjectName(QStringLiteral("ProjectNotChanged"));
    alert->open();
}

void ProjectChoice::setSwitching(bool switching)
{
    if (m_switching == switching)
        return;
    m_switching = switching;
    Q_EMIT refusalChanged();
}

} // namespace tandro::ui
