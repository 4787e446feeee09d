// Builds the inline completion and error-correction services, their panel and key tap kept alive beside them.
#include "app/XcodeIntegrationWiring.h"

#include "app/ServiceRegistry.h"
#include "platform/input/KeyInput.h"
#include "platform/input/Pasteboard.h"
#include "store/AutomaticErrorCorrectionSettings.h"
#include "ui/xcode/AutocompleteWindow.h"
#include "ui/xcode/AutomaticErrorCorrectionButton.h"
#include "ui/xcode/FloatingPanelScreen.h"
#include "xcode/AutocompleteService.h"
#include "xcode/InlineErrorButtonManager.h"

namespace tandro {

namespace {

// Both builders below reach this text through editorStateOf, so it is worded for either service.
const char *const observerMissingForXcodeIntegration =
    "⚠️ XcodeObserver not registered! Call registerXcodeObserver() from TandroApp first.";

std::shared_ptr<XcodeEditorStateProtocol> editorStateOf(ServiceRegistry &registry)
{
    // The cast shares ownership with the registered observer; it gives an empty pointer if that
    // object does not implement XcodeEditorStateProtocol.
    return std::dynamic_pointer_cast<XcodeEditorStateProtocol>(
        requireXcodeObserver(registry, observerMissingForXcodeIntegration));
}

} // namespace

std::shared_ptr<AutocompleteSettings> buildAutocompleteSettings(ServiceRegistry &)
{
    // Each call makes a new object, so sharing one instance depends on the caller keeping the
    // result.
    return std::make_shared<AutocompleteSettings>();
}

std::shared_ptr<AutocompleteService> buildAutocompleteService(ServiceRegistry &registry)
{
    // The service, its panel and the panel's key tap, with what they hold by
    // reference kept beside them.
    struct Held {
        // Members are destroyed in reverse order, so the service, declared last, goes first, while
        // the key tap, screen, settings and observer it uses still exist. Keep it last.
        std::shared_ptr<XcodeEditorStateProtocol> observer;
        std::shared_ptr<AutocompleteSettings> settings;
        ui::QtScreenGeometry screen;
        input::LocalKeyTap keyTap;
        std::unique_ptr<AutocompleteService> service;
    };
    // Held lives on the heap and is never moved, so references to its key tap and screen stay
    // valid as long as it does.
    auto held = std::make_shared<Held>();
    held->observer = editorStateOf(registry);
    held->settings = registry.autocompleteSettings().resolve();
    std::weak_ptr<XcodeEditorStateProtocol> weakObserver = held->observer;
    // Holding the observer weakly keeps this check from extending its life. With no observer left,
    // or none from the cast, the answer is false.
    auto editorIsFrontmost = [weakObserver] {
        const auto observer = weakObserver.lock();
        return observer && observer->isXcodeInForeground();
    };
    auto window = std::make_unique<ui::AutocompleteWindow>(held->keyTap, held->screen, Clock::system(),
                                                           editorIsFrontmost);
    auto applier = std::make_unique<AutocompleteTextApplier>(std::make_shared<input::ClipboardPasteboard>(),
                                                             std::make_shared<input::LocalKeyPoster>(),
                                                             Clock::system(), editorIsFrontmost);
    // The settings are dereferenced here, so they must have resolved to an object by now.
    held->service = std::make_unique<AutocompleteService>(held->observer, registry.apiService().resolve(),
                                                          *held->settings, std::move(window), std::move(applier),
                                                          held->screen, Clock::system());
    // The aliasing constructor returns a pointer to the service that counts as an owner of Held:
    // the last copy released destroys the whole bundle, not the service alone.
    return std::shared_ptr<AutocompleteService>(held, held->service.get());
}

std::shared_ptr<InlineErrorButtonManager> buildAutomaticErrorCorrectionOverlay(ServiceRegistry &registry)
{
    struct Held {
        std::shared_ptr<XcodeEditorStateProtocol> observer;
        ui::QtScreenGeometry screen;
        // Declared last for the same reason as the service above: the manager is destroyed before
        // the screen and the observer.
        std::unique_ptr<InlineErrorButtonManager> manager;
    };
    auto held = std::make_shared<Held>();
    held->observer = editorStateOf(registry);
    held->manager = std::make_unique<InlineErrorButtonManager>(
        held->observer, AutomaticErrorCorrectionSettings::shared(), held->screen,
        ui::AutomaticErrorCorrectionButton::factory(Clock::system()));
    // Callers see only the manager, yet their pointer keeps all of Held alive.
    return std::shared_ptr<InlineErrorButtonManager>(held, held->manager.get());
}

} // namespace tandro
