// The floating suggestion panel beside the editor, and the screen geometry it is placed on.
#pragma once

#include "xcode/AutocompleteSuggestion.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

namespace tandro {

// The floating panel that shows a suggestion beside the editor without taking
// the keyboard focus. The widget lives in ui/xcode; tests fake it.
class AutocompleteWindowProtocol {
public:
    virtual ~AutocompleteWindowProtocol() = default;
    // Shows the suggestion beside the editor's own completion list when
    // xcodeFrame is given, else below the cursor point. Both are in screen
    // points with the origin at the top-left, y growing downward.
    virtual void showSuggestion(const AutocompleteSuggestion &suggestion, QPointF position,
                                std::optional<QRectF> xcodeFrame) = 0;
    // Fades out; then orders out, forgets the suggestion and calls completion.
    virtual void hide(std::function<void()> completion = {}) = 0;
    // Called when the user accepts the shown suggestion (Tab).
    virtual void setOnAccept(std::function<void(const AutocompleteSuggestion &)> onAccept) = 0;
    // Asked at the moment Tab is pressed, before the key is claimed: false
    // lets the Tab through to the editor and dismisses the suggestion.
    virtual void setAcceptCheck(std::function<bool(const AutocompleteSuggestion &)> check) = 0;
    // Called when the user dismisses the panel (Escape).
    virtual void setOnDismiss(std::function<void()> onDismiss) = 0;
};

// The screens as the floating panels place themselves on them: frames in
// points with the origin at the bottom-left of the main screen, y growing
// upward.
class ScreenGeometryProtocol {
public:
    virtual ~ScreenGeometryProtocol() = default;
    // The main screen's full frame; absent when there is no screen.
    virtual std::optional<QRectF> mainScreenFrame() const = 0;
    // The frame of this application's first visible window, if any.
    virtual std::optional<QRectF> firstVisibleWindowFrame() const = 0;
};

} // namespace tandro
