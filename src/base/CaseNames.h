// caseNamed(): the one way a stored or received name is read back into its enum case, exactly.
#pragma once

#include <QStringView>

#include <optional>
#include <ranges>

namespace tandro {

// The first of `cases` whose name (`nameOf(case)`) is exactly `name`: whole
// text, case-sensitive, untrimmed; none when no case has it. The one way a
// stored or received name is read back into its enum case.
template <std::ranges::input_range Cases, class NameOf>
std::optional<std::ranges::range_value_t<Cases>> caseNamed(const Cases &cases, QStringView name, NameOf nameOf)
{
    for (const auto &value : cases) {
        if (nameOf(value) == name)
            return value;
    }
    return std::nullopt;
}

} // namespace tandro
