// Tests of the global shortcuts: recordings kept in the preferences, in-app bindings and system-wide grabs.
#include "support/TestMain.h"

#include "base/AppPaths.h"
#include "platform/keygrab/KeyGrabber.h"
#include "ui/common/GlobalShortcutCenter.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <map>

using namespace tandro;
using namespace tandro::ui;

namespace global_shortcuts_test {

// Grabs what it is asked to, except the combinations listed as held by another program.
class FakeKeyGrabber final : public keygrab::KeyGrabberProtocol {
public:
    bool grab(const QString &name, QKeyCombination keys) override
    {
        grabbed.erase(name);
        if (heldElsewhere.contains(keys))
            return false;
        grabbed[name] = keys;
        return true;
    }
    void release(const QString &name) override { grabbed.erase(name); }

    std::map<QString, QKeyCombination> grabbed;
    QList<QKeyCombination> heldElsewhere;
};

const QString newChat = QString::fromLatin1(GlobalShortcuts::newChat.name);
const QString captureCode = QString::fromLatin1(GlobalShortcuts::captureCode.name);

// A shown, active window with a text field in focus, as the chat window is.
struct ActiveWindow {
    QWidget window;
    QLineEdit *field = new QLineEdit(&window);
    ActiveWindow()
    {
        (new QVBoxLayout(&window))->addWidget(field);
        window.show();
        window.activateWindow();
        field->setFocus();
    }
};

class GlobalShortcutsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        const auto preferences = appPaths::openPreferences();
        preferences->remove(QString::fromLatin1(GlobalShortcutCenter::preferenceGroup));
        preferences->remove(QString::fromLatin1(GlobalShortcutCenter::systemWideKey));
    }

    // Recording, clearing and resetting survive a new facility over the same
    // preferences; the change signal names the shortcut each time.
    void recordingsRoundTripThroughThePreferences()
    {
        {
            GlobalShortcutCenter center(nullptr);
            QSignalSpy changed(&center, &GlobalShortcutCenter::shortcutChanged);
            QCOMPARE(center.keys(newChat), GlobalShortcuts::newChat.defaultKeys);
            QVERIFY(!center.isRecorded(newChat));
            center.setKeys(newChat, Qt::CTRL | Qt::ALT | Qt::Key_K);
            center.setKeys(captureCode, std::nullopt);
            QCOMPARE(changed.count(), 2);
            QCOMPARE(changed.at(0).at(0).toString(), newChat);
        }
        const auto preferences = appPaths::openPreferences();
        QCOMPARE(preferences->value(QStringLiteral("GlobalShortcuts/newChat")).toString(), QStringLiteral("Ctrl+Alt+K"));
        {
            GlobalShortcutCenter center(nullptr);
            QCOMPARE(center.keys(newChat), Qt::CTRL | Qt::ALT | Qt::Key_K);
            QCOMPARE(center.keys(captureCode), std::nullopt);
            QVERIFY(center.isRecorded(captureCode));
            QCOMPARE(center.keysText(captureCode), QString());
            // Untouched names keep their defaults.
            QCOMPARE(center.keys(QStringLiteral("openSettings")), GlobalShortcuts::openSettings.defaultKeys);
            center.resetToDefault(captureCode);
        }
        QVERIFY(!preferences->contains(QStringLiteral("GlobalShortcuts/captureCode")));
        GlobalShortcutCenter center(nullptr);
        QCOMPARE(center.keys(captureCode), GlobalShortcuts::captureCode.defaultKeys);
        QCOMPARE(center.keysText(captureCode), QStringLiteral("Ctrl+Shift+L"));
    }

    void unreadableRecordingFallsBackToTheDefault()
    {
        appPaths::openPreferences()->setValue(QStringLiteral("GlobalShortcuts/newChat"), QStringLiteral("Ctrl+K, Ctrl+X"));
        appPaths::openPreferences()->setValue(QStringLiteral("GlobalShortcuts/openSettings"), QStringLiteral("Bogus+"));
        GlobalShortcutCenter center(nullptr);
        QCOMPARE(center.keys(newChat), GlobalShortcuts::newChat.defaultKeys);
        QCOMPARE(center.keys(QStringLiteral("openSettings")), GlobalShortcuts::openSettings.defaultKeys);
    }

    // Real key events inside the application: the default works, a new
    // recording works at once and the old keys stop; a disabled or cleared
    // shortcut does nothing; a handler set twice runs once.
    void inAppBindingFollowsRecordingsAndSwitches()
    {
        ActiveWindow active;
        QVERIFY(QTest::qWaitForWindowActive(&active.window));
        GlobalShortcutCenter center(nullptr);
        QVERIFY(!center.isSystemWideAvailable());
        center.setInAppHost(&active.window);
        int runs = 0;
        center.setHandler(newChat, [&runs] { ++runs; });
        center.setHandler(newChat, [&runs] { ++runs; });

        QTest::keyClick(active.field, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(runs, 1);

        center.setKeys(newChat, Qt::CTRL | Qt::ALT | Qt::Key_K);
        QTest::keyClick(active.field, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(runs, 1);
        QTest::keyClick(active.field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(runs, 2);

        center.setEnabled(newChat, false);
        QTest::keyClick(active.field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(runs, 2);
        center.setEnabled(newChat, true);
        QTest::keyClick(active.field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(runs, 3);

        center.setKeys(newChat, std::nullopt);
        QTest::keyClick(active.field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(runs, 3);
    }

    // System-wide keys are grabbed only while the switch is on (off by
    // default, kept in the preferences), and only for enabled shortcuts with
    // a handler; a press of a grabbed key runs the handler.
    void systemWideGrabsFollowTheSwitch()
    {
        auto owned = std::make_unique<FakeKeyGrabber>();
        FakeKeyGrabber &grabber = *owned;
        owned->heldElsewhere = {GlobalShortcuts::openSettings.defaultKeys};
        GlobalShortcutCenter center(std::move(owned));
        QVERIFY(center.isSystemWideAvailable());
        QVERIFY(!center.isSystemWideOn());
        int runs = 0;
        for (const GlobalShortcut &shortcut : GlobalShortcuts::all)
            center.setHandler(QString::fromLatin1(shortcut.name), [&runs] { ++runs; });
        QVERIFY(grabber.grabbed.empty());

        QSignalSpy switched(&center, &GlobalShortcutCenter::systemWideChanged);
        center.setSystemWideOn(true);
        QCOMPARE(switched.count(), 1);
        QVERIFY(appPaths::openPreferences()->value(QStringLiteral("systemWideShortcuts")).toBool());
        QCOMPARE(grabber.grabbed.size(), size_t(5));
        QVERIFY(!center.isGrabbed(QStringLiteral("openSettings"))); // another program holds Ctrl+,
        QVERIFY(center.isGrabbed(newChat));
        QCOMPARE(grabber.grabbed.at(newChat), GlobalShortcuts::newChat.defaultKeys);

        grabber.pressed.publish(newChat);
        QCOMPARE(runs, 1);

        center.setKeys(newChat, Qt::CTRL | Qt::ALT | Qt::Key_K);
        QCOMPARE(grabber.grabbed.at(newChat), Qt::CTRL | Qt::ALT | Qt::Key_K);
        center.setEnabled(captureCode, false);
        QVERIFY(!grabber.grabbed.contains(captureCode));
        grabber.pressed.publish(captureCode);
        QCOMPARE(runs, 1);
        center.setEnabled(captureCode, true);
        QVERIFY(grabber.grabbed.contains(captureCode));

        center.setSystemWideOn(false);
        QVERIFY(grabber.grabbed.empty());
        GlobalShortcutCenter reopened(std::make_unique<FakeKeyGrabber>());
        QVERIFY(!reopened.isSystemWideOn());
    }
};

} // namespace global_shortcuts_test

TANDRO_TEST_GUI_MAIN(global_shortcuts_test::GlobalShortcutsTest)
#include "tst_global_shortcuts.moc"
