#pragma once
// Everything a code page does with short input, as text: the decoding of every single byte,
// of every pair of bytes that starts with a byte of 80 or above (every lead and trail byte
// of the double-byte pages), and the encoding of each clean decoding back to bytes. Two
// builds that give the same dump convert alike; its digest is what the tests compare.
#include <cstdint>
#include <string>
#include <string_view>

#include "dbase/CodePage.h"

namespace dbase::test {

inline void appendHex(std::string& out, std::string_view bytes)
{
    constexpr char digits[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
}

// One line: the input, its text ("!" after it when the page could not decode it all), and
// the bytes the clean text encodes to ("-" when the page refuses it).
inline void dumpOne(const CodePage& page, std::string_view bytes, std::string& out)
{
    appendHex(out, bytes);
    out += ' ';
    std::string text;
    const bool clean = page.decode(bytes, text);
    appendHex(out, text);
    if (!clean) {
        out += "!\n";
        return;
    }
    out += ' ';
    const auto back = page.encode(text);
    if (back)
        appendHex(out, *back);
    else
        out += '-';
    out += '\n';
}

// FNV-1a, 64 bits, over the dump.
inline std::uint64_t codePageDigest(const CodePage& page, bool pairs)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::string line;
    auto add = [&](std::string_view bytes) {
        line.clear();
        dumpOne(page, bytes, line);
        for (char c : line) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
    };
    for (int b = 0; b < 256; ++b)
        add(std::string(1, char(b)));
    if (pairs)
        for (int lead = 0x80; lead < 256; ++lead)
            for (int trail = 0; trail < 256; ++trail)
                add(std::string{char(lead), char(trail)});
    return hash;
}

} // namespace dbase::test
