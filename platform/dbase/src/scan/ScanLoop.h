#pragma once
// The record loop every kernel runs, over its way of finding the bytes that need care (K):
//   K::trimEnd(b, e)          the end of [b, e) without trailing spaces and NULs
//   K::cleanRun(page, p, e)   how many bytes from p on are clean
//   K::copy(o, p, n)          n bytes from p to o (reads and writes stay within them)
//   K::store16(o, p)          16 bytes from p to o
//   K::kWidth                 bytes a vector kernel classifies at once (0: none), with
//   K::window(p, classes)     the classes of the kWidth bytes from p, one bit a byte (with
//                             K::Classes, the constants it needs, made once), and
//   K::store(o, p)            the kWidth bytes from p to o
// Records go in blocks of plan.blockRecords, in two passes. The first goes down the block one
// field at a time and leaves each cell's text as a place and a size: the record's own bytes
// for clean text and plain numbers (a field no wider than kWidth classified by one window),
// a date's or an escaped text's bytes in the block's arena, a logical's constant word. The
// second writes the lines, each cell by one or two 16-byte stores (an exact copy when longer),
// and works out in place the few cells the first pass left (those for the general decoder).
// Internal linkage throughout (see ScanPlan.h).
#include "read/CellRules.h"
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
    std::uint32_t dot = 0;
    std::uint32_t sign = 0; // + or -
};

// How many bits x takes: the index of its highest set bit plus one, 0 for 0.
inline unsigned bitWidth(std::uint32_t x) { return 63u - unsigned(__builtin_clzll(2 * std::uint64_t(x) + 1)); }

// The low n bits, n at most 32.
inline std::uint32_t lowBits(std::size_t n) { return std::uint32_t((std::uint64_t(1) << n) - 1); }

// A text cell of length bytes at b from its window: how many bytes it keeps once trailing
// blanks are cut, or -1 when one of them needs care.
inline long cleanTextLength(const Window& w, std::size_t length)
{
    const std::uint32_t keep = ~w.blank & lowBits(length);
    const unsigned n = bitWidth(keep);
    return (w.care & lowBits(n)) ? -1 : long(n);
}

// A number cell from its window: [first, end) of the trimmed number when it is plainly a
// decimal (digits, a sign first, one dot at most), first == end for a blank cell, and
// first > end when the window cannot tell (the rules then look at the bytes).
inline void plainNumber(const Window& w, const char* b, std::size_t length, unsigned& first, unsigned& end)
{
    const std::uint32_t keep = ~w.blank & lowBits(length);
    if (keep == 0) {
        first = end = 0;
        return;
    }
    first = unsigned(__builtin_ctz(keep));
    end = bitWidth(keep);
    const std::uint32_t inner = lowBits(end) & ~lowBits(first);
    std::uint32_t other = inner & ~w.digit & ~w.dot;
    if (b[first] == '-' || b[first] == '+')
        other &= ~(std::uint32_t(1) << first);
    const std::uint32_t dots = inner & w.dot;
    if (other != 0 || (dots & (dots - 1)) != 0 || (inner & w.digit) == 0)
        first = end + 1;
}

// Eight bytes at a time, a byte's own test where one of them may need care.
struct ScalarBytes {
    static constexpr std::size_t kWidth = 0;
    struct Classes { };
    static Window window(const char*) { return {}; }
    static Window window(const char*, const Classes&) { return {}; }
    static std::uint32_t bitWidth(std::uint32_t x) { return scan::bitWidth(x); }
    static void store(char*, const char*) { }

    static void store16(char* o, const char* p)
    {
        std::uint64_t w[2];
        __builtin_memcpy(w, p, 16);
        __builtin_memcpy(o, w, 16);
    }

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
            switch (
                logicalValue(trimStart(&byte, dbase::trimEnd(&byte, &byte + 1)), dbase::trimEnd(&byte, &byte + 1))) {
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

// The text of one cell written at o in its line, by the rules alone (and the decoder where
// they do not tell): the second pass's way with a cell the first pass left for later.
template <class K>
[[gnu::noinline]] char* writeCell(const KernelPlan& plan, const std::uint8_t* record, std::size_t f,
                                  const char* blockEnd, char* o, Output& out)
{
    const PagePlan& page = *plan.page;
    const FieldStep& s = plan.steps[f];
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
    return o;
}

// The constant texts a cell may point at, with room for a 32-byte read after each.
alignas(64) constexpr char kWords[64] = "true\0\0\0\0false";
constexpr CellText kEmpty{kWords, 0};
constexpr CellText kTrue{kWords, 4};
constexpr CellText kFalse{kWords + 8, 5};
constexpr CellText kLaterCell{kWords, kLater};

// What the first pass over one block works with.
struct FirstPass {
    const PagePlan& page;
    const char* blockEnd; // the end of the records the kernel was given
    char* arena;          // where the next text in the arena goes
    char* arenaEnd;       // the end of the arena's room (its slack follows)
};

// A cell whose text is n bytes at p: p itself when 32 bytes may be read from there (or the
// second pass copies the text exactly), else a copy in the arena.
template <class K> inline CellText bytesAt(FirstPass& pass, const char* p, std::size_t n)
{
    if (n > 32 || pass.blockEnd - p >= 32)
        return {p, std::uint32_t(n)};
    if (std::size_t(pass.arenaEnd - pass.arena) < n)
        return kLaterCell;
    K::copy(pass.arena, p, n);
    const CellText c{pass.arena, std::uint32_t(n)};
    pass.arena += n;
    return c;
}

// A text cell by its bytes: trailing blanks cut, every byte clean (the record's own bytes),
// or translated byte by byte into the arena.
template <class K> [[gnu::noinline]] CellText textBytes(FirstPass& pass, const char* b, std::size_t length)
{
    const char* e = K::trimEnd(b, b + length);
    const std::size_t n = std::size_t(e - b);
    std::size_t run = n ? K::cleanRun(pass.page, b, e) : 0;
    if (run == n)
        return bytesAt<K>(pass, b, n);
    if (std::size_t(pass.arenaEnd - pass.arena) < n * sizeof(ByteText::bytes))
        return kLaterCell;
    char* const start = pass.arena;
    char* o = start;
    for (;;) {
        K::copy(o, b, run);
        o += run, b += run;
        if (b == e)
            break;
        const ByteText& t = pass.page.text[static_cast<unsigned char>(*b)];
        if (t.size == 0)
            return kLaterCell; // the decoder's: nothing kept in the arena
        __builtin_memcpy(o, t.bytes, sizeof t.bytes);
        o += t.size, ++b;
        run = K::cleanRun(pass.page, b, e);
    }
    pass.arena = o;
    return {start, std::uint32_t(o - start)};
}

// A text of n bytes at b (32 more of which may be read) whose bytes that need care are the
// bits of care, on a coarse page (every other byte is its own text): the stretches between
// them by 16-byte stores, each of them by its text, into the arena. kLaterCell when one of
// them is the decoder's or the arena has no room.
template <class K> inline CellText translated(FirstPass& pass, const char* b, std::uint32_t n, std::uint32_t care)
{
    if (std::size_t(pass.arenaEnd - pass.arena) < n * sizeof(ByteText::bytes) + 32)
        return kLaterCell;
    char* const start = pass.arena;
    char* o = start;
    std::uint32_t from = 0;
    const auto stretch = [&](std::uint32_t to) {
        K::store16(o, b + from);
        if (to - from > 16)
            K::store16(o + 16, b + from + 16);
        o += to - from;
    };
    do {
        const std::uint32_t at = std::uint32_t(__builtin_ctz(care));
        stretch(at);
        const ByteText& t = pass.page.text[static_cast<unsigned char>(b[at])];
        if (t.size == 0)
            return kLaterCell;
        __builtin_memcpy(o, t.bytes, sizeof t.bytes);
        o += t.size;
        from = at + 1;
        care &= care - 1;
    } while (care != 0);
    stretch(n);
    pass.arena = o;
    return {start, std::uint32_t(o - start)};
}

// A number by its bytes: a decimal as stored, nothing for a blank cell.
template <class K> [[gnu::noinline]] CellText numberBytes(FirstPass& pass, const char* b, std::size_t length)
{
    const char* e = dbase::trimEnd(b, b + length);
    b = trimStart(b, e);
    if (isDecimal(b, e))
        return bytesAt<K>(pass, b, std::size_t(e - b));
    return b == e ? kEmpty : kLaterCell;
}

// Eight bytes that are all digits.
inline bool eightDigits(std::uint64_t w)
{
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
    return (w & kHigh) == kThrees && ((w + 0x0606060606060606ull) & kHigh) == kThrees;
}

// The text YYYY-MM-DD of the eight digits at d, loaded as w (as isoDate writes it), by two
// stores.
inline void isoDateOf(const char* d, std::uint64_t w, char* out)
{
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    (void)w;
    isoDate(d, out);
    return;
#endif
    (void)d;
    const std::uint64_t head =
        (w & 0xFFFFFFFFull) | (std::uint64_t('-') << 32) | (((w >> 32) & 0xFFFF) << 40) | (std::uint64_t('-') << 56);
    const std::uint16_t day = std::uint16_t(w >> 48);
    __builtin_memcpy(out, &head, 8);
    __builtin_memcpy(out + 8, &day, 2);
}

inline CellText isoDateCell(FirstPass& pass, const char* d)
{
    if (pass.arenaEnd - pass.arena < 10)
        return kLaterCell;
    isoDate(d, pass.arena);
    const CellText c{pass.arena, 10};
    pass.arena += 10;
    return c;
}

// A date by its bytes: a calendar date as YYYY-MM-DD, nothing for a blank cell.
[[gnu::noinline]] inline CellText dateBytes(FirstPass& pass, const char* b, std::size_t length)
{
    const char* e = dbase::trimEnd(b, b + length);
    b = trimStart(b, e);
    if (isCalendarDate(b, e))
        return isoDateCell(pass, b);
    return isBlankValue(b, e) ? kEmpty : kLaterCell;
}

[[gnu::noinline]] inline CellText logicalBytes(const char* b, std::size_t length)
{
    const char* e = dbase::trimEnd(b, b + length);
    b = trimStart(b, e);
    switch (logicalValue(b, e)) {
    case LogicalValue::Blank:
        return kEmpty;
    case LogicalValue::True:
        return kTrue;
    case LogicalValue::False:
        return kFalse;
    case LogicalValue::Other:
        break;
    }
    return kLaterCell;
}

inline CellText pointerCell(const char* b, std::size_t length)
{
    const char* e = dbase::trimEnd(b, b + length);
    return isBlankValue(trimStart(b, e), e) ? kEmpty : kLaterCell;
}

// A one-byte logical's cell by its byte; kLater for the bytes that are not a logical.
struct LogicalCells {
    CellText of[256];
    constexpr LogicalCells()
    {
        for (int c = 0; c < 256; ++c) {
            const std::uint8_t size = kLogicalTexts.of[c].size;
            of[c] = size == 0 ? kEmpty : size == 4 ? kTrue : size == 5 ? kFalse : kLaterCell;
        }
    }
};
constexpr LogicalCells kLogicalCells;

// One field down the block's live records: each loop runs one field's rule over the same
// offset of record after record, the common case inline and the rest by the bytes. A field
// that room bytes of the block follow may be read by a window, and 32 bytes from any of its
// bytes.
template <class K, Step S>
[[gnu::noinline]] void column(FirstPass& shared, FieldStep s, const std::uint8_t* const* records, std::size_t live,
                              CellText* c, std::size_t stride)
{
    FirstPass pass = shared;
    const std::size_t length = s.length;
    const bool windowed = K::kWidth != 0 && length != 0 && length <= K::kWidth && (S != Step::Text || pass.page.coarse);
    const std::uint32_t field = windowed ? lowBits(length) : 0;
    const std::uint32_t last = windowed ? std::uint32_t(1) << (length - 1) : 0;
    const std::ptrdiff_t room = std::ptrdiff_t(32 + length);
    const typename K::Classes classes;
    const char* const blockEnd = pass.blockEnd; // a local: a cell's store might alias pass
    for (std::size_t i = 0; i < live; ++i, c += stride) {
        const char* b = reinterpret_cast<const char*>(records[i]) + s.offset;
        if constexpr (S == Step::Text) {
            if constexpr (K::kWidth != 0) {
                // Clean when none of its bytes needs care (a byte that does is not blank, so
                // it would be kept); its text is then the bytes up to the last one kept.
                if (windowed && blockEnd - b >= room) [[likely]] {
                    const Window w = K::window(b, classes);
                    const std::uint32_t n = K::bitWidth(~w.blank & field);
                    if ((w.care & field) == 0) [[likely]] {
                        *c = {b, n};
                        continue;
                    }
                    if (const CellText t = translated<K>(pass, b, n, w.care & field); t.size != kLater) {
                        *c = t;
                        continue;
                    }
                }
            }
            *c = textBytes<K>(pass, b, length);
        } else if constexpr (S == Step::Number) {
            if constexpr (K::kWidth != 0) {
                // Plainly a decimal when every byte from the first kept one to the field's
                // end is a digit or a dot (a sign first), with one dot at most and a digit.
                if (windowed && blockEnd - b >= room) [[likely]] {
                    const Window w = K::window(b, classes);
                    const std::uint32_t kept = ~w.blank & field;
                    const std::uint32_t lead = kept & (0u - kept);
                    const std::uint32_t bad = field & (0u - lead) & ~(w.digit | w.dot | (w.sign & lead));
                    const std::uint32_t dots = w.dot & field;
                    const bool plain =
                        ((bad | (dots & (dots - 1))) == 0) & ((kept & last) != 0) & ((w.digit & field) != 0);
                    if (plain) [[likely]] {
                        const unsigned first = unsigned(__builtin_ctz(lead));
                        *c = {b + first, std::uint32_t(length - first)};
                        continue;
                    }
                    if (kept == 0) {
                        *c = kEmpty;
                        continue;
                    }
                }
            }
            *c = numberBytes<K>(pass, b, length);
        } else if constexpr (S == Step::Date) {
            if (length == 8) [[likely]] {
                const std::uint64_t w = load8(b);
                if (eightDigits(w) && isCalendarDay(b) && pass.arenaEnd - pass.arena >= 10) [[likely]] {
                    isoDateOf(b, w, pass.arena);
                    *c = {pass.arena, 10};
                    pass.arena += 10;
                    continue;
                }
                if ((w | 0x2020202020202020ull) == 0x2020202020202020ull) {
                    *c = kEmpty;
                    continue;
                }
            }
            *c = dateBytes(pass, b, length);
        } else if constexpr (S == Step::Logical) {
            if (length == 1) [[likely]] {
                const CellText& l = kLogicalCells.of[static_cast<unsigned char>(*b)];
                if (l.size != kLater) [[likely]] {
                    *c = l;
                    continue;
                }
            }
            *c = logicalBytes(b, length);
        } else if constexpr (S == Step::Pointer) {
            *c = pointerCell(b, length);
        } else {
            *c = kLaterCell;
        }
    }
    shared.arena = pass.arena;
}

// The first pass, field by field.
template <class K>
void firstPass(const KernelPlan& plan, FirstPass& pass, const std::uint8_t* const* records, std::size_t live,
               CellText* cells)
{
    const std::size_t fieldCount = plan.fieldCount;
    for (std::size_t f = 0; f < fieldCount; ++f) {
        const FieldStep s = plan.steps[f];
        switch (s.step) {
        case Step::Text:
            column<K, Step::Text>(pass, s, records, live, cells + f, fieldCount);
            break;
        case Step::Number:
            column<K, Step::Number>(pass, s, records, live, cells + f, fieldCount);
            break;
        case Step::Date:
            column<K, Step::Date>(pass, s, records, live, cells + f, fieldCount);
            break;
        case Step::Logical:
            column<K, Step::Logical>(pass, s, records, live, cells + f, fieldCount);
            break;
        case Step::Pointer:
            column<K, Step::Pointer>(pass, s, records, live, cells + f, fieldCount);
            break;
        case Step::General:
            column<K, Step::General>(pass, s, records, live, cells + f, fieldCount);
            break;
        }
    }
}

template <class K>
std::size_t scanLoop(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out)
{
    const std::size_t fieldCount = plan.fieldCount;
    const std::size_t recordLength = plan.recordLength;
    const std::size_t recordBound = plan.recordBound;
    const char* const blockEnd = reinterpret_cast<const char*>(records + count * recordLength);
    const BlockRoom& room = out.block;
    // The output's ends in locals: a store of text may alias any byte, out's among them, so
    // the compiler would load them again after every cell. They change only where out.room
    // or the decoder is called, and are taken afresh there.
    char* o = out.at;
    char* limit = out.limit;
    char* base = out.base;
    for (std::size_t first = 0; first < count; first += plan.blockRecords) {
        // The block's live records, deleted ones skipped by their flag bytes: every record's
        // place first (no step waits for the one before), then, only where a record of the
        // block is deleted, the live ones moved together.
        const std::size_t end = count - first > plan.blockRecords ? first + plan.blockRecords : count;
        std::size_t live = end - first;
        unsigned deleted = 0;
        for (std::size_t r = first; r < end; ++r) {
            const std::uint8_t* record = records + r * recordLength;
            room.records[r - first] = record;
            deleted |= record[0] == '*';
        }
        if (deleted) {
            live = 0;
            for (std::size_t r = first; r < end; ++r) {
                const std::uint8_t* record = records + r * recordLength;
                room.records[live] = record;
                live += record[0] != '*';
            }
        }
        FirstPass pass{*plan.page, blockEnd, room.arena, room.arena + room.arenaSize};
        firstPass<K>(plan, pass, room.records, live, room.cells);

        // The second pass: the lines, cell after cell.
        const CellText* c = room.cells;
        for (std::size_t i = 0; i < live; ++i) {
            if (std::size_t(limit - o) < recordBound) [[unlikely]] {
                out.at = o;
                out.room(out, recordBound);
                o = out.at, limit = out.limit, base = out.base;
            }
            for (std::size_t f = 0; f < fieldCount; ++f, ++c) {
                const CellText cell = *c;
                if (cell.size <= 32) [[likely]] {
                    // Two halves: a 16-byte store crosses a cache line half as often.
                    K::store16(o, cell.text);
                    if (cell.size > 16)
                        K::store16(o + 16, cell.text + 16);
                    o[cell.size] = '\t';
                    o += cell.size + 1;
                    continue;
                }
                if (cell.size != kLater) {
                    K::copy(o, cell.text, cell.size);
                    o += cell.size;
                } else {
                    o = writeCell<K>(plan, room.records[i], f, blockEnd, o, out);
                    limit = out.limit, base = out.base;
                }
                *o++ = '\t';
            }
            if (fieldCount)
                o[-1] = '\n';
            else
                *o++ = '\n';
            if (std::size_t(o - base) >= out.stop) [[unlikely]] {
                out.at = o;
                return std::size_t(room.records[i] - records) / recordLength + 1;
            }
        }
    }
    out.at = o;
    return count;
}

} // namespace
} // namespace dbase::scan
