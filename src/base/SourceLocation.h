// Where a call was written: std::source_location, or the same made from builtins where clang lacks it.
#pragma once

// Where a call was written, for the checks that name their caller: the
// standard's std::source_location where the compiler offers it. Clang 14 with
// GCC 12's library does not (the library needs a builtin clang gained later),
// so there the same members are made from the builtins clang does have.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace tandro {
using SourceLocation = std::source_location;
} // namespace tandro

#else
#include <cstdint>

namespace tandro {

class SourceLocation {
public:
    static constexpr SourceLocation current(const char *file = __builtin_FILE(),
                                            const char *function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept
    {
        SourceLocation where;
        where.m_file = file;
        where.m_function = function;
        where.m_line = line;
        return where;
    }
    constexpr const char *file_name() const noexcept { return m_file; }
    constexpr const char *function_name() const noexcept { return m_function; }
    constexpr std::uint_least32_t line() const noexcept { return m_line; }
    constexpr std::uint_least32_t column() const noexcept { return 0; }

private:
    const char *m_file = "";
    const char *m_function = "";
    std::uint_least32_t m_line = 0;
};

} // namespace tandro

#endif
