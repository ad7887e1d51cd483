#pragma once
// UTF-8 as the engine reads and writes it: strict (no overlong forms, no surrogates, nothing
// past U+10FFFF), and an ill-formed sequence decodes to one U+FFFD per maximal subpart, as
// the Unicode standard recommends and ICU does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbase::utf8 {

// Appends c; U+FFFD for a surrogate or a value past U+10FFFF.
inline void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c < 0xE000) {
            out += "\xEF\xBF\xBD";
            return;
        }
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

// The code point at i, and i moved past it. For an ill-formed sequence: -1, and i moved past
// its maximal subpart (at least one byte).
inline std::int32_t next(std::string_view s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i++);
    if (lead < 0x80)
        return lead;
    if (lead < 0xC2 || lead > 0xF4)
        return -1;
    const std::size_t trails = lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3;
    std::int32_t cp = lead & (0x7F >> (trails + 1)); // the lead byte's payload bits
    // The range of the first trail byte, which keeps out overlong forms (E0, F0),
    // surrogates (ED) and code points past U+10FFFF (F4).
    std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    for (std::size_t k = 0; k < trails; ++k) {
        if (i == s.size() || byte(i) < low || byte(i) > high)
            return -1;
        cp = (cp << 6) | (byte(i++) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return cp;
}

// Appends the text of bytes, U+FFFD for each ill-formed part; false when there was one.
inline bool decode(std::string_view bytes, std::string& out)
{
    bool clean = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        if (next(bytes, i) < 0) {
            out += "\xEF\xBF\xBD";
            clean = false;
        } else {
            out.append(bytes.data() + start, i - start);
        }
    }
    return clean;
}

} // namespace dbase::utf8
