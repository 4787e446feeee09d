// InlineErrorButtonManager: the floating error-correction buttons beside the editor's error lines.
#pragma once

#include "base/Publisher.h"
#include "model/ErrorCorrectionRequestSource.h"
#include "model/AutomaticErrorCorrectionRequest.h"
#include "model/ErrorAnnotation.h"
#include "xcode/AutocompleteWindowProtocol.h"
#include "xcode/XcodeEditorState.h"

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tandro {

class AutomaticErrorCorrectionSettings;

// One floating error-correction button beside an editor line. The widget
// lives in ui/xcode; tests fake it.
class ErrorCorrectionButtonProtocol {
public:
    virtual ~ErrorCorrectionButtonProtocol() = default;
    // The button's frame on screen (origin at the bottom-left, y upward).
    virtual QRectF frame() const = 0;
    // Makes the button size × size with its top-left corner at topLeft.
    virtual void place(double size, QPointF topLeft) = 0;
    virtual void fadeIn() = 0;
    // Fades out and orders out. The caller forgets the button at this call;
    // the button frees itself once its fade is over.
    virtual void fadeOutAndRelease() = 0;
};

// Makes a button for error, size points square, whose click calls onClick.
using ErrorCorrectionButtonFactory = std::function<ErrorCorrectionButtonProtocol *(
    const ErrorAnnotation &error, double size, std::function<void()> onClick)>;

// The tooltip of an error's button: the severity mark and the message, an
// empty line, the file name and the line.
QString errorCorrectionTooltip(const ErrorAnnotation &error);

// Puts one button beside the build error that the editor shows on the line of
// the text cursor (the first such error in the list); a click sends the error
// with up to five lines before it to the chat. Buttons go away when the
// feature is off, the editor leaves the foreground, the project switches, the
// cursor moves to another line, or an editor window moves or changes size
// (then until the cursor line changes). Main thread only.
class InlineErrorButtonManager final : public QObject, public ErrorCorrectionRequestSourceProtocol {
    Q_OBJECT
public:
    InlineErrorButtonManager(std::weak_ptr<XcodeEditorStateProtocol> observer,
                             AutomaticErrorCorrectionSettings &settings, const ScreenGeometryProtocol &screen,
                             ErrorCorrectionButtonFactory makeButton, QObject *parent = nullptr);
    ~InlineErrorButtonManager() override;

    // Follows the observer from now on; a second call does nothing.
    void start();
    // Ends the subscriptions and removes the buttons.
    void stop();

    Publisher<AutomaticErrorCorrectionRequest> &correctionRequestPublisher() override { return m_requests; }

    // The lines that have a button.
    QList<qint64> buttonLines() const;

    // Sends the request for error: the message and the code around its line.
    void handleCorrectionClick(const ErrorAnnotation &error);

private:
    void updateButtons(const QList<ErrorAnnotation> &errors, std::optional<qint64> cursorLine);
    bool shouldShowButton(const ErrorAnnotation &error, std::optional<qint64> cursorLine) const;
    void positionButton(const ErrorAnnotation &error);
    void removeAllButtons();
    void handleCursorLineChange(qint64 line);

    std::weak_ptr<XcodeEditorStateProtocol> m_observer;
    AutomaticErrorCorrectionSettings &m_settings;
    const ScreenGeometryProtocol &m_screen;
    ErrorCorrectionButtonFactory m_makeButton;
    Publisher<AutomaticErrorCorrectionRequest> m_requests;
    std::map<qint64, ErrorCorrectionButtonProtocol *> m_activeButtons;
    std::optional<qint64> m_lastProcessedLineNumber;
    std::optional<qint64> m_lastDeliveredCursorLine;
    bool m_suppressButtonsUntilLineChange = false;
    bool m_started = false;
    std::vector<Subscription> m_cancellables;
};

} // namespace tandro
