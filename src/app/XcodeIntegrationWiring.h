// The registry's build functions for inline completion and error correction over the editor observer.
#pragma once

#include <memory>

namespace tandro {

class AutocompleteSettings;
class AutocompleteService;
class InlineErrorButtonManager;
class ServiceRegistry;

// The build functions of the registry's inline completion and
// error-correction keys. Both services need the registered editor observer.
std::shared_ptr<AutocompleteSettings> buildAutocompleteSettings(ServiceRegistry &registry);
std::shared_ptr<AutocompleteService> buildAutocompleteService(ServiceRegistry &registry);
std::shared_ptr<InlineErrorButtonManager> buildAutomaticErrorCorrectionOverlay(ServiceRegistry &registry);

} // namespace tandro
