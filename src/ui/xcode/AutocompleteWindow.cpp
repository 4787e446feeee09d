// How the suggestion panel is placed, faded and how its key tap accepts with Tab or dismisses with Escape.
#include "ui/xcode/AutocompleteWindow.h"

#include "ui/xcode/FloatingPanelScreen.h"
#include "xcode/FloatingPanelPlacement.h"

#include <QMetaObject>
#include <QPointer>

namespace tandro::ui {

namespace {
using namespace std::chrono_literals;
constexpr Duration kPanelFadeDuration = 150ms;
} // namespace

AutocompleteWindow::AutocompleteWindow(input::KeyTapProtocol &keyTap, const ScreenGeometryProtocol &screen,
                                       Clock &clock, std::function<bool()> editorIsFrontmost, QWidget *parent)
    : QWidget(parent),
      m_keyTap(keyTap),
      m_screen(screen),
      m_editorIsFrontmost(std::move(editorIsFrontmost)),
      m_view(new AutocompleteSuggestionView(this)),
      m_fade(clock, this)
{
    makeFloatingPanel(this);
    // Off screen and empty until the first suggestion.
    setGeometry(-1000, -1000, 300, 60);
    m_view->setGeometry(0, 0, 300, 60);
    m_tapInstalled = m_keyTap.install([this](const input::KeyDown &event) { return handleKeyEvent(event); });
}

AutocompleteWindow::~AutocompleteWindow()
{
    if (m_tapInstalled)
        m_keyTap.uninstall();
    // The panel goes before its fade ends: the caller still hears of it.
    if (auto completion = std::exchange(m_hideCompletion, {}))
        completion();
}

input::TapVerdict AutocompleteWindow::handleKeyEvent(const input::KeyDown &event)
{
    // Only a suggestion on screen over the editor claims keys; Tab and Escape
    // typed into any other application reach it untouched.
    // A panel fading out has been accepted or dismissed already: its keys are
    // the editor's again.
    if (!isVisible() || m_hiding || m_answered || !m_currentSuggestion ||
        (m_editorIsFrontmost && !m_editorIsFrontmost()))
        return input::TapVerdict::pass;
    if (event.keyCode == input::keyCodeEscape) {
        m_answered = true;
        QMetaObject::invokeMethod(this, &AutocompleteWindow::dismissSuggestion, Qt::QueuedConnection);
        return input::TapVerdict::drop;
    }
    if (event.keyCode == input::keyCodeTab) {
        // Checked now, at the key: a caret that moved or text typed since the
        // suggestion was made gets its Tab.
        m_answered = true;
        if (m_acceptCheck && !m_acceptCheck(*m_currentSuggestion)) {
            QMetaObject::invokeMethod(this, &AutocompleteWindow::dismissSuggestion, Qt::QueuedConnection);
            return input::TapVerdict::pass;
        }
        QMetaObject::invokeMethod(this, &AutocompleteWindow::acceptSuggestion, Qt::QueuedConnection);
        return input::TapVerdict::drop;
    }
    return input::TapVerdict::pass;
}

void AutocompleteWindow::showSuggestion(const AutocompleteSuggestion &suggestion, QPointF position,
                                        std::optional<QRectF> xcodeFrame)
{
    m_currentSuggestion = suggestion;
    m_answered = false;
    m_view->setSuggestion(suggestion);
    if (xcodeFrame)
        placeBesideXcodePopup(*xcodeFrame);
    else
        placeNearCursor(position);
    // A panel that is fading out comes back instead of vanishing with the
    // new suggestion.
    if (!isVisible() || m_hiding)
        fadeIn();
}

void AutocompleteWindow::hide(std::function<void()> completion)
{
    // A hide that replaces another ends the other one for its caller.
    if (auto previous = std::exchange(m_hideCompletion, std::move(completion)))
        previous();
    m_hiding = true;
    const double from = panelOpacity(this);
    QPointer<AutocompleteWindow> self(this);
    m_fade.start(kPanelFadeDuration, QEasingCurve(QEasingCurve::InQuad), [self, from](double progress) {
        if (!self)
            return;
        setPanelOpacity(self, from * (1 - progress));
        if (progress < 1)
            return;
        self->m_hiding = false;
        self->QWidget::hide();
        self->m_currentSuggestion.reset();
        if (auto finished = std::exchange(self->m_hideCompletion, {}))
            finished();
    });
}

void AutocompleteWindow::acceptSuggestion()
{
    if (!m_currentSuggestion)
        return;
    const AutocompleteSuggestion suggestion = *m_currentSuggestion;
    if (m_onAccept)
        m_onAccept(suggestion);
    hide();
}

void AutocompleteWindow::dismissSuggestion()
{
    if (m_onDismiss)
        m_onDismiss();
    hide();
}

void AutocompleteWindow::fadeIn()
{
    m_hiding = false;
    if (auto interrupted = std::exchange(m_hideCompletion, {}))
        interrupted();
    setPanelOpacity(this, 0);
    show(); // shown without activation: the editor keeps the keyboard
    QPointer<AutocompleteWindow> self(this);
    m_fade.start(kPanelFadeDuration, easeOut(), [self](double progress) {
        if (self)
            setPanelOpacity(self, shownOpacity * progress);
    });
}

QSizeF AutocompleteWindow::panelSize() const
{
    return placement::suggestionPanelSize(m_view->fittingSize());
}

void AutocompleteWindow::placeBesideXcodePopup(const QRectF &xcodeFrame)
{
    const std::optional<QRectF> screen = m_screen.mainScreenFrame();
    if (!screen)
        return;
    setPanelFrame(placement::besideCompletionList(*screen, xcodeFrame, panelSize()));
}

void AutocompleteWindow::placeNearCursor(QPointF position)
{
    const std::optional<QRectF> screen = m_screen.mainScreenFrame();
    if (!screen)
        return;
    setPanelFrame(placement::nearCursor(*screen, position, panelSize()));
}

void AutocompleteWindow::setPanelFrame(const QRectF &frame)
{
    m_panelFrame = frame;
    const QRect widgetRect = panelRectToWidget(frame);
    setGeometry(widgetRect);
    // The content is laid out at the panel's width, so its rounded border
    // stays whole.
    m_view->setGeometry(0, 0, widgetRect.width(), widgetRect.height());
    update();
}

} // namespace tandro::ui
