// Reading and checking well-formed UTF-8: one multi-byte sequence inline, whole texts strictly.
#pragma once

#include <string_view>

namespace tandro {

// One well-formed UTF-8 sequence of two to four bytes at p (its lead byte at
// least 0x80), up to end: its code point, p moved past it. False, p where it
// was, for a stray or missing continuation byte, an overlong form, an encoded
// surrogate or a value past U+10FFFF. Inline: the store's string decoder
// calls it for every character beyond ASCII.
inline bool readUtf8Sequence(const char *&p, const char *end, char32_t *cp)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    const unsigned char b = u[0];
    int more = 0;
    char32_t value = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        more = 1;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2;
        value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3;
        value = b & 0x07;
    } else {
        return false;
    }
    if (end - p <= more)
        return false;
    for (int k = 1; k <= more; ++k) {
        if ((u[k] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (u[k] & 0x3F);
    }
    if ((more == 2 && value < 0x800) || (more == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return false;
    p += more + 1;
    *cp = value;
    return true;
}

// Whether the bytes are well-formed UTF-8 (readUtf8Sequence's rules), plain
// ASCII read eight bytes at a time.
bool isValidUtf8(std::string_view bytes);

} // namespace tandro
