#pragma once

namespace tandro {

// The platform's standard named colours, which the interface resolves for the
// current appearance. primary is the colour of primary text.
enum class SystemColor { red, orange, yellow, green, blue, purple, pink, cyan, gray, primary };

} // namespace tandro
