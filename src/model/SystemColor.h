#pragma once

namespace tandro {

// The platform's standard named colours, which the interface resolves for the
// current appearance.
enum class SystemColor { red, orange, yellow, green, blue, purple, pink, cyan, gray };

} // namespace tandro
