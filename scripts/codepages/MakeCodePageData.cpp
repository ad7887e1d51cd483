// Writes platform/dbase/src/codepage/CodePageData.cpp: what ICU's converters give for every byte of
// the single-byte pages and every byte and byte pair of the double-byte pages, so that the
// engine converts the same way on every platform without ICU itself (Windows has none).
// Run through scripts/make-codepage-data; the engine's tests check the file against ICU.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Page {
    int number;
    const char* icu; // ICU's bare numbers are ambiguous (its "620" is Thai): full names only
};

constexpr Page kSingleByte[] = {
    {437, "ibm-437_P100-1995"},   {737, "ibm-737_P100-1997"},   {850, "ibm-850_P100-1995"},
    {852, "ibm-852_P100-1995"},   {857, "ibm-857_P100-1995"},   {860, "ibm-860_P100-1995"},
    {861, "ibm-861_P100-1995"},   {862, "ibm-862_P100-1995"},   {863, "ibm-863_P100-1995"},
    {864, "ibm-864_X110-1999"},   {865, "ibm-865_P100-1995"},   {866, "ibm-866_P100-1995"},
    {869, "ibm-869_P100-1995"},   {874, "windows-874-2000"},    {1250, "ibm-5346_P100-1998"},
    {1251, "ibm-5347_P100-1998"}, {1252, "ibm-5348_P100-1997"}, {1253, "ibm-5349_P100-1998"},
    {1254, "ibm-5350_P100-1998"}, {1255, "ibm-9447_P100-2002"}, {1256, "ibm-9448_X100-2005"},
    {1257, "ibm-9449_P100-2002"}, {1258, "ibm-5354_P100-1998"}, {10000, "macos-0_2-10.2"},
    {10006, "macos-6_2-10.4"},    {10007, "macos-7_3-10.2"},    {10029, "macos-29-10.2"},
    {28591, "ISO-8859-1"},        {28592, "ibm-912_P100-1995"}, {28595, "ibm-915_P100-1995"},
    {28597, "ibm-813_P100-1995"}, {28599, "ibm-920_P100-1995"}, {28605, "ibm-923_P100-1998"},
};

constexpr Page kDoubleByte[] = {
    {932, "ibm-943_P15A-2003"},
    {936, "windows-936-2000"},
    {949, "windows-949-2000"},
    {950, "windows-950-2000"},
};

// Markers in the tables, never characters of these pages (checked below).
constexpr char16_t kUnmapped = 0xFFFF; // single-byte pages: the byte has no character
constexpr char16_t kLead = 0xFFFE;     // double-byte pages: the byte starts a pair
constexpr char16_t kBadByte = 0xFFFF;  // one U+FFFD for this byte (a pair: for the lead only,
                                       // and the trail byte is read afresh)
constexpr char16_t kBadPair = 0xFFFD;  // one U+FFFD for both bytes of the pair

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "make-codepage-data: %s\n", what.c_str());
    std::exit(1);
}

// What one conversion gave: the UTF-16 units, and the length of every undecodable sequence.
struct Decoded {
    std::u16string units;
    std::vector<int> errors;
    bool failed = false;
};

void U_CALLCONV recordError(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t length,
                            UConverterCallbackReason reason, UErrorCode* status)
{
    if (reason > UCNV_IRREGULAR)
        return;
    static_cast<std::vector<int>*>(const_cast<void*>(context))->push_back(length);
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

UConverter* open(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_FAILURE(status))
        die(std::string("ICU has no converter ") + name);
    ucnv_setFallback(c, false);
    return c;
}

Decoded decode(UConverter* c, const std::string& bytes)
{
    Decoded d;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(c);
    ucnv_setToUCallBack(c, recordError, &d.errors, nullptr, nullptr, &status);
    d.units.assign(bytes.size() * 2 + 2, u'\0');
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(d.units.data()), int32_t(d.units.size()), bytes.data(),
                                    int32_t(bytes.size()), &status);
    d.failed = U_FAILURE(status);
    d.units.resize(d.failed ? 0 : std::size_t(n));
    return d;
}

bool encode(UConverter* c, const std::u16string& text, std::string& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(c);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    bytes.assign(text.size() * 4 + 4, '\0');
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(c, bytes.data(), int32_t(bytes.size()),
                                      reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    if (U_FAILURE(status))
        return false;
    bytes.resize(std::size_t(n));
    return true;
}

// A character for the table's text: printable ones as themselves (the file stays readable),
// the rest as \u escapes.
void put(std::string& out, char16_t u)
{
    const bool ascii = u >= 0x20 && u < 0x7F && u != '\\' && u != '"' && u != '?';
    const bool plain = ascii || (u >= 0xA1 && u < 0x2000 && u != 0xAD && !(u >= 0x300 && u < 0x370)) ||
                       (u >= 0x2100 && u < 0xD800 && u != 0x3000) || (u >= 0xF900 && u < 0xFE00) ||
                       (u >= 0xFF01 && u < 0xFFF0);
    if (!plain) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
        out += buf;
    } else if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

std::string literal(const std::u16string& units, std::size_t from, std::size_t count)
{
    std::string out = "u\"";
    for (std::size_t i = from; i < from + count; ++i)
        put(out, units[i]);
    return out + "\"";
}

// 256 units as four lines of 64.
std::string table(const std::u16string& units, const char* indent)
{
    std::string out;
    for (std::size_t line = 0; line < 4; ++line)
        out += std::string(indent) + literal(units, line * 64, 64) + (line == 3 ? "" : "\n");
    return out;
}

std::u16string singleBytePage(const Page& page)
{
    UConverter* c = open(page.icu);
    if (ucnv_getMaxCharSize(c) != 1)
        die(std::string(page.icu) + " is not a single-byte page");
    std::u16string chars(256, kUnmapped);
    for (int b = 0; b < 256; ++b) {
        const Decoded d = decode(c, std::string(1, char(b)));
        if (d.failed || !d.errors.empty() || d.units.size() != 1)
            continue;
        if (d.units[0] == kUnmapped)
            die("a character collides with the table's marker");
        chars[std::size_t(b)] = d.units[0];
    }
    ucnv_close(c);
    return chars;
}

struct DoubleBytePage {
    std::u16string single;                            // 256: a character, kLead or kBadByte
    std::map<int, std::u16string> rows;               // lead byte -> 256: a character, kBadByte or kBadPair
    std::map<char32_t, std::string> encodeExceptions; // where ICU's bytes are not the first
                                                      // sequence that decodes to the character
                                                      // (empty: ICU has none for it)
};

// The page as the engine's decoder reads it: text of bytes by the tables.
std::u16string decodeByTables(const DoubleBytePage& p, const std::string& bytes, bool& clean)
{
    std::u16string out;
    clean = true;
    bool ascii = true;
    for (char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) // the engine copies ASCII-only text as it is
        return std::u16string(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char16_t s = p.single[b];
        if (s != kLead) {
            if (s == kBadByte) {
                out += u'\uFFFD';
                clean = false;
            } else {
                out += s;
            }
            ++i;
            continue;
        }
        if (i + 1 == bytes.size()) {
            out += u'\uFFFD';
            clean = false;
            break;
        }
        const char16_t v = p.rows.at(b)[static_cast<unsigned char>(bytes[i + 1])];
        if (v == kBadByte) {
            out += u'\uFFFD';
            clean = false;
            i += 1;
        } else if (v == kBadPair) {
            out += u'\uFFFD';
            clean = false;
            i += 2;
        } else {
            out += v;
            i += 2;
        }
    }
    return out;
}

// Each byte alone: a character, a lead byte, or one that decodes to nothing.
void readSingleBytes(UConverter* c, const Page& page, DoubleBytePage& p)
{
    p.single.assign(256, kBadByte);
    for (int b = 0; b < 256; ++b) {
        const Decoded d = decode(c, std::string(1, char(b)));
        if (d.failed)
            die("a conversion failed");
        if (d.errors.empty() && d.units.size() == 1 && d.units[0] < 0xFFFD) {
            p.single[std::size_t(b)] = d.units[0];
            continue;
        }
        // A lead byte: alone it is cut short; with some byte after it, the two are one
        // character or one unassigned sequence.
        bool lead = false;
        for (int t = 0; t < 256 && !lead; ++t) {
            const Decoded pair = decode(c, std::string{char(b), char(t)});
            lead = (pair.errors.empty() && pair.units.size() == 1) || pair.errors == std::vector<int>{2};
        }
        if (lead)
            p.single[std::size_t(b)] = kLead;
        else if (d.units != u"\uFFFD" || d.errors != std::vector<int>{1})
            die("byte " + std::to_string(b) + " of " + page.icu + " decodes in an unexpected way");
    }
}

// Each lead byte's row: what every byte after it makes of the pair.
void readPairRows(UConverter* c, const Page& page, DoubleBytePage& p)
{
    for (int lead = 0; lead < 256; ++lead) {
        if (p.single[std::size_t(lead)] != kLead)
            continue;
        std::u16string row(256, kBadByte);
        for (int t = 0; t < 256; ++t) {
            const Decoded d = decode(c, std::string{char(lead), char(t)});
            if (d.failed)
                die("a conversion failed");
            if (d.errors.empty() && d.units.size() == 1) {
                if (d.units[0] >= 0xFFFD || (d.units[0] >= 0xD800 && d.units[0] < 0xE000))
                    die("a pair decodes to a marker or a surrogate");
                row[std::size_t(t)] = d.units[0];
            } else if (d.errors == std::vector<int>{2} && d.units == u"\uFFFD") {
                row[std::size_t(t)] = kBadPair;
            } else if (!d.errors.empty() && d.errors[0] == 1) {
                row[std::size_t(t)] = kBadByte;
            } else {
                die("pair " + std::to_string(lead) + " " + std::to_string(t) + " of " + page.icu +
                    " decodes in an unexpected way");
            }
        }
        p.rows[lead] = row;
    }
}

void checkAgainstIcu(UConverter* c, const Page& page, const DoubleBytePage& p)
{
    // Every pair's text by the tables is ICU's own (each first byte, then each second byte,
    // then nothing, a letter or the first byte again).
    for (int lead = 0; lead < 256; ++lead) {
        for (int t = 0; t < 256; ++t) {
            for (const std::string& bytes : {std::string{char(lead), char(t)}, std::string{char(lead), char(t), 'A'},
                                             std::string{char(lead), char(t), char(lead)}}) {
                if (lead < 0x80 && t < 0x80)
                    continue; // ASCII-only text is copied as it is, without the tables
                bool clean = true;
                const Decoded d = decode(c, bytes);
                if (decodeByTables(p, bytes, clean) != d.units || clean != d.errors.empty())
                    die("the tables do not reproduce ICU for pair " + std::to_string(lead) + " " + std::to_string(t) +
                        " of " + page.icu);
            }
        }
    }
}

void readEncodeExceptions(UConverter* c, DoubleBytePage& p)
{
    // Encoding: ICU's bytes for a character (the engine checks that they decode back); the
    // engine takes the first sequence (single bytes, then pairs in order) that decodes to
    // the character, so only the characters where ICU says otherwise are listed.
    std::map<char32_t, std::string> first;
    for (int b = 0; b < 256; ++b)
        if (p.single[std::size_t(b)] != kLead && p.single[std::size_t(b)] != kBadByte)
            first.emplace(p.single[std::size_t(b)], std::string(1, char(b)));
    for (const auto& [lead, row] : p.rows)
        for (int t = 0; t < 256; ++t)
            if (row[std::size_t(t)] < 0xFFFD)
                first.emplace(row[std::size_t(t)], std::string{char(lead), char(t)});
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp < 0xE000)
            continue;
        std::u16string text;
        if (cp < 0x10000) {
            text.push_back(char16_t(cp));
        } else {
            text.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            text.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        // ICU drops a default-ignorable character it cannot map: no bytes, which the engine
        // would refuse anyway, is the same as none.
        std::string bytes;
        const bool ok = encode(c, text, bytes) && !bytes.empty();
        const auto known = first.find(cp);
        if (ok && (known == first.end() || known->second != bytes))
            p.encodeExceptions[cp] = bytes;
        else if (!ok && known != first.end())
            p.encodeExceptions[cp] = "";
    }
}

DoubleBytePage doubleBytePage(const Page& page)
{
    UConverter* c = open(page.icu);
    if (ucnv_getMaxCharSize(c) != 2)
        die(std::string(page.icu) + " is not a double-byte page");
    DoubleBytePage p;
    readSingleBytes(c, page, p);
    readPairRows(c, page, p);
    checkAgainstIcu(c, page, p);
    readEncodeExceptions(c, p);
    ucnv_close(c);
    return p;
}

std::string hexBytes(const std::string& bytes)
{
    std::string out;
    for (char b : bytes) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(static_cast<unsigned char>(b)));
        out += buf;
    }
    return out;
}

} // namespace

int main()
{
    std::string out;
    out += "// Generated by scripts/make-codepage-data; do not edit.\n"
           "// From ICU ";
    out += U_ICU_VERSION;
    out += ": what its converters give for every byte of each single-byte page and\n"
           "// every byte and byte pair of each double-byte page (CodePageData.h says what the\n"
           "// markers are).\n"
           "#include \"CodePageData.h\"\n\n"
           "namespace dbase::codepage_data {\n\n"
           "namespace {\n\n";
    std::string singleIndex, doubleIndex;
    for (const Page& page : kSingleByte) {
        const std::string name = "kPage" + std::to_string(page.number);
        out += "// " + std::string(page.icu) + "\n";
        out += "constexpr std::u16string_view " + name + " =\n" + table(singleBytePage(page), "    ") + ";\n\n";
        singleIndex += "    {" + std::to_string(page.number) + ", " + name + "},\n";
    }
    for (const Page& page : kDoubleByte) {
        const DoubleBytePage p = doubleBytePage(page);
        const std::string name = "kPage" + std::to_string(page.number);
        out += "// " + std::string(page.icu) + "\n";
        out += "constexpr std::u16string_view " + name + "Single =\n" + table(p.single, "    ") + ";\n\n";
        out += "constexpr std::u16string_view " + name + "Rows[256] = {\n";
        for (int lead = 0; lead < 256; ++lead) {
            const auto row = p.rows.find(lead);
            if (row == p.rows.end()) {
                out += "    {},\n";
                continue;
            }
            char buf[16];
            std::snprintf(buf, sizeof buf, "    // %02X\n", unsigned(lead));
            out += buf + table(row->second, "    ") + ",\n";
        }
        out += "};\n\n";
        out += "constexpr EncodeException " + name + "Exceptions[] = {\n";
        for (const auto& [cp, bytes] : p.encodeExceptions) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%04X", unsigned(cp));
            out += "    {" + std::string(buf) + ", \"" + hexBytes(bytes) + "\"},\n";
        }
        if (p.encodeExceptions.empty())
            out += "    {0xFFFF, \"\"}, // none\n";
        out += "};\n\n";
        doubleIndex += "    {" + std::to_string(page.number) + ", " + name + "Single, " + name + "Rows, " + name +
                       "Exceptions},\n";
    }
    out += "constexpr SingleBytePage kSingleBytePages[] = {\n" + singleIndex + "};\n\n";
    out += "constexpr DoubleBytePage kDoubleBytePages[] = {\n" + doubleIndex + "};\n\n";
    out += "} // namespace\n\n"
           "std::span<const SingleBytePage> singleBytePages() { return kSingleBytePages; }\n"
           "std::span<const DoubleBytePage> doubleBytePages() { return kDoubleBytePages; }\n\n"
           "} // namespace dbase::codepage_data\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
