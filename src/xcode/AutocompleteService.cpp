// The completion cycle: the typing pause, the request's prefix, suffix and stops, showing and accepting.
#include "xcode/AutocompleteService.h"

#include "access/BackendRequests.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Text.h"
#include "xcode/Logging.h"
#include "xcode/XcodeEditorText.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace tandro {

namespace {

using namespace std::chrono_literals;

// Turns editor changes into one inline suggestion. Context changes arrive in handleContextChange,
// which starts a debounce when the current line grows into text worth completing; the debounce
// starts a request, and the answer is shown if the caret is still on the same line of the same
// file. Each stage works on a copied CodeContext, and that snapshot later decides where the
// suggestion is placed and whether it may be accepted. The two task slots, the remembered line and
// the last trigger key are the state that links the stages. Coroutines hold the service through a
// QPointer and must check it again after each wait.
constexpr Duration kSuggestionShowPause = 50ms;
constexpr int kFallbackDebounceMs = 400;
constexpr int kPrefixLineCount = 20;
constexpr int kSuffixLineCount = 5;
// Counted in graphemes after trimming. A shorter text such as "}" or ");" is not used as a stop,
// since it would end the completion at the first such bracket.
constexpr int kMinimumStopLength = 4;

// Leading and trailing spaces and tabs removed; line breaks stay.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The start < end bound also covers a text of nothing but blanks, which ends up empty. "\t a b
    // \n" becomes "a b \n": the space before the line break is not at the end, so it stays.
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

const QStringList &fixedStopSequences()
{
    // The plain "\n" entry asks for a completion that ends at its first line break.
    // buildRequestContext appends to its own copy, so this shared list stays as it is.
    static const QStringList sequences = {QStringLiteral("\n\nextension"), QStringLiteral("<|"),
                                          QStringLiteral(" /* "), QStringLiteral("\n```"), QStringLiteral("\n")};
    return sequences;
}

} // namespace

AutocompleteService::AutocompleteService(std::weak_ptr<XcodeEditorStateProtocol> observer,
                                         std::shared_ptr<APIService> api, AutocompleteSettings &settings,
                                         std::unique_ptr<AutocompleteWindowProtocol> window,
                                         std::unique_ptr<AutocompleteTextApplier> textApplier,
                                         const ScreenGeometryProtocol &screen, Clock &clock, QObject *parent)
    : QObject(parent),
      m_observer(std::move(observer)),
      m_api(std::move(api)),
      m_settings(settings),
      m_window(std::move(window)),
      m_textApplier(std::move(textApplier)),
      m_screen(screen),
      m_clock(clock)
{
    // The window keeps these callbacks, so they hold a QPointer instead of a bare this and do
    // nothing, or refuse the suggestion, once the service is gone.
    QPointer<AutocompleteService> self(this);
    m_window->setOnAccept([self](const AutocompleteSuggestion &suggestion) {
        if (self)
            spawn(self->acceptSuggestion(suggestion), QStringLiteral("Inline completion insertion"));
    });
    m_window->setAcceptCheck([self](const AutocompleteSuggestion &suggestion) {
        return self && self->fitsCaret(suggestion);
    });
    m_window->setOnDismiss([self] {
        if (self)
            self->dropSuggestion();
    });
}

AutocompleteService::~AutocompleteService() = default;

// Lifecycle ----------------------------------------------------------------------

void AutocompleteService::start()
{
    // A second start() would otherwise add a second set of subscriptions, and each change would be
    // handled twice.
    if (m_isRunning)
        return;
    m_isRunning = true;
    Q_EMIT isRunningChanged();
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (!observer)
        return;
    XcodeEditorFeeds &feeds = observer->feeds();
    // Each subscription sees the property's current value first, then every
    // later assignment.
    m_cancellables.push_back(feeds.currentContext.subscribe(
        [this](const std::optional<CodeContext> &context) { handleContextChange(context); }));
    // Normally a repeat of the value the subscription has just delivered: the line number is
    // already remembered and the length is equal, so this pass starts no debounce.
    handleContextChange(observer->currentContext());
    m_cancellables.push_back(observer->projectDidChange().subscribe([this](const ProjectChange &) { dropSuggestion(); }));
    m_cancellables.push_back(feeds.viewportDidChange.subscribe([this](const QDateTime &) { dropSuggestion(); }));
    m_cancellables.push_back(feeds.isXcodeInForeground.subscribe([this](bool inForeground) {
        if (!inForeground)
            dropSuggestion();
    }));
    if (!observer->isXcodeInForeground())
        dropSuggestion();
    // A native completion list that appears or moves makes the window be placed again around it.
    // An empty frame leaves the suggestion where it is.
    m_cancellables.push_back(feeds.nativeAutocompleteFrame.subscribe([this](const std::optional<QRectF> &frame) {
        if (frame && m_currentSuggestion)
            repositionSuggestion();
    }));
}

void AutocompleteService::stop()
{
    // The feeds go first, so that no context change can start a new debounce after the pending
    // work is cancelled.
    m_cancellables.clear();
    cancelPendingWork();
    dropSuggestion();
    // Without a remembered line, the first context after the next start() counts as a new line and
    // triggers nothing.
    m_lastLineContent.reset();
    m_lastLineNumber.reset();
    if (m_isRunning) {
        m_isRunning = false;
        Q_EMIT isRunningChanged();
    }
}

// Published state ----------------------------------------------------------------

void AutocompleteService::setCurrentSuggestion(std::optional<AutocompleteSuggestion> suggestion)
{
    // An equal value emits no signal, so dropping when nothing is shown is silent apart from the
    // hide call.
    if (m_currentSuggestion == suggestion)
        return;
    m_currentSuggestion = std::move(suggestion);
    Q_EMIT currentSuggestionChanged();
}

void AutocompleteService::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

// Clears what is shown but leaves the debounce and the request running. An answer still under way
// can therefore appear afterwards, if it passes the line check in fetchSuggestion.
void AutocompleteService::dropSuggestion()
{
    setCurrentSuggestion(std::nullopt);
    m_window->hide();
}

// Typing -------------------------------------------------------------------------

void AutocompleteService::handleContextChange(const std::optional<CodeContext> &context)
{
    // Checked on every change, so switching the setting off takes effect at the next context
    // change.
    if (!m_settings.isEnabled() || !context) {
        dropSuggestion();
        return;
    }
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (!observer || !observer->isXcodeInForeground())
        return;
    // The first context on a line only sets the baseline for the length comparison below; a
    // completion needs a further change that makes the line longer.
    if (!m_lastLineNumber || *m_lastLineNumber != context->numberCurrentLine) {
        // Another line: what was shown belonged to the old one. A pending
        // debounce or request goes on; its answer is checked against the line.
        dropSuggestion();
        m_lastLineContent = context->currentLine;
        m_lastLineNumber = context->numberCurrentLine;
        return;
    }
    // Only growth counts as typing. "foo." to "foo.b" goes from 4 to 5 graphemes and continues; a
    // deletion, a caret move or a same-length replacement just updates the baseline.
    if (m_lastLineContent && text::graphemeCount(*m_lastLineContent) >= text::graphemeCount(context->currentLine)) {
        m_lastLineContent = context->currentLine;
        return;
    }
    // Stored before the trigger checks, so that a line they reject is still what the next
    // keystroke is measured against.
    m_lastLineContent = context->currentLine;
    m_lastLineNumber = context->numberCurrentLine;
    if (!shouldTrigger(*context))
        return;
    // A request has already started for exactly this file, line number and text, so asking again
    // is skipped.
    const QString key = triggerKey(*context);
    if (m_lastTriggerContext == key)
        return;
    const QPointer<AutocompleteService> self(this);
    Clock *clock = &m_clock;
    // The lambda passes copies into a static coroutine, whose parameters live in its own frame. A
    // coroutine that relied on the lambda's captures would lose them if the lambda were destroyed
    // during the wait.
    const CodeContext snapshot = *context;
    m_debounceTask.start(
        [self, clock, snapshot, key](std::stop_token stop) { return runDebounce(self, clock, snapshot, key, stop); },
        QStringLiteral("Inline completion debounce"));
}

// Judges the whole line without its outer blanks: "  if" trims to 2 graphemes and is refused, "
// let" has 3 and passes this test. A cursor at position 0 never triggers.
bool AutocompleteService::shouldTrigger(const CodeContext &context)
{
    const QString t = trimSpacesAndTabs(context.currentLine);
    if (t.isEmpty() || context.cursorPosition <= 0 || text::graphemeCount(t) < 3)
        return false;
    static const char *const ignoredStarts[] = {"//", "/*", "*", "///", "import ", "#if", "#endif", "#else"};
    for (const char *start : ignoredStarts) {
        if (t.startsWith(QLatin1String(start)))
            return false;
    }
    // An odd number of quotes is taken as an open string: print("a has one and is refused,
    // print("a") has two and passes. Escaped quotes are counted as well.
    return t.count(QLatin1Char('"')) % 2 == 0;
}

QString AutocompleteService::triggerKey(const CodeContext &context)
{
    return context.fullFilePath.value_or(QString()) + QLatin1Char('-') + QString::number(context.numberCurrentLine) +
           QLatin1Char('-') + text::hashText(context.currentLine);
}

QCoro::Task<void> AutocompleteService::runDebounce(QPointer<AutocompleteService> self, Clock *clock,
                                                   CodeContext context, QString key, std::stop_token stop)
{
    const int delayMs = self ? self->m_settings.debounceMs() : kFallbackDebounceMs;
    co_await clock->sleep(Duration(delayMs), stop); // a cancel ends the run quietly
    if (stop.stop_requested() || !self)
        co_return;
    // startRequest cancels m_debounceTask, the task this very run belongs to, so the stop check
    // must come before it and not after.
    self->startRequest(context);
    // Recorded only once a request has started. A debounce cancelled by further typing leaves no
    // key, so returning to the same text can still trigger.
    self->m_lastTriggerContext = key;
}

void AutocompleteService::cancelPendingWork()
{
    m_debounceTask.cancel();
    m_currentRequestTask.cancel();
}

void AutocompleteService::startRequest(const CodeContext &context)
{
    // At most one request is wanted at a time, so the older one is told to stop before its slot is
    // used again.
    cancelPendingWork();
    const QPointer<AutocompleteService> self(this);
    std::shared_ptr<APIService> api = m_api;
    Clock *clock = &m_clock;
    m_currentRequestTask.start(
        [self, api, clock, context](std::stop_token stop) { return fetchSuggestion(self, api, clock, context, stop); },
        QStringLiteral("Inline completion request"));
}

// Requests -----------------------------------------------------------------------

QCoro::Task<void> AutocompleteService::fetchSuggestion(QPointer<AutocompleteService> self,
                                                       std::shared_ptr<APIService> api, Clock *clock,
                                                       CodeContext context, std::stop_token stop)
{
    if (!self)
        co_return;
    // Everything that needs the service is read before the first wait, while it is known to exist.
    // The shared api pointer keeps the API object alive during the call.
    const AutocompleteRequestContext request = buildRequestContext(context, self->m_codeCondenser);
    const QPointF point = self->cursorPoint(context);
    self->setIsLoading(true);
    const qint64 maxTokens = self->m_settings.maxTokens();
    const std::optional<QStringList> stopSequences = request.stop;
    const std::optional<double> requestTemperature = temperature;

    AutocompleteResponse response;
    bool failed = false;
    try {
        // The next keystroke's request stops this one, on the network too.
        auto call = autocomplete(*api, request.prefix, request.suffix, maxTokens, stopSequences, requestTemperature,
                                 std::nullopt, std::nullopt, stop);
        response = co_await std::move(call);
    } catch (const CancelledError &) {
        // Leaves the loading flag alone, because a newer request may already have set it for
        // itself.
        co_return;
    } catch (const std::exception &e) {
        logLine(lcXcode(), QStringLiteral("⚠️"), QStringLiteral("[AUTOCOMPLETE]"),
                QStringLiteral("The suggestion request failed, nothing is shown: ") + errorMessage(e));
        failed = true;
    }
    if (failed) {
        // Nothing is shown or retried; the next keystroke that qualifies asks again.
        if (self) {
            self->setIsLoading(false);
            self->dropSuggestion();
        }
        co_return;
    }
    if (stop.stop_requested() || !self)
        co_return;

    AutocompleteSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.text = response.completion;
    suggestion.language = context.language;
    // The snapshot the request was built from, not the present editor state; repositionSuggestion
    // and fitsCaret both rely on it.
    suggestion.context = context;
    suggestion.timestamp = clock->now();
    suggestion.model = response.model;

    // A request started during this pause still stops this one before anything appears.
    co_await clock->sleep(kSuggestionShowPause, stop);
    if (stop.stop_requested() || !self)
        co_return;
    if (!self->isStillOnLineOf(context)) {
        // The cursor left the line meanwhile: the answer would be pasted in
        // the wrong place.
        self->setIsLoading(false);
        co_return;
    }
    self->setCurrentSuggestion(suggestion);
    self->setIsLoading(false);
    // Asked for before the list frame is read below. The call runs code outside this class, hence
    // the new check of self after it.
    if (const std::shared_ptr<XcodeEditorStateProtocol> observer = self->m_observer.lock())
        observer->refreshNativeAutocompleteState();
    if (!self)
        co_return;
    const std::shared_ptr<XcodeEditorStateProtocol> observer = self->m_observer.lock();
    const std::optional<QRectF> listFrame = observer ? observer->nativeAutocompleteFrame() : std::nullopt;
    self->m_window->showSuggestion(suggestion, point, listFrame);
}

AutocompleteRequestContext AutocompleteService::buildRequestContext(const CodeContext &context,
                                                                    const SwiftCodeCondenser &condenser)
{
    const QString &line = context.currentLine;
    const qint64 lineLength = text::graphemeCount(line);
    // Clamped to the line: on an 11-grapheme line, position 50 becomes 11 and a negative one 0.
    const int n = int(std::clamp<qint64>(std::min(lineLength, context.cursorPosition), 0, lineLength));
    const QString head = text::graphemePrefix(line, n);
    // head.size() is in UTF-16 units, as mid() expects, while n counts graphemes; using n here
    // would cut wrongly after an emoji. "let x = foo" with the cursor at 8 gives "let x = " and
    // "foo".
    const QString rest = line.mid(head.size());

    // Keeps the lines nearest the cursor: with 30 previous lines it starts at index 10, with fewer
    // than 20 at index 0.
    const qsizetype firstBefore = std::max<qsizetype>(0, context.previousLines.size() - kPrefixLineCount);
    const QString before = context.previousLines.mid(firstBefore).join(QLatin1Char('\n'));

    AutocompleteRequestContext request;
    request.prefix = before.isEmpty() ? head : before + QLatin1Char('\n') + head;

    const QStringList after = linesAfterCursor(context, kSuffixLineCount);
    QString suffix;
    bool hasSuffix = false;
    if (!rest.isEmpty()) {
        suffix += rest;
        hasSuffix = true;
    }
    if (!after.isEmpty()) {
        // The leading line break is added even when the rest of the line is empty, so the
        // following lines do not join the cursor's line.
        suffix += QLatin1Char('\n') + after.join(QLatin1Char('\n'));
        hasSuffix = true;
    }
    if (context.fileContent) {
        if (const std::optional<QString> outline = condenser.condense(*context.fileContent)) {
            suffix += QStringLiteral("\n\n// --- File Structure ---\n") + *outline;
            hasSuffix = true;
        }
    }
    // With nothing after the cursor and no outline, the suffix stays unset instead of being an
    // empty text.
    if (hasSuffix)
        request.suffix = suffix;

    request.stop = fixedStopSequences();
    // Text already standing after the cursor becomes a stop, to keep the model from repeating it.
    // "foo" is below the minimum of 4 and is left out, "foo()" is used.
    const QString trimmedRest = trimSpacesAndTabs(rest);
    if (text::graphemeCount(trimmedRest) >= kMinimumStopLength)
        request.stop.append(trimmedRest);
    if (!after.isEmpty()) {
        const QString nextLine = trimSpacesAndTabs(after.first());
        if (text::graphemeCount(nextLine) >= kMinimumStopLength)
            request.stop.append(nextLine);
    }
    return request;
}

QStringList AutocompleteService::linesAfterCursor(const CodeContext &context, int count)
{
    // Without the file's content or with a negative line number there are no following lines, so
    // the request gets neither their suffix nor a stop from them.
    if (!context.fileContent || context.numberCurrentLine < 0)
        return {};
    return xcode::editorLinesAt(*context.fileContent, context.numberCurrentLine, count);
}

// Placing ------------------------------------------------------------------------

QPointF AutocompleteService::estimateCursorPosition(const CodeContext &context) const
{
    const std::optional<QRectF> screen = m_screen.mainScreenFrame();
    if (!screen)
        return {0, 0};
    const double height = screen->height();
    double baseX = 180;
    double baseY = height - 600;
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (observer && observer->isXcodeRunning()) {
        if (const std::optional<QRectF> window = m_screen.firstVisibleWindowFrame()) {
            baseX = window->x() + 80;
            baseY = window->y();
        }
    }
    return {double(context.cursorPosition) * 8 + baseX,
            height - (double(context.numberCurrentLine) * 18 + baseY + 100)};
}

// The position reported with the context wins; the estimate is used only when there is none.
QPointF AutocompleteService::cursorPoint(const CodeContext &context) const
{
    return context.cursorScreenPosition ? *context.cursorScreenPosition : estimateCursorPosition(context);
}

// Looser than fitsCaret: the caret may have moved within the line. A missing observer counts as
// still there, a missing context as gone.
bool AutocompleteService::isStillOnLineOf(const CodeContext &context) const
{
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (!observer)
        return true;
    const std::optional<CodeContext> current = observer->currentContext();
    return current && current->numberCurrentLine == context.numberCurrentLine &&
           current->fullFilePath == context.fullFilePath;
}

// Uses the suggestion's own context, so the window stays at the place the text was made for even
// if the caret has moved since.
void AutocompleteService::repositionSuggestion()
{
    if (!m_currentSuggestion)
        return;
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    const std::optional<QRectF> listFrame = observer ? observer->nativeAutocompleteFrame() : std::nullopt;
    m_window->showSuggestion(*m_currentSuggestion, cursorPoint(m_currentSuggestion->context), listFrame);
}

// Accepting ----------------------------------------------------------------------

bool AutocompleteService::fitsCaret(const AutocompleteSuggestion &suggestion) const
{
    // Accepting changes the user's text, so here a missing observer or an unreadable caret means
    // no.
    const std::shared_ptr<XcodeEditorStateProtocol> observer = m_observer.lock();
    if (!observer)
        return false;
    const std::optional<EditorCaret> caret = observer->readCaret();
    if (!caret || caret->hasSelection)
        return false;
    const CodeContext &made = suggestion.context;
    // Paths are compared only when both are known; an unknown one leaves the decision to the line
    // and text.
    if (caret->filePath && made.fullFilePath && *caret->filePath != *made.fullFilePath)
        return false;
    // The text before the caret must be just what the request saw. If it was "let x = " and is now
    // "let x = f", inserting would repeat or garble the typed letter, so it is refused.
    return caret->lineNumber == made.numberCurrentLine &&
           caret->textBeforeCaret == made.currentLine.left(made.cursorPosition);
}

// Takes the suggestion by value, because the window's reference need not outlive the wait for the
// insertion.
QCoro::Task<void> AutocompleteService::acceptSuggestion(AutocompleteSuggestion suggestion)
{
    const QPointer<AutocompleteService> self(this);
    // Checked at the moment of insertion, since the caret can move while the suggestion is on
    // screen.
    if (!fitsCaret(suggestion)) {
        dropSuggestion();
        co_return;
    }
    auto insertion = m_textApplier->insertText(suggestion.text);
    co_await std::move(insertion);
    if (!self)
        co_return;
    setCurrentSuggestion(std::nullopt);
    // Forgetting the key lets the same file, line and text ask for a completion again after this
    // one was accepted.
    m_lastTriggerContext.reset();
    m_window->hide();
}

} // namespace tandro
