// The editor observer's published feeds, the caret as read on demand, and the state interface over them.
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

// Where the editor's caret is, read from the editor at the moment it is asked.
struct EditorCaret {
    qint64 lineNumber = 0;        // from 1
    QString textBeforeCaret;      // of its line
    bool hasSelection = false;    // some text is selected
    std::optional<QString> filePath; // the edited file, when the editor names it
    bool operator==(const EditorCaret &) const = default;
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
    // The caret of the focused source editor as it is now, unlike the
    // published context, which lags edits and does not follow moves within a
    // line; absent when no source editor has the focus or it can't be read.
    virtual std::optional<EditorCaret> readCaret() = 0;

    XcodeEditorFeeds &feeds() const { return m_feeds; }

private:
    mutable XcodeEditorFeeds m_feeds;
};

} // namespace tandro
