// Saving the pasteboard, pasting the completion with a posted Command-V, and putting the pasteboard back.
#include "xcode/AutocompleteTextApplier.h"

#include "base/Error.h"

namespace tandro {

namespace {
using namespace std::chrono_literals;
constexpr Duration kPasteSettleTime = 50ms;
} // namespace

AutocompleteTextApplier::AutocompleteTextApplier(std::shared_ptr<input::PasteboardProtocol> pasteboard,
                                                 std::shared_ptr<input::KeyPosterProtocol> keyPoster, Clock &clock,
                                                 std::function<bool()> editorIsFrontmost)
    : m_state(std::make_shared<State>(
          State{std::move(pasteboard), std::move(keyPoster), &clock, std::move(editorIsFrontmost), std::nullopt}))
{
}

void AutocompleteTextApplier::saveInto(State &state)
{
    QList<input::PasteboardItem> items = state.pasteboard->items();
    if (items.isEmpty())
        state.saved.reset();
    else
        state.saved = std::move(items);
}

void AutocompleteTextApplier::savePasteboard()
{
    saveInto(*m_state);
}

QCoro::Task<bool> AutocompleteTextApplier::insertText(QString text)
{
    return insert(m_state, std::move(text));
}

QCoro::Task<bool> AutocompleteTextApplier::insert(std::shared_ptr<State> state, QString text)
{
    // A keystroke posted while another application is in front would paste
    // there: only the editor receives completions.
    if (state->editorIsFrontmost && !state->editorIsFrontmost())
        co_return false;

    saveInto(*state);
    state->pasteboard->setString(text);
    const bool posted = state->keyPoster->postCommandKeystroke(input::keyCodeV);
    if (posted) {
        try {
            co_await state->clock->sleep(kPasteSettleTime);
        } catch (const CancelledError &) {
        }
    }
    // The user's own content goes back, unless something else has been put on
    // the pasteboard meanwhile.
    if (state->pasteboard->string() == text)
        state->pasteboard->setItems(state->saved.value_or(QList<input::PasteboardItem>{}));
    co_return posted;
}

} // namespace tandro
