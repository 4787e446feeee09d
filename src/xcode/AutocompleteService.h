// AutocompleteService: inline completion at the editor's cursor, shown in a panel and pasted on Tab.
#pragma once

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Publisher.h"
#include "services/SwiftCodeCondenser.h"
#include "xcode/AutocompleteSettings.h"
#include "xcode/AutocompleteSuggestion.h"
#include "xcode/AutocompleteTextApplier.h"
#include "xcode/AutocompleteWindowProtocol.h"
#include "xcode/XcodeEditorState.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tandro {

class APIService;

// The text a completion request is built from: the code before the cursor,
// what follows it (with the file's outline) and the stop sequences.
struct AutocompleteRequestContext {
    QString prefix;
    std::optional<QString> suffix;
    QStringList stop;
    bool operator==(const AutocompleteRequestContext &) const = default;
};

// Inline completion: follows the editor context, waits for a typing pause
// after a line grew, asks the backend for a continuation at the cursor and
// shows it in the suggestion panel; Tab pastes it into the editor while the
// caret is still where it was made for (else the Tab goes to the editor). Escape, a
// move to another line, a project switch, a moved editor window, the editor
// leaving the foreground and a failed request drop the suggestion. At most
// one debounce is pending and one request in flight. Main thread only.
class AutocompleteService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    static constexpr double temperature = 0.2;
    static constexpr int maxOutlineCharacters = 5000;

    AutocompleteService(std::weak_ptr<XcodeEditorStateProtocol> observer, std::shared_ptr<APIService> api,
                        AutocompleteSettings &settings, std::unique_ptr<AutocompleteWindowProtocol> window,
                        std::unique_ptr<AutocompleteTextApplier> textApplier, const ScreenGeometryProtocol &screen,
                        Clock &clock, QObject *parent = nullptr);
    ~AutocompleteService() override;

    // Follows the observer from now on; a second call does nothing.
    void start();
    // Ends the subscriptions and pending work and hides the panel; start()
    // follows the observer again.
    void stop();

    bool isRunning() const { return m_isRunning; }
    bool isLoading() const { return m_isLoading; }
    std::optional<AutocompleteSuggestion> currentSuggestion() const { return m_currentSuggestion; }

    // Pastes the suggestion's text into the editor and clears it, when it
    // still fits the caret (`fitsCaret`); else drops it.
    QCoro::Task<void> acceptSuggestion(AutocompleteSuggestion suggestion);
    // Whether the editor's caret, read from it now, is where the suggestion
    // was made for: the same file and line, no selection, and the same text
    // before the caret. False when the caret can't be read.
    bool fitsCaret(const AutocompleteSuggestion &suggestion) const;

    // Whether a context calls for a completion (its line, the cursor).
    static bool shouldTrigger(const CodeContext &context);
    // File, line number and the line's hash: one request per key.
    static QString triggerKey(const CodeContext &context);
    static AutocompleteRequestContext buildRequestContext(const CodeContext &context,
                                                          const SwiftCodeCondenser &condenser);
    // The count lines below the cursor line, from the file's content.
    static QStringList linesAfterCursor(const CodeContext &context, int count);
    // Where the cursor is on screen when the editor did not say (top-left origin).
    QPointF estimateCursorPosition(const CodeContext &context) const;

Q_SIGNALS:
    void isRunningChanged();
    void isLoadingChanged();
    void currentSuggestionChanged();

private:
    void handleContextChange(const std::optional<CodeContext> &context);
    void startRequest(const CodeContext &context);
    void cancelPendingWork();
    void dropSuggestion();
    void repositionSuggestion();
    void setCurrentSuggestion(std::optional<AutocompleteSuggestion> suggestion);
    void setIsLoading(bool value);
    QPointF cursorPoint(const CodeContext &context) const;
    // Whether the editor's cursor is still on the line the context was made on.
    bool isStillOnLineOf(const CodeContext &context) const;

    static QCoro::Task<void> runDebounce(QPointer<AutocompleteService> self, Clock *clock, CodeContext context,
                                         QString key, std::stop_token stop);
    static QCoro::Task<void> fetchSuggestion(QPointer<AutocompleteService> self, std::shared_ptr<APIService> api,
                                             Clock *clock, CodeContext context, std::stop_token stop);
    static QCoro::Task<void> runAccept(QPointer<AutocompleteService> self, AutocompleteSuggestion suggestion);

    std::weak_ptr<XcodeEditorStateProtocol> m_observer;
    std::shared_ptr<APIService> m_api;
    AutocompleteSettings &m_settings;
    SwiftCodeCondenser m_codeCondenser{maxOutlineCharacters};
    std::unique_ptr<AutocompleteWindowProtocol> m_window;
    std::unique_ptr<AutocompleteTextApplier> m_textApplier;
    const ScreenGeometryProtocol &m_screen;
    Clock &m_clock;

    bool m_isRunning = false;
    std::optional<AutocompleteSuggestion> m_currentSuggestion;
    bool m_isLoading = false;
    std::optional<QString> m_lastTriggerContext;
    std::optional<QString> m_lastLineContent;
    std::optional<qint64> m_lastLineNumber;
    TaskHandle m_currentRequestTask;
    TaskHandle m_debounceTask;
    std::vector<Subscription> m_cancellables;
};

} // namespace tandro
