/*
 * Exact decimal arithmetic on strings of digits, without binary floating point. A value is
 * 0.digits times 10^exponent, so 12.5 is digits 125 with exponent 2. Addition and subtraction
 * bring both operands to integers of one scale, work column by column and convert back.
 * normalize() strips outer zeros and leaves a single unsigned form of zero, which compare() relies
 * on when it looks at exponents before digits.
 */
#include "Decimal.h"

#include <algorithm>
#include <cassert>

namespace dbase::mdx {

namespace {

bool isBlankByte(char c) { return c == ' ' || c == '\0'; }

// The exponents we accept from text; far beyond any field or key, small enough that
// aligning two numbers never builds a long string.
constexpr int kMaxExponent = 200;

// The number as an integer digit string times 10^scale.
struct Scaled {
    std::string digits; // may have leading zeros
    int scale = 0;
};

Scaled scaled(const Decimal& d) { return {d.digits, d.exponent - int(d.digits.size())}; }

// Magnitude comparison of two equal-length digit strings is lexicographic.
std::string padLeft(const std::string& s, std::size_t n)
{
    return s.size() >= n ? s : std::string(n - s.size(), '0') + s;
}

std::string addDigits(const std::string& a, const std::string& b)
{
    const std::size_t n = std::max(a.size(), b.size()) + 1;
    const std::string x = padLeft(a, n), y = padLeft(b, n);
    std::string r(n, '0');
    int carry = 0;
    for (std::size_t i = n; i-- > 0;) {
        const int s = (x[i] - '0') + (y[i] - '0') + carry;
        r[i] = char('0' + s % 10);
        carry = s / 10;
    }
    return r;
}

// a - b with a >= b (same length).
std::string subDigits(const std::string& a, const std::string& b)
{
    std::string r(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        int s = (a[i] - '0') - (b[i] - '0') - borrow;
        borrow = s < 0;
        if (s < 0)
            s += 10;
        r[i] = char('0' + s);
    }
    return r;
}

Decimal fromScaled(bool negative, std::string digits, int scale)
{
    Decimal d;
    d.negative = negative;
    // Needs the length, so it comes before the digits are moved away.
    d.exponent = scale + int(digits.size());
    d.digits = std::move(digits);
    d.normalize();
    return d;
}

// Signs come as arguments so that subtraction can pass b's flipped. For 12.5 + 0.25, 125 at scale
// -1 and 25 at scale -2 become 1250 and 0025; their sum 01275 at scale -2 normalizes to 12.75.
Decimal addSigned(const Decimal& a, bool aNeg, const Decimal& b, bool bNeg)
{
    if (a.isZero()) {
        Decimal r = b;
        r.negative = bNeg;
        // Clears the sign that 0 - 0 would otherwise take from the flipped bNeg.
        r.normalize();
        return r;
    }
    if (b.isZero()) {
        Decimal r = a;
        r.negative = aNeg;
        r.normalize();
        return r;
    }
    Scaled x = scaled(a), y = scaled(b);
    const int scale = std::min(x.scale, y.scale);
    x.digits.append(std::size_t(x.scale - scale), '0');
    y.digits.append(std::size_t(y.scale - scale), '0');
    const std::size_t n = std::max(x.digits.size(), y.digits.size());
    x.digits = padLeft(x.digits, n);
    y.digits = padLeft(y.digits, n);
    if (aNeg == bNeg)
        return fromScaled(aNeg, addDigits(x.digits, y.digits), scale);
    // With equal lengths, string order is order of magnitude. The smaller is taken from the
    // larger, whose sign wins; equal operands give zeros, which normalize() turns into plain zero.
    if (x.digits >= y.digits)
        return fromScaled(aNeg, subDigits(x.digits, y.digits), scale);
    return fromScaled(bNeg, subDigits(y.digits, x.digits), scale);
}

} // namespace

void Decimal::normalize()
{
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        digits.clear();
        exponent = 0;
        negative = false;
        return;
    }
    digits.erase(0, first);
    // Each leading zero dropped shifts the point: 0125 with exponent 3 and 125 with exponent 2 are
    // both 12.5. Trailing zeros add nothing to the value, so removing them leaves the exponent
    // alone.
    exponent -= int(first);
    digits.erase(digits.find_last_not_of('0') + 1);
}

// Blank text counts as zero; a sign or point without digits, or anything left over after the
// number, gives nullopt. -12.50e1 collects 1250 with two digits before the point, so the exponent
// is 2 + 1 and the value -125.
std::optional<Decimal> Decimal::parse(std::string_view text)
{
    while (!text.empty() && isBlankByte(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankByte(text.back()))
        text.remove_suffix(1);
    Decimal d;
    if (text.empty())
        return d;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') {
        d.negative = text[i] == '-';
        ++i;
    }
    bool anyDigit = false, point = false;
    int intDigits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            // Past 400 digits, leading zeros included, a further fractional digit is dropped, but
            // one before the point would change the magnitude and is refused.
            if (d.digits.size() < 400) {
                d.digits += c;
                if (!point)
                    ++intDigits;
            } else if (!point) {
                return std::nullopt;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    int exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            expNeg = text[i] == '-';
            ++i;
        }
        bool expDigit = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            expDigit = true;
            exp = exp * 10 + (text[i] - '0');
            // Tested at each digit, so a long exponent cannot overflow the int.
            if (exp > kMaxExponent)
                return std::nullopt;
        }
        if (!expDigit)
            return std::nullopt;
        if (expNeg)
            exp = -exp;
    }
    if (i != text.size())
        return std::nullopt;
    d.exponent = intDigits + exp;
    d.normalize();
    if (d.exponent > kMaxExponent || d.exponent < -kMaxExponent)
        return std::nullopt;
    return d;
}

Decimal operator+(const Decimal& a, const Decimal& b) { return addSigned(a, a.negative, b, b.negative); }

Decimal operator-(const Decimal& a, const Decimal& b) { return addSigned(a, a.negative, b, !b.negative); }

Decimal Decimal::operator-() const
{
    Decimal r = *this;
    if (!r.isZero())
        r.negative = !r.negative;
    return r;
}

Decimal Decimal::rounded(int decimals) const
{
    // Digits kept: those before the point plus `decimals` after it.
    const int keep = exponent + decimals;
    if (keep >= int(digits.size()))
        return *this;
    Decimal r;
    r.negative = negative;
    if (keep < 0)
        return r; // below half of the last place kept
    std::string kept = digits.substr(0, std::size_t(keep));
    // Only the magnitude counts, so halves go away from zero. 0.96 to one decimal keeps 9, which
    // the 6 raises to 10; extra is then 1, and the result is digit 1 with exponent 1, or 1.
    const bool up = digits[std::size_t(keep)] >= '5';
    if (up)
        kept = addDigits(kept, "1");
    // addDigits adds one leading digit of room.
    const int extra = int(kept.size()) - keep;
    r.digits = kept;
    r.exponent = exponent + extra;
    r.normalize();
    return r;
}

std::string Decimal::fixed(int decimals) const
{
    const Decimal r = rounded(decimals);
    std::string intPart, frac;
    for (int pos = 0; pos < std::max(r.exponent, 0); ++pos)
        intPart += pos < int(r.digits.size()) ? r.digits[std::size_t(pos)] : '0';
    if (intPart.empty())
        intPart.push_back('0');
    for (int k = 0; k < decimals; ++k) {
        // 0.05 has digit 5 and exponent -1: position -1 lies before the digits and gives 0,
        // position 0 gives 5. Positions past the end also give 0, so 12.5 prints as 12.50.
        const int pos = r.exponent + k;
        frac += pos >= 0 && pos < int(r.digits.size()) ? r.digits[std::size_t(pos)] : '0';
    }
    std::string out;
    // A value that rounds to zero prints without a sign: -0.0004 at two decimals gives 0.00.
    if (r.negative && !r.isZero())
        out.push_back('-');
    out.append(intPart);
    if (decimals > 0) {
        out += '.';
        out += frac;
    }
    return out;
}

int compare(const Decimal& a, const Decimal& b)
{
    const int signA = a.isZero() ? 0 : (a.negative ? -1 : 1);
    const int signB = b.isZero() ? 0 : (b.negative ? -1 : 1);
    if (signA != signB)
        return signA < signB ? -1 : 1;
    if (signA == 0)
        return 0;
    int mag = 0;
    // Normalized digits start with a nonzero one, so the larger exponent alone means the larger
    // magnitude. With equal exponents string order decides: 12 sorts before 125, as 0.12 is below
    // 0.125.
    if (a.exponent != b.exponent) {
        mag = a.exponent < b.exponent ? -1 : 1;
    } else {
        const int c = a.digits.compare(b.digits);
        mag = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return signA < 0 ? -mag : mag;
}

} // namespace dbase::mdx
