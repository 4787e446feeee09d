// SystemColor: the platform's standard named colours, resolved by the interface for the appearance.
#pragma once

namespace tandro {

// The platform's standard named colours, which the interface resolves for the
// current appearance. primary and secondary are the colours of primary and
// secondary text.
enum class SystemColor { red, orange, yellow, green, blue, purple, pink, cyan, gray, primary, secondary };

} // namespace tandro
