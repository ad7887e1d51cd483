#pragma once
// The record loop every kernel runs, over its way of finding the bytes that need care (K):
//   K::trimEnd(b, e)          the end of [b, e) without trailing spaces and NULs
//   K::cleanRun(page, p, e)   how many bytes from p on are clean
//   K::copy(o, p, n)          n bytes from p to o (reads and writes stay within them)
//   K::kWidth                 bytes a vector kernel classifies at once (0: none), with
//   K::window(p)              the classes of the kWidth bytes from p, one bit a byte, and
//   K::store(o, p)            the kWidth bytes from p to o
// A field no wider than kWidth is classified by one window when the block's bytes go on
// that far: a cell of text or a number that needs no care is then copied whole.
// Internal linkage throughout (see ScanPlan.h).
#include "../CellRules.h"
#include "ScanPlan.h"

namespace dbase::scan {
namespace {

inline std::uint64_t load8(const char* p)
{
    std::uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
}

inline std::uint32_t load4(const char* p)
{
    std::uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

// Up to 16 bytes, by two overlapping words.
inline void copySmall(char* o, const char* p, std::size_t n)
{
    if (n >= 8) {
        const std::uint64_t a = load8(p), b = load8(p + n - 8);
        __builtin_memcpy(o, &a, 8);
        __builtin_memcpy(o + n - 8, &b, 8);
    } else if (n >= 4) {
        const std::uint32_t a = load4(p), b = load4(p + n - 4);
        __builtin_memcpy(o, &a, 4);
        __builtin_memcpy(o + n - 4, &b, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            o[i] = p[i];
    }
}

// The classes of a window's bytes, bit i for byte i.
struct Window {
    std::uint32_t blank = 0; // space or NUL
    std::uint32_t care = 0;  // high, tab, LF, CR or backslash (a coarse page's care)
    std::uint32_t digit = 0;
    std::uint32_t sign = 0;  // + or -
    std::uint32_t dot = 0;
};

// The low n bits, n at most 32.
inline std::uint32_t lowBits(std::size_t n) { return std::uint32_t((std::uint64_t(1) << n) - 1); }

// A text cell of length bytes at b from its window: how many bytes it keeps once trailing
// blanks are cut, or -1 when one of them needs care.
inline long cleanTextLength(const Window& w, std::size_t length)
{
    const std::uint32_t keep = ~w.blank & lowBits(length);
    if (keep == 0)
        return 0;
    const unsigned n = 32u - unsigned(__builtin_clz(keep));
    return (w.care & lowBits(n)) ? -1 : long(n);
}

// A number cell from its window: [first, end) of the trimmed number when it is plainly a
// decimal (digits, a sign first, one dot at most), first == end for a blank cell, and
// first > end when the window cannot tell (the rules then look at the bytes).
inline void plainNumber(const Window& w, std::size_t length, unsigned& first, unsigned& end)
{
    const std::uint32_t keep = ~w.blank & lowBits(length);
    if (keep == 0) {
        first = end = 0;
        return;
    }
    first = unsigned(__builtin_ctz(keep));
    end = 32u - unsigned(__builtin_clz(keep));
    const std::uint32_t inner = lowBits(end) & ~lowBits(first);
    std::uint32_t other = inner & ~w.digit;
    other &= ~(w.sign & (std::uint32_t(1) << first));
    other &= ~w.dot;
    const std::uint32_t dots = inner & w.dot;
    if (other != 0 || (dots & (dots - 1)) != 0 || (inner & w.digit) == 0)
        first = end + 1;
}

// Eight bytes at a time, a byte's own test where one of them may need care.
struct ScalarBytes {
    static constexpr std::size_t kWidth = 0;
    static Window window(const char*) { return {}; }
    static void store(char*, const char*) {}

    static const char* trimEnd(const char* b, const char* e)
    {
        // Eight spaces at a time (the usual padding), then byte by byte.
        constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
        while (e - b >= 8 && load8(e - 8) == kSpaces)
            e -= 8;
        return dbase::trimEnd(b, e);
    }

    static std::size_t cleanRun(const PagePlan& page, const char* p, const char* e)
    {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        // Any byte that is high, below 0x0E or a backslash: a superset of the coarse page's
        // bytes that need care, each then looked up.
        auto maybe = [](std::uint64_t w) {
            const std::uint64_t low = (w - kOnes * 0x0E) & ~w & kHigh;
            const std::uint64_t x = w ^ (kOnes * '\\');
            const std::uint64_t backslash = (x - kOnes) & ~x & kHigh;
            return ((w & kHigh) | low | backslash) != 0;
        };
        const char* q = p;
        for (;;) {
            if (page.coarse)
                while (e - q >= 8 && !maybe(load8(q)))
                    q += 8;
            const char* stop = page.coarse && e - q > 8 ? q + 8 : e;
            while (q != stop && page.clean[static_cast<unsigned char>(*q)])
                ++q;
            if (q == e || q != stop)
                return std::size_t(q - p);
        }
    }

    static void copy(char* o, const char* p, std::size_t n)
    {
        while (n > 16) {
            copySmall(o, p, 16);
            o += 16, p += 16, n -= 16;
        }
        copySmall(o, p, n);
    }
};

// A one-byte logical's text by its byte, from the rule itself; kLogicalOther for the bytes
// that are not a logical (the decoder shows those).
constexpr std::uint8_t kLogicalOther = 0xFF;
struct LogicalText {
    std::uint8_t size = kLogicalOther;
    char text[7] = {};
};
struct LogicalTexts {
    LogicalText of[256];
    constexpr LogicalTexts()
    {
        for (int c = 0; c < 256; ++c) {
            const char byte = char(c);
            LogicalText& l = of[c];
            switch (logicalValue(trimStart(&byte, dbase::trimEnd(&byte, &byte + 1)), dbase::trimEnd(&byte, &byte + 1))) {
            case LogicalValue::Blank:
                l.size = 0;
                break;
            case LogicalValue::True:
                l.size = 4, l.text[0] = 't', l.text[1] = 'r', l.text[2] = 'u', l.text[3] = 'e';
                break;
            case LogicalValue::False:
                l.size = 5, l.text[0] = 'f', l.text[1] = 'a', l.text[2] = 'l', l.text[3] = 's', l.text[4] = 'e';
                break;
            case LogicalValue::Other:
                break;
            }
        }
    }
};
constexpr LogicalTexts kLogicalTexts;

template <class K>
std::size_t scanLoop(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out)
{
    const PagePlan& page = *plan.page;
    const std::size_t fieldCount = plan.fieldCount;
    const char* const blockEnd = reinterpret_cast<const char*>(records + count * plan.recordLength);
    for (std::size_t r = 0; r < count; ++r) {
        const std::uint8_t* record = records + r * plan.recordLength;
        if (record[0] == '*')
            continue;
        if (std::size_t(out.limit - out.at) < plan.recordBound)
            out.room(out, plan.recordBound);
        char* o = out.at;
        for (std::size_t f = 0; f < fieldCount; ++f) {
            const FieldStep& s = plan.steps[f];
            if (f)
                *o++ = '\t';
            const char* b = reinterpret_cast<const char*>(record) + s.offset;
            const char* e = b + s.length;
            bool general = false;
            switch (s.step) {
            case Step::Text: {
                if constexpr (K::kWidth != 0) {
                    if (page.coarse && s.length <= K::kWidth && blockEnd - b >= long(K::kWidth)) {
                        const long n = cleanTextLength(K::window(b), s.length);
                        if (n >= 0) {
                            K::store(o, b);
                            o += n;
                            break;
                        }
                    }
                }
                e = K::trimEnd(b, e);
                char* const start = o;
                while (b != e) {
                    const std::size_t n = K::cleanRun(page, b, e);
                    K::copy(o, b, n);
                    o += n, b += n;
                    if (b == e)
                        break;
                    const ByteText& t = page.text[static_cast<unsigned char>(*b)];
                    if (t.size == 0) {
                        o = start;
                        general = true;
                        break;
                    }
                    __builtin_memcpy(o, t.bytes, sizeof t.bytes);
                    o += t.size, ++b;
                }
                break;
            }
            case Step::Number:
                if constexpr (K::kWidth != 0) {
                    if (s.length <= K::kWidth && blockEnd - b >= long(K::kWidth)) {
                        unsigned first, end;
                        plainNumber(K::window(b), s.length, first, end);
                        if (first <= end) {
                            // The whole window from the number's first byte when the block
                            // goes on that far (the output has room for it), else its bytes.
                            if (blockEnd - (b + first) >= long(K::kWidth))
                                K::store(o, b + first);
                            else
                                K::copy(o, b + first, end - first);
                            o += end - first;
                            break;
                        }
                    }
                }
                e = dbase::trimEnd(b, e);
                b = trimStart(b, e);
                if (isDecimal(b, e)) {
                    K::copy(o, b, std::size_t(e - b));
                    o += e - b;
                } else {
                    general = b != e;
                }
                break;
            case Step::Date:
                if constexpr (K::kWidth != 0) {
                    // Eight digits, the usual date, or a blank field.
                    if (s.length == 8 && blockEnd - b >= long(K::kWidth)) {
                        const Window w = K::window(b);
                        if ((w.digit & 0xFFu) == 0xFFu && isCalendarDay(b)) {
                            isoDate(b, o);
                            o += 10;
                            break;
                        }
                        if ((w.blank & 0xFFu) == 0xFFu)
                            break;
                    }
                }
                e = dbase::trimEnd(b, e);
                b = trimStart(b, e);
                if (isCalendarDate(b, e)) {
                    isoDate(b, o);
                    o += 10;
                } else {
                    general = !isBlankValue(b, e);
                }
                break;
            case Step::Logical:
                if (s.length == 1) {
                    // One byte, the usual width: its text from a table, without a branch on
                    // which value it is.
                    const LogicalText& l = kLogicalTexts.of[static_cast<unsigned char>(*b)];
                    if (l.size != kLogicalOther) {
                        __builtin_memcpy(o, l.text, sizeof l.text);
                        o += l.size;
                        break;
                    }
                }
                e = dbase::trimEnd(b, e);
                b = trimStart(b, e);
                switch (logicalValue(b, e)) {
                case LogicalValue::Blank:
                    break;
                case LogicalValue::True:
                    __builtin_memcpy(o, "true", 4);
                    o += 4;
                    break;
                case LogicalValue::False:
                    __builtin_memcpy(o, "false", 5);
                    o += 5;
                    break;
                case LogicalValue::Other:
                    general = true;
                    break;
                }
                break;
            case Step::Pointer:
                e = dbase::trimEnd(b, e);
                general = !isBlankValue(trimStart(b, e), e);
                break;
            case Step::General:
                general = true;
                break;
            }
            if (general) {
                out.at = o;
                out.general(out, record, f);
                o = out.at;
            }
        }
        *o++ = '\n';
        out.at = o;
        if (std::size_t(o - out.base) >= out.stop)
            return r + 1;
    }
    return count;
}

} // namespace
} // namespace dbase::scan
