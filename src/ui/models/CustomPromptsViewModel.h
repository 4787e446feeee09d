// The custom prompts page's state: the global prompts and the open project's own, followed as it changes.
#pragma once

#include "base/Publisher.h"
#include "store/UserContentEntities.h"
#include "xcode/XcodeEditorState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {
class PromptRepository;
}

namespace tandro::ui {

// The state behind the custom prompts page: the global prompts and, with a
// project open, that project's own, followed as the editor changes project.
// Operations go through the prompt repository and are mirrored in the list
// without a reload; none throws: a failure ends in errorMessage. Main thread.
class CustomPromptsViewModel : public QObject {
    Q_OBJECT
public:
    CustomPromptsViewModel(std::shared_ptr<PromptRepository> promptRepository,
                           std::shared_ptr<XcodeEditorStateProtocol> xcodeObserver, QObject *parent = nullptr);
    ~CustomPromptsViewModel() override;

    const QList<PromptEntity> &prompts() const { return m_prompts; }
    const QString &searchText() const { return m_searchText; }
    void setSearchText(QString text);
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Dismissing the error banner.
    void clearErrorMessage();
    const std::optional<QString> &currentProjectPath() const { return m_currentProjectPath; }

    // The prompts whose name, else content, else category contains the search
    // text, ignoring case; memoised until the list or the text changes.
    const QList<PromptEntity> &filteredPrompts() const;

    // Starts a load of the current scope and returns at once.
    void loadPrompts();
    // A project prompt (isGlobal false) with no project open is not stored:
    // errorMessage becomes noProjectMessage().
    QCoro::Task<void> createPrompt(QString name, QString content, QString category, bool isGlobal);
    QCoro::Task<void> updatePrompt(QUuid id, std::optional<QString> name, std::optional<QString> content,
                                   std::optional<QString> category);
    QCoro::Task<void> deletePrompt(QUuid id);
    QCoro::Task<void> duplicatePrompt(PromptEntity prompt);
    QCoro::Task<void> toggleActive(QUuid id);
    QCoro::Task<void> toggleScope(QUuid id);

    static QString noProjectMessage() { return QStringLiteral("No project selected"); }

Q_SIGNALS:
    void promptsChanged();
    void searchTextChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void currentProjectPathChanged();

private:
    QCoro::Task<void> load(std::optional<QString> projectPath);
    void setPrompts(QList<PromptEntity> prompts);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    void fail(const QString &action, const QString &message);
    PromptEntity *findPrompt(const QUuid &id);

    std::shared_ptr<PromptRepository> m_repository;
    std::shared_ptr<XcodeEditorStateProtocol> m_xcodeObserver;
    Subscription m_projectSubscription;
    QList<PromptEntity> m_prompts;
    QString m_searchText;
    bool m_isLoading = false;
    int m_pendingLoads = 0; // loads overlap; the flag stays until the last ends
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_currentProjectPath;

    mutable QList<PromptEntity> m_filtered;
    mutable bool m_filteredValid = false;
};

// Whether the prompt matches the search text (empty matches all).
bool promptMatchesSearch(const PromptEntity &prompt, const QString &searchText);

} // namespace tandro::ui
