// The accessibility roles we know, the settings page address, and the local service that offers none.
#include "platform/accessibility/Accessibility.h"

#include <QStringList>

namespace tandro::ax {

// Decides which role names count as known, supplies the settings address, and implements the local
// service's two creation methods. Both ignore the process identifier and return a null object with
// an error text. Since the same service reports the process as trusted, trust does not promise an
// element or observer: callers must check the object first.
bool isKnownRole(const QString &role)
{
    // Built on the first call and kept for later ones. The match is exact and case-sensitive, so
    // "axwindow" is not known.
    static const QStringList knownAccessibilityRoles = {
        "AXApplication", "AXWindow",     "AXTextArea",   "AXTextField", "AXStaticText", "AXButton",
        "AXGroup",       "AXScrollArea", "AXSplitGroup", "AXList",      "AXOutline",    "AXRow",
        "AXCell",        "AXTable",      "AXToolbar",    "AXMenu",      "AXMenuItem",   "AXImage",
        "AXTabGroup",    "AXPopUpButton", "AXCheckBox",  "AXLayoutArea", "AXWebArea",   "AXUnknown"};
    return knownAccessibilityRoles.contains(role);
}

QUrl accessibilitySettingsUrl()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
}

Made<const Element> LocalAccessibilityService::applicationElement(qint64)
{
    return {nullptr, QStringLiteral("Accessibility is not available on this system.")};
}

Made<Observer> LocalAccessibilityService::createObserver(qint64)
{
    return {nullptr, QStringLiteral("Accessibility is not available on this system.")};
}

} // namespace tandro::ax
