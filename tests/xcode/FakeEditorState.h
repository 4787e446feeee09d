// Doubles of what inline completion and the error buttons talk to: editor state, panel, screens, keys.
#pragma once

#include "platform/input/KeyInput.h"
#include "platform/input/Pasteboard.h"
#include "xcode/AutocompleteWindowProtocol.h"
#include "xcode/XcodeEditorState.h"

#include <QStringList>

// Doubles of what inline completion and the error buttons talk to: the
// editor observer's published state, the suggestion panel, the screens, the
// pasteboard and the key poster.
namespace tandro::test {

// Stands in for the editor, the suggestion panel, the screens, the pasteboard and the keyboard,
// with public fields that a test sets beforehand or reads afterwards. The editor's publish methods
// store a value before sending it to subscribers, so one that asks back through a getter finds the
// same value. The panel keeps the callbacks handed to it, and a test plays the user by calling
// them. Pasteboard and key poster meet in onPost, which runs inside the keystroke, so a test can
// see what the pasteboard holds at that moment.
class FakeEditorState final : public XcodeEditorStateProtocol {
public:
    std::optional<CodeContext> currentContext() const override { return context; }
    QList<ErrorAnnotation> buildErrors() const override { return errors; }
    bool isXcodeInForeground() const override { return foreground; }
    bool isXcodeRunning() const override { return running; }
    bool isNativeAutocompleteVisible() const override { return listFrame.has_value(); }
    std::optional<QRectF> nativeAutocompleteFrame() const override { return listFrame; }
    // Takes listOnScreen over into listFrame and publishes it when the two differ. A test that
    // sets listFrame alone loses it here, since the still empty listOnScreen overwrites it.
    void refreshNativeAutocompleteState() override
    {
        ++refreshes;
        if (listOnScreen != listFrame) {
            listFrame = listOnScreen;
            feeds().nativeAutocompleteFrame.publish(listFrame);
        }
    }

    // The caret set by the test, else the one of the published context.
    std::optional<EditorCaret> readCaret() override
    {
        ++caretReads;
        // Wins over a caret set by the test and over the context; the read is counted all the
        // same.
        if (caretUnreadable)
            return std::nullopt;
        if (caret)
            return caret;
        if (!context)
            return std::nullopt;
        // With the line "let y = " and cursor 5 the text before the caret is "let y"; the false
        // says that nothing is selected.
        return EditorCaret{context->numberCurrentLine, context->currentLine.left(context->cursorPosition), false,
                           context->fullFilePath};
    }

    void publishContext(std::optional<CodeContext> value)
    {
        context = std::move(value);
        feeds().currentContext.publish(context);
    }
    void publishErrors(QList<ErrorAnnotation> value)
    {
        errors = std::move(value);
        feeds().buildErrors.publish(errors);
    }
    void publishForeground(bool value)
    {
        foreground = value;
        feeds().isXcodeInForeground.publish(value);
    }
    void publishViewportChange() { feeds().viewportDidChange.publish(QDateTime::currentDateTimeUtc()); }
    void publishProjectChange() { projectDidChange().publish({QStringLiteral("/old"), QStringLiteral("/new")}); }

    std::optional<CodeContext> context;
    QList<ErrorAnnotation> errors;
    bool foreground = true;
    bool running = false;
    std::optional<QRectF> listFrame;
    std::optional<QRectF> listOnScreen; // what the next refresh finds
    int refreshes = 0;
    std::optional<EditorCaret> caret;
    bool caretUnreadable = false;
    int caretReads = 0;
};

// Each showSuggestion call is appended, so a panel that is shown again elsewhere adds an entry;
// the size of shown counts calls, not suggestions.
class FakeAutocompleteWindow final : public AutocompleteWindowProtocol {
public:
    struct Shown {
        AutocompleteSuggestion suggestion;
        QPointF position;
        std::optional<QRectF> xcodeFrame;
    };

    void showSuggestion(const AutocompleteSuggestion &suggestion, QPointF position,
                        std::optional<QRectF> xcodeFrame) override
    {
        shown.append({suggestion, position, xcodeFrame});
        visible = true;
    }
    // Counts calls made while nothing is visible as well, and runs the completion at once, before
    // returning.
    void hide(std::function<void()> completion) override
    {
        ++hides;
        visible = false;
        if (completion)
            completion();
    }
    void setOnAccept(std::function<void(const AutocompleteSuggestion &)> callback) override
    {
        onAccept = std::move(callback);
    }
    void setOnDismiss(std::function<void()> callback) override { onDismiss = std::move(callback); }
    void setAcceptCheck(std::function<bool(const AutocompleteSuggestion &)> check) override
    {
        acceptCheck = std::move(check);
    }

    QList<Shown> shown;
    int hides = 0;
    bool visible = false;
    // Not tied to acceptCheck: a test may call onAccept even after the check has said no.
    std::function<void(const AutocompleteSuggestion &)> onAccept;
    std::function<void()> onDismiss;
    std::function<bool(const AutocompleteSuggestion &)> acceptCheck;
};

class FakeScreen final : public ScreenGeometryProtocol {
public:
    std::optional<QRectF> mainScreenFrame() const override { return screen; }
    std::optional<QRectF> firstVisibleWindowFrame() const override { return window; }
    std::optional<QRectF> screen = QRectF(0, 0, 1440, 900);
    std::optional<QRectF> window;
};

class FakePasteboard final : public input::PasteboardProtocol {
public:
    QList<input::PasteboardItem> items() const override { return content; }
    void setString(const QString &text) override
    {
        content = {input::PasteboardItem{{{QStringLiteral("text/plain"), text.toUtf8()}}}};
        ++writes;
    }
    QString string() const override
    {
        // An empty pasteboard gives a default item without data, and so an empty string; items
        // after the first are not looked at.
        for (const auto &[type, bytes] : content.value(0).data) {
            if (type == QLatin1String("text/plain"))
                return QString::fromUtf8(bytes);
        }
        return {};
    }
    void setItems(const QList<input::PasteboardItem> &items) override
    {
        content = items;
        // Putting saved items back counts as a write too, so writes staying 0 means that neither
        // setter was called.
        ++writes;
    }
    QList<input::PasteboardItem> content;
    int writes = 0;
};

class FakeKeyPoster final : public input::KeyPosterProtocol {
public:
    bool postCommandKeystroke(int keyCode) override
    {
        // A refusal records nothing and does not run onPost.
        if (!canMakeEvents)
            return false;
        posted.append(keyCode);
        if (onPost)
            onPost();
        return true;
    }
    bool canMakeEvents = true;
    QList<int> posted;
    std::function<void()> onPost; // what the editor does with the paste
};

class FakeKeyTap final : public input::KeyTapProtocol {
public:
    bool install(Filter value) override
    {
        // A refused install leaves an earlier filter in place.
        if (refuse)
            return false;
        filter = std::move(value);
        return true;
    }
    void uninstall() override { filter = {}; }
    // Without an installed filter the key passes through, as it would with no tap.
    input::TapVerdict press(int keyCode) { return filter ? filter({keyCode}) : input::TapVerdict::pass; }
    bool refuse = false;
    Filter filter;
};

} // namespace tandro::test
