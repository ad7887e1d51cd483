#pragma once
// An exact decimal number, the value of a numeric field or expression and of an index's
// 12-byte numeric key. Never a double: field text like 9223372036854775800 must survive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbase::mdx {

struct Decimal {
    bool negative = false;
    std::string digits; // significant digits, no leading or trailing zeros; empty is zero
    int exponent = 0;   // value = 0.digits * 10^exponent

    bool isZero() const { return digits.empty(); }

    // Field text: spaces and NULs around, an optional sign, digits with an optional point,
    // an optional exponent ("1.3945052E+02"). Blank text is zero; anything else is nullopt.
    static std::optional<Decimal> parse(std::string_view text);
    // Removes leading and trailing zero digits (and the sign of zero).
    void normalize();

    // Exact sum and difference.
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    Decimal operator-() const;

    // Rounded half away from zero to `decimals` places after the point.
    Decimal rounded(int decimals) const;
    // Plain text with exactly `decimals` places ("-12.50"), no exponent.
    std::string fixed(int decimals) const;
};

// -1, 0, 1 by value.
int compare(const Decimal& a, const Decimal& b);

} // namespace dbase::mdx
