// The search for the editor's own completion list (part of XcodeObserver).
#include "xcode/XcodeObserver.h"

namespace tandro {

namespace {

// One reading of a window's attributes, so that the dialog rules and the general window rules
// judge the same values. An absent optional means the attribute gave no value of that type. A
// title that cannot be read becomes an empty string, so it counts as untitled.
struct NativeCompletionWindowFacts {
    std::optional<QString> role;
    std::optional<QString> roleDescription;
    QString title;
    std::optional<QString> subrole;
    std::optional<QString> identifier;
    std::optional<QRectF> frame;
};

std::optional<QString> nativeCompletionText(const ax::ElementPtr &element, const char *attribute)
{
    return element->attribute(QString::fromLatin1(attribute)).as<QString>();
}

QList<ax::ElementPtr> nativeCompletionChildren(const ax::ElementPtr &element)
{
    return element->attribute(QString::fromLatin1(ax::children)).as<QList<ax::ElementPtr>>().value_or(
        QList<ax::ElementPtr>{});
}

// An absent role matches nothing, so an element whose role cannot be read falls through to the
// next rule.
bool roleIsOneOf(const std::optional<QString> &role, std::initializer_list<const char *> roles)
{
    if (!role)
        return false;
    for (const char *candidate : roles) {
        if (*role == QLatin1String(candidate))
            return true;
    }
    return false;
}

// Matches a part of the text in any case: "CompletionList" becomes "completionlist" and matches.
// Absent text does not.
bool namesCompletionList(const std::optional<QString> &text)
{
    if (!text)
        return false;
    const QString lower = text->toLower();
    return lower.contains(QLatin1String("completion")) || lower.contains(QLatin1String("suggestion"));
}

// The bounds are inclusive: 200 x 50 passes and 801 x 300 does not. Height has no upper limit
// here; windowRules adds its own for windows that do not float.
bool hasListSize(const QRectF &frame)
{
    return frame.width() >= 200 && frame.width() <= 800 && frame.height() >= 50;
}

using Detection = XcodeObserver::NativeAutocompleteDetection;

// Returns nullopt for "undecided", not for "no list": windowRules then tries its broader rules on
// the same window. A dialog with a title is left undecided here whatever its size.
std::optional<Detection> untitledDialogRules(const ax::ElementPtr &window, const NativeCompletionWindowFacts &facts)
{
    const bool isDialog = facts.roleDescription == QLatin1String("dialog") || facts.subrole == QLatin1String("AXDialog");
    if (!isDialog || !facts.title.isEmpty())
        return std::nullopt;
    // Without a frame of its own, the window borrows that of its first child with a positive width
    // and height. It may stay absent, and the identifier and subrole rules below then still report
    // a visible list, only without a place.
    std::optional<QRectF> candidate = facts.frame;
    if (!candidate) {
        for (const ax::ElementPtr &child : nativeCompletionChildren(window)) {
            const std::optional<QRectF> frame = child ? XcodeObserver::elementFrame(child) : std::nullopt;
            if (frame && frame->width() > 0 && frame->height() > 0) {
                candidate = frame;
                break;
            }
        }
    }
    if (facts.identifier && facts.identifier->contains(QLatin1String("CodeCompletion")))
        return Detection{true, candidate};
    // The subrole is enough without a size check. Only windows that are dialogs by their role
    // description alone get as far as the size rule after it.
    if (facts.subrole == QLatin1String("AXDialog"))
        return Detection{true, candidate};
    if (candidate && hasListSize(*candidate))
        return Detection{true, candidate};
    return std::nullopt;
}

// Runs the rules for one window from the narrow to the broad and stops at the first match. The
// result nullopt sends detectNativeAutocomplete on to the next window.
std::optional<Detection> windowRules(const ax::ElementPtr &window)
{
    NativeCompletionWindowFacts facts;
    facts.role = nativeCompletionText(window, ax::role);
    facts.roleDescription = nativeCompletionText(window, ax::roleDescription);
    facts.title = nativeCompletionText(window, ax::title).value_or(QString());
    facts.subrole = nativeCompletionText(window, ax::subrole);
    facts.identifier = nativeCompletionText(window, ax::identifier);
    facts.frame = XcodeObserver::elementFrame(window);

    if (std::optional<Detection> dialog = untitledDialogRules(window, facts))
        return dialog;

    if (facts.role == QLatin1String(ax::windowRole) && facts.title.isEmpty() && facts.frame) {
        const QRectF &frame = *facts.frame;
        const bool floating = facts.subrole && (facts.subrole->contains(QLatin1String("Float")) ||
                                                facts.subrole->contains(QLatin1String("Popup")) ||
                                                facts.subrole->contains(QLatin1String("Dialog")));
        // A floating window needs only the list size, while one that does not float must also be
        // at most 500 high. At 400 x 600 a popup matches here, but a plain untitled window goes on
        // to the rules below.
        if (floating && hasListSize(frame))
            return Detection{true, frame};
        if (hasListSize(frame) && frame.height() <= 500)
            return Detection{true, frame};
    }

    // Title and size play no part from here on, so a titled window can match by its role or by the
    // wording of its subrole or role description.
    if (roleIsOneOf(facts.role, {ax::menuRole, ax::popoverRole, ax::sheetRole}) || namesCompletionList(facts.subrole) ||
        namesCompletionList(facts.roleDescription))
        return Detection{true, XcodeObserver::elementFrame(window)};

    // Looks at direct children only. A menu, list or table must also be named as a completion list
    // by its subrole, while a popover counts by its role alone.
    for (const ax::ElementPtr &child : nativeCompletionChildren(window)) {
        if (!child)
            continue;
        const std::optional<QString> role = nativeCompletionText(child, ax::role);
        const std::optional<QString> subrole = nativeCompletionText(child, ax::subrole);
        if (roleIsOneOf(role, {ax::menuRole, ax::listRole, ax::tableRole}) && namesCompletionList(subrole))
            return Detection{true, XcodeObserver::elementFrame(child)};
        if (role == QLatin1String(ax::popoverRole))
            return Detection{true, XcodeObserver::elementFrame(child)};
    }
    return std::nullopt;
}

// The fallback once no window matched. It goes up to the parent of the focused element and tests
// all of the parent's children; nothing excludes the focused element itself.
Detection focusedElementRules(const ax::ElementPtr &application)
{
    // The read yields an optional holding a pointer, so a failed read and a null element are two
    // cases, and both have to be tested before the pointer is used.
    const auto focused = application->attribute(QString::fromLatin1(ax::focusedUIElement)).as<ax::ElementPtr>();
    if (!focused || !*focused)
        return {};
    const auto parent = (*focused)->attribute(QString::fromLatin1(ax::parent)).as<ax::ElementPtr>();
    if (!parent || !*parent)
        return {};
    for (const ax::ElementPtr &sibling : nativeCompletionChildren(*parent)) {
        if (!sibling)
            continue;
        const std::optional<QString> role = nativeCompletionText(sibling, ax::role);
        if (!roleIsOneOf(role, {ax::menuRole, ax::listRole, ax::tableRole, ax::outlineRole}))
            continue;
        if (namesCompletionList(nativeCompletionText(sibling, ax::subrole)))
            return {true, XcodeObserver::elementFrame(sibling)};
        // A list whose subrole does not name it still counts when it shows rows; an empty or
        // unreadable one is passed over and the next sibling is tried.
        const auto rows = sibling->attribute(QString::fromLatin1(ax::visibleRows)).as<QList<ax::ElementPtr>>();
        if (rows && !rows->isEmpty())
            return {true, XcodeObserver::elementFrame(sibling)};
    }
    return {};
}

} // namespace

// The element must not be null, as it is used without a test; callers that walk child lists check
// each entry first. Position and size are combined only when both could be read.
std::optional<QRectF> XcodeObserver::elementFrame(const ax::ElementPtr &element)
{
    if (const auto frame = element->attribute(QString::fromLatin1(ax::frame)).as<QRectF>())
        return frame;
    const auto position = element->attribute(QString::fromLatin1(ax::position)).as<QPointF>();
    const auto size = element->attribute(QString::fromLatin1(ax::size)).as<QSizeF>();
    if (position && size)
        return QRectF(*position, *size);
    return std::nullopt;
}

// Only reads and returns; refreshNativeAutocompleteState does the publishing. Each window goes
// through all its rules before the next one is looked at, so a broad match in an earlier window
// wins over a narrow match in a later one.
XcodeObserver::NativeAutocompleteDetection XcodeObserver::detectNativeAutocomplete(qint64 processIdentifier) const
{
    const ax::Made<const ax::Element> made = m_accessibility.applicationElement(processIdentifier);
    if (!made.object)
        return {};
    const ax::ElementPtr application = made.object;
    const QList<ax::ElementPtr> windows =
        application->attribute(QString::fromLatin1(ax::windows)).as<QList<ax::ElementPtr>>().value_or(
            QList<ax::ElementPtr>{});
    for (const ax::ElementPtr &window : windows) {
        if (!window)
            continue;
        if (std::optional<Detection> match = windowRules(window))
            return *match;
    }
    return focusedElementRules(application);
}

void XcodeObserver::refreshNativeAutocompleteState()
{
    // Without a connected editor the list is published as hidden once; later calls find the flag
    // already false and stay silent.
    if (!m_xcodeApplication) {
        if (m_isNativeAutocompleteVisible) {
            setNativeAutocompleteVisible(false);
            setNativeAutocompleteFrame(std::nullopt);
        }
        return;
    }
    const NativeAutocompleteDetection detection = detectNativeAutocomplete(m_applicationPid);
    // A change of visibility publishes the frame as well, even an equal one, and returns so that
    // it is not sent twice. While visibility stays the same, a list that moved publishes its new
    // frame alone.
    if (detection.visible != m_isNativeAutocompleteVisible) {
        setNativeAutocompleteVisible(detection.visible);
        setNativeAutocompleteFrame(detection.frame);
        return;
    }
    if (detection.frame != m_nativeAutocompleteFrame)
        setNativeAutocompleteFrame(detection.frame);
}

} // namespace tandro
