// EnumNames: an enumeration's stored names as one table, read and written exactly.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

// An enumeration's stored names, as one table per enumeration:
//
//   constexpr EnumNames<PlanStatus, 2> planStatuses{{
//       {PlanStatus::approved, u"approved"},
//       {PlanStatus::rejected, u"rejected"},
//   }};
//   QString rawValue(PlanStatus s) { return rawOf(planStatuses, s); }
namespace tandro {

template <class E, std::size_t N>
using EnumNames = std::array<std::pair<E, const char16_t *>, N>;

// The value's name; empty for a value the table does not list.
template <class E, std::size_t N>
QString rawOf(const EnumNames<E, N> &table, E value)
{
    for (const auto &[e, raw] : table)
        if (e == value)
            return QString::fromUtf16(raw);
    return {};
}

// The value of a name; none for a name the table does not list.
template <class E, std::size_t N>
std::optional<E> fromRaw(const EnumNames<E, N> &table, QStringView raw)
{
    for (const auto &[e, text] : table)
        if (raw == QStringView(text))
            return e;
    return std::nullopt;
}

} // namespace tandro
