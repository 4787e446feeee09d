// The UTF-8 validity check, with a fast path over runs of ASCII eight bytes at a time.
#include "base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace tandro {

bool isValidUtf8(std::string_view bytes)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        char32_t cp = 0;
        if (static_cast<unsigned char>(*p) < 0x80)
            ++p;
        else if (!readUtf8Sequence(p, end, &cp))
            return false;
    }
    return true;
}

} // namespace tandro
