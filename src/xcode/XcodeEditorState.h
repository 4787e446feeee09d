#pragma once

#include "access/XcodeObserverProtocol.h"
#include "base/Publisher.h"
#include "model/CodeContext.h"
#include "model/ErrorAnnotation.h"

#include <QDateTime>
#include <QList>
#include <QRectF>

#include <optional>

namespace tandro {

// Every assignment of the editor observer's published properties, also of an
// equal value, delivered synchronously on the main thread in the order made.
struct XcodeEditorFeeds {
    Publisher<std::optional<CodeContext>> currentContext;
    Publisher<QList<ErrorAnnotation>> buildErrors;
    Publisher<QDateTime> viewportDidChange; // an editor window moved or changed size
    Publisher<bool> isXcodeInForeground;
    Publisher<bool> isNativeAutocompleteVisible;
    Publisher<std::optional<QRectF>> nativeAutocompleteFrame;
};

// What inline completion and the error-correction buttons follow of the
// editor observer. Frames are in screen points, origin at the top-left of the
// primary display, y growing downward. The observer implements it; tests use
// a double.
class XcodeEditorStateProtocol : public XcodeObserverProtocol {
public:
    virtual QList<ErrorAnnotation> buildErrors() const = 0;
    virtual bool isXcodeInForeground() const = 0;
    // Whether the editor application is among the running applications.
    virtual bool isXcodeRunning() const = 0;
    virtual bool isNativeAutocompleteVisible() const = 0;
    virtual std::optional<QRectF> nativeAutocompleteFrame() const = 0;
    // Looks for the editor's own completion list and publishes what changed.
    virtual void refreshNativeAutocompleteState() = 0;

    XcodeEditorFeeds &feeds() const { return m_feeds; }

private:
    mutable XcodeEditorFeeds m_feeds;
};

} // namespace tandro
