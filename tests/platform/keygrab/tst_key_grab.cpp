// Tests of the global key grab on a private X server: the session, key symbols and grabs.
#include "support/TestMain.h"

#include "platform/keygrab/X11KeyGrabber.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace tandro;
using namespace tandro::keygrab;

namespace key_grab_test {

// A private X server for one test, started on a display no other server holds.
// It does not reset when its last client leaves (the start-up probe is one).
class VirtualDisplay {
public:
    // Asks the server to end, and kills it if it is still there after five seconds. The last wait
    // lets a killed process finish before QProcess is destroyed; it returns at once if the server
    // has already ended.
    ~VirtualDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // Returns true once a client can connect, and name() is then the display to use. False means
    // that Xvfb is missing, could not be launched, or came up on none of the 40 numbers tried.
    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        // The process id spreads test processes running side by side over different first numbers:
        // id 12345 gives 12345 % 20 = 5, so displays 75 to 114 are tried.
        const int first = 70 + int(QCoreApplication::applicationPid() % 20);
        for (int number = first; number < first + 40; ++number) {
            // An X server keeps this lock file for its display number, so a number that has one is
            // passed over.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_name = QStringLiteral(":%1").arg(number).toLatin1();
            m_server.start(xvfb, {QString::fromLatin1(m_name), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                  QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                                  QStringLiteral("320x240x24")});
            if (!m_server.waitForStarted(5000))
                return false;
            QElapsedTimer waited;
            waited.start();
            // A launched process does not accept clients yet, so connections are tried for up to
            // ten seconds. If the server exits early, the loop ends and the next number is tried.
            while (m_server.state() == QProcess::Running && waited.elapsed() < 10000) {
                // xcb_connect returns a connection object even when it fails, so the error is
                // asked for separately and the object is released in both cases.
                xcb_connection_t *probe = xcb_connect(m_name.constData(), nullptr);
                const bool up = !xcb_connection_has_error(probe);
                xcb_disconnect(probe);
                if (up)
                    return true;
                // qWait also runs the event loop, through which QProcess learns that the server
                // has exited and updates the state tested above.
                QTest::qWait(50);
            }
            // The same QProcess is used for the next number, and it cannot be started again while
            // its old process is running.
            m_server.kill();
            m_server.waitForFinished(5000);
        }
        return false;
    }

    QByteArray name() const { return m_name; }

    // Runs xdotool against this display; true when it ran and succeeded.
    bool xdotool(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the tool's environment names the private display; that of the test process stays as
        // it is.
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_name));
        tool.setProcessEnvironment(environment);
        tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), arguments);
        // A tool that is not installed fails to start, so waitForFinished returns false. The exit
        // code means something only after a normal exit, hence the order of the checks.
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

private:
    QProcess m_server;
    QByteArray m_name;
};

// Another program's window, mapped and holding the keyboard focus; it counts
// the presses that reach it of a key held with Ctrl and Shift (the presses of
// the modifier keys themselves reach it whatever is grabbed).
class FocusedWindow {
public:
    // Opens a connection of its own, so to the server this window belongs to a different client
    // than the grabber, even though both live in this process.
    explicit FocusedWindow(const QByteArray &display) : m_connection(xcb_connect(display.constData(), nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const quint32 events = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        // X refuses the focus to a window that is not viewable, so mapping comes before
        // xcb_set_input_focus.
        xcb_map_window(m_connection, m_window);
        xcb_aux_sync();
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        // Waiting for a reply means the server has handled the focus request too, so the focus is
        // settled when the constructor returns.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~FocusedWindow() { xcb_disconnect(m_connection); }

    // Asks the server afresh at each call; a missing reply counts as not having the focus.
    bool hasFocus() const
    {
        xcb_get_input_focus_reply_t *reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const bool focused = reply && reply->focus == m_window;
        free(reply);
        return focused;
    }
    // Takes the events that have arrived without waiting for more, and returns the total since the
    // window was made, not since the last call. A caller expecting a press must therefore poll, as
    // QTRY_COMPARE does.
    int controlShiftPresses()
    {
        constexpr quint16 both = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            // The mask 0x7f drops the bit that marks events sent by another client. The state
            // holds the modifiers as they were before the press: Shift pressed while Ctrl is down
            // reports only Ctrl and is not counted, while N pressed under both is. Further bits
            // such as Num Lock do not matter.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
                (reinterpret_cast<const xcb_key_press_event_t *>(event)->state & both) == both)
                ++m_presses;
            free(event);
        }
        return m_presses;
    }

private:
    // A request with a reply sends out what is buffered and waits until the server has handled it
    // all; the reply itself is not used.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
    int m_presses = 0;
};

// The session and keysym tests are tables that need no display; only the grab test starts an X
// server.
class KeyGrabTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void session_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("x11") << "x11" << QString() << ":0" << true;
        QTest::newRow("unknown type, X display") << QString() << QString() << ":1" << true;
        // A set DISPLAY is not enough: under Wayland it belongs to the compatibility server, so
        // any sign of Wayland, the type or the display, must refuse the grabs.
        QTest::newRow("wayland with X compatibility") << "wayland" << "wayland-0" << ":0" << false;
        QTest::newRow("wayland display only") << QString() << "wayland-0" << ":0" << false;
        QTest::newRow("wayland type in capitals") << "Wayland" << QString() << ":0" << false;
        QTest::newRow("no display") << "tty" << QString() << QString() << false;
    }
    void session()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, display);
        QFETCH(bool, allowed);
        // Starts out empty rather than as a copy of the system's, so the session the test runs in
        // cannot affect a row.
        QProcessEnvironment environment;
        const auto set = [&environment](const char *name, const QString &value) {
            // An empty cell leaves the variable unset instead of setting it to an empty value.
            if (!value.isEmpty())
                environment.insert(QString::fromLatin1(name), value);
        };
        set("XDG_SESSION_TYPE", sessionType);
        set("WAYLAND_DISPLAY", waylandDisplay);
        set("DISPLAY", display);
        QCOMPARE(sessionAllowsKeyGrabs(environment), allowed);
        // Only refused rows go on to ask for a grabber and must get none; the allowed ones name
        // displays such as :0, which the test machine need not have.
        if (!allowed)
            QVERIFY(!makeSessionKeyGrabber(environment));
    }

    void keysyms_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<quint32>("keysym");
        // Qt::Key_L has the code of the capital, 0x4c, while the key without Shift gives the small
        // letter, 0x6c.
        QTest::newRow("letter is its unshifted key") << int(Qt::Key_L) << quint32('l');
        QTest::newRow("period") << int(Qt::Key_Period) << quint32(0x2e);
        QTest::newRow("comma") << int(Qt::Key_Comma) << quint32(0x2c);
        QTest::newRow("digit") << int(Qt::Key_7) << quint32('7');
        QTest::newRow("F1") << int(Qt::Key_F1) << quint32(0xffbe);
        // Function keys follow one another: F1 is 0xffbe, and eleven further is 0xffc9.
        QTest::newRow("F12") << int(Qt::Key_F12) << quint32(0xffc9);
        QTest::newRow("escape") << int(Qt::Key_Escape) << quint32(0xff1b);
        QTest::newRow("down") << int(Qt::Key_Down) << quint32(0xff54);
        // Zero is X's NoSymbol, the answer for a key that has no mapping.
        QTest::newRow("no keysym") << int(Qt::Key_LaunchMail) << quint32(0);
    }
    void keysyms()
    {
        QFETCH(int, key);
        QFETCH(quint32, keysym);
        QCOMPARE(X11KeyGrabber::keysymForKey(Qt::Key(key)), keysym);
    }

    // On a real X server, with another program's window in focus: the grabbed
    // combination reaches us (also with NumLock on) and not that window; a
    // combination another client holds cannot be grabbed; a released one no
    // longer reaches us.
    void grabsOnAnX11Display()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        VirtualDisplay display;
        if (!display.start())
            QSKIP("no X server could be started (Xvfb missing)");
        FocusedWindow other(display.name());
        QVERIFY(other.hasFocus());

        std::unique_ptr<X11KeyGrabber> grabber = X11KeyGrabber::open(display.name());
        QVERIFY(grabber);
        QStringList pressed;
        // Declared after the list it appends to, so it is destroyed first and the callback does
        // not outlive the list.
        const Subscription subscription =
            grabber->pressed.subscribe([&pressed](const QString &name) { pressed.append(name); });
        QVERIFY(grabber->grab(QStringLiteral("newChat"), Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        QVERIFY(grabber->grab(QStringLiteral("stopGeneration"), Qt::CTRL | Qt::Key_Period));

        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+n")}));
        // xdotool returning does not mean that the press has arrived, so the check is repeated,
        // with the event loop running, until it holds or times out.
        QTRY_COMPARE(pressed, QStringList{QStringLiteral("newChat")});
        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+period")}));
        QTRY_COMPARE(pressed.size(), 2);
        QCOMPARE(pressed.last(), QStringLiteral("stopGeneration"));

        // Num Lock is a modifier to X, and a key grab matches the exact set of modifiers, so the
        // next press is a different combination to the server and needs a grab that covers it.
        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}));
        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+n")}));
        QTRY_COMPARE(pressed.size(), 3);
        // Turns Num Lock off again, so the steps below run with the plain modifiers.
        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}));

        // None of them reached the window in focus.
        QCOMPARE(other.controlShiftPresses(), 0);

        std::unique_ptr<X11KeyGrabber> rival = X11KeyGrabber::open(display.name());
        QVERIFY(rival);
        // The server lets only one client hold a combination on a window. The K grab after it
        // shows that the rival is refused for the conflict and not for every key.
        QVERIFY(!rival->grab(QStringLiteral("mine"), Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        QVERIFY(rival->grab(QStringLiteral("mine"), Qt::CTRL | Qt::SHIFT | Qt::Key_K));

        grabber->release(QStringLiteral("newChat"));
        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+n")}));
        // With the grab gone, the press goes to the window in focus, whose total rises from 0 to
        // 1.
        QTRY_COMPARE(other.controlShiftPresses(), 1);
        // A combination still held, pressed after it: the server delivers in
        // order, so once this one is here the released one would have been.
        QVERIFY(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+period")}));
        QTRY_COMPARE(pressed.size(), 4);
        // Four entries for five presses: the third is the one made under Num Lock, and the press
        // after the release is missing.
        QCOMPARE(pressed, (QStringList{QStringLiteral("newChat"), QStringLiteral("stopGeneration"),
                                       QStringLiteral("newChat"), QStringLiteral("stopGeneration")}));
    }
};

} // namespace key_grab_test

TANDRO_TEST_MAIN(key_grab_test::KeyGrabTest)
#include "tst_key_grab.moc"
