// The scan with 16-byte vectors (every x86-64 CPU has them).
#include <emmintrin.h>

#include "ScanLoop.h"

namespace dbase::scan {
namespace {

struct Sse2Bytes {
    static constexpr std::size_t kWidth = 16;
    static std::uint32_t bitWidth(std::uint32_t x) { return scan::bitWidth(x); }

    // A value the compiler must keep rather than make again where it is used: a window's
    // constants stay in registers through a loop instead of being broadcast at every turn.
    static __m128i opaque(__m128i v)
    {
        asm("" : "+x"(v));
        return v;
    }

    // The window's constants, made once before a loop.
    struct Classes {
        __m128i space = opaque(_mm_set1_epi8(' '));
        __m128i zero = opaque(_mm_set1_epi8('0'));
        __m128i nine = opaque(_mm_set1_epi8(9));
        __m128i dot = opaque(_mm_set1_epi8('.'));
        __m128i minus = opaque(_mm_set1_epi8('-'));
        __m128i plus = opaque(_mm_set1_epi8('+'));
        __m128i tab = opaque(_mm_set1_epi8('\t'));
        __m128i lf = opaque(_mm_set1_epi8('\n'));
        __m128i cr = opaque(_mm_set1_epi8('\r'));
        __m128i backslash = opaque(_mm_set1_epi8('\\'));
    };

    static Window window(const char* p) { return window(p, Classes{}); }

    static Window window(const char* p, const Classes& k)
    {
        const __m128i v = load(p);
        Window w;
        w.blank = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, k.space), k.space)));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, k.tab), _mm_cmpeq_epi8(v, k.lf)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, k.cr), _mm_cmpeq_epi8(v, k.backslash)));
        w.care = unsigned(_mm_movemask_epi8(_mm_or_si128(v, special)));
        // A digit is a byte whose distance above '0' is at most 9.
        const __m128i d = _mm_sub_epi8(v, k.zero);
        w.digit = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, k.nine), d)));
        w.dot = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, k.dot)));
        w.sign = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, k.minus), _mm_cmpeq_epi8(v, k.plus))));
        return w;
    }

    static void store(char* o, const char* p) { _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load(p)); }

    static void store16(char* o, const char* p) { store(o, p); }

    // Bits of the bytes that need care on a coarse page: high bytes, tab, LF, CR, backslash.
    static unsigned care(__m128i v)
    {
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(v, special)));
    }

    // Space and NUL are the bytes that are a space once 0x20 is set.
    static unsigned blank(__m128i v)
    {
        const __m128i space = _mm_set1_epi8(' ');
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, space), space)));
    }

    static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    static const char* trimEnd(const char* b, const char* e)
    {
        while (e - b >= 16) {
            const unsigned keep = ~blank(load(e - 16)) & 0xFFFFu;
            if (keep)
                return e - 16 + (31 - __builtin_clz(keep)) + 1;
            e -= 16;
        }
        return ScalarBytes::trimEnd(b, e);
    }

    static std::size_t cleanRun(const PagePlan& page, const char* p, const char* e)
    {
        if (!page.coarse || e - p < 16)
            return ScalarBytes::cleanRun(page, p, e);
        const char* q = p;
        for (; e - q >= 16; q += 16)
            if (const unsigned m = care(load(q)))
                return std::size_t(q - p) + unsigned(__builtin_ctz(m));
        if (q == e)
            return std::size_t(e - p);
        // The last bytes by one more vector ending at e, their first bytes already seen.
        const char* last = e - 16;
        const unsigned m = care(load(last)) >> unsigned(q - last) << unsigned(q - last);
        return m ? std::size_t(last - p) + unsigned(__builtin_ctz(m)) : std::size_t(e - p);
    }

    static void copy(char* o, const char* p, std::size_t n)
    {
        if (n < 16) {
            copySmall(o, p, n);
            return;
        }
        const __m128i tail = load(p + n - 16);
        for (; n > 16; n -= 16, o += 16, p += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 16), tail);
    }
};

} // namespace

std::size_t scanSse2(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out)
{
    return scanLoop<Sse2Bytes>(plan, records, count, out);
}

} // namespace dbase::scan
