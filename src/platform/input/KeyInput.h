// Keyboard access outside our windows: a session-wide key filter and posted keystrokes, none here.
#pragma once

#include <functional>

// Keyboard access outside our own windows: a filter over the session's
// key-down events that may drop them, and synthetic keystrokes posted to the
// frontmost application. Key codes are the virtual key codes of the editor's
// platform.
namespace tandro::input {

inline constexpr int keyCodeV = 9;
inline constexpr int keyCodeTab = 48;
inline constexpr int keyCodeEscape = 53;

struct KeyDown {
    int keyCode = 0;
};

enum class TapVerdict { pass, drop };

// A filter over every key-down event of the session, whichever application it
// is meant for. The filter runs on the main thread and must return quickly:
// keyboard input waits for it.
class KeyTapProtocol {
public:
    using Filter = std::function<TapVerdict(const KeyDown &)>;

    virtual ~KeyTapProtocol() = default;
    // Starts filtering; false when the system refuses the tap (then nothing is
    // filtered). Installing again replaces the filter.
    virtual bool install(Filter filter) = 0;
    // Stops filtering; safe to call when nothing is installed.
    virtual void uninstall() = 0;
};

// Posts synthetic keystrokes to whatever application has the keyboard focus.
class KeyPosterProtocol {
public:
    virtual ~KeyPosterProtocol() = default;
    // Makes a key-down and a key-up event for keyCode with the Command
    // modifier alone and posts them in that order. False, with nothing posted,
    // when either event cannot be made.
    virtual bool postCommandKeystroke(int keyCode) = 0;
};

// This desktop offers neither a session-wide key tap nor synthetic keystrokes
// to other applications: the tap is refused and nothing is posted.
class LocalKeyTap final : public KeyTapProtocol {
public:
    bool install(Filter) override { return false; }
    void uninstall() override {}
};

class LocalKeyPoster final : public KeyPosterProtocol {
public:
    bool postCommandKeystroke(int) override { return false; }
};

} // namespace tandro::input
