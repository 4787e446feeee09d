// Placing, moving and removing error-correction buttons as the build errors change, and their requests.
#include "xcode/InlineErrorButtonManager.h"

#include "base/RegularFile.h"
#include "base/Text.h"
#include "store/AutomaticErrorCorrectionSettings.h"
#include "xcode/FloatingPanelPlacement.h"
#include "xcode/XcodeEditorText.h"

#include <QPointer>

#include <algorithm>

namespace tandro {

namespace {

// Shows correction buttons for build errors on the cursor's line and turns a click into a
// published correction request. The observer's feeds drive it: new errors and line changes lead to
// updateButtons(), which filters the errors, releases buttons that no longer apply and places the
// rest. Scrolling or leaving the editor clears the buttons, and scrolling also blocks new ones
// until the cursor changes line or the foreground state is reported again. Active buttons are
// keyed by line number, and start() and stop() bracket all subscriptions.
std::optional<QString> errorButtonFileName(const QString &path)
{
    // Empty parts are skipped, so "/a/b.swift" gives "b.swift", while "" and "/" give nothing.
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    return components.last();
}

QString severityMark(ErrorAnnotation::ErrorSeverity severity)
{
    switch (severity) {
    case ErrorAnnotation::ErrorSeverity::warning:
        return QStringLiteral("⚠️");
    case ErrorAnnotation::ErrorSeverity::error:
        return QStringLiteral("❌");
    case ErrorAnnotation::ErrorSeverity::criticalError:
        return QStringLiteral("🔴");
    }
    // Reached only for a value outside the enumerators; it is shown as a plain error.
    return QStringLiteral("❌");
}

} // namespace

QString errorCorrectionTooltip(const ErrorAnnotation &error)
{
    return severityMark(error.severity) + QLatin1Char(' ') + error.message + QStringLiteral("\n\nFile: ") +
           errorButtonFileName(error.filePath).value_or(QString()) + QStringLiteral("\nLine: ") +
           QString::number(error.lineNumber);
}

InlineErrorButtonManager::InlineErrorButtonManager(std::weak_ptr<XcodeEditorStateProtocol> observer,
                                                   AutomaticErrorCorrectionSettings &settings,
                                                   const ScreenGeometryProtocol &screen,
                                                   ErrorCorrectionButtonFactory makeButton, QObject *parent)
    : QObject(parent),
      m_observer(std::move(observer)),
      m_settings(settings),
      m_screen(screen),
      m_makeButton(std::move(makeButton))
{
}

InlineErrorButtonManager::~InlineErrorButtonManager()
{
    // The feed callbacks capture this, so they are ended before the buttons go and the members are
    // destroyed.
    m_cancellables.clear();
    removeAllButtons();
}

void InlineErrorButtonManager::start()
{
    if (m_started)
        return;
    m_started = true;
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (!observer)
        return;
    XcodeEditorFeeds &feeds = observer->feeds();
    m_cancellables.push_back(
        feeds.buildErrors.subscribe([this](const QList<ErrorAnnotation> &errors) { updateButtons(errors, {}); }));
    // Errors known before the subscription get their buttons here, without waiting for the next
    // build.
    updateButtons(observer->buildErrors(), {});
    m_cancellables.push_back(observer->projectDidChange().subscribe([this](const ProjectChange &) { removeAllButtons(); }));
    // A scroll makes the stored marker frames stale. The flag keeps further error updates from
    // placing buttons at the old positions.
    m_cancellables.push_back(feeds.viewportDidChange.subscribe([this](const QDateTime &) {
        removeAllButtons();
        m_suppressButtonsUntilLineChange = true;
    }));
    const auto onContext = [this](const std::optional<CodeContext> &context) {
        // Contexts also arrive for edits within a line; only a different line goes on. An absent
        // context changes nothing, so the last line stays remembered.
        if (!context || m_lastDeliveredCursorLine == context->numberCurrentLine)
            return;
        m_lastDeliveredCursorLine = context->numberCurrentLine;
        handleCursorLineChange(context->numberCurrentLine);
    };
    m_cancellables.push_back(feeds.currentContext.subscribe(onContext));
    onContext(observer->currentContext());
    // Either change of foreground state forgets the processed line and lifts the scroll block, so
    // the next line change is handled afresh.
    const auto onForeground = [this](bool inForeground) {
        m_lastProcessedLineNumber.reset();
        m_suppressButtonsUntilLineChange = false;
        if (!inForeground)
            removeAllButtons();
    };
    m_cancellables.push_back(feeds.isXcodeInForeground.subscribe(onForeground));
    onForeground(observer->isXcodeInForeground());
}

void InlineErrorButtonManager::stop()
{
    m_cancellables.clear();
    removeAllButtons();
    // Both remembered lines are cleared so that a later start() treats the current cursor line as
    // new.
    m_lastProcessedLineNumber.reset();
    m_lastDeliveredCursorLine.reset();
    m_suppressButtonsUntilLineChange = false;
    m_started = false;
}

QList<qint64> InlineErrorButtonManager::buttonLines() const
{
    QList<qint64> lines;
    for (const auto &entry : m_activeButtons)
        lines.append(entry.first);
    return lines;
}

void InlineErrorButtonManager::handleCursorLineChange(qint64 line)
{
    if (m_lastProcessedLineNumber == line)
        return;
    m_lastProcessedLineNumber = line;
    // The block must be lifted before updateButtons(), which would otherwise remove everything and
    // return.
    m_suppressButtonsUntilLineChange = false;
    if (const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock())
        updateButtons(observer->buildErrors(), line);
}

// Brings the buttons in line with the given errors. An absent cursorLine means that the observer's
// current context supplies it; if that is absent too, no error passes the filter and all buttons
// go.
void InlineErrorButtonManager::updateButtons(const QList<ErrorAnnotation> &errors, std::optional<qint64> cursorLine)
{
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (!m_settings.isEnabled() || !observer || !observer->isXcodeInForeground() ||
        m_suppressButtonsUntilLineChange) {
        removeAllButtons();
        return;
    }
    if (!cursorLine) {
        if (const std::optional<CodeContext> context = observer->currentContext())
            cursorLine = context->numberCurrentLine;
    }
    QList<ErrorAnnotation> kept;
    for (const ErrorAnnotation &error : errors) {
        if (shouldShowButton(error, cursorLine))
            kept.append(error);
    }
    // Buttons are matched by line alone, so one stays while any kept error is on its line, even if
    // the message has changed.
    for (auto it = m_activeButtons.begin(); it != m_activeButtons.end();) {
        const qint64 line = it->first;
        const bool stillShown = std::any_of(kept.begin(), kept.end(),
                                            [line](const ErrorAnnotation &error) { return error.lineNumber == line; });
        if (stillShown) {
            ++it;
        } else {
            ErrorCorrectionButtonProtocol *button = it->second;
            // The entry leaves the map before the button is released, so the map holds no pointer
            // to a released button; erase() returns the next valid position.
            it = m_activeButtons.erase(it);
            button->fadeOutAndRelease();
        }
    }
    for (const ErrorAnnotation &error : kept)
        positionButton(error);
}

bool InlineErrorButtonManager::shouldShowButton(const ErrorAnnotation &error, std::optional<qint64> cursorLine) const
{
    // An error needs a marker frame with a real area, since the button's place and size come from
    // it. Because the line must equal the cursor's, all kept errors share one line and at most one
    // button results.
    return error.buttonFrame && error.buttonFrame->width() > 0 && error.buttonFrame->height() > 0 && cursorLine &&
           error.lineNumber == *cursorLine && !m_settings.excludedErrorTypes().contains(error.errorType);
}

void InlineErrorButtonManager::positionButton(const ErrorAnnotation &error)
{
    if (!error.buttonFrame)
        return;
    const std::optional<QRectF> screen = m_screen.mainScreenFrame();
    if (!screen)
        return;
    const placement::ButtonPlacement target = placement::besideLineMarker(screen->height(), *error.buttonFrame);
    // With two errors on one line, the first creates the button and the second finds it here, so a
    // click sends the first.
    const auto existing = m_activeButtons.find(error.lineNumber);
    if (existing != m_activeButtons.end()) {
        // A button keeps the error it was made for; small shifts leave it be.
        if (placement::buttonNeedsMove(existing->second->frame(), target.topLeft))
            existing->second->place(target.size, target.topLeft);
        return;
    }
    // The button may still be fading out when the manager is gone, so the click handler checks a
    // guarded pointer and carries its own copy of the error.
    const QPointer<InlineErrorButtonManager> self(this);
    const ErrorAnnotation clicked = error;
    ErrorCorrectionButtonProtocol *button = m_makeButton(error, target.size, [self, clicked] {
        if (self)
            self->handleCorrectionClick(clicked);
    });
    // The factory may return no button; nothing is stored then, and the next update tries again.
    if (!button)
        return;
    button->place(target.size, target.topLeft);
    button->fadeIn();
    m_activeButtons.emplace(error.lineNumber, button);
}

void InlineErrorButtonManager::removeAllButtons()
{
    std::map<qint64, ErrorCorrectionButtonProtocol *> buttons;
    // The member is emptied before the first release, so code reached from a release already sees
    // no active buttons.
    buttons.swap(m_activeButtons);
    for (const auto &entry : buttons)
        entry.second->fadeOutAndRelease();
}

// Builds a request from the error's line and up to five lines before it, then publishes it. The
// file is read at click time, so the code is what is on disk then; a file that can't be read or
// isn't valid UTF-8 sends nothing.
void InlineErrorButtonManager::handleCorrectionClick(const ErrorAnnotation &error)
{
    // The editor names the file: read without blocking and only when it is a
    // regular file of a size an editor shows.
    constexpr qint64 largestEditorFile = 64 * 1024 * 1024;
    QString failure;
    const std::optional<RegularFileContents> contents = readRegularFile(error.filePath, largestEditorFile, failure);
    if (!contents)
        return;
    const std::optional<QString> text = text::decodeUtf8Strict(contents->bytes);
    if (!text)
        return;
    const QStringList lines = xcode::splitEditorLines(*text);
    const qint64 line = error.lineNumber;
    const qint64 first = std::max<qint64>(0, line - 6);
    const qint64 last = std::min<qint64>(line - 1, lines.size() - 1);
    // An error on line 0 or well past the end has no lines to send.
    const QString code = first <= last ? lines.mid(first, last - first + 1).join(QLatin1Char('\n')) : QString();

    SelectedCodeInfo codeInfo;
    codeInfo.code = code;
    codeInfo.fileName = errorButtonFileName(error.filePath);
    codeInfo.lineRange = QString::number(first + 1) + QLatin1Char('-') + QString::number(line);
    const bool objectiveC =
        error.filePath.endsWith(QLatin1String(".m")) || error.filePath.endsWith(QLatin1String(".mm"));
    // Only .m and .mm give Objective-C; every other ending is treated as Swift.
    codeInfo.language =
        error.filePath.endsWith(QLatin1String(".swift")) || !objectiveC ? ProgrammingLanguage::swift
                                                                         : ProgrammingLanguage::objectiveC;
    codeInfo.fullFilePath = error.filePath;

    AutomaticErrorCorrectionRequest request;
    request.message =
        QStringLiteral("Fix error on line ") + QString::number(line) + QStringLiteral(": ") + error.message;
    request.codeInfo = std::move(codeInfo);
    m_requests.publish(request);
}

} // namespace tandro
