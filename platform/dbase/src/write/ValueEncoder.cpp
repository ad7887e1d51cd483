#include "ValueEncoder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <vector>

#include "read/CellRules.h"
#include "file/LocalTime.h"

namespace dbase {

int yearOfTwoDigits(int twoDigits, int thisYear)
{
    const int first = thisYear - 50;
    int year = first - first % 100 + twoDigits;
    if (year < first)
        year += 100;
    return year;
}

namespace {

std::string_view trimmed(std::string_view s) { return trimmed(s, typedSpace); }

tl::unexpected<Error> refuse(const Field& field, ReasonId rule, std::string why, std::vector<std::string> details = {})
{
    Error e =
        makeError(ErrorCode::ValueRefused, rule,
                  "The value for field " + field.name + " was refused: " + std::move(why) + ".", std::move(details));
    e.field = field.name;
    return tl::unexpected<Error>(std::move(e));
}

// The code page names what it cannot store; keep its rule and details.
tl::unexpected<Error> refuseEncoding(const Field& field, const CodePage& codePage, const Error& why)
{
    if (why.id == ReasonId::None || why.message.empty())
        return refuse(field, ReasonId::TextNotEncodable, "a character cannot be stored in code page " + codePage.name(),
                      {codePage.name()});
    // The code page's sentence becomes the clause after "was refused:".
    std::string clause = why.message;
    if (clause.back() == '.')
        clause.pop_back();
    if (clause.size() > 1 && clause[0] >= 'A' && clause[0] <= 'Z' && clause[1] >= 'a' && clause[1] <= 'z')
        clause[0] = char(clause[0] - 'A' + 'a');
    return refuse(field, why.id, std::move(clause), why.details);
}

// A date as the user types it: year, month and day with '/' or '-' between them (the short
// form yyyy/MM/dd that dates are shown in, or YYYY-MM-DD), the month and the day of one or two
// digits and the year of four or two (see yearOfTwoDigits); or eight digits YYYYMMDD, as dates
// are stored. A day of the calendar from the year 1 on; the stored digits.
std::optional<std::string> parseDate(std::string_view s)
{
    const auto digitsOnly = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return isDigit(c); });
    };
    std::string digits;
    if (s.size() == 8 && digitsOnly(s)) {
        digits = std::string(s);
    } else {
        const std::size_t first = s.find_first_of("/-");
        if (first == std::string_view::npos)
            return std::nullopt;
        const char separator = s[first];
        const std::size_t second = s.find(separator, first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        const std::string_view year = s.substr(0, first);
        const std::string_view month = s.substr(first + 1, second - first - 1);
        const std::string_view day = s.substr(second + 1);
        if (!digitsOnly(year) || !digitsOnly(month) || !digitsOnly(day) || (year.size() != 4 && year.size() != 2) ||
            month.size() > 2 || day.size() > 2)
            return std::nullopt;
        const auto number = [](std::string_view part) {
            int n = 0;
            for (char c : part)
                n = n * 10 + (c - '0');
            return n;
        };
        int y = number(year);
        if (year.size() == 2)
            y = yearOfTwoDigits(y, localTime(std::time(nullptr)).tm_year + 1900);
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", y, number(month), number(day));
        digits = text;
    }
    if (!isCalendarDate(digits.data(), digits.data() + digits.size()) || digits.starts_with("0000"))
        return std::nullopt;
    return digits;
}

std::optional<char> parseLogical(std::string_view s)
{
    if (s.size() == 1) {
        switch (logicalValue(s.data(), s.data() + 1)) {
        case LogicalValue::True:
            return 'T';
        case LogicalValue::False:
            return 'F';
        default:
            return std::nullopt;
        }
    }
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "true" || lower == "yes")
        return 'T';
    if (lower == "false" || lower == "no")
        return 'F';
    return std::nullopt;
}

// A typed number checked against a field: its text right-aligned in the field's width with
// exactly its decimals. Typed digits are never rounded away: a number that carries more
// decimals than the field keeps is refused, as is one whose integer part does not fit.
struct DecimalFit {
    enum class Outcome { NotANumber, TooManyDecimals, TooWide, Fits };
    Outcome outcome = Outcome::NotANumber;
    std::string text;
};

DecimalFit fitDecimal(std::string_view s, std::uint32_t width, unsigned decimals)
{
    using Outcome = DecimalFit::Outcome;
    DecimalParts parts;
    if (!scanDecimal(s.data(), s.data() + s.size(), parts))
        return {};
    // The mantissa's digits with the place of the point, moved by the exponent; all kept as
    // text so no value passes through a binary float.
    std::string digits(parts.integer, parts.point);
    if (parts.point != parts.mantissaEnd)
        digits.append(parts.point + 1, parts.mantissaEnd);
    constexpr long long kExponentCap = 1'000'000; // past any field's width or decimals
    long long exponent = 0;
    if (parts.exponent)
        for (const char* p = parts.exponent; p != s.data() + s.size(); ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), kExponentCap);
    long long point =
        static_cast<long long>(parts.point - parts.integer) + (parts.exponentNegative ? -exponent : exponent);

    // The decimals the number carries: those after the point once trailing zeros are dropped
    // ("1.25", "125e-2" and "0.0125E2" all carry two; zero carries none).
    long long scale = static_cast<long long>(digits.size()) - point;
    while (!digits.empty() && digits.back() == '0' && scale > 0)
        digits.pop_back(), --scale;
    if (digits.find_first_not_of('0') == std::string::npos)
        digits.clear(), point = 0, scale = 0;
    if (scale > static_cast<long long>(decimals))
        return {Outcome::TooManyDecimals, {}};
    if (point - static_cast<long long>(digits.size()) > static_cast<long long>(width))
        return {Outcome::TooWide, {}};

    // Place the point inside the digit string: pad with zeros on either side.
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (point > static_cast<long long>(digits.size()))
        digits.append(static_cast<std::size_t>(point - static_cast<long long>(digits.size())), '0');
    std::string intPart = digits.substr(0, static_cast<std::size_t>(point));
    std::string fracPart = digits.substr(static_cast<std::size_t>(point));
    fracPart.resize(decimals, '0');
    const auto firstNonZero = intPart.find_first_not_of('0');
    intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
    const bool isZero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    std::string out = (parts.negative && !isZero) ? "-" : "";
    out += intPart;
    if (decimals > 0)
        out += "." + fracPart;
    if (out.size() > width && intPart == "0" && decimals > 0) {
        // "0.25" in a field of width 3: ".25" is the same number and fits.
        out.erase(out.find('0'), 1);
    }
    if (out.size() > width)
        return {Outcome::TooWide, {}};
    return {Outcome::Fits, std::string(width - out.size(), ' ') + out};
}

} // namespace

Result<std::string> encodeValue(const Field& field, const CodePage& codePage, std::optional<std::string_view> text)
{
    const std::string_view value = text.value_or(std::string_view{});
    const bool blank = trimmed(value).empty();
    const std::string shown(trimmed(value));
    switch (field.type) {
    case FieldType::Character: {
        auto bytes = codePage.encode(value);
        if (!bytes) {
            return refuseEncoding(field, codePage, bytes.error());
        }
        // Trailing spaces are padding in a C field; only the visible text must fit.
        std::string stored(trimmedEnd(*bytes, [](char c) { return c == ' '; }));
        if (stored.size() > field.length) {
            return refuse(field, ReasonId::TextTooLong,
                          "the text takes " + std::to_string(stored.size()) + " bytes and the field holds " +
                              std::to_string(field.length),
                          {std::to_string(stored.size()), std::to_string(field.length)});
        }
        stored.resize(field.length, ' ');
        return stored;
    }
    case FieldType::Numeric:
    case FieldType::Float: {
        if (blank)
            return std::string(field.length, ' ');
        const DecimalFit r = fitDecimal(shown, field.length, field.decimals);
        switch (r.outcome) {
        case DecimalFit::Outcome::NotANumber:
            return refuse(field, ReasonId::NotANumber, "\"" + shown + "\" is not a number", {shown});
        case DecimalFit::Outcome::TooManyDecimals:
            return refuse(field, ReasonId::TooManyDecimals,
                          "\"" + shown + "\" has more than " + std::to_string(field.decimals) + " decimals",
                          {shown, std::to_string(field.decimals)});
        case DecimalFit::Outcome::TooWide:
            return refuse(field, ReasonId::NumberTooWide,
                          "\"" + shown + "\" does not fit in " + std::to_string(field.length) + " characters with " +
                              std::to_string(field.decimals) + " decimals",
                          {shown, std::to_string(field.length), std::to_string(field.decimals)});
        case DecimalFit::Outcome::Fits:
            break;
        }
        return r.text;
    }
    case FieldType::Date: {
        if (blank)
            return std::string(field.length, ' ');
        if (field.length != 8)
            return refuse(field, ReasonId::DateWrongWidth, "the date field is not 8 bytes wide");
        auto digits = parseDate(trimmed(value));
        if (!digits)
            return refuse(field, ReasonId::BadDate, "\"" + shown + "\" is not a valid date (YYYY/MM/DD)", {shown});
        return *digits;
    }
    case FieldType::Logical: {
        std::string stored(field.length, ' ');
        if (stored.empty())
            return refuse(field, ReasonId::LogicalNoWidth, "the logical field has no width");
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

Result<std::string> encodeMemoText(const Field& field, const CodePage& codePage, MemoFlavour flavour,
                                   std::string_view text)
{
    if (field.type != FieldType::Memo)
        return refuse(field, ReasonId::BinaryMemo, "binary and OLE memos cannot be edited");
    if (flavour == MemoFlavour::None)
        return refuse(field, ReasonId::NoMemoFile, "the table has no memo file");
    auto bytes = codePage.encode(text);
    if (!bytes) {
        return refuseEncoding(field, codePage, bytes.error());
    }
    if (flavour == MemoFlavour::DBase3 && bytes->find('\x1A') != std::string::npos)
        return refuse(field, ReasonId::MemoEndMark, "the memo file cannot hold the character U+001A");
    // No longer than a cell shows, so that what is written reads back whole.
    if (bytes->size() > kMemoTextLimit)
        return refuse(field, ReasonId::MemoTooLong,
                      "the memo text is longer than " + std::to_string(kMemoTextLimit >> 20) + " MiB");
    return std::move(*bytes);
}

} // namespace dbase
