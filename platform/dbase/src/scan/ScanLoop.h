#pragma once
// The record loop every kernel runs, over its way of finding the bytes that need care (K):
//   K::trimEnd(b, e)          the end of [b, e) without trailing spaces and NULs
//   K::cleanRun(page, p, e)   how many bytes from p on are clean
//   K::copy(o, p, n)          n bytes from p to o (reads and writes stay within them)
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

// Eight bytes at a time, a byte's own test where one of them may need care.
struct ScalarBytes {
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

template <class K>
std::size_t scanLoop(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out)
{
    const PagePlan& page = *plan.page;
    const std::size_t fieldCount = plan.fieldCount;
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
