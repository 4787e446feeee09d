// How global shortcuts are bound in the window, read from the preferences and grabbed desktop-wide.
#include "ui/common/GlobalShortcutCenter.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "ui/common/Logging.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace tandro::ui {

namespace {

// Keeps one entry per declared shortcut and derives two bindings from it: a QShortcut on the host
// widget and, where there is a grabber, a desktop-wide grab. The constructor loads the recordings
// from the preferences. Later changes to keys, handler, host or switches update the entry first
// and then go through bind(), which brings both bindings into line with it. Presses from either
// side come back as a name to activate(), which runs the handler. An entry takes effect once it is
// enabled and has both keys and a handler.
QString shortcutPreferenceKey(const QString &name)
{
    return QString::fromLatin1(GlobalShortcutCenter::preferenceGroup) + QLatin1Char('/') + name;
}

// A stored recording: nullopt for "cleared"; absent when the text is no single
// combination (then the default stays in force).
std::optional<std::optional<QKeyCombination>> readShortcutRecording(const QString &name, const QString &text)
{
    // The outer optional says that something was recorded, the inner one is empty: the shortcut
    // stays without keys instead of falling back to its default.
    if (text.isEmpty())
        return std::optional<QKeyCombination>{};
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // "Ctrl+K, Ctrl+C" parses as two combinations and is refused, since an entry holds a single
    // one. The count is checked before the first element is read.
    if (sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown)
        return std::optional<QKeyCombination>{sequence[0]};
    logLine(lcUiCommon(), QStringLiteral("⚠️"), QStringLiteral("[SHORTCUTS]"),
            QStringLiteral("The stored keys of %1 cannot be read; using its default").arg(name));
    return std::nullopt;
}

} // namespace

GlobalShortcutCenter::GlobalShortcutCenter(std::unique_ptr<keygrab::KeyGrabberProtocol> grabber, QObject *parent)
    : QObject(parent), m_grabber(std::move(grabber))
{
    const auto preferences = appPaths::openPreferences();
    m_systemWideOn = preferences->value(QString::fromLatin1(systemWideKey), false).toBool();
    for (const GlobalShortcut &shortcut : GlobalShortcuts::all) {
        Entry entry;
        entry.declared = shortcut;
        entry.name = QString::fromLatin1(shortcut.name);
        const QString key = shortcutPreferenceKey(entry.name);
        // A missing key means the default, while a present but empty one means cleared, so
        // contains() has to be asked before the value. Unreadable text is left in the preferences
        // as it is.
        if (preferences->contains(key))
            entry.recorded = readShortcutRecording(entry.name, preferences->value(key).toString());
        m_entries.push_back(std::move(entry));
    }
    if (m_grabber)
        m_pressed = std::make_unique<Subscription>(
            m_grabber->pressed.subscribe([this](const QString &name) { activate(name); }));
}

GlobalShortcutCenter::~GlobalShortcutCenter()
{
    // Members are destroyed in reverse order of declaration, which would take m_entries before
    // m_pressed. Dropping the subscription here makes it go before the entries its callback
    // reaches.
    m_pressed.reset();
    // The bindings are children of the host widget, not of this object, and would outlive it.
    // Where the host has gone already, the QPointer is null and the delete does nothing.
    for (Entry &entry : m_entries)
        delete entry.binding.data();
    // The grabber gives back every key it holds when it goes.
}

GlobalShortcutCenter &GlobalShortcutCenter::shared()
{
    // The application object is the parent and deletes the center; the QPointer then reads null
    // rather than dangling. The first call needs an application to exist, or the center has no
    // parent.
    static QPointer<GlobalShortcutCenter> center;
    if (!center)
        center = new GlobalShortcutCenter(keygrab::makeSessionKeyGrabber(), QCoreApplication::instance());
    return *center;
}

GlobalShortcutCenter::Entry *GlobalShortcutCenter::find(const QString &name)
{
    // The pointer returned stays valid because m_entries does not grow after the constructor.
    for (Entry &entry : m_entries) {
        if (entry.name == name)
            return &entry;
    }
    logLine(lcUiCommon(), QStringLiteral("⚠️"), QStringLiteral("[SHORTCUTS]"), QStringLiteral("No shortcut is named %1").arg(name));
    return nullptr;
}

const GlobalShortcutCenter::Entry *GlobalShortcutCenter::find(const QString &name) const
{
    return const_cast<GlobalShortcutCenter *>(this)->find(name);
}

std::optional<QKeyCombination> GlobalShortcutCenter::keysOf(const Entry &entry)
{
    // One dereference takes off the outer optional, so a cleared shortcut gives nullopt here and
    // not the default.
    return entry.recorded ? *entry.recorded : std::optional<QKeyCombination>{entry.declared.defaultKeys};
}

std::optional<QKeyCombination> GlobalShortcutCenter::keys(const QString &name) const
{
    const Entry *entry = find(name);
    return entry ? keysOf(*entry) : std::nullopt;
}

QString GlobalShortcutCenter::keysText(const QString &name) const
{
    const std::optional<QKeyCombination> combination = keys(name);
    return combination ? QKeySequence(*combination).toString(QKeySequence::NativeText) : QString();
}

bool GlobalShortcutCenter::isRecorded(const QString &name) const
{
    const Entry *entry = find(name);
    return entry && entry->recorded.has_value();
}

void GlobalShortcutCenter::store(const Entry &entry)
{
    const auto preferences = appPaths::openPreferences();
    const QString key = shortcutPreferenceKey(entry.name);
    // The three states are written so that the constructor reads them back the same: no key for
    // nothing recorded, empty text for cleared, portable text such as "Ctrl+Shift+L" for a
    // combination.
    if (!entry.recorded) {
        preferences->remove(key);
        appPaths::savePreferences(*preferences);
    } else if (!*entry.recorded) {
        appPaths::writePreference(*preferences, key, QString());
    } else {
        appPaths::writePreference(*preferences, key, QKeySequence(**entry.recorded).toString(QKeySequence::PortableText));
    }
}

void GlobalShortcutCenter::setKeys(const QString &name, std::optional<QKeyCombination> newKeys)
{
    Entry *entry = find(name);
    if (!entry)
        return;
    // Both values are read before the recording is overwritten, as the test for the signal needs
    // the old state.
    const std::optional<QKeyCombination> before = keysOf(*entry);
    const bool wasRecorded = entry->recorded.has_value();
    entry->recorded = newKeys;
    store(*entry);
    bind(*entry);
    // Recording the very keys of the default still signals, since isRecorded() changes. Recording
    // the same keys a second time does not.
    if (!wasRecorded || before != newKeys)
        Q_EMIT shortcutChanged(name);
}

void GlobalShortcutCenter::resetToDefault(const QString &name)
{
    Entry *entry = find(name);
    if (!entry || !entry->recorded)
        return;
    entry->recorded.reset();
    store(*entry);
    bind(*entry);
    Q_EMIT shortcutChanged(name);
}

void GlobalShortcutCenter::setHandler(const QString &name, std::function<void()> handler)
{
    if (Entry *entry = find(name)) {
        entry->handler = std::move(handler);
        bind(*entry);
    }
}

void GlobalShortcutCenter::setEnabled(const QString &name, bool enabled)
{
    if (Entry *entry = find(name); entry && entry->enabled != enabled) {
        entry->enabled = enabled;
        bind(*entry);
    }
}

bool GlobalShortcutCenter::isEnabled(const QString &name) const
{
    const Entry *entry = find(name);
    return entry && entry->enabled;
}

bool GlobalShortcutCenter::isGrabbed(const QString &name) const
{
    const Entry *entry = find(name);
    return entry && entry->grabbed;
}

void GlobalShortcutCenter::setInAppHost(QWidget *host)
{
    // Every old binding goes before the new host's are made, so no combination is bound twice,
    // which Qt would report as ambiguous. With a null host the in-app bindings end, but bind()
    // still runs and keeps the grabs.
    for (Entry &entry : m_entries)
        delete entry.binding.data();
    m_host = host;
    for (Entry &entry : m_entries) {
        if (host) {
            auto *binding = new QShortcut(host);
            binding->setContext(Qt::ApplicationShortcut);
            // Holding the keys down runs the handler once, not repeatedly.
            binding->setAutoRepeat(false);
            const QString name = entry.name;
            connect(binding, &QShortcut::activated, this, [this, name] { activate(name); });
            entry.binding = binding;
        }
        bind(entry);
    }
}

void GlobalShortcutCenter::setSystemWideOn(bool on)
{
    if (m_systemWideOn == on)
        return;
    // Set before the loop, because bind() reads the switch to decide between grabbing and
    // releasing.
    m_systemWideOn = on;
    const auto preferences = appPaths::openPreferences();
    appPaths::writePreference(*preferences, QString::fromLatin1(systemWideKey), on);
    for (Entry &entry : m_entries)
        bind(entry);
    Q_EMIT systemWideChanged(on);
}

void GlobalShortcutCenter::bind(Entry &entry)
{
    const std::optional<QKeyCombination> combination = keysOf(entry);
    // The grab below dereferences the combination without a check of its own; that holds because
    // active includes it.
    const bool active = entry.enabled && combination && entry.handler;
    if (entry.binding) {
        entry.binding->setKey(combination ? QKeySequence(*combination) : QKeySequence());
        entry.binding->setEnabled(active);
    }
    if (!m_grabber)
        return;
    // Runs on each bind() while active, so changed keys are passed on under the same name with no
    // release() before. The result is kept for isGrabbed() and tells the other branch whether
    // there is anything to give back.
    if (active && m_systemWideOn) {
        entry.grabbed = m_grabber->grab(entry.name, *combination);
    } else if (entry.grabbed) {
        m_grabber->release(entry.name);
        entry.grabbed = false;
    }
}

void GlobalShortcutCenter::activate(const QString &name)
{
    Entry *entry = find(name);
    // Both routes deliver just a name, so the switch and the handler are looked at again when the
    // press arrives.
    if (!entry || !entry->enabled || !entry->handler)
        return;
    // A copy: the handler may replace itself.
    const std::function<void()> handler = entry->handler;
    handler();
}

} // namespace tandro::ui
