// A scriptable editor application for the observer's tests: element trees from JSON, trust, a workspace.
#pragma once

#include "platform/accessibility/Accessibility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <memory>

// A scriptable editor application for the observer's tests: an element tree
// loaded from small JSON fixtures, a trust switch, an observer whose
// notifications the test sends, and a workspace of running applications.
//
// Fixture values: a string is a text attribute; {"location","length"} a text
// range; {"x","y","width","height"} a rectangle, {"x","y"} a point,
// {"width","height"} a size; {"attributes":{…}} an element;
// an array of elements a child list; {"error":"…"} a failed read. An attribute
// that is not listed is absent. "parameterized" holds AXBoundsForRange.
namespace tandro::test {

// Imitates the accessibility service and the list of running applications, so an observer can run
// on trees written as JSON. FakeElement::fromJson and readFromJson call each other down the tree,
// and the finished elements answer reads from two maps. FakeAccessibility hands out one
// application element, which a test may change through set() while it is observed, and keeps the
// latest FakeObserver, through which send() delivers notifications. FakeWorkspace changes its list
// before it announces a launch or an end.
class FakeElement final : public ax::Element {
public:
    ax::Read attribute(const QString &name) const override { return m_attributes.value(name, ax::Read::none()); }
    // The argument is ignored: a fixture's AXBoundsForRange is the same rectangle whatever range
    // is asked for.
    ax::Read parameterizedAttribute(const QString &name, const ax::Value &) const override
    {
        return m_parameterized.value(name, ax::Read::none());
    }
    void set(const QString &name, ax::Read read) { m_attributes.insert(name, std::move(read)); }

    static std::shared_ptr<FakeElement> fromJson(const QJsonObject &object)
    {
        auto element = std::make_shared<FakeElement>();
        const QJsonObject attributes = object.value("attributes").toObject();
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            element->m_attributes.insert(it.key(), readFromJson(it.value()));
        const QJsonObject parameterized = object.value("parameterized").toObject();
        for (auto it = parameterized.begin(); it != parameterized.end(); ++it)
            element->m_parameterized.insert(it.key(), readFromJson(it.value()));
        return element;
    }

    // Text that is not valid JSON raises no error here: it parses to a null document and gives an
    // element without attributes.
    static std::shared_ptr<FakeElement> fromJsonText(const char *json)
    {
        return fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    }

    // The shape of the value is told by its keys, and the order of the checks decides when several
    // fit. A number, a boolean, a null or an object with none of these keys ends as an absent
    // attribute.
    static ax::Read readFromJson(const QJsonValue &value)
    {
        if (value.isString())
            return ax::Read::of(value.toString());
        // An empty array is a read that succeeded with no children, unlike an attribute that is
        // left out.
        if (value.isArray()) {
            QList<ax::ElementPtr> children;
            for (const QJsonValue &child : value.toArray())
                children.append(fromJson(child.toObject()));
            return ax::Read::of(children);
        }
        const QJsonObject object = value.toObject();
        if (object.contains("error"))
            return ax::Read::failure(object.value("error").toString());
        if (object.contains("attributes"))
            return ax::Read::of(ax::ElementPtr(fromJson(object)));
        if (object.contains("location"))
            return ax::Read::of(ax::TextRange{object.value("location").toInteger(), object.value("length").toInteger()});
        // Must come before the two checks below: {"x":5,"y":6,"width":320,"height":180} would
        // otherwise be taken for the point 5, 6.
        if (object.contains("x") && object.contains("width"))
            return ax::Read::of(QRectF(object.value("x").toDouble(), object.value("y").toDouble(),
                                       object.value("width").toDouble(), object.value("height").toDouble()));
        if (object.contains("x"))
            return ax::Read::of(QPointF(object.value("x").toDouble(), object.value("y").toDouble()));
        if (object.contains("width"))
            return ax::Read::of(QSizeF(object.value("width").toDouble(), object.value("height").toDouble()));
        return ax::Read::none();
    }

private:
    QMap<QString, ax::Read> m_attributes;
    QMap<QString, ax::Read> m_parameterized;
};

class FakeObserver final : public ax::Observer {
public:
    // The element is ignored and names are kept in call order, repeats included.
    QString addNotification(const ax::ElementPtr &, const QString &name) override
    {
        registered.append(name);
        return {};
    }
    // Sends whatever name it is given, registered or not, with a null element.
    void send(const QString &name) { notifications().publish({name, nullptr}); }
    QStringList registered;
};

class FakeAccessibility final : public ax::AccessibilityService {
public:
    bool isProcessTrusted(bool prompt) override
    {
        if (prompt)
            ++prompts;
        return trusted;
    }
    ax::Made<const ax::Element> applicationElement(qint64) override
    {
        // A text in elementError makes the call fail, with a null element beside it; the process
        // identifier plays no part.
        if (!elementError.isEmpty())
            return {nullptr, elementError};
        return {application, {}};
    }
    ax::Made<ax::Observer> createObserver(qint64) override
    {
        if (!observerError.isEmpty())
            return {nullptr, observerError};
        // A new observer for each successful call, so a test must read the observer field again
        // after observation restarts; a failed call leaves the previous one there.
        observer = std::make_shared<FakeObserver>();
        return {observer, {}};
    }

    bool trusted = true;
    int prompts = 0;
    QString elementError;
    QString observerError;
    std::shared_ptr<FakeElement> application = std::make_shared<FakeElement>();
    std::shared_ptr<FakeObserver> observer;
};

class FakeWorkspace final : public ax::Workspace {
public:
    QList<ax::RunningApplication> runningApplications() const override { return running; }
    void openURL(const QUrl &url) override { opened.append(url); }

    static ax::RunningApplication xcode() { return {QStringLiteral("com.apple.dt.Xcode"), 42}; }
    static ax::RunningApplication other() { return {QStringLiteral("com.example.Other"), 7}; }

    void launch(const ax::RunningApplication &app)
    {
        // Added first, so that a subscriber to didLaunch finds the application in
        // runningApplications().
        running.append(app);
        didLaunch.publish(app);
    }
    void terminate(const ax::RunningApplication &app)
    {
        // Matched by process identifier alone, and the end is announced even when no entry was
        // removed.
        running.removeIf([&](const ax::RunningApplication &a) { return a.processIdentifier == app.processIdentifier; });
        didTerminate.publish(app);
    }

    QList<ax::RunningApplication> running;
    QList<QUrl> opened;
};

} // namespace tandro::test
