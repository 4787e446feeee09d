// AutocompleteTextApplier: puts an accepted completion into the editor through the pasteboard.
#pragma once

#include "base/Clock.h"
#include "platform/input/KeyInput.h"
#include "platform/input/Pasteboard.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

// Puts an accepted completion into the editor: the text goes on the general
// pasteboard and a synthetic Command-V pastes it. The user's pasteboard is
// saved whole first and put back once the paste has had its 50 ms; nothing is
// pasted unless the observed editor is the frontmost application. Main thread
// only.
class AutocompleteTextApplier {
public:
    AutocompleteTextApplier(std::shared_ptr<input::PasteboardProtocol> pasteboard,
                            std::shared_ptr<input::KeyPosterProtocol> keyPoster, Clock &clock,
                            std::function<bool()> editorIsFrontmost);

    // True when the paste keystroke was posted. The applier may be destroyed
    // while an insertion waits; the insertion then still finishes.
    QCoro::Task<bool> insertText(QString text);

    // Copies the pasteboard's items; absent when it holds none.
    void savePasteboard();
    std::optional<QList<input::PasteboardItem>> savedPasteboardContent() const { return m_state->saved; }

private:
    struct State {
        std::shared_ptr<input::PasteboardProtocol> pasteboard;
        std::shared_ptr<input::KeyPosterProtocol> keyPoster;
        Clock *clock;
        std::function<bool()> editorIsFrontmost;
        std::optional<QList<input::PasteboardItem>> saved;
    };
    static void saveInto(State &state);
    static QCoro::Task<bool> insert(std::shared_ptr<State> state, QString text);

    std::shared_ptr<State> m_state;
};

} // namespace tandro
