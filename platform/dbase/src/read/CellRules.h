#pragma once
// The grammar of each field type's bytes, shared by the general decoder (CellDecoder.cpp),
// the whole-table scan (scan/) and the encoder of typed values (ValueEncoder.cpp), so that
// all read a cell, and check what is written to one, by the same rules. Plain functions
// over byte ranges, with internal linkage: the scan's kernels are compiled for several
// instruction sets, and each must keep its own copy.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dbase {
namespace {

constexpr bool blankByte(char c) { return c == ' ' || c == '\0'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space around the text a user typed: spaces, tabs and line ends.
constexpr bool typedSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of [b, e) without its trailing bytes that blank() holds true for.
template <class Blank> constexpr const char* trimEnd(const char* b, const char* e, Blank blank)
{
    while (e != b && blank(e[-1]))
        --e;
    return e;
}

// The start of [b, e) without its leading bytes that blank() holds true for.
template <class Blank> constexpr const char* trimStart(const char* b, const char* e, Blank blank)
{
    while (b != e && blank(*b))
        ++b;
    return b;
}

// A stored field's bytes without trailing (or leading) spaces and NULs.
constexpr const char* trimEnd(const char* b, const char* e) { return trimEnd(b, e, blankByte); }
constexpr const char* trimStart(const char* b, const char* e) { return trimStart(b, e, blankByte); }

// The same over views: trimmed at both ends, or at the end only.
template <class Blank> constexpr std::string_view trimmed(std::string_view s, Blank blank)
{
    const char* e = trimEnd(s.data(), s.data() + s.size(), blank);
    const char* b = trimStart(s.data(), e, blank);
    return {b, std::size_t(e - b)};
}
template <class Blank> constexpr std::string_view trimmedEnd(std::string_view s, Blank blank)
{
    return {s.data(), std::size_t(trimEnd(s.data(), s.data() + s.size(), blank) - s.data())};
}

// A trimmed date or memo pointer that holds no value: nothing, or zeros only.
inline bool isBlankValue(const char* b, const char* e)
{
    for (; b != e; ++b)
        if (*b != '0')
            return false;
    return true;
}

// Where the parts of a number's text lie: the mantissa's integer digits [integer, point),
// its fraction digits [point + 1, mantissaEnd) (none when point == mantissaEnd), and the
// exponent's digits [exponent, end) after its sign (exponent == nullptr: no exponent).
struct DecimalParts {
    bool negative = false;
    const char* integer = nullptr;
    const char* point = nullptr;
    const char* mantissaEnd = nullptr;
    bool exponentNegative = false;
    const char* exponent = nullptr;
};

// Steps over an optional sign; true when it is a minus.
inline bool skipSign(const char*& p, const char* e)
{
    const bool negative = p != e && *p == '-';
    if (p != e && (*p == '-' || *p == '+'))
        ++p;
    return negative;
}

// Steps over a run of digits; true when there was at least one.
inline bool skipDigits(const char*& p, const char* e)
{
    const char* start = p;
    while (p != e && isDigit(*p))
        ++p;
    return p != start;
}

// The one grammar of a number, stored or typed, over a trimmed range:
// sign? digits? ('.' digits?)? ([eE] sign? digits)? with at least one mantissa digit.
inline bool scanDecimal(const char* b, const char* e, DecimalParts& parts)
{
    const char* p = b;
    parts.negative = skipSign(p, e);
    parts.integer = p;
    bool digits = skipDigits(p, e);
    parts.point = p;
    if (p != e && *p == '.') {
        ++p;
        digits = skipDigits(p, e) || digits;
    }
    parts.mantissaEnd = p;
    parts.exponent = nullptr;
    if (!digits)
        return false;
    if (p != e && (*p == 'e' || *p == 'E')) {
        ++p;
        parts.exponentNegative = skipSign(p, e);
        parts.exponent = p;
        if (!skipDigits(p, e))
            return false;
    }
    return p == e;
}

inline bool isDecimal(const char* b, const char* e)
{
    DecimalParts parts;
    return scanDecimal(b, e, parts);
}

inline int daysIn(int year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
        return 29;
    return kDays[month - 1];
}

// Eight digits YYYYMMDD that name a day of the calendar: the month 1-12 and the day within it.
inline bool isCalendarDay(const char* d)
{
    const int year = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
    const int month = (d[4] - '0') * 10 + (d[5] - '0');
    const int day = (d[6] - '0') * 10 + (d[7] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= daysIn(year, month);
}

// A trimmed date that is a day of the calendar: eight digits (so 20241345 and 20230229 are
// not dates).
inline bool isCalendarDate(const char* b, const char* e)
{
    if (e - b != 8)
        return false;
    for (const char* p = b; p != e; ++p)
        if (!isDigit(*p))
            return false;
    return isCalendarDay(b);
}

// A calendar date's display text, YYYY-MM-DD, into out[0..10).
inline void isoDate(const char* d, char* out)
{
    out[0] = d[0], out[1] = d[1], out[2] = d[2], out[3] = d[3], out[4] = '-';
    out[5] = d[4], out[6] = d[5], out[7] = '-', out[8] = d[6], out[9] = d[7];
}

enum class LogicalValue { Blank, True, False, Other };

// A trimmed logical: nothing or "?" is blank; one of TtYy or FfNn a value.
constexpr LogicalValue logicalValue(const char* b, const char* e)
{
    if (b == e || (e - b == 1 && *b == '?'))
        return LogicalValue::Blank;
    if (e - b == 1) {
        switch (*b) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return LogicalValue::True;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return LogicalValue::False;
        default:
            break;
        }
    }
    return LogicalValue::Other;
}

} // namespace
} // namespace dbase
