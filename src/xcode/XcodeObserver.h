// XcodeObserver: the one view of the running editor: its project, the context at the cursor, issues.
#pragma once

#include "base/Clock.h"
#include "base/Publisher.h"
#include "model/CodeContext.h"
#include "model/ErrorAnnotation.h"
#include "model/SelectedCodeInfo.h"
#include "platform/accessibility/Accessibility.h"
#include "xcode/XcodeEditorState.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace tandro {

// What the application shell starts: the workspace subscriptions, then observation.
class XcodeObservableProtocol {
public:
    virtual ~XcodeObservableProtocol() = default;
    virtual void setupWorkspaceObservers() = 0;
    virtual void startObserving() = 0;
};

// The one view of the running editor application: finds it, follows its
// accessibility notifications and focused window, and publishes the
// connection status, the project folder, the context at the cursor and the
// build issues of the open file, and on demand the place of the editor's own
// completion list. Every assignment of a published property is notified, also
// of an equal value. Main thread only.
class XcodeObserver final : public QObject, public XcodeEditorStateProtocol, public XcodeObservableProtocol {
    Q_OBJECT
public:
    static constexpr auto xcodeApplicationBundleIdentifier = "com.apple.dt.Xcode";
    static constexpr auto sourceEditorDescription = "Source Editor";
    static constexpr int maxRetryAttempts = 10;

    XcodeObserver(ax::AccessibilityService &accessibility, ax::Workspace &workspace, Clock &clock,
                  QObject *parent = nullptr);
    ~XcodeObserver() override;

    // Published state.
    bool isObserver() const { return m_isObserver; }
    bool isDetectingProject() const { return m_isDetectingProject; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<CodeContext> currentContext() const override { return m_currentContext; }
    QList<ErrorAnnotation> buildErrors() const override { return m_buildErrors; }
    std::optional<QDateTime> viewportDidChange() const { return m_viewportDidChange; }
    bool isXcodeInForeground() const override { return m_isXcodeInForeground; }
    bool isXcodeRunning() const override;
    bool isNativeAutocompleteVisible() const override { return m_isNativeAutocompleteVisible; }
    std::optional<QRectF> nativeAutocompleteFrame() const override { return m_nativeAutocompleteFrame; }
    QDateTime lastErrorUpdate() const { return m_lastErrorUpdate; }

    void setupWorkspaceObservers() override;
    void startObserving() override;

    // The user's choice of project folder; stops the detection retries and
    // announces a project change when it names another folder.
    void setProjectPathManually(const QString &path);

    // The selection of the focused element, with its file and lines.
    std::optional<SelectedCodeInfo> captureSelectedText();

    // The build issues of filePath, sorted by line.
    QList<ErrorAnnotation> errorsForFile(const QString &filePath);

    // Reads the focused editor and publishes its context (or the project only).
    void refreshContext();

    // Searches the editor's windows and the siblings of its focused element
    // for its own completion list; publishes the visibility and the frame
    // only when they changed (visibility first).
    void refreshNativeAutocompleteState() override;
    std::optional<EditorCaret> readCaret() override;

    struct NativeAutocompleteDetection {
        bool visible = false;
        std::optional<QRectF> frame;
        bool operator==(const NativeAutocompleteDetection &) const = default;
    };
    // The first rule that matches decides; no match is (false, absent).
    NativeAutocompleteDetection detectNativeAutocomplete(qint64 processIdentifier) const;
    // AXFrame, else AXPosition with AXSize; absent when neither reads.
    static std::optional<QRectF> elementFrame(const ax::ElementPtr &element);

Q_SIGNALS:
    void isObserverChanged(bool value);
    void isDetectingProjectChanged(bool value);
    void statusMessageChanged(const QString &value);
    void currentContextChanged();
    void buildErrorsChanged();
    void viewportDidChangeChanged();
    void isXcodeInForegroundChanged(bool value);
    void isNativeAutocompleteVisibleChanged(bool value);
    void nativeAutocompleteFrameChanged();
    // The user picked a project folder by hand (after the context changed).
    void projectChosenManually(const QString &path);

private:
    struct WindowInfo {
        std::optional<QString> fileName;
        std::optional<QString> targetName;
        std::optional<QString> filePath;
    };

    void setIsObserver(bool value);
    void setIsDetectingProject(bool value);
    void setStatusMessage(const QString &value);
    void setCurrentContext(std::optional<CodeContext> context);
    void setBuildErrors(QList<ErrorAnnotation> errors);
    void setXcodeInForeground(bool value);
    void setNativeAutocompleteVisible(bool value);
    void setNativeAutocompleteFrame(std::optional<QRectF> frame);

    void scheduleAccessibilityRetry();
    void connectToXcode();
    void setupAccessibilityObserver();
    void setupActivationObservers();
    void handleAXNotification(const QString &name);
    void startPolling();
    void pollTick();
    void handleXcodeTerminated();

    void detectInitialProject();
    std::optional<QString> detectProjectPath();
    std::optional<QString> projectPathFromWindow();
    std::optional<QString> projectPathFromDocument();
    void scheduleProjectDetectionRetry();
    void projectDetectionAttempt(int attempt);

    WindowInfo extractWindowInfo();
    void extractEditorContext(const ax::ElementPtr &editor);
    bool hasContextChanged(const CodeContext &candidate) const;
    std::optional<QPointF> cursorScreenPosition(const ax::ElementPtr &editor, qint64 location) const;
    ax::ElementPtr focusedSourceEditor(bool *failed) const;

    QList<ErrorAnnotation> fetchErrorsFromXcode(const QString &filePath) const;

    ax::AccessibilityService &m_accessibility;
    ax::Workspace &m_workspace;
    Clock &m_clock;

    ax::ElementPtr m_xcodeApplication;
    qint64 m_applicationPid = 0;
    std::shared_ptr<ax::Observer> m_observer;
    Subscription m_observerSubscription;
    Debouncer m_pollTimer;
    Debouncer m_debounceTimer;
    Debouncer m_retryTimer;
    Debouncer m_projectDetectionTimer;
    bool m_projectDetectionRunning = false;

    std::optional<QString> m_lastWindowTitle;
    std::optional<QString> m_cachedFileName;
    std::optional<QString> m_cachedTargetName;
    std::optional<QString> m_cachedProjectPath;
    std::optional<QString> m_announcedProjectPath;

    int m_retryAttempt = 0;
    double m_currentRetryDelay = 5.0;

    std::vector<Subscription> m_workspaceSubscriptions;
    std::vector<Subscription> m_activationSubscriptions;

    bool m_isObserver = false;
    bool m_isDetectingProject = false;
    QString m_statusMessage = QStringLiteral("Waiting for Xcode connection...");
    std::optional<CodeContext> m_currentContext;
    QList<ErrorAnnotation> m_buildErrors;
    QDateTime m_lastErrorUpdate;
    std::optional<QDateTime> m_viewportDidChange;
    bool m_isXcodeInForeground = true;
    bool m_isNativeAutocompleteVisible = false;
    std::optional<QRectF> m_nativeAutocompleteFrame;
};

} // namespace tandro
