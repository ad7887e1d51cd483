/*
 * Turns text typed for a cell into the exact bytes a table record or memo stores, or into an error
 * that names the field and the rule it broke. encodeValue picks a path by field type, and the cell
 * strings it returns fill the field's length; encodeMemoText handles memo text, which has no fixed
 * width. Numbers go through formatDecimal, which works on digit strings throughout. Refusals are
 * built by refuse, directly or through refuseEncoding when the code page rejects a character.
 * Nothing here writes to a file or keeps state between calls.
 */
#include "ValueEncoder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dbase {
namespace {

// Returns a view into the caller's characters, not a copy, so the result must not outlive the text
// passed in.
std::string_view trimmed(std::string_view s)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Pass why as a clause without its final period, because the sentence around it is added here. The
// details carry the same values separately from the English text. The return type converts to any
// Result, so callers can return it directly.
tl::unexpected<Error> refuse(const Field& field, ReasonId rule, std::string why,
                             std::vector<std::string> details = {})
{
    Error e = makeError(ErrorCode::ValueRefused, rule,
                        "The value for field " + field.name + " was refused: " + std::move(why) + ".",
                        std::move(details));
    e.field = field.name;
    return tl::unexpected<Error>(std::move(e));
}

// The code page names what it cannot store; keep its rule and details.
tl::unexpected<Error> refuseEncoding(const Field& field, const CodePage& codePage, const Error& why)
{
    if (why.id == ReasonId::None || why.message.empty())
        return refuse(field, ReasonId::TextNotEncodable,
                      "a character cannot be stored in code page " + codePage.name(), {codePage.name()});
    // The code page's sentence becomes the clause after "was refused:".
    std::string clause = why.message;
    if (clause.back() == '.')
        clause.pop_back();
    // Lowers the first letter only when a lowercase letter follows: "The text" becomes "the text",
    // while a clause starting with "U+001A" keeps its capital.
    if (clause.size() > 1 && clause[0] >= 'A' && clause[0] <= 'Z' && clause[1] >= 'a' && clause[1] <= 'z')
        clause[0] = char(clause[0] - 'A' + 'a');
    return refuse(field, why.id, std::move(clause), why.details);
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must already be 1 to 12, since it indexes the array unchecked. parseDate tests the month
// earlier in the same condition, so short-circuiting protects this call.
int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// "YYYY-MM-DD" (as the engine shows dates) or "YYYYMMDD" (as they are stored).
std::optional<std::string> parseDate(std::string_view s)
{
    std::string digits;
    if (s.size() == 10 && s[4] == '-' && s[7] == '-')
        digits = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
    else if (s.size() == 8)
        digits = std::string(s);
    else
        return std::nullopt;
    // Must come before the stoi calls, which throw on text without a leading number and would
    // accept a sign or a space.
    if (!std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    const int y = std::stoi(digits.substr(0, 4));
    const int m = std::stoi(digits.substr(4, 2));
    const int d = std::stoi(digits.substr(6, 2));
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return std::nullopt;
    // Both accepted forms end as the eight stored digits: "2024-02-29" gives "20240229", while
    // "2023-02-29" was refused above because that February has 28 days.
    return digits;
}

std::optional<char> parseLogical(std::string_view s)
{
    std::string lower(s);
    // Lowers ASCII letters only, so the result does not depend on the locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "true" || lower == "t" || lower == "yes" || lower == "y")
        return 'T';
    if (lower == "false" || lower == "f" || lower == "no" || lower == "n")
        return 'F';
    return std::nullopt;
}

} // namespace

// There are three outcomes: parsed unset means the text is no number, parsed set without text
// means the number does not fit the width, and text holds the number right-aligned with spaces on
// the left. Excess decimals are rounded, not refused.
DecimalResult formatDecimal(std::string_view text, std::uint32_t width, unsigned decimals)
{
    DecimalResult result;
    std::string_view s = trimmed(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Mantissa digits with the position of the decimal point, then an optional exponent;
    // all kept as text so no value passes through a binary float.
    std::string digits;
    // -1 means no point seen yet. A second point ends the loop and, not being an exponent letter,
    // makes the text unparsed, as in "1.2.3".
    long long point = -1;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        if (isDigit(s[i]))
            digits += s[i];
        else if (s[i] == '.' && point < 0)
            point = static_cast<long long>(digits.size());
        else
            break;
    }
    // Catches empty text, a lone sign, a lone point and text that starts with a letter.
    if (digits.empty())
        return result;
    if (point < 0)
        point = static_cast<long long>(digits.size());
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E')
            return result;
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            expNegative = s[i] == '-';
            ++i;
        }
        if (i == s.size())
            return result;
        long long exponent = 0;
        for (; i < s.size(); ++i) {
            if (!isDigit(s[i]))
                return result;
            exponent = exponent * 10 + (s[i] - '0');
            // Checked at each digit, so the exponent cannot overflow and the zero padding below
            // stays bounded.
            if (exponent > 100000)
                return result;
        }
        // The exponent only moves the point. "1.5e3" has digits "15" and point 1, which becomes 4,
        // so padding gives "1500". "25e-4" moves the point from 2 to -2, giving "0025" with the
        // point at 0.
        point += expNegative ? -exponent : exponent;
    }
    result.parsed = true;

    // Place the point inside the digit string: pad with zeros on either side.
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (point > static_cast<long long>(digits.size()))
        digits.append(static_cast<std::size_t>(point - static_cast<long long>(digits.size())), '0');
    std::string intPart = digits.substr(0, static_cast<std::size_t>(point));
    std::string fracPart = digits.substr(static_cast<std::size_t>(point));

    // Round half away from zero: on the magnitude, whatever the sign.
    bool roundUp = fracPart.size() > decimals && fracPart[decimals] >= '5';
    fracPart.resize(decimals, '0');
    if (roundUp) {
        // Integer and fraction digits are joined so that a carry can cross the point. "9.99" with
        // 1 decimal gives "99", which carries to "100" and splits into "10" and "0".
        std::string all = intPart + fracPart;
        std::size_t k = all.size();
        while (k > 0) {
            --k;
            if (all[k] == '9') {
                all[k] = '0';
            } else {
                ++all[k];
                break;
            }
            if (k == 0)
                all.insert(all.begin(), '1');
        }
        // Happens for ".5" with no decimals: both parts are empty, so there is no digit to raise.
        if (all.empty())
            all = "1";
        intPart = all.substr(0, all.size() - decimals);
        fracPart = all.substr(all.size() - decimals);
    }
    const auto firstNonZero = intPart.find_first_not_of('0');
    intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
    // Tested after rounding, so "-0.001" with 2 decimals gives "0.00" without a minus sign.
    const bool isZero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    std::string out = (negative && !isZero) ? "-" : "";
    out += intPart;
    if (decimals > 0)
        out += "." + fracPart;
    if (out.size() > width && intPart == "0" && decimals > 0) {
        // "0.25" in a field of width 3: ".25" is the same number and fits.
        out.erase(out.find('0'), 1);
    }
    if (out.size() > width)
        return result;
    result.text = std::string(width - out.size(), ' ') + out;
    return result;
}

Result<std::string> encodeValue(const Field& field, const CodePage& codePage,
                                std::optional<std::string_view> text)
{
    // A missing value and an empty one are treated alike from here on.
    const std::string_view value = text.value_or(std::string_view{});
    const bool blank = trimmed(value).empty();
    const std::string shown(trimmed(value));
    switch (field.type) {
    case FieldType::Character: {
        // The untrimmed value is encoded, so leading spaces are kept. The length check below
        // counts encoded bytes, not characters of the input.
        auto bytes = codePage.encode(value);
        if (!bytes) {
            return refuseEncoding(field, codePage, bytes.error());
        }
        // Trailing spaces are padding in a C field; only the visible text must fit.
        std::string stored = std::move(*bytes);
        while (!stored.empty() && stored.back() == ' ')
            stored.pop_back();
        if (stored.size() > field.length) {
            return refuse(field, ReasonId::TextTooLong,
                          "the text takes " + std::to_string(stored.size()) +
                              " bytes and the field holds " + std::to_string(field.length),
                          {std::to_string(stored.size()), std::to_string(field.length)});
        }
        stored.resize(field.length, ' ');
        return stored;
    }
    case FieldType::Numeric:
    case FieldType::Float: {
        if (blank)
            return std::string(field.length, ' ');
        const DecimalResult r = formatDecimal(value, field.length, field.decimals);
        if (!r.parsed)
            return refuse(field, ReasonId::NotANumber, "\"" + shown + "\" is not a number", {shown});
        if (!r.text) {
            return refuse(field, ReasonId::NumberTooWide,
                          "\"" + shown + "\" does not fit in " + std::to_string(field.length) +
                              " characters with " + std::to_string(field.decimals) + " decimals",
                          {shown, std::to_string(field.length), std::to_string(field.decimals)});
        }
        return *r.text;
    }
    case FieldType::Date: {
        // Blank is accepted before the width check, so a date field of any width can be cleared.
        if (blank)
            return std::string(field.length, ' ');
        if (field.length != 8)
            return refuse(field, ReasonId::DateWrongWidth, "the date field is not 8 bytes wide");
        auto digits = parseDate(trimmed(value));
        if (!digits)
            return refuse(field, ReasonId::BadDate, "\"" + shown + "\" is not a valid date (YYYY-MM-DD)", {shown});
        return *digits;
    }
    case FieldType::Logical: {
        std::string stored(field.length, ' ');
        if (stored.empty())
            return refuse(field, ReasonId::LogicalNoWidth, "the logical field has no width");
        // A blank logical is stored as '?', not as a space; any bytes after the first stay spaces.
        if (blank) {
            stored[0] = '?';
            return stored;
        }
        auto c = parseLogical(trimmed(value));
        if (!c)
            return refuse(field, ReasonId::BadLogical, "\"" + shown + "\" is not true or false", {shown});
        stored[0] = *c;
        return stored;
    }
    default:
        return refuse(field, ReasonId::NotEditableType, "fields of this type cannot be edited");
    }
}

Result<std::string> encodeMemoText(const Field& field, const CodePage& codePage,
                                   MemoFlavour flavour, std::string_view text)
{
    if (field.type != FieldType::Memo)
        return refuse(field, ReasonId::BinaryMemo, "binary and OLE memos cannot be edited");
    if (flavour == MemoFlavour::None)
        return refuse(field, ReasonId::NoMemoFile, "the table has no memo file");
    auto bytes = codePage.encode(text);
    if (!bytes) {
        return refuseEncoding(field, codePage, bytes.error());
    }
    // Searched in the encoded bytes, because those are what gets stored. In a dBase III memo 0x1A
    // marks the end of the text, so one inside it would cut the memo short when read back.
    if (flavour == MemoFlavour::DBase3 && bytes->find('\x1A') != std::string::npos)
        return refuse(field, ReasonId::MemoEndMark, "the memo file cannot hold the character U+001A");
    // No longer than a cell shows, so that what is written reads back whole.
    if (bytes->size() > kMemoTextLimit)
        return refuse(field, ReasonId::MemoTooLong,
                      "the memo text is longer than " + std::to_string(kMemoTextLimit >> 20) + " MiB");
    return std::move(*bytes);
}

} // namespace dbase
