/*
 * Turns the raw bytes of a table's .inf into a list of index names, and supplies the name tests
 * and the escaped spelling that messages need. parseInf cuts the text at its end mark and walks it
 * line by line, with one flag that says whether the current section counts. It does not judge the
 * names it returns, so isPlainFileName has to be asked before a name becomes a path.
 */
#include "InfFile.h"

#include <algorithm>

namespace dbase::ndx {

namespace {

constexpr std::uint8_t kEndOfText = 0x1A;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view s)
{
    // The carriage return is a blank here because lines are split at LF alone; without it a CR LF
    // file would leave a CR on each value.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && sameNameIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// NDX or MDX, then nothing but digits.
bool isIndexKey(std::string_view key, std::string_view stem)
{
    if (!startsWithIgnoringCase(key, stem))
        return false;
    // The prefix test above guarantees that begin plus the stem's length is inside the key. A key
    // with no digits passes too: NDX and NDX12 match, NDX1A does not.
    return std::all_of(key.begin() + std::ptrdiff_t(stem.size()), key.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Taken as unsigned, since a plain char may be negative and bytes from 0x80 up would then
        // count as control bytes.
        const auto b = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F;
    });
}

std::string shownName(std::string_view name)
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a \x in the result comes only from an escape: a
        // backslash becomes \x5C, the byte 0xE9 becomes \xE9.
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
    }
    return out;
}

std::vector<InfEntry> parseInf(std::span<const std::uint8_t> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), kEndOfText);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::size_t(end - bytes.begin()));
    std::vector<InfEntry> out;
    bool inDbaseSection = false;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without LF ends at the text's size; at then lands one past it and the loop
        // stops.
        const std::size_t eol = std::min(text.find('\n', at), text.size());
        const std::string_view line = trimmed(text.substr(at, eol - at));
        at = eol + 1;
        ++lineNumber;
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // The length is close - 1 because the name starts after the bracket: in [dBASE] close
            // is 6 and the name has 5 characters. With no closing bracket the rest of the line is
            // the name.
            const std::string_view section =
                trimmed(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            inDbaseSection = startsWithIgnoringCase(section, "dbase");
            continue;
        }
        // Only the first equals sign divides the line, so a value may hold more of them.
        const std::size_t equals = line.find('=');
        if (!inDbaseSection || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        InfIndexKind kind;
        if (isIndexKey(key, "ndx"))
            kind = InfIndexKind::Ndx;
        else if (isIndexKey(key, "mdx"))
            kind = InfIndexKind::Mdx;
        else
            continue;
        if (value.empty())
            continue;
        // The kind is not compared: a name first listed under an NDX key is not added again under
        // an MDX key.
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const InfEntry& e) { return sameNameIgnoringCase(e.name, value); });
        if (!seen)
            out.push_back({kind, std::string(value), lineNumber});
    }
    return out;
}

} // namespace dbase::ndx
