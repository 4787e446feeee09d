// The floating inline suggestion panel beside the editor, never focused, taking Tab and Escape while shown.
#pragma once

#include "base/Clock.h"
#include "platform/input/KeyInput.h"
#include "ui/common/Animation.h"
#include "ui/xcode/AutocompleteSuggestionView.h"
#include "xcode/AutocompleteWindowProtocol.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tandro::ui {

// The floating suggestion panel: a frameless tool window that never takes the
// keyboard focus, placed beside the editor's completion list or below the
// cursor, fading in and out over 0.15 s. While it shows a suggestion (not
// while it fades out) and the editor is the frontmost application, its key
// tap takes Tab (accept, when the accept check says the suggestion still fits
// the caret; else the Tab passes and the suggestion is dismissed) and Escape
// (dismiss) away from the editor; every other key, and every key meant for
// another application, passes.
class AutocompleteWindow final : public QWidget, public AutocompleteWindowProtocol {
    Q_OBJECT
public:
    static constexpr double shownOpacity = 0.95;

    AutocompleteWindow(input::KeyTapProtocol &keyTap, const ScreenGeometryProtocol &screen, Clock &clock,
                       std::function<bool()> editorIsFrontmost, QWidget *parent = nullptr);
    ~AutocompleteWindow() override;

    void showSuggestion(const AutocompleteSuggestion &suggestion, QPointF position,
                        std::optional<QRectF> xcodeFrame) override;
    void hide(std::function<void()> completion = {}) override;
    void setOnAccept(std::function<void(const AutocompleteSuggestion &)> onAccept) override
    {
        m_onAccept = std::move(onAccept);
    }
    void setOnDismiss(std::function<void()> onDismiss) override { m_onDismiss = std::move(onDismiss); }
    void setAcceptCheck(std::function<bool(const AutocompleteSuggestion &)> check) override
    {
        m_acceptCheck = std::move(check);
    }

    const std::optional<AutocompleteSuggestion> &currentSuggestion() const { return m_currentSuggestion; }
    bool hasKeyboardHandling() const { return m_tapInstalled; }
    AutocompleteSuggestionView *suggestionView() const { return m_view; }
    // The frame last set, in the panels' coordinates (origin bottom-left).
    std::optional<QRectF> panelFrame() const { return m_panelFrame; }

    // The key tap's decision for one key-down event.
    input::TapVerdict handleKeyEvent(const input::KeyDown &event);

private:
    void acceptSuggestion();
    void dismissSuggestion();
    void fadeIn();
    void placeBesideXcodePopup(const QRectF &xcodeFrame);
    void placeNearCursor(QPointF position);
    void setPanelFrame(const QRectF &frame);
    QSizeF panelSize() const;

    input::KeyTapProtocol &m_keyTap;
    const ScreenGeometryProtocol &m_screen;
    std::function<bool()> m_editorIsFrontmost;
    AutocompleteSuggestionView *m_view;
    Transition m_fade;
    std::optional<AutocompleteSuggestion> m_currentSuggestion;
    std::function<void(const AutocompleteSuggestion &)> m_onAccept;
    std::function<void()> m_onDismiss;
    std::function<bool(const AutocompleteSuggestion &)> m_acceptCheck;
    std::optional<QRectF> m_panelFrame;
    std::function<void()> m_hideCompletion;
    bool m_tapInstalled = false;
    bool m_hiding = false;
    bool m_answered = false; // Tab or Escape already claimed for the shown suggestion
};

} // namespace tandro::ui
