#include "dbase/CodePage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "CodePageData.h"
#include "CodePageTables.h"
#include "Utf8.h"

namespace dbase {

namespace {

// A page by number and name. The characters of every page but our own two and UTF-8 come
// from ICU's converters, taken into CodePageData.cpp by scripts/make-codepage-data (which
// names the converter of each page).
struct KnownPage {
    int number;
    const char* name; // our name
};

constexpr KnownPage kPages[] = {
    {437, "cp437"},
    {620, "cp620"}, // Mazovia (Polish DOS), CodePageTables.h
    {737, "cp737"},
    {850, "cp850"},
    {852, "cp852"},
    {857, "cp857"},
    {860, "cp860"},
    {861, "cp861"},
    {862, "cp862"},
    {863, "cp863"},
    {864, "cp864"},
    {865, "cp865"},
    {866, "cp866"},
    {869, "cp869"},
    {874, "cp874"},
    {895, "cp895"}, // Kamenicky (Czech DOS), CodePageTables.h
    {932, "cp932"},
    {936, "cp936"},
    {949, "cp949"},
    {950, "cp950"},
    {1250, "cp1250"},
    {1251, "cp1251"},
    {1252, "cp1252"},
    {1253, "cp1253"},
    {1254, "cp1254"},
    {1255, "cp1255"},
    {1256, "cp1256"},
    {1257, "cp1257"},
    {1258, "cp1258"},
    {10000, "mac-roman"},
    {10006, "mac-greek"},
    {10007, "mac-cyrillic"},
    {10029, "mac-centraleurope"},
    {28591, "iso-8859-1"},
    {28592, "iso-8859-2"},
    {28595, "iso-8859-5"},
    {28597, "iso-8859-7"},
    {28599, "iso-8859-9"},
    {28605, "iso-8859-15"},
    {65001, "utf-8"},
};

const KnownPage* pageByNumber(int number)
{
    for (const auto& p : kPages)
        if (p.number == number)
            return &p;
    return nullptr;
}

// The language-driver byte (header byte 29) and the code page it names.
struct LanguageDriver {
    std::uint8_t id;
    int page;
};
constexpr LanguageDriver kDrivers[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x08, 865},   {0x09, 437},   {0x0A, 850},  {0x0B, 437},
    {0x0D, 437},  {0x0E, 850},  {0x0F, 437},  {0x10, 850},   {0x11, 437},   {0x12, 850},   {0x13, 932},  {0x14, 850},
    {0x15, 437},  {0x16, 850},  {0x17, 865},  {0x18, 437},   {0x19, 437},   {0x1A, 850},   {0x1B, 437},  {0x1C, 863},
    {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},   {0x24, 860},   {0x25, 850},   {0x26, 866},  {0x37, 850},
    {0x40, 852},  {0x4D, 936},  {0x4E, 949},  {0x4F, 950},   {0x50, 874},   {0x57, 1252},  {0x58, 1252}, {0x59, 1252},
    {0x64, 852},  {0x65, 866},  {0x66, 865},  {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},  {0x6B, 857},
    {0x6C, 863},  {0x78, 950},  {0x79, 949},  {0x7A, 936},   {0x7B, 932},   {0x7C, 874},   {0x7D, 1255}, {0x7E, 1256},
    {0x86, 737},  {0x87, 852},  {0x88, 857},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251},
    {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257},
};

// Bytes where ICU's table for a DOS page differs from the published one (and from the
// other programs that read these files): ICU has GREEK SMALL LETTER MU for MICRO SIGN, and
// leaves cp852's NOT SIGN out.
struct PublishedByte {
    int page;
    std::uint8_t byte;
    char32_t ch;
};
constexpr PublishedByte kPublishedBytes[] = {
    {437, 0xE6, U'\u00B5'}, {860, 0xE6, U'\u00B5'}, {861, 0xE6, U'\u00B5'}, {862, 0xE6, U'\u00B5'},
    {863, 0xE6, U'\u00B5'}, {865, 0xE6, U'\u00B5'}, {852, 0xAA, U'\u00AC'},
};

void appendUtf8(std::string& out, char32_t c) { utf8::append(out, c); }

const codepage_data::SingleBytePage* singleByteData(int number)
{
    for (const auto& p : codepage_data::singleBytePages())
        if (p.number == number)
            return &p;
    return nullptr;
}

const codepage_data::DoubleBytePage* doubleByteData(int number)
{
    for (const auto& p : codepage_data::doubleBytePages())
        if (p.number == number)
            return &p;
    return nullptr;
}

std::string lower(std::string_view s)
{
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

} // namespace

struct CodePage::Impl {
    const KnownPage* page = nullptr;
    std::string name;
    bool singleByte = false;
    // Single-byte pages: the character of every byte, or U+FFFF when the byte has none.
    std::array<char32_t, 256> chars{};
    std::array<std::string, 256> utf8;                // the same as UTF-8 (empty: unmapped)
    std::array<bool, 256> identity{};                 // the byte is its own character (ASCII that maps to itself)
    bool asciiIdentity = false;                       // every byte below 0x80 is
    std::unordered_map<char32_t, std::uint8_t> bytes; // the reverse, round-trip mappings only
    // Double-byte pages: their tables, and the bytes of every character they encode.
    const codepage_data::DoubleBytePage* doubleByte = nullptr;
    std::unordered_map<char32_t, std::string> sequences;
};

namespace {

constexpr char32_t kUnmapped = 0xFFFF;

std::shared_ptr<const CodePage::Impl> buildPage(const KnownPage& page);

// Pages are built once and shared: opening a table must not rebuild 256-entry tables.
std::shared_ptr<const CodePage::Impl> sharedPage(const KnownPage& page)
{
    static std::mutex mutex;
    static std::unordered_map<int, std::shared_ptr<const CodePage::Impl>> pages;
    std::lock_guard lock(mutex);
    auto& slot = pages[page.number];
    if (!slot)
        slot = buildPage(page);
    return slot;
}

} // namespace

namespace {
std::shared_ptr<const CodePage::Impl> buildPage(const KnownPage& page)
{
    auto impl = std::make_shared<CodePage::Impl>();
    impl->page = &page;
    impl->name = page.name;
    impl->chars.fill(kUnmapped);
    if (page.number == 895 || page.number == 620) {
        impl->singleByte = true;
        const auto& high = page.number == 895 ? kKamenickyHigh : kMazoviaHigh;
        for (int b = 0; b < 128; ++b)
            impl->chars[std::size_t(b)] = char32_t(b);
        for (int b = 0; b < 128; ++b)
            impl->chars[std::size_t(128 + b)] = high[std::size_t(b)];
    } else if (const auto* data = singleByteData(page.number)) {
        impl->singleByte = true;
        for (int b = 0; b < 256; ++b) {
            const char16_t u = data->chars[std::size_t(b)];
            // Windows pages give their undefined bytes C1 control characters; show
            // those as undecodable rather than as invisible controls.
            const bool control = b >= 0x80 && u >= 0x80 && u <= 0x9F;
            if (u != codepage_data::kUnmapped && !control)
                impl->chars[std::size_t(b)] = u;
            // ICU's IBM PC tables rotate 1A, 1C and 7F among themselves; the published
            // DOS pages, and the other programs that read these files, keep every
            // control byte below 80 as itself.
            const char32_t mapped = impl->chars[std::size_t(b)];
            if (b < 0x80 && (mapped < 0x20 || mapped == 0x7F))
                impl->chars[std::size_t(b)] = char32_t(b);
        }
        for (const auto& fix : kPublishedBytes)
            if (fix.page == page.number)
                impl->chars[fix.byte] = fix.ch;
    } else if (const auto* pairs = doubleByteData(page.number)) {
        // A character's bytes: the first sequence that decodes to it, single bytes first,
        // unless the page's table says otherwise.
        impl->doubleByte = pairs;
        auto& sequences = impl->sequences;
        for (int b = 0; b < 256; ++b) {
            const char16_t u = pairs->single[std::size_t(b)];
            if (u != codepage_data::kLead && u != codepage_data::kBadByte)
                sequences.emplace(u, std::string(1, char(b)));
        }
        for (int lead = 0; lead < 256; ++lead) {
            const std::u16string_view row = pairs->rows[lead];
            for (std::size_t t = 0; t < row.size(); ++t)
                if (row[t] != codepage_data::kBadByte && row[t] != codepage_data::kBadPair)
                    sequences.emplace(row[t], std::string{char(lead), char(t)});
        }
        for (const auto& e : pairs->exceptions) {
            if (e.bytes.empty())
                sequences.erase(e.ch);
            else
                sequences[e.ch] = std::string(e.bytes);
        }
    }
    if (impl->singleByte) {
        for (int b = 255; b >= 0; --b) {
            const char32_t ch = impl->chars[std::size_t(b)];
            if (ch == kUnmapped)
                continue;
            appendUtf8(impl->utf8[std::size_t(b)], ch);
            impl->identity[std::size_t(b)] = b < 0x80 && ch == char32_t(b);
            impl->bytes[ch] = std::uint8_t(b); // lowest byte wins when two bytes share a character
        }
        impl->asciiIdentity =
            std::all_of(impl->identity.begin(), impl->identity.begin() + 128, [](bool b) { return b; });
    }
    return impl;
}
} // namespace

CodePage::CodePage(std::shared_ptr<const Impl> impl)
    : m_impl(std::move(impl))
{
}
CodePage::CodePage(const CodePage&) = default;
CodePage& CodePage::operator=(const CodePage&) = default;
CodePage::CodePage(CodePage&&) noexcept = default;
CodePage& CodePage::operator=(CodePage&&) noexcept = default;
CodePage::~CodePage() = default;

Result<CodePage> CodePage::byName(std::string_view name)
{
    std::string n = lower(name);
    if (n == "utf8" || n == "utf-8")
        return CodePage(sharedPage(*pageByNumber(65001)));
    if (n == "kamenicky")
        return CodePage(sharedPage(*pageByNumber(895)));
    if (n == "mazovia")
        return CodePage(sharedPage(*pageByNumber(620)));
    for (const auto& p : kPages)
        if (n == p.name)
            return CodePage(sharedPage(p));
    for (std::string_view prefix : {"cp", "windows-", "ibm-", "ibm", "dos-"}) {
        if (n.starts_with(prefix)) {
            n.erase(0, prefix.size());
            break;
        }
    }
    if (!n.empty() && n.size() <= 5 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (const KnownPage* p = pageByNumber(std::atoi(n.c_str())))
            return CodePage(sharedPage(*p));
    }
    return fail(ErrorCode::CodePage, ReasonId::UnknownCodePage, "Unknown code page \"" + std::string(name) + "\".",
                {std::string(name)});
}

CodePage CodePage::forLanguageDriver(std::uint8_t ldid)
{
    for (const auto& d : kDrivers)
        if (d.id == ldid)
            return CodePage(sharedPage(*pageByNumber(d.page)));
    return forLocale();
}

int dosCodePageForLocale(std::string_view locale)
{
    // "ll_CC.charset@modifier"
    std::string loc = lower(locale.substr(0, locale.find_first_of(".@")));
    const std::string lang = loc.substr(0, loc.find('_'));
    const std::string country = loc.find('_') == std::string::npos ? "" : loc.substr(loc.find('_') + 1);
    if (lang.empty() || lang == "c" || lang == "posix")
        return 437;
    if (lang == "en")
        return country == "us" || country.empty() ? 437 : 850;
    if (lang == "ja")
        return 932;
    if (lang == "ko")
        return 949;
    if (lang == "zh")
        return country == "tw" || country == "hk" || country == "mo" ? 950 : 936;
    if (lang == "th")
        return 874;
    if (lang == "ru" || lang == "uk" || lang == "be" || lang == "bg" || lang == "mk" || lang == "kk")
        return 866;
    if (lang == "pl" || lang == "cs" || lang == "sk" || lang == "hu" || lang == "sl" || lang == "hr" || lang == "ro" ||
        lang == "sq" || lang == "bs" || lang == "sr")
        return 852;
    if (lang == "el")
        return 737;
    if (lang == "tr")
        return 857;
    if (lang == "he" || lang == "iw")
        return 862;
    if (lang == "ar")
        return 864;
    if (lang == "is")
        return 861;
    if (lang == "da" || lang == "nb" || lang == "nn" || lang == "no")
        return 865;
    if (lang == "fr" && country == "ca")
        return 863;
    if (lang == "pt" && country == "pt")
        return 860;
    return 850;
}

CodePage CodePage::forLocale()
{
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
#ifdef _WIN32
    // Windows names no locale in the environment: its own OEM code page is the DOS page.
    if (!locale) {
        if (const KnownPage* oem = pageByNumber(int(::GetOEMCP())))
            return CodePage(sharedPage(*oem));
    }
#endif
    const int number = dosCodePageForLocale(locale ? locale : "");
    return CodePage(sharedPage(*pageByNumber(number)));
}

const std::string& CodePage::name() const { return m_impl->name; }

bool CodePage::decode(std::string_view bytes, std::string& out) const
{
    const Impl& p = *m_impl;
    if (p.singleByte) {
        bool clean = true;
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t size = bytes.size();
        for (std::size_t i = 0; i < size;) {
            // Runs of bytes that stand for themselves are copied whole; on pages where all of
            // ASCII does, eight bytes are checked at a time.
            std::size_t j = i;
            if (p.asciiIdentity) {
                while (size - j >= 8) {
                    std::uint64_t w;
                    std::memcpy(&w, data + j, 8);
                    if (w & 0x8080808080808080ull)
                        break;
                    j += 8;
                }
            }
            while (j < size && p.identity[data[j]])
                ++j;
            if (j > i) {
                out.append(bytes.data() + i, j - i);
                i = j;
                if (i == size)
                    break;
            }
            const unsigned char b = data[i++];
            const std::string& u = p.utf8[b];
            if (u.empty()) {
                out += "\xEF\xBF\xBD";
                clean = false;
            } else {
                out += u;
            }
        }
        return clean;
    }
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        out.append(bytes);
        return true;
    }
    if (!p.doubleByte)
        return utf8::decode(bytes, out);
    // A lead byte and the byte after it make one character, or one U+FFFD for both, or one
    // for the lead alone when the second byte cannot follow it (that byte is read afresh).
    using namespace codepage_data;
    bool clean = true;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const char16_t single = p.doubleByte->single[data[i]];
        if (single != kLead) {
            if (single == kBadByte) {
                out += "\xEF\xBF\xBD";
                clean = false;
            } else {
                appendUtf8(out, single);
            }
            ++i;
            continue;
        }
        if (i + 1 == bytes.size()) { // the text ends within a character
            out += "\xEF\xBF\xBD";
            clean = false;
            break;
        }
        const char16_t ch = p.doubleByte->rows[data[i]][data[i + 1]];
        if (ch == kBadByte || ch == kBadPair) {
            out += "\xEF\xBF\xBD";
            clean = false;
            i += ch == kBadByte ? 1 : 2;
        } else {
            appendUtf8(out, ch);
            i += 2;
        }
    }
    return clean;
}

namespace {
tl::unexpected<Error> refuseText(ReasonId rule, std::string message, std::vector<std::string> details = {})
{
    return fail(ErrorCode::ValueRefused, rule, std::move(message), std::move(details));
}

std::string describe(char32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    std::string s;
    appendUtf8(s, c);
    return "\"" + s + "\" (" + buf + ")";
}
} // namespace

Result<std::string> CodePage::encode(std::string_view utf8) const
{
    const Impl& p = *m_impl;
    std::string out;
    out.reserve(utf8.size());
    if (!p.singleByte && !p.doubleByte) { // UTF-8
        for (std::size_t i = 0; i < utf8.size();) {
            if (utf8::next(utf8, i) < 0)
                return refuseText(ReasonId::NotUtf8, "The text is not valid UTF-8.");
        }
        return std::string(utf8);
    }
    auto refuse = [&](char32_t ch) {
        return refuseText(ReasonId::NotEncodable,
                          "The character " + describe(ch) + " cannot be stored in code page " + p.name + ".",
                          {describe(ch), p.name});
    };
    if (p.singleByte) {
        for (std::size_t i = 0; i < utf8.size();) {
            const std::int32_t ch = utf8::next(utf8, i);
            if (ch < 0)
                return refuseText(ReasonId::NotUtf8, "The text is not valid UTF-8.");
            auto it = p.bytes.find(char32_t(ch));
            if (it == p.bytes.end())
                return refuse(char32_t(ch));
            out.push_back(char(it->second));
        }
        return out;
    }
    // Double-byte pages: the whole text must be UTF-8 before any character is looked at.
    for (std::size_t i = 0; i < utf8.size();) {
        if (utf8::next(utf8, i) < 0)
            return refuseText(ReasonId::NotUtf8, "The text is not valid UTF-8.");
    }
    // Each character's bytes, and the whole must decode back to the text; else the first
    // character that has no bytes, or whose bytes alone decode to something else, is named.
    bool mapped = true;
    for (std::size_t i = 0; i < utf8.size() && mapped;) {
        auto it = p.sequences.find(char32_t(utf8::next(utf8, i)));
        mapped = it != p.sequences.end();
        if (mapped)
            out += it->second;
    }
    if (mapped) {
        std::string back;
        if (decode(out, back) && back == utf8)
            return out;
    }
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const auto ch = char32_t(utf8::next(utf8, i));
        auto it = p.sequences.find(ch);
        std::string back;
        if (it == p.sequences.end() || !decode(it->second, back) || back != utf8.substr(start, i - start))
            return refuse(ch);
    }
    return refuseText(ReasonId::TextNotEncodable, "The text cannot be stored in code page " + p.name + ".", {p.name});
}

} // namespace dbase
