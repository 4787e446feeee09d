// How the custom prompts page loads, adds, edits, moves and deletes prompts for the open project or globally.
#include "ui/models/CustomPromptsViewModel.h"

#include "base/Async.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/Observable.h"
#include "store/PromptRepository.h"
#include "ui/models/ProjectSettingsSupport.h"

#include <QPointer>

namespace tandro::ui {

namespace {

// The project's prompts, or the global ones when there is no project.
QCoro::Task<QList<PromptEntity>> readPrompts(std::shared_ptr<PromptRepository> repository,
                                            std::optional<QString> projectPath)
{
    if (projectPath)
        co_return co_await repository->getProjectPrompts(*projectPath, true);
    // The repository's answer is filtered once more, so a prompt not marked global never enters
    // the global list.
    QList<PromptEntity> global;
    for (const PromptEntity &prompt : co_await repository->getGlobalPrompts())
        if (prompt.isGlobal)
            global.append(prompt);
    co_return global;
}

} // namespace

// The search text is matched as one piece, not word by word: "code review" finds "Code Review
// Helper" but not "Review code". A hit in one of the three fields is enough.
bool promptMatchesSearch(const PromptEntity &prompt, const QString &searchText)
{
    if (searchText.isEmpty())
        return true;
    return prompt.name.contains(searchText, Qt::CaseInsensitive) ||
           prompt.content.contains(searchText, Qt::CaseInsensitive) ||
           prompt.category.contains(searchText, Qt::CaseInsensitive);
}

CustomPromptsViewModel::CustomPromptsViewModel(std::shared_ptr<PromptRepository> promptRepository,
                                               std::shared_ptr<XcodeEditorStateProtocol> xcodeObserver,
                                               QObject *parent)
    : QObject(parent), m_repository(std::move(promptRepository)), m_xcodeObserver(std::move(xcodeObserver))
{
    // The callback can be called after this object is gone, so it holds a guarded pointer and
    // checks it first.
    QPointer<CustomPromptsViewModel> self(this);
    // The member is passed because the constructor's parameter has already been moved from.
    m_projectSubscription =
        followProjectPath(m_xcodeObserver, false, [self](const std::optional<QString> &path) {
            if (!self)
                return;
            // The path is stored before loadPrompts runs, since loadPrompts reads it from the
            // member. The load follows each delivery, whether or not the path differs from the
            // last one.
            assignProperty(self.data(), self->m_currentProjectPath, path,
                           &CustomPromptsViewModel::currentProjectPathChanged);
            self->loadPrompts();
        });
    // Without an observer nothing is delivered: the global prompts.
    if (!m_xcodeObserver)
        loadPrompts();
}

CustomPromptsViewModel::~CustomPromptsViewModel() = default;

void CustomPromptsViewModel::setSearchText(QString text)
{
    if (assignProperty(this, m_searchText, std::move(text), &CustomPromptsViewModel::searchTextChanged))
        m_filteredValid = false;
}

void CustomPromptsViewModel::clearErrorMessage() { setErrorMessage(std::nullopt); }

const QList<PromptEntity> &CustomPromptsViewModel::filteredPrompts() const
{
    // The filtered list is built on first use and kept until m_filteredValid is cleared. Code that
    // changes m_prompts must therefore clear the flag, or this goes on returning the old rows. The
    // returned reference is to the cache itself, whose contents change at the next rebuild.
    if (!m_filteredValid) {
        m_filtered.clear();
        for (const PromptEntity &prompt : m_prompts)
            if (promptMatchesSearch(prompt, m_searchText))
                m_filtered.append(prompt);
        m_filteredValid = true;
    }
    return m_filtered;
}

void CustomPromptsViewModel::setPrompts(QList<PromptEntity> prompts)
{
    m_prompts = std::move(prompts);
    // Cleared before the signal, so that a listener calling filteredPrompts() from its slot gets
    // the new list.
    m_filteredValid = false;
    Q_EMIT promptsChanged();
}

void CustomPromptsViewModel::setLoading(bool loading)
{
    assignProperty(this, m_isLoading, loading, &CustomPromptsViewModel::isLoadingChanged);
}

void CustomPromptsViewModel::setErrorMessage(std::optional<QString> message)
{
    assignProperty(this, m_errorMessage, std::move(message), &CustomPromptsViewModel::errorMessageChanged);
}

// Joins the two parts into one sentence: the action "create prompt" and the message "disk full"
// give "Failed to create prompt: disk full".
void CustomPromptsViewModel::fail(const QString &action, const QString &message)
{
    setErrorMessage(QStringLiteral("Failed to ") + action + QStringLiteral(": ") + message);
}

// The pointer leads into m_prompts and holds just until that list is changed or replaced. Callers
// look a prompt up again after a co_await instead of keeping the pointer across it.
PromptEntity *CustomPromptsViewModel::findPrompt(const QUuid &id)
{
    for (PromptEntity &prompt : m_prompts)
        if (prompt.id == id)
            return &prompt;
    return nullptr;
}

void CustomPromptsViewModel::loadPrompts()
{
    // Returns without waiting for the load. The path is handed over by value, so the load
    // remembers which project it was started for.
    spawn(load(m_currentProjectPath), QStringLiteral("custom prompts load"));
}

QCoro::Task<void> CustomPromptsViewModel::load(std::optional<QString> projectPath)
{
    // Loads can overlap when the project changes quickly, so they are counted. With two running,
    // the first to finish lowers the count to 1 and the page still shows loading; the second
    // brings it to 0.
    ++m_pendingLoads;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<CustomPromptsViewModel> self(this);
    // The local copy shares ownership, which keeps the repository alive during the wait even if
    // this object is destroyed meanwhile.
    const std::shared_ptr<PromptRepository> repository = m_repository;
    auto reading = attempt(readPrompts(repository, projectPath), projectPath
                                                                     ? QStringLiteral("Failed to load prompts")
                                                                     : QStringLiteral("Failed to load global prompts"));
    Attempt<QList<PromptEntity>> loaded = co_await std::move(reading);
    if (!self)
        co_return;
    // Counted down before the check for an outdated project, because an outdated load was counted
    // too; leaving first would keep the page loading for good.
    setLoading(--m_pendingLoads > 0);
    // A load for a project that is no longer open would show its prompts.
    if (projectPath != m_currentProjectPath)
        co_return;
    if (loaded.failure) {
        fail(QStringLiteral("load prompts"), *loaded.failure);
        // The list is emptied on failure, so prompts of the project shown before do not stay under
        // the new one.
        setPrompts({});
        co_return;
    }
    setPrompts(std::move(*loaded.value));
    projectSettingsDebugLine(projectPath ? QStringLiteral("✅ Loaded ") + QString::number(m_prompts.size()) +
                                               QStringLiteral(" prompts for project: ") + *projectPath
                                         : QStringLiteral("✅ Loaded ") + QString::number(m_prompts.size()) +
                                               QStringLiteral(" global prompts"));
}

QCoro::Task<void> CustomPromptsViewModel::createPrompt(QString name, QString content, QString category,
                                                       bool isGlobal)
{
    // The category may be empty, and a name made of spaces passes, since just the length is
    // checked.
    if (name.isEmpty() || content.isEmpty()) {
        setErrorMessage(QStringLiteral("Name and content cannot be empty"));
        co_return;
    }
    // Without an open project a project prompt would belong to no project,
    // and no load would ever list it again; storing it as global instead
    // would put it where the user did not choose. It is refused.
    if (!isGlobal && !m_currentProjectPath) {
        setErrorMessage(noProjectMessage());
        co_return;
    }
    // Taken before the wait, because the open project can change while the repository works. A
    // global prompt carries no path.
    const std::optional<QString> projectPath = isGlobal ? std::nullopt : m_currentProjectPath;
    QPointer<CustomPromptsViewModel> self(this);
    const std::shared_ptr<PromptRepository> repository = m_repository;
    auto creating = attempt(repository->createPrompt(name, content, category, projectPath, isGlobal),
                            QStringLiteral("Failed to create prompt"));
    const Attempt<PromptEntity> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (created.failure) {
        fail(QStringLiteral("create prompt"), *created.failure);
        co_return;
    }
    // The entity that the repository returned is added, not one built from the arguments, so later
    // calls find it by its stored id. Going through setPrompts also resets the filter cache and
    // emits the signal.
    QList<PromptEntity> prompts = m_prompts;
    prompts.append(*created.value);
    setPrompts(std::move(prompts));
    projectSettingsDebugLine(QStringLiteral("✅ Created prompt: ") + name);
}

QCoro::Task<void> CustomPromptsViewModel::updatePrompt(QUuid id, std::optional<QString> name,
                                                       std::optional<QString> content,
                                                       std::optional<QString> category)
{
    const std::shared_ptr<PromptRepository> repository = m_repository;
    auto updating =
        awaitProjectStoreCall(this, repository->updatePrompt(id, name, content, category), QStringLiteral("update prompt"),
                              QStringLiteral("❌ Failed to update prompt: "), [this](QString text) { setErrorMessage(std::move(text)); });
    // On false the list stays as it was. The lines below use members with no check of their own,
    // so they rely on true meaning that this object still exists.
    if (!co_await std::move(updating))
        co_return;
    // Looked up after the wait, as a load may have replaced the list meanwhile. If the prompt is
    // no longer listed, there is nothing to change on the page.
    if (PromptEntity *prompt = findPrompt(id)) {
        // A value that was not given leaves its field alone: passing content alone keeps the name
        // and category.
        if (name)
            prompt->name = *name;
        if (content)
            prompt->content = *content;
        if (category)
            prompt->category = *category;
        // The prompt was edited in place, without setPrompts, so its two steps are repeated here
        // in the same order. The edit can also decide whether the prompt still matches the search.
        m_filteredValid = false;
        Q_EMIT promptsChanged();
    }
    projectSettingsDebugLine(QStringLiteral("✅ Updated prompt: ") + id.toString(QUuid::WithoutBraces).toUpper());
}

QCoro::Task<void> CustomPromptsViewModel::deletePrompt(QUuid id)
{
    const std::shared_ptr<PromptRepository> repository = m_repository;
    auto deleting =
        awaitProjectStoreCall(this, repository->deletePrompt(id), QStringLiteral("delete prompt"),
                              QStringLiteral("❌ Failed to delete prompt: "), [this](QString text) { setErrorMessage(std::move(text)); });
    if (!co_await std::move(deleting))
        co_return;
    // Rows are removed after the store call has succeeded, so a failed deletion leaves the prompt
    // on the page. An id that is not listed removes nothing, but the signal is still sent.
    QList<PromptEntity> prompts = m_prompts;
    prompts.removeIf([&id](const PromptEntity &prompt) { return prompt.id == id; });
    setPrompts(std::move(prompts));
    projectSettingsDebugLine(QStringLiteral("🗑️ Deleted prompt: ") + id.toString(QUuid::WithoutBraces).toUpper());
}

QCoro::Task<void> CustomPromptsViewModel::duplicatePrompt(PromptEntity prompt)
{
    // "Review" becomes "Review (Copy)". Because createPrompt does the work, its checks apply here
    // as well, and the copy of a project prompt goes to the project open now, not to the path
    // stored in the original.
    auto creating = createPrompt(prompt.name + QStringLiteral(" (Copy)"), prompt.content, prompt.category,
                                 prompt.isGlobal);
    co_await std::move(creating);
}

QCoro::Task<void> CustomPromptsViewModel::toggleActive(QUuid id)
{
    const std::shared_ptr<PromptRepository> repository = m_repository;
    auto toggling =
        awaitProjectStoreCall(this, repository->togglePromptActive(id), QStringLiteral("toggle active state"),
                              QStringLiteral("❌ Failed to toggle active state: "), [this](QString text) { setErrorMessage(std::move(text)); });
    if (!co_await std::move(toggling))
        co_return;
    // The page's copy is flipped to follow the store, without loading the list again.
    if (PromptEntity *prompt = findPrompt(id)) {
        prompt->isActive = !prompt->isActive;
        m_filteredValid = false;
        Q_EMIT promptsChanged();
        projectSettingsDebugLine(QStringLiteral("🔄 Toggled active state: ") + prompt->name + QStringLiteral(" -> ") +
                                 (prompt->isActive ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

QCoro::Task<void> CustomPromptsViewModel::toggleScope(QUuid id)
{
    // Read once before the wait, so that the check, the repository call and the change to the
    // listed prompt below all use the same project, even if another one is opened meanwhile.
    const std::optional<QString> projectPath = m_currentProjectPath;
    // A global prompt moved to "the project" with none open would belong to
    // no project and vanish from every later load.
    if (const PromptEntity *prompt = findPrompt(id); prompt && prompt->isGlobal && !projectPath) {
        setErrorMessage(noProjectMessage());
        co_return;
    }
    const std::shared_ptr<PromptRepository> repository = m_repository;
    auto toggling =
        awaitProjectStoreCall(this, repository->togglePromptScope(id, projectPath), QStringLiteral("toggle scope"),
                              QStringLiteral("❌ Failed to toggle global scope: "), [this](QString text) { setErrorMessage(std::move(text)); });
    if (!co_await std::move(toggling))
        co_return;
    if (PromptEntity *prompt = findPrompt(id)) {
        prompt->isGlobal = !prompt->isGlobal;
        // Keeps scope and path in step: a prompt that becomes global loses its path, and one that
        // becomes a project prompt gets the path sent to the repository.
        prompt->projectPath = prompt->isGlobal ? std::nullopt : projectPath;
        m_filteredValid = false;
        Q_EMIT promptsChanged();
        projectSettingsDebugLine(QStringLiteral("🌍 Toggled scope: ") + prompt->name + QStringLiteral(" -> ") +
                                 (prompt->isGlobal ? QStringLiteral("Global") : QStringLiteral("Project")));
    }
}

} // namespace tandro::ui
