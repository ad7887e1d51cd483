/*
 * Converts text between a file's DOS, Windows, Mac, ISO or multi-byte code page and UTF-8, and
 * chooses the page from a name, a header byte or the user's locale. The choosing functions end in
 * sharedPage, which has buildPage make a page's tables on first request and then hands out the
 * same read-only copy. Single-byte pages then work from those tables alone. Multi-byte pages go
 * through ICU converters, one set per thread, whose callbacks must be set again before use.
 * Decoding marks what it cannot read with U+FFFD and carries on where it can, while encoding
 * refuses the whole text.
 */
#include "dbase/CodePage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include "CodePageTables.h"

namespace dbase {

namespace {

// A page and the ICU converter that holds it. ICU's bare numbers are ambiguous (its "620"
// is Thai), so every page is looked up by its converter's full name.
struct KnownPage {
    // The key for pageByNumber and for sharedPage's cache, so it must be unique in kPages.
    int number;
    const char* name;     // our name
    const char* icu;      // ICU converter name; nullptr: one of our own tables
};

// Names must be lower case, because byName lowers the request before comparing. Every number in
// kDrivers and every number dosCodePageForLocale returns must have a row here: their callers
// dereference pageByNumber's result without a check.
constexpr KnownPage kPages[] = {
    {437, "cp437", "ibm-437_P100-1995"},
    {620, "cp620", nullptr}, // Mazovia (Polish DOS)
    {737, "cp737", "ibm-737_P100-1997"},
    {850, "cp850", "ibm-850_P100-1995"},
    {852, "cp852", "ibm-852_P100-1995"},
    {857, "cp857", "ibm-857_P100-1995"},
    {860, "cp860", "ibm-860_P100-1995"},
    {861, "cp861", "ibm-861_P100-1995"},
    {862, "cp862", "ibm-862_P100-1995"},
    {863, "cp863", "ibm-863_P100-1995"},
    {864, "cp864", "ibm-864_X110-1999"},
    {865, "cp865", "ibm-865_P100-1995"},
    {866, "cp866", "ibm-866_P100-1995"},
    {869, "cp869", "ibm-869_P100-1995"},
    {874, "cp874", "windows-874-2000"},
    {895, "cp895", nullptr}, // Kamenicky (Czech DOS)
    {932, "cp932", "ibm-943_P15A-2003"},
    {936, "cp936", "windows-936-2000"},
    {949, "cp949", "windows-949-2000"},
    {950, "cp950", "windows-950-2000"},
    {1250, "cp1250", "ibm-5346_P100-1998"},
    {1251, "cp1251", "ibm-5347_P100-1998"},
    {1252, "cp1252", "ibm-5348_P100-1997"},
    {1253, "cp1253", "ibm-5349_P100-1998"},
    {1254, "cp1254", "ibm-5350_P100-1998"},
    {1255, "cp1255", "ibm-9447_P100-2002"},
    {1256, "cp1256", "ibm-9448_X100-2005"},
    {1257, "cp1257", "ibm-9449_P100-2002"},
    {1258, "cp1258", "ibm-5354_P100-1998"},
    {10000, "mac-roman", "macos-0_2-10.2"},
    {10006, "mac-greek", "macos-6_2-10.4"},
    {10007, "mac-cyrillic", "macos-7_3-10.2"},
    {10029, "mac-centraleurope", "macos-29-10.2"},
    {28591, "iso-8859-1", "ISO-8859-1"},
    {28592, "iso-8859-2", "ibm-912_P100-1995"},
    {28595, "iso-8859-5", "ibm-915_P100-1995"},
    {28597, "iso-8859-7", "ibm-813_P100-1995"},
    {28599, "iso-8859-9", "ibm-920_P100-1995"},
    {28605, "iso-8859-15", "ibm-923_P100-1998"},
    {65001, "utf-8", "UTF-8"},
};

// The pointer goes into the static table, so it can be kept; nullptr means the number is not
// listed.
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
// An id that is not listed, such as 0x00, makes forLanguageDriver fall back to the locale.
constexpr LanguageDriver kDrivers[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x08, 865},   {0x09, 437},
    {0x0A, 850},   {0x0B, 437},   {0x0D, 437},   {0x0E, 850},   {0x0F, 437},   {0x10, 850},
    {0x11, 437},   {0x12, 850},   {0x13, 932},   {0x14, 850},   {0x15, 437},   {0x16, 850},
    {0x17, 865},   {0x18, 437},   {0x19, 437},   {0x1A, 850},   {0x1B, 437},   {0x1C, 863},
    {0x1D, 850},   {0x1F, 852},   {0x22, 852},   {0x23, 852},   {0x24, 860},   {0x25, 850},
    {0x26, 866},   {0x37, 850},   {0x40, 852},   {0x4D, 936},   {0x4E, 949},   {0x4F, 950},
    {0x50, 874},   {0x57, 1252},  {0x58, 1252},  {0x59, 1252},  {0x64, 852},   {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},   {0x6B, 857},
    {0x6C, 863},   {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},   {0x7C, 874},
    {0x7D, 1255},  {0x7E, 1256},  {0x86, 737},   {0x87, 852},   {0x88, 857},   {0x96, 10007},
    {0x97, 10029}, {0x98, 10006}, {0xC8, 1250},  {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},
    {0xCC, 1257},
};

// Bytes where ICU's table for a DOS page differs from the published one (and from the
// other programs that read these files): ICU has GREEK SMALL LETTER MU for MICRO SIGN, and
// leaves cp852's NOT SIGN out.
struct PublishedByte {
    int page;
    std::uint8_t byte;
    char32_t ch;
};
// buildPage lays these over what ICU gave. In 437, byte E6 then decodes to U+00B5, and encode
// finds E6 for U+00B5 and no longer for the Greek letter.
constexpr PublishedByte kPublishedBytes[] = {
    {437, 0xE6, U'\u00B5'}, {860, 0xE6, U'\u00B5'}, {861, 0xE6, U'\u00B5'}, {862, 0xE6, U'\u00B5'},
    {863, 0xE6, U'\u00B5'}, {865, 0xE6, U'\u00B5'}, {852, 0xAA, U'\u00AC'},
};

// A value that is no Unicode character, such as a lone surrogate or one above U+10FFFF, is written
// as U+FFFD (EF BF BD) instead, so the output stays valid UTF-8.
void appendUtf8(std::string& out, char32_t c)
{
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buf, std::size_t(n));
}

// Converters are not thread-safe; each thread keeps its own, opened on first use.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The map compares the pointer, not the text, so callers must pass the icu member of a kPages row.
// The converter stays owned by the thread's map and still has the state and callbacks of its last
// use, so each user resets it and sets its own. A failed open gives nullptr and is not remembered.
UConverter* threadConverter(const char* icuName)
{
    thread_local std::unordered_map<const char*, ConverterPtr> converters;
    auto it = converters.find(icuName);
    if (it != converters.end())
        return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(icuName, &status));
    if (U_FAILURE(status))
        return nullptr;
    // With fallbacks on, ICU may store a character as a mere lookalike; encode is meant to refuse
    // it instead.
    ucnv_setFallback(c.get(), false);
    return converters.emplace(icuName, std::move(c)).first->second.get();
}

// Writes U+FFFD for an undecodable sequence and notes that it happened.
void U_CALLCONV flagToUnicode(const void* context, UConverterToUnicodeArgs* args, const char*,
                              int32_t, UConverterCallbackReason reason, UErrorCode* status)
{
    // This return must come before context is touched. ucnv_reset calls back too, and at that
    // moment the context is still the one from the previous use: the address of a local bool in a
    // call that has already returned.
    if (reason > UCNV_IRREGULAR)
        return; // reset / close / clone
    *static_cast<bool*>(const_cast<void*>(context)) = true;
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    // ICU enters the callback with the error already in status. It is cleared first because ICU
    // functions do nothing when handed a failed status, and because an error left standing would
    // end the conversion here.
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 7F can be.
std::string lower(std::string_view s)
{
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

} // namespace

// The tables behind a CodePage, filled by buildPage and const from then on, so threads can share
// them without a lock. For a multi-byte page only page, name and singleByte carry meaning.
struct CodePage::Impl {
    const KnownPage* page = nullptr;
    std::string name;
    // Chooses the route in decode and encode: the tables below when true, an ICU converter when
    // false.
    bool singleByte = false;
    // Single-byte pages: the character of every byte, or U+FFFF when the byte has none.
    std::array<char32_t, 256> chars{};
    std::array<std::string, 256> utf8; // the same as UTF-8 (empty: unmapped)
    std::array<bool, 256> identity{};  // the byte is its own character (ASCII that maps to itself)
    // Lets decode check eight bytes at once: on such a page a clear top bit is enough to know that
    // a byte stands for itself.
    bool asciiIdentity = false;        // every byte below 0x80 is
    std::unordered_map<char32_t, std::uint8_t> bytes; // the reverse, round-trip mappings only
};

namespace {

// U+FFFF is a Unicode noncharacter, so it cannot be mistaken for a character that a page really
// maps.
constexpr char32_t kUnmapped = 0xFFFF;

std::shared_ptr<const CodePage::Impl> buildPage(const KnownPage& page);

// Pages are built once and shared: opening a table must not rebuild 256-entry tables.
std::shared_ptr<const CodePage::Impl> sharedPage(const KnownPage& page)
{
    static std::mutex mutex;
    static std::unordered_map<int, std::shared_ptr<const CodePage::Impl>> pages;
    // Held during the build as well, so two threads that ask for a new page at once get one build
    // and the same tables.
    std::lock_guard lock(mutex);
    auto& slot = pages[page.number];
    if (!slot)
        slot = buildPage(page);
    return slot;
}

} // namespace

namespace {
// Fills chars first, from our own table or from ICU, then corrects it, and only then derives utf8,
// identity and bytes from it. A correction made after that last step would leave decode and encode
// disagreeing.
std::shared_ptr<const CodePage::Impl> buildPage(const KnownPage& page)
{
    auto impl = std::make_shared<CodePage::Impl>();
    // Keeps the address, so the argument must be a row of kPages and not a temporary copy.
    impl->page = &page;
    impl->name = page.name;
    impl->chars.fill(kUnmapped);
    if (!page.icu) {
        impl->singleByte = true;
        // Any page without an ICU name other than 895 gets the Mazovia table, so a third such page
        // needs a case here.
        const auto& high = page.number == 895 ? kKamenickyHigh : kMazoviaHigh;
        for (int b = 0; b < 128; ++b)
            impl->chars[std::size_t(b)] = char32_t(b);
        for (int b = 0; b < 128; ++b)
            impl->chars[std::size_t(128 + b)] = high[std::size_t(b)];
    } else {
        UConverter* c = threadConverter(page.icu);
        impl->singleByte = c && ucnv_getMaxCharSize(c) == 1 && page.number != 65001;
        if (impl->singleByte) {
            for (int b = 0; b < 256; ++b) {
                // Fresh for each byte, since the callback only ever sets it to true.
                bool bad = false;
                UErrorCode status = U_ZERO_ERROR;
                ucnv_reset(c);
                ucnv_setToUCallBack(c, flagToUnicode, &bad, nullptr, nullptr, &status);
                const char in = char(b);
                UChar out[4];
                status = U_ZERO_ERROR;
                // Each byte is decoded alone. One that fails, or gives anything but a single
                // UTF-16 unit, keeps kUnmapped.
                const int32_t n = ucnv_toUChars(c, out, 4, &in, 1, &status);
                // Windows pages give their undefined bytes C1 control characters; show
                // those as undecodable rather than as invisible controls.
                const bool control = b >= 0x80 && n == 1 && out[0] >= 0x80 && out[0] <= 0x9F;
                // The control test applies to all pages read through ICU, not just the Windows
                // ones: a byte 81 that comes out as U+0081 stays unmapped, and so do 80 to 9F in
                // iso-8859-1.
                if (!bad && U_SUCCESS(status) && n == 1 && !control)
                    impl->chars[std::size_t(b)] = out[0];
                // ICU's IBM PC tables rotate 1A, 1C and 7F among themselves; the published
                // DOS pages, and the other programs that read these files, keep every
                // control byte below 80 as itself.
                const char32_t mapped = impl->chars[std::size_t(b)];
                // For example, byte 1A that ICU turned into U+007F is put back to U+001A. A low
                // byte that maps to a printable character, or to nothing, is left as ICU has it.
                if (b < 0x80 && (mapped < 0x20 || mapped == 0x7F))
                    impl->chars[std::size_t(b)] = char32_t(b);
            }
            ucnv_reset(c);
            // Must follow the loop, which would otherwise overwrite these entries with ICU's.
            for (const auto& fix : kPublishedBytes)
                if (fix.page == page.number)
                    impl->chars[fix.byte] = fix.ch;
        }
    }
    if (impl->singleByte) {
        for (int b = 255; b >= 0; --b) {
            const char32_t ch = impl->chars[std::size_t(b)];
            if (ch == kUnmapped)
                continue;
            // Byte 00 becomes a string of length one holding a NUL, so an empty string here still
            // means only "unmapped".
            appendUtf8(impl->utf8[std::size_t(b)], ch);
            impl->identity[std::size_t(b)] = b < 0x80 && ch == char32_t(b);
            impl->bytes[ch] = std::uint8_t(b); // lowest byte wins when two bytes share a character
        }
        impl->asciiIdentity = std::all_of(impl->identity.begin(), impl->identity.begin() + 128,
                                          [](bool b) { return b; });
    }
    return impl;
}
} // namespace

CodePage::CodePage(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
CodePage::CodePage(const CodePage&) = default;
CodePage& CodePage::operator=(const CodePage&) = default;
CodePage::CodePage(CodePage&&) noexcept = default;
CodePage& CodePage::operator=(CodePage&&) noexcept = default;
CodePage::~CodePage() = default;

// Tries the special spellings, then the exact names in kPages, then a number with or without a
// prefix: "windows-1252", "CP1252" and "1252" all give the same page. Exact names go first because
// "iso-8859-1" and the like could not be read as a number.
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
    // "ibm-" has to stand before "ibm", or "ibm-437" would be cut to "-437" and fail the digit
    // test. Only one prefix is removed.
    for (std::string_view prefix : {"cp", "windows-", "ibm-", "ibm", "dos-"}) {
        if (n.starts_with(prefix)) {
            n.erase(0, prefix.size());
            break;
        }
    }
    // The longest page numbers have five digits, and the limit also keeps std::atoi within range.
    // A bare prefix such as "cp" leaves nothing and is refused.
    if (!n.empty() && n.size() <= 5 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (const KnownPage* p = pageByNumber(std::atoi(n.c_str())))
            return CodePage(sharedPage(*p));
    }
    return fail(ErrorCode::CodePage, "Unknown code page \"" + std::string(name) + "\".");
}

// For an unlisted id the page depends on the environment, so the same file can decode differently
// on two machines.
CodePage CodePage::forLanguageDriver(std::uint8_t ldid)
{
    for (const auto& d : kDrivers)
        if (d.id == ldid)
            return CodePage(sharedPage(*pageByNumber(d.page)));
    return forLocale();
}

// Guesses the DOS page once usual for a language. "pl_PL.UTF-8" is cut at the dot and lowered to
// "pl_pl", giving language "pl", country "pl" and page 852; the charset itself plays no part.
// Whatever is returned here needs a row in kPages.
int dosCodePageForLocale(std::string_view locale)
{
    // "ll_CC.charset@modifier"
    std::string loc = lower(locale.substr(0, locale.find_first_of(".@")));
    const std::string lang = loc.substr(0, loc.find('_'));
    const std::string country = loc.find('_') == std::string::npos ? "" : loc.substr(loc.find('_') + 1);
    if (lang.empty() || lang == "c" || lang == "posix")
        return 437;
    // The conditional binds last: "en" and "en_US" give 437, while "en_GB" gives 850.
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
    if (lang == "pl" || lang == "cs" || lang == "sk" || lang == "hu" || lang == "sl" || lang == "hr" ||
        lang == "ro" || lang == "sq" || lang == "bs" || lang == "sr")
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
    // Only the Canadian and, below, the Portuguese variant have a page of their own; "fr_FR" and
    // "pt_BR" run on to the final 850.
    if (lang == "fr" && country == "ca")
        return 863;
    if (lang == "pt" && country == "pt")
        return 860;
    return 850;
}

CodePage CodePage::forLocale()
{
    const char* locale = nullptr;
    // The order in which POSIX lets these variables override one another. One that is set but
    // empty counts as unset.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    const int number = dosCodePageForLocale(locale ? locale : "");
    return CodePage(sharedPage(*pageByNumber(number)));
}

// The string belongs to the shared page, not to this object.
const std::string& CodePage::name() const
{
    return m_impl->name;
}

// Appends to out without clearing it. False means that at least one U+FFFD was put in, not that
// nothing was written.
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
                    // The mask picks the top bit of each of the eight bytes. If any is set, the
                    // byte loop below finds the exact place, within eight steps.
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
            // Here i is below size, since a run that reached the end has left the loop. On page
            // 437, "A", E6, "B" goes as a copied run, then the two bytes C2 B5 from utf8, then
            // another run.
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
    // One high byte sends the whole text through the converter, not just the part around it,
    // because in pages such as 932 a byte below 80 can be the second half of a character.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        out.append(bytes);
        return true;
    }
    UConverter* c = threadConverter(p.page->icu);
    bool bad = false;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(c);
    ucnv_setToUCallBack(c, flagToUnicode, &bad, nullptr, nullptr, &status);
    // Through a small buffer, so that decoding a long memo takes no more than its UTF-8.
    UChar wide[8192];
    const char* source = bytes.data();
    const char* const sourceEnd = source + bytes.size();
    UChar lead = 0; // a lead surrogate whose trail is in the next piece
    for (;;) {
        UChar* target = wide;
        if (lead != 0)
            *target++ = std::exchange(lead, UChar(0));
        // The last round may have left the overflow error here, and ICU would return at once on
        // seeing it.
        status = U_ZERO_ERROR;
        // ICU moves source forward, so each round goes on where the last one stopped. The flush
        // argument is true because all the input is at hand; a character cut off at the end is
        // then reported through the callback.
        ucnv_toUnicode(c, &target, wide + std::size(wide), &source, sourceEnd, nullptr, true, &status);
        const bool more = status == U_BUFFER_OVERFLOW_ERROR;
        // Any error other than a full buffer ends the text: this round's output and the remaining
        // input give way to one U+FFFD.
        if (U_FAILURE(status) && !more) {
            out += "\xEF\xBF\xBD";
            return false;
        }
        auto n = std::int32_t(target - wide);
        // A character above U+FFFF may be split by the end of the buffer. Its first half is taken
        // off and put at the front of the next round; otherwise both halves would be read as lone
        // surrogates and print as two U+FFFD. After the last round nothing can follow, so nothing
        // is held back.
        if (more && n > 0 && U16_IS_LEAD(wide[n - 1]))
            lead = wide[--n];
        for (std::int32_t i = 0; i < n;) {
            UChar32 ch;
            U16_NEXT(wide, i, n, ch);
            if (U_IS_SURROGATE(ch)) {
                ch = 0xFFFD;
                bad = true;
            }
            appendUtf8(out, char32_t(ch));
        }
        if (!more)
            return !bad;
    }
}

namespace {
tl::unexpected<Error> refuseText(std::string rule, std::string message,
                                 std::vector<std::string> details = {})
{
    Error e;
    e.code = ErrorCode::ValueRefused;
    e.message = std::move(message);
    e.rule = std::move(rule);
    e.details = std::move(details);
    return tl::unexpected<Error>(std::move(e));
}

// Gives the character and its number for a message, such as "€" (U+20AC).
std::string describe(char32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    std::string s;
    appendUtf8(s, c);
    return "\"" + s + "\" (" + buf + ")";
}
} // namespace

// Gives either bytes that stand for exactly this text or an error with a rule; nothing is replaced
// or dropped. Empty text gives empty bytes.
Result<std::string> CodePage::encode(std::string_view utf8) const
{
    const Impl& p = *m_impl;
    std::string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = std::int32_t(utf8.size());
    // The stored bytes equal the input here, so it is only checked. U8_NEXT moves i past each
    // character and gives a negative value for a malformed one.
    if (!p.singleByte && p.page->number == 65001) {
        for (std::int32_t i = 0; i < length;) {
            UChar32 ch;
            U8_NEXT(s, i, length, ch);
            if (ch < 0)
                return refuseText("not-utf8", "The text is not valid UTF-8.");
        }
        return std::string(utf8);
    }
    // UTF-16 for ICU, filled only for multi-byte pages; single-byte pages write straight to out.
    std::u16string wide;
    for (std::int32_t i = 0; i < length;) {
        UChar32 ch;
        U8_NEXT(s, i, length, ch);
        if (ch < 0)
            return refuseText("not-utf8", "The text is not valid UTF-8.");
        if (p.singleByte) {
            auto it = p.bytes.find(char32_t(ch));
            if (it == p.bytes.end())
                return refuseText("not-encodable", "The character " + describe(char32_t(ch)) +
                                  " cannot be stored in code page " + p.name + ".",
                                  {describe(char32_t(ch)), p.name});
            out.push_back(char(it->second));
        } else {
            if (ch <= 0xFFFF) {
                wide.push_back(char16_t(ch));
            } else {
                wide.push_back(char16_t(U16_LEAD(ch)));
                wide.push_back(char16_t(U16_TRAIL(ch)));
            }
        }
    }
    if (p.singleByte)
        return out;
    // Multi-byte pages: convert without fallbacks, stopping at the first character the page
    // lacks, then check that the bytes decode back to the same text.
    auto convert = [&](const std::u16string& in) -> std::optional<std::string> {
        UConverter* c = threadConverter(p.page->icu);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(c);
        // Stops with an error at a character the page lacks, where ICU's default would write a
        // substitute.
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        // Four bytes for each UTF-16 unit plus four spare: 10 units get 44 bytes. The resize below
        // cuts this to what was written.
        std::string bytes(in.size() * 4 + 4, '\0');
        status = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(c, bytes.data(), int32_t(bytes.size()), in.data(),
                                          int32_t(in.size()), &status);
        if (U_FAILURE(status))
            return std::nullopt;
        bytes.resize(std::size_t(n));
        return bytes;
    };
    // Succeeding is not enough: ICU can accept a character whose bytes decode to a different one,
    // so the result must come back equal to the input.
    if (auto bytes = convert(wide)) {
        std::string back;
        if (decode(*bytes, back) && back == utf8)
            return *bytes;
    }
    // Reached only when the text as a whole failed. Each character now takes the same test alone,
    // so that the message can name the first one that fails.
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 ch;
        U8_NEXT(s, i, length, ch);
        std::u16string one;
        if (ch <= 0xFFFF) {
            one.push_back(char16_t(ch));
        } else {
            one.push_back(char16_t(U16_LEAD(ch)));
            one.push_back(char16_t(U16_TRAIL(ch)));
        }
        auto bytes = convert(one);
        std::string back;
        if (!bytes || !decode(*bytes, back) ||
            back != utf8.substr(std::size_t(start), std::size_t(i - start)))
            return refuseText("not-encodable", "The character " + describe(char32_t(ch)) +
                                  " cannot be stored in code page " + p.name + ".",
                                  {describe(char32_t(ch)), p.name});
    }
    // Each character passed alone, yet the whole text did not, so there is no single one to name.
    return refuseText("text-not-encodable", "The text cannot be stored in code page " + p.name + ".",
                      {p.name});
}

} // namespace dbase
