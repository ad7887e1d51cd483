#pragma once
// The small table the .ndx fuzz target puts its index beside, and its seeds are made over.
#include <string>

namespace ndxfuzz {

// TICKER C8, QTY N6, NAME C20: three records.
inline std::string smallTable()
{
    std::string t(32, '\0');
    t[0] = 0x03;
    t[1] = 124;
    t[2] = 1;
    t[3] = 1;
    const auto put16 = [&](std::size_t at, unsigned v) {
        t[at] = char(v & 0xFF);
        t[at + 1] = char(v >> 8);
    };
    t[4] = 3;
    const char* names[] = {"TICKER", "QTY", "NAME"};
    const char types[] = {'C', 'N', 'C'};
    const unsigned widths[] = {8, 6, 20};
    for (int i = 0; i < 3; ++i) {
        std::string d(32, '\0');
        d.replace(0, std::char_traits<char>::length(names[i]), names[i]);
        d[11] = types[i];
        d[16] = char(widths[i]);
        t += d;
    }
    t += '\r';
    put16(8, unsigned(t.size()));
    put16(10, 1 + 8 + 6 + 20);
    t += " ALBA        10Alba Mills          ";
    t += " BRIX        -3brix & co           ";
    t += "*CRAG      2.50Crag                ";
    t += '\x1A';
    return t;
}

} // namespace ndxfuzz
