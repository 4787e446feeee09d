// The editor switched to another project: its code index becomes the current
// one and, when it holds nothing yet, it is indexed or the user is asked.
#include "chat/ChatViewModel.h"

#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Attempt.h"
#include "base/AppPaths.h"
#include "base/Error.h"
#include "base/Log.h"
#include "chat/ChatLog.h"
#include "chat/Logging.h"

#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace tandro {

namespace {

// How many files the project's index holds; switches the index to the project.
QCoro::Task<qint64> indexedFileCount(std::shared_ptr<ProjectIndexCoordinatorProtocol> coordinator, QString projectPath)
{
    // A missing database is thrown rather than counted as 0 files, because handleProjectChange
    // takes 0 as "not indexed yet" and would start or offer indexing.
    const std::shared_ptr<ProjectIndexDatabaseProtocol> database = coordinator->switchToProject(projectPath);
    if (!database)
        throw Error(QStringLiteral("No index database for ") + projectPath);
    co_return co_await database->getFileCount();
}

// Reads the setting anew on each call, and a key that was never stored counts as off. A throw is
// left to the caller, which then asks instead of indexing.
bool autoIndexOnProjectChange()
{
    return appPaths::openPreferences()->value(QStringLiteral("autoIndexOnProjectChange"), false).toBool();
}

// Runs detached from handleProjectChange, so the indexer and the path are taken by value and live
// in the coroutine's frame. Failures end here in the debug log, since nobody awaits the result.
QCoro::Task<void> runAutoIndexing(std::shared_ptr<ProjectIndexerProtocol> indexer, QString projectPath)
{
    try {
        // A default-made token has no stop source behind it, so a later project switch does not
        // cancel this indexing.
        const std::stop_token never;
        co_await indexer->indexProject(projectPath, never);
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Auto-indexing failed: ") + tandro::errorMessage(e));
    }
}

// Shared by the writer, newProjectPromptText, and the recogniser, isNewProjectPrompt. After a
// change of wording, prompts made with the old one are no longer recognised.
const QString newProjectPromptStart = QStringLiteral("📂 **New Project Detected: ");

// The projects the user was already offered to index: each is offered once,
// not at every start.
const QString offeredProjectsKey = QStringLiteral("projectsOfferedForIndexing");

// Compares the path as an exact string, so "/work/App" and "/work/App/" count as two projects.
bool wasOfferedForIndexing(const QString &projectPath)
{
    return appPaths::openPreferences()->value(offeredProjectsKey).toStringList().contains(projectPath);
}

// Reads the whole list, appends and writes it back. A path already listed leaves the preferences
// untouched, so the list gets no duplicates from here.
void rememberOfferedForIndexing(const QString &projectPath)
{
    const std::unique_ptr<QSettings> preferences = appPaths::openPreferences();
    QStringList offered = preferences->value(offeredProjectsKey).toStringList();
    if (offered.contains(projectPath))
        return;
    offered.append(projectPath);
    appPaths::writePreference(*preferences, offeredProjectsKey, offered);
}

// QFileInfo::fileName() is empty for "/work/App/", so the slash is chopped first and the name
// becomes "App". The root "/" is kept as it is and gives an empty name.
QString newProjectPromptText(const QString &newPath)
{
    // The folder's own name, also when the path ends with a slash.
    const QString name = QFileInfo(newPath.endsWith(QLatin1Char('/')) && newPath.size() > 1 ? newPath.chopped(1)
                                                                                                : newPath)
                             .fileName();
    const QStringList lines{
        newProjectPromptStart + name + QStringLiteral("**"),
        QString(),
        QStringLiteral("I noticed you've opened a new project. Would you like me to index this project for semantic "
                       "code search?"),
        QString(),
        QStringLiteral("**Benefits of indexing:**"),
        QStringLiteral("• Find code by describing what it does (e.g., \"code that handles authentication\")"),
        QStringLiteral("• AI can better understand your codebase structure"),
        QStringLiteral("• Faster and more accurate code suggestions"),
        QString(),
        QStringLiteral("You can index the project anytime from **Settings → Project → Code Indexing**."),
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Counts the project's indexed files and acts on the number: above 0 nothing more is done, at 0
// the preference decides between indexing in the background and a prompt in the chat. The path is
// taken by value because it is used after the wait.
QCoro::Task<void> ChatViewModel::handleProjectChange(std::optional<QString>, QString newPath, std::stop_token stop)
{
    // The view model can be destroyed while the count is awaited, so this pointer is tested before
    // any member is touched again.
    const QPointer<ChatViewModel> self(this);
    // The editor windows belong to the old project: the next write looks them up again.
    if (m_services.xcodeMCPCodeApplier)
        m_services.xcodeMCPCodeApplier->clearWindowCache();
    // Each way out below that still owns the switch has to set this back to false, or the chat
    // stays in the switching state.
    setIsProjectSwitching(true);

    const std::shared_ptr<ProjectIndexCoordinatorProtocol> coordinator = m_services.projectIndexCoordinator;
    Attempt<qint64> counted;
    // Without a coordinator nothing is counted, and the check on the coordinator further down
    // returns before fileCount is dereferenced.
    if (coordinator) {
        auto counting = attempt(indexedFileCount(coordinator, newPath));
        counted = co_await std::move(counting);
    }
    const std::optional<qint64> &fileCount = counted.value;
    const std::optional<QString> &failure = counted.failure;
    // A newer switch has taken over and ends the switching state itself.
    if (!self || stop.stop_requested())
        co_return;
    if (!coordinator || failure) {
        if (failure)
            chatDebugLine(QStringLiteral("❌ Error checking project index: ") + *failure);
        setIsProjectSwitching(false);
        co_return;
    }
    if (*fileCount > 0) {
        setIsProjectSwitching(false);
        co_return;
    }
    // Stays false when the preferences can't be read, so a project is not indexed without the
    // user's consent.
    bool autoIndex = false;
    try {
        autoIndex = autoIndexOnProjectChange();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("Preferences unreadable, asking before indexing: ") + tandro::errorMessage(e));
    }
    if (autoIndex) {
        // Nothing waits for the indexing: the switching state ends below while it may still be
        // running.
        if (const ProjectIndexerFactory &factory = m_services.embeddingServiceFactory) {
            if (std::shared_ptr<ProjectIndexerProtocol> indexer = factory())
                spawn(runAutoIndexing(std::move(indexer), newPath), QStringLiteral("automatic indexing"));
        }
    } else {
        // Stays false when reading throws, so the prompt is shown. If only the remembering fails,
        // it is shown too, and may come again at a later switch.
        bool offered = false;
        try {
            offered = wasOfferedForIndexing(newPath);
            if (!offered)
                rememberOfferedForIndexing(newPath);
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("Preferences unreadable, offering to index the project: ") +
                          tandro::errorMessage(e));
        }
        if (!offered)
            postNewProjectPrompt(newPath);
    }
    setIsProjectSwitching(false);
}

// The plain counterpart of the coroutine above: it only points the index at the project, with no
// count, no automatic indexing and no prompt.
void ChatViewModel::handleProjectChange(ChatWindowProjectEvent event, const std::optional<QString> &shownPath,
                                        const std::optional<QString> &newPath)
{
    if (!newPath || !m_services.projectIndexCoordinator)
        return;
    // An appearing window opens the index even if the path is unchanged. Other events need a shown
    // path that differs: "/a" to "/b" switches, "/a" to "/a" or no shown path does not.
    const bool opensIndex = event == ChatWindowProjectEvent::appeared || (shownPath && *shownPath != *newPath);
    if (!opensIndex)
        return;
    try {
        m_services.projectIndexCoordinator->switchToProject(*newPath);
    } catch (const std::exception &e) {
        // The chat goes on without that project's index.
        logLine(lcChat(), QStringLiteral("⚠️"), QStringLiteral("CHAT"),
                QStringLiteral("Project index not switched: ") + tandro::errorMessage(e));
    }
}

// An empty result means the project may change; otherwise the text tells the user why not. The
// sending flag is tested as well because sendMessage sets it before the request is started.
std::optional<QString> ChatViewModel::projectChangeRefusal() const
{
    // The request works in the project it started in: its tools, its
    // changes and its answer belong there.
    if (m_isSendingMessage || hasActiveRequest())
        return QStringLiteral("An answer is still running. Stop it or wait for it to end, then change the project.");
    if (m_changes->isApplying())
        return QStringLiteral("Changes are being written to the project. Wait for them to finish, then change the project.");
    return std::nullopt;
}

// Recognises the prompt by its shape alone: not from the user, exactly one part, and that part a
// text with the fixed start. The size test also keeps first() from being called on an empty list.
bool ChatViewModel::isNewProjectPrompt(const ChatMessage &message)
{
    if (message.isFromUser || message.content.size() != 1)
        return false;
    const auto *text = message.content.first().as<MessageContent::Text>();
    return text && text->text.startsWith(newProjectPromptStart);
}

// Only adds the message to the shown chat; unlike sendMessage it neither saves the conversation
// nor starts a request.
void ChatViewModel::postNewProjectPrompt(const QString &newPath)
{
    ChatMessage prompt;
    prompt.id = QUuid::createUuid();
    prompt.isFromUser = false;
    prompt.timestamp = clock().now();
    prompt.content = {MessageContent::text(newProjectPromptText(newPath))};
    // The change is made on a copy and handed over whole, so it goes through the setter instead of
    // altering the member behind its back.
    QList<ChatMessage> messages = m_chatMessages;
    messages.append(std::move(prompt));
    setChatMessages(std::move(messages));
}

} // namespace tandro
