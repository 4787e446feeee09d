// The accessibility layer the editor observer reads the editor through, and this desktop's stand-in.
#pragma once

#include "base/Publisher.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

// The accessibility layer the editor observer reads the editor through: elements
// with attributes and parameterised attributes, observers that deliver an
// application's notifications, the trust check, and the workspace of running
// applications. Every attribute read has three outcomes that callers treat
// apart: a value, no value (absent, or of another kind than asked), or an error.
namespace tandro::ax {

// Attribute names the observer reads.
inline constexpr auto focusedUIElement = "AXFocusedUIElement";
inline constexpr auto focusedWindow = "AXFocusedWindow";
inline constexpr auto windows = "AXWindows";
inline constexpr auto title = "AXTitle";
inline constexpr auto document = "AXDocument";
inline constexpr auto filename = "AXFilename";
inline constexpr auto value = "AXValue";
inline constexpr auto selectedTextRange = "AXSelectedTextRange";
inline constexpr auto role = "AXRole";
inline constexpr auto description = "AXDescription";
inline constexpr auto identifier = "AXIdentifier";
inline constexpr auto children = "AXChildren";
inline constexpr auto frame = "AXFrame";
inline constexpr auto boundsForRange = "AXBoundsForRange";
inline constexpr auto roleDescription = "AXRoleDescription";
inline constexpr auto subrole = "AXSubrole";
inline constexpr auto parent = "AXParent";
inline constexpr auto position = "AXPosition";
inline constexpr auto size = "AXSize";
inline constexpr auto visibleRows = "AXVisibleRows";

// Role values.
inline constexpr auto windowRole = "AXWindow";
inline constexpr auto menuRole = "AXMenu";
inline constexpr auto popoverRole = "AXPopover";
inline constexpr auto sheetRole = "AXSheet";
inline constexpr auto listRole = "AXList";
inline constexpr auto tableRole = "AXTable";
inline constexpr auto outlineRole = "AXOutline";

// Notification names.
inline constexpr auto valueChanged = "AXValueChanged";
inline constexpr auto focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr auto focusedWindowChanged = "AXFocusedWindowChanged";
inline constexpr auto windowMoved = "AXWindowMoved";
inline constexpr auto windowResized = "AXWindowResized";
inline constexpr auto moved = "AXMoved";
inline constexpr auto resized = "AXResized";

// The roles the platform knows; a role outside this list counts as none.
bool isKnownRole(const QString &role);

struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const TextRange &) const = default;
};

class Element;
using ElementPtr = std::shared_ptr<const Element>;
using Value = std::variant<QString, TextRange, QRectF, QPointF, QSizeF, ElementPtr, QList<ElementPtr>>;

struct Read {
    enum class Outcome { value, absent, error };
    Outcome outcome = Outcome::absent;
    Value data;
    QString error;

    static Read of(Value v) { return {Outcome::value, std::move(v), {}}; }
    static Read none() { return {}; }
    static Read failure(QString message) { return {Outcome::error, {}, std::move(message)}; }

    bool failed() const { return outcome == Outcome::error; }
    // The value when there is one of kind T; absent for no value, another kind or an error.
    template <class T>
    std::optional<T> as() const
    {
        if (outcome != Outcome::value)
            return std::nullopt;
        if (const T *p = std::get_if<T>(&data))
            return *p;
        return std::nullopt;
    }
};

class Element {
public:
    virtual ~Element() = default;
    virtual Read attribute(const QString &name) const = 0;
    virtual Read parameterizedAttribute(const QString &name, const Value &parameter) const = 0;
};

struct Notification {
    QString name;
    ElementPtr element;
};

// Delivers the registered notifications of one process in arrival order.
class Observer {
public:
    virtual ~Observer() = default;
    // Empty on success, else the error's description.
    virtual QString addNotification(const ElementPtr &element, const QString &name) = 0;
    Publisher<Notification> &notifications() { return m_notifications; }

private:
    Publisher<Notification> m_notifications;
};

// Either a made object or the description of why it could not be made.
template <class T>
struct Made {
    std::shared_ptr<T> object;
    QString error;
};

class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;
    // Whether this process may use accessibility; prompt asks the user when not.
    virtual bool isProcessTrusted(bool prompt) = 0;
    virtual Made<const Element> applicationElement(qint64 processIdentifier) = 0;
    virtual Made<Observer> createObserver(qint64 processIdentifier) = 0;
};

struct RunningApplication {
    std::optional<QString> bundleIdentifier;
    qint64 processIdentifier = 0;
};

// The running applications and their launch, termination, activation and
// deactivation, delivered on the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual QList<RunningApplication> runningApplications() const = 0;
    virtual void openURL(const QUrl &url) = 0;

    Publisher<RunningApplication> didLaunch;
    Publisher<RunningApplication> didTerminate;
    Publisher<RunningApplication> didActivate;
    Publisher<RunningApplication> didDeactivate;
};

// The privacy settings page that grants accessibility.
QUrl accessibilitySettingsUrl();

// This platform has no accessibility interface: the process counts as trusted,
// no application runs, and nothing opens. The project folder is chosen by hand.
class LocalAccessibilityService final : public AccessibilityService {
public:
    bool isProcessTrusted(bool) override { return true; }
    Made<const Element> applicationElement(qint64) override;
    Made<Observer> createObserver(qint64) override;
};

class LocalWorkspace final : public Workspace {
public:
    QList<RunningApplication> runningApplications() const override { return {}; }
    void openURL(const QUrl &) override {}
};

} // namespace tandro::ax
