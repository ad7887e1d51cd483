#pragma once
// Text helpers of the connection-string and command parsers.
#include "data/WideString.h"

namespace data {

// Case-insensitive comparison of texts the way a user means it: Unicode case folding, so
// "HOLDINGS.DBF", "holdings.dbf" and "Holdings.Dbf" are one name.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);

// ASCII white space, the separators of both grammars.
inline bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// The text without leading and trailing white space.
inline WideString trimmed(std::u16string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return WideString(s.substr(b, e - b));
}

} // namespace data
