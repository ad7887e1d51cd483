// The scan with 32-byte vectors; compiled for AVX2 (with BMI1 and BMI2, which every CPU with
// AVX2 has) and chosen only on CPUs that have them all.
#include <immintrin.h>

#include "ScanLoop.h"

namespace dbase::scan {
namespace {

struct Avx2Bytes {
    static constexpr std::size_t kWidth = 32;
    static std::uint32_t bitWidth(std::uint32_t x) { return scan::bitWidth(x); }

    // A value the compiler must keep rather than make again where it is used: a window's
    // constants stay in registers through a loop instead of being broadcast at every turn.
    static __m256i opaque(__m256i v)
    {
        asm("" : "+x"(v));
        return v;
    }

    // The window's constants, made once before a loop.
    struct Classes {
        __m256i space = opaque(_mm256_set1_epi8(' '));
        __m256i zero = opaque(_mm256_set1_epi8('0'));
        __m256i nine = opaque(_mm256_set1_epi8(9));
        __m256i dot = opaque(_mm256_set1_epi8('.'));
        __m256i minus = opaque(_mm256_set1_epi8('-'));
        __m256i plus = opaque(_mm256_set1_epi8('+'));
        __m256i special = opaque(specialTable());
    };

    static Window window(const char* p) { return window(p, Classes{}); }

    static Window window(const char* p, const Classes& k)
    {
        const __m256i v = load32(p);
        Window w;
        // Space and NUL are the bytes that are a space once 0x20 is set.
        w.blank = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, k.space), k.space)));
        w.care = care(v, k.special);
        // A digit is a byte whose distance above '0' is at most 9.
        const __m256i d = _mm256_sub_epi8(v, k.zero);
        w.digit = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d, k.nine), d)));
        w.dot = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, k.dot)));
        const __m256i sign = _mm256_or_si256(_mm256_cmpeq_epi8(v, k.minus), _mm256_cmpeq_epi8(v, k.plus));
        w.sign = unsigned(_mm256_movemask_epi8(sign));
        return w;
    }

    static void store(char* o, const char* p) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), load32(p)); }
    static void store16(char* o, const char* p) { _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load16(p)); }

    // Tab, LF, CR and backslash are the low bytes equal to their entry in a table by their low
    // four bits (9, 10, 13 and 12); a high byte looks up 0, which it is not.
    static __m256i specialTable()
    {
        return _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, '\\', '\r', -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, '\t', '\n', -1, '\\', '\r', -1, -1);
    }

    static unsigned care(__m256i v, __m256i table)
    {
        const __m256i special = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
        return unsigned(_mm256_movemask_epi8(_mm256_or_si256(v, special)));
    }

    static unsigned care(__m256i v) { return care(v, specialTable()); }

    static unsigned care(__m128i v)
    {
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(v, special)));
    }

    static unsigned blank(__m128i v)
    {
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    }

    static __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

    static const char* trimEnd(const char* b, const char* e)
    {
        while (e - b >= 16) {
            const unsigned keep = ~blank(load16(e - 16)) & 0xFFFFu;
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
        for (; e - q >= 32; q += 32)
            if (const unsigned m = care(load32(q)))
                return std::size_t(q - p) + unsigned(__builtin_ctz(m));
        if (e - q >= 16) {
            if (const unsigned m = care(load16(q)))
                return std::size_t(q - p) + unsigned(__builtin_ctz(m));
            q += 16;
        }
        if (q == e)
            return std::size_t(e - p);
        const char* last = e - 16;
        const unsigned m = care(load16(last)) >> unsigned(q - last) << unsigned(q - last);
        return m ? std::size_t(last - p) + unsigned(__builtin_ctz(m)) : std::size_t(e - p);
    }

    static void copy(char* o, const char* p, std::size_t n)
    {
        if (n < 16) {
            copySmall(o, p, n);
            return;
        }
        if (n <= 32) {
            const __m128i a = load16(p), b = load16(p + n - 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 16), b);
            return;
        }
        const __m256i tail = load32(p + n - 32);
        for (; n > 32; n -= 32, o += 32, p += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), load32(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + n - 32), tail);
    }
};

} // namespace

std::size_t scanAvx2(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out)
{
    return scanLoop<Avx2Bytes>(plan, records, count, out);
}

} // namespace dbase::scan
