// SwiftCodeCondenser: an outline of a Swift file for inline completion, bodies folded to " { ... }".
#pragma once

#include <QString>

#include <optional>

namespace tandro {

// An outline of a Swift source file for inline completion: declarations stay,
// the bodies of functions, initialisers, deinitialisers, accessors and
// computed properties become " { ... }". Braces are counted on whole lines,
// strings and comments included. Main thread only.
class SwiftCodeCondenser {
public:
    explicit SwiftCodeCondenser(qsizetype maxOutputSize) : m_maxOutputSize(maxOutputSize) {}

    // The outline, or nullopt when it is longer than maxOutputSize characters.
    std::optional<QString> condense(const QString &source) const;

    qsizetype maxOutputSize() const { return m_maxOutputSize; }

private:
    qsizetype m_maxOutputSize;
};

} // namespace tandro
