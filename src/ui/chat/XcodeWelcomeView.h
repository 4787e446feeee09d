// What the chat window shows while no project is open: why, the observer's status and ways to open one.
#pragma once

#include "base/Clock.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QFileDialog;
class QVBoxLayout;

namespace tandro {
class DesktopApplicationsProtocol;
}

// What the chat window shows while no project is open: why (the editor is
// not running, the project is being detected, or the editor runs without a
// project), the observer's status line, and two ways on: launching the
// editor, and choosing a project by hand (a project package or a plain
// folder), which then becomes the observer's project. Where no editor is
// installed, choosing the folder is the only way and the texts say so.
namespace tandro::ui {

class ChatWindowObserver;
class TextLabel;
class Transition;

// A 220 × 42 button of the welcome view: a symbol and a title on a rounded
// background, accent for the primary style and a subtle fill otherwise,
// deeper while the pointer is over it.
class WelcomeButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { primary, secondary };

    WelcomeButton(QString symbol, QString title, QWidget *parent = nullptr);

    void setButtonStyle(Style style);
    Style buttonStyle() const { return m_style; }
    bool isHovering() const { return m_hovering; }
    // Fades the whole button (the appear animation).
    void setContentOpacity(double opacity);
    // The background's two gradient opacities (primary) for the hover state.
    static std::pair<double, double> primaryOpacities(bool hovering);

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // 220 × 42 points for the default font, or wider and taller where the
    // symbol and the whole title need it.
    void fit();

    QString m_symbol;
    Style m_style = Style::secondary;
    bool m_hovering = false;
    double m_opacity = 1;
};

class XcodeWelcomeView final : public QWidget {
    Q_OBJECT
public:
    enum class State { notAttached, detecting, noProject };

    // Shows the chooser and calls back with the chosen path (nothing on cancel).
    using ProjectChooser = std::function<void(QWidget *parent, std::function<void(std::optional<QString>)> done)>;

    static constexpr auto editorBundleIdentifier = "com.apple.dt.Xcode";

    XcodeWelcomeView(ChatWindowObserver &observer, DesktopApplicationsProtocol &applications,
                     Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~XcodeWelcomeView() override;

    static State stateOf(bool isObserver, bool isDetectingProject);
    static QString titleText(State state);
    static QString subtitleText(State state);
    // Not attached, with no editor installed to open: the texts of the
    // folder choice, the one way in.
    static QString editorlessTitleText();
    static QString editorlessSubtitleText();
    // The footer while no editor can be attached, instead of the observer's wait.
    static QString editorlessStatusText();

    State state() const { return m_state; }
    bool isDetecting() const { return m_state == State::detecting; }

    // Launches the editor; nothing when it is not installed.
    void openXcode();
    // Lets the user choose a project package or folder.
    void selectProjectFile();
    // The project folder of a chosen path: a project package's folder, or a
    // chosen plain folder itself.
    static QString projectFolderFor(const QString &chosenPath);
    static bool isProjectPackage(const QString &path);
    // The folder dialog in the application's look, sized to parent's window;
    // not yet shown.
    static QFileDialog *makeProjectFolderDialog(QWidget *parent);
    // Asks for a folder (project packages are folders here): the desktop's
    // own chooser through its portal where one runs, else
    // makeProjectFolderDialog's.
    static void chooseWithDialog(QWidget *parent, std::function<void(std::optional<QString>)> done);
    static void openProjectFolderDialog(QWidget *parent, std::function<void(std::optional<QString>)> done);
    void setProjectChooser(ProjectChooser chooser) { m_chooser = std::move(chooser); }

    // The buttons shown, top to bottom.
    QList<WelcomeButton *> visibleButtons() const;
    WelcomeButton *openXcodeButton() const { return m_openXcode; }
    WelcomeButton *selectProjectButton() const { return m_selectProject; }
    TextLabel *titleLabel() const { return m_title; }
    TextLabel *subtitleLabel() const { return m_subtitle; }
    TextLabel *statusLabel() const { return m_status; }
    QWidget *progressIndicator() const { return m_progress; }
    double iconScale() const { return m_iconScale; }
    double iconOpacity() const { return m_iconOpacity; }
    double contentOpacity() const { return m_contentOpacity; }
    double contentOffset() const { return m_contentOffset; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool hasEditor() const;
    void refresh();
    void startAppearAnimation();
    void applyContentAnimation();

    ChatWindowObserver &m_observer;
    DesktopApplicationsProtocol &m_applications;
    Clock &m_clock;
    ProjectChooser m_chooser;
    State m_state = State::notAttached;
    QWidget *m_icon = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_buttonsLayout = nullptr;
    QVBoxLayout *m_contentWrapper = nullptr;
    TextLabel *m_title = nullptr;
    TextLabel *m_subtitle = nullptr;
    TextLabel *m_status = nullptr;
    QWidget *m_progress = nullptr;
    WelcomeButton *m_openXcode = nullptr;
    WelcomeButton *m_selectProject = nullptr;
    Transition *m_iconTransition = nullptr;
    Transition *m_contentTransition = nullptr;
    std::optional<Clock::TimerId> m_contentDelay;
    double m_iconScale = 0.8;
    double m_iconOpacity = 0;
    double m_contentOpacity = 0;
    double m_contentOffset = 20;
};

} // namespace tandro::ui
