// Code pages: where a table's page comes from (.cpg, language-driver byte, locale), decoding
// with U+FFFD for bytes a page lacks, and encoding that refuses instead of substituting.
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "codepage/CodePageTables.h"
#include "ReadHelpers.h"

namespace dbase::test {
namespace {

// Returns the text even when decoding fails, since the replacement characters in it are what some
// tests compare. The page's verdict goes to clean, which may stay null when a test looks at the
// text alone.
std::string decoded(const CodePage& page, std::string_view bytes, bool* clean = nullptr)
{
    std::string out;
    const bool ok = page.decode(bytes, out);
    if (clean)
        *clean = ok;
    return out;
}

struct DriverCase {
    std::uint8_t ldid;
    const char* page;
};
// A std::uint8_t streams as a character, so without the cast a failing case would print a stray or
// unprintable symbol instead of its number.
void PrintTo(const DriverCase& c, std::ostream* os) { *os << int(c.ldid); }

class LanguageDriver : public ::testing::TestWithParam<DriverCase> { };

TEST_P(LanguageDriver, NamesCodePage)
{
    EXPECT_EQ(CodePage::forLanguageDriver(GetParam().ldid).name(), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LanguageDriver,
    ::testing::Values(
        DriverCase{0x01, "cp437"}, DriverCase{0x02, "cp850"}, DriverCase{0x03, "cp1252"}, DriverCase{0x08, "cp865"},
        DriverCase{0x13, "cp932"}, DriverCase{0x1B, "cp437"}, DriverCase{0x1C, "cp863"}, DriverCase{0x24, "cp860"},
        DriverCase{0x26, "cp866"}, DriverCase{0x4D, "cp936"}, DriverCase{0x4E, "cp949"}, DriverCase{0x4F, "cp950"},
        DriverCase{0x50, "cp874"}, DriverCase{0x57, "cp1252"}, DriverCase{0x64, "cp852"}, DriverCase{0x65, "cp866"},
        DriverCase{0x67, "cp861"}, DriverCase{0x68, "cp895"}, DriverCase{0x69, "cp620"}, DriverCase{0x6A, "cp737"},
        DriverCase{0x6B, "cp857"}, DriverCase{0x7A, "cp936"}, DriverCase{0x7B, "cp932"}, DriverCase{0x7C, "cp874"},
        DriverCase{0x7D, "cp1255"}, DriverCase{0x7E, "cp1256"}, DriverCase{0xC8, "cp1250"}, DriverCase{0xC9, "cp1251"},
        DriverCase{0xCA, "cp1254"}, DriverCase{0xCB, "cp1253"}, DriverCase{0xCC, "cp1257"}),
    [](const auto& info) {
        // Test names must be unique and hold just letters, digits and underscores, so byte 0x1B
        // becomes x1B. Listing one byte twice would give two tests the same name.
        char buf[8];
        std::snprintf(buf, sizeof buf, "x%02X", unsigned(info.param.ldid));
        return std::string(buf);
    });

// Byte 0 (and unknown bytes) take the DOS code page of the user's locale.
class LocalePage : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    // Clears the three variables that can name a locale, so a test sees just what it sets itself
    // and not the settings of the machine. The old values are copied first, because a pointer from
    // getenv may not outlive a change of the environment.
    void SetUp() override
    {
        for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* old = std::getenv(v);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so that
            // TearDown can put back exactly the state it found.
            m_saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            hv::test::unsetEnv(v);
        }
    }
    // Runs after a failed assertion too, so a changed locale does not leak into later tests of the
    // same process.
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                hv::test::setEnv(name, value->c_str());
            else
                hv::test::unsetEnv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// LANG alone decides here, as SetUp has removed the variables that could outrank it. Byte 0xF0 is
// not in the LanguageDriver list and stands for the unknown bytes, which must give the same page
// as byte 0.
TEST_P(LocalePage, ByteZeroFollowsLocale)
{
    hv::test::setEnv("LANG", GetParam().first);
    EXPECT_EQ(CodePage::forLanguageDriver(0x00).name(), GetParam().second);
    EXPECT_EQ(CodePage::forLanguageDriver(0xF0).name(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocalePage,
                         ::testing::Values(std::pair{"ja_JP.UTF-8", "cp932"}, std::pair{"ru_RU.UTF-8", "cp866"},
                                           std::pair{"pl_PL.UTF-8", "cp852"}, std::pair{"cs_CZ", "cp852"},
                                           std::pair{"en_US.UTF-8", "cp437"}, std::pair{"C", "cp437"},
                                           std::pair{"de_DE.UTF-8", "cp850"}, std::pair{"en_GB.UTF-8", "cp850"},
                                           std::pair{"el_GR.UTF-8", "cp737"}, std::pair{"zh_TW.UTF-8", "cp950"}),
                         [](const auto& info) {
                             // ja_JP.UTF-8 becomes ja_JP_UTF_8, while C stays as it is. Two
                             // locales that differ in punctuation alone would end up with the same
                             // test name.
                             std::string n = info.param.first;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

#ifdef _WIN32
// Uses the parameterised fixture for its SetUp and TearDown alone: a TEST_F has no parameter, so
// GetParam must not be called here. With all three variables cleared, the page has to come from
// the system.
TEST_F(LocalePage, WithoutLocaleVariablesWindowsGivesItsOemPage)
{
    EXPECT_EQ(CodePage::forLanguageDriver(0x00).name(), "cp" + std::to_string(::GetOEMCP()));
}
#endif

// The two variables point at different pages, cp437 for en_US and cp932 for ja_JP, so the result
// shows which one was followed.
TEST_F(LocalePage, LcAllWinsOverLang)
{
    hv::test::setEnv("LANG", "en_US.UTF-8");
    hv::test::setEnv("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(CodePage::forLocale().name(), "cp932");
}

struct DecodeCase {
    const char* page;
    std::string bytes;
    const char* text;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.page; }

class Decode : public ::testing::TestWithParam<DecodeCase> { };

// Checks both directions with one case. Encoding must give back the very same bytes, so where a
// page has a character at two places, a case has to use the bytes the encoder picks. In cp620, for
// instance, 98 9E decodes to Śś and Śś must encode to 98 9E again.
TEST_P(Decode, DecodesAndEncodesBack)
{
    const auto page = CodePage::byName(GetParam().page).value();
    bool clean = false;
    EXPECT_EQ(decoded(page, GetParam().bytes, &clean), GetParam().text);
    EXPECT_TRUE(clean);
    auto back = page.encode(GetParam().text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Decode,
    ::testing::Values(DecodeCase{"cp1252", "caf\xE9 \x80", "café €"}, DecodeCase{"cp437", "\x82t\xE9", "étΘ"},
                      DecodeCase{"cp850", "\xA0\x8A\x87", "áèç"}, DecodeCase{"cp852", "\xA5\x86\x88", "ąćł"},
                      DecodeCase{"cp866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
                      DecodeCase{"cp1251", "\xCF\xF0\xE8", "При"},
                      DecodeCase{"cp932", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
                      DecodeCase{"cp936", "\xD6\xD0\xCE\xC4", "中文"}, DecodeCase{"cp950", "\xA4\xA4\xA4\xE5", "中文"},
                      DecodeCase{"cp949", "\xC7\xD1\xB1\xDB", "한글"},
                      DecodeCase{"utf-8", "\xC5\xBB\xC3\xB3\xC5\x82w", "Żółw"},
                      DecodeCase{"cp620", "\x98\x9E\x86\x92\x9C\xA1", "ŚśąłŁŻ"},
                      DecodeCase{"cp895", "\x80\x87\x9B\xA8\x9E\xA9", "ČčŠšŘř"}),
    [](const auto& info) {
        // The hyphen is not allowed in a test name, so utf-8 becomes utf8. The page is the whole
        // name, which leaves room for one case per page.
        std::string n = info.param.page;
        std::erase(n, '-');
        return n;
    });

TEST(CodePage, MazoviaIsNotIcusThaiPage620)
{
    // ICU's converter "620" is Thai; ours is the Polish DOS page.
    const auto page = CodePage::byName("620").value();
    EXPECT_EQ(page.name(), "cp620");
    // The name alone would not show which table does the work; the decoded byte does.
    EXPECT_EQ(decoded(page, "\x98"), "Ś");
}

TEST(CodePage, OwnTablesShareTheDosGraphicsWithCp437)
{
    // Bytes B0-FF of both our pages are the box-drawing and Greek half of cp437.
    const auto cp437 = CodePage::byName("cp437").value();
    for (const char* name : {"cp620", "cp895"}) {
        const auto page = CodePage::byName(name).value();
        // Byte E6 is also in the loop below, but there it is just compared with cp437. This line
        // fixes the character itself, so all three pages being wrong in the same way would not
        // pass.
        EXPECT_EQ(decoded(page, "\xE6"), "µ");
        // The counter is an int because an 8-bit one would wrap from FF to 0 and the loop would
        // never end.
        for (int b = 0xB0; b <= 0xFF; ++b) {
            const std::string byte(1, char(b));
            EXPECT_EQ(decoded(page, byte), decoded(cp437, byte)) << name << " byte " << b;
        }
    }
}

TEST(CodePage, BytesBelow80AreAsciiOnEveryDosPage)
{
    // 1A, 1C and 7F are where an IBM-style table could swap them; a dump must show the byte
    // another reader shows, and a post must store the byte the user's character is.
    std::string ascii;
    // The string starts with a NUL byte, so it has to travel with its length. Passed as a C string
    // it would be empty and the checks below would prove nothing.
    for (int b = 0; b < 0x80; ++b)
        ascii.push_back(char(b));
    for (const char* name : {"cp437", "cp737", "cp850", "cp852", "cp857", "cp860", "cp861", "cp862", "cp863", "cp865",
                             "cp866", "cp869", "cp620", "cp895"}) {
        SCOPED_TRACE(name);
        const auto page = CodePage::byName(name).value();
        // The three bytes are tried one by one first, so a failure names the byte; the full range
        // follows in one go. UTF-8 writes these 128 characters as the same single bytes, hence
        // text and input are equal in both directions.
        for (const char b : {'\x1A', '\x1C', '\x7F'})
            EXPECT_EQ(decoded(page, std::string(1, b)), std::string(1, b)) << "byte " << int(b);
        EXPECT_EQ(decoded(page, ascii), ascii);
        EXPECT_EQ(page.encode(ascii).value(), ascii);
    }
}

// Goes from the character to its byte and back. A page passes when it holds the character in a
// single byte that decodes cleanly to the same character; which byte that is is not compared.
TEST(CodePage, PublishedCharactersWhereIcuDiffers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"cp437", "µ"}, {"cp860", "µ"}, {"cp861", "µ"}, {"cp862", "µ"}, {"cp863", "µ"}, {"cp865", "µ"}, // E6
        {"cp852", "¬"},                                                                                 // AA
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const auto page = CodePage::byName(name).value();
        const auto bytes = page.encode(text);
        ASSERT_TRUE(bytes) << bytes.error().message;
        ASSERT_EQ(bytes->size(), 1u);
        bool clean = false;
        EXPECT_EQ(decoded(page, *bytes, &clean), text);
        EXPECT_TRUE(clean);
    }
}

TEST(CodePage, UndecodableBytesShowReplacementAndReportIt)
{
    struct Case {
        const char* page;
        std::string bytes;
        const char* text;
    };
    // EF BF BD is U+FFFD in UTF-8. Just the bad byte is replaced and decoding goes on behind it:
    // in the first case z survives, and in the last C3 is no valid start before an opening
    // bracket, so C3 is replaced and the bracket stays.
    const Case cases[] = {
        {"cp1252", "a\x81z", "a\xEF\xBF\xBDz"},
        {"cp932", "a\x81", "a\xEF\xBF\xBD"}, // lead byte without its trail
        {"utf-8", "a\xC3(", "a\xEF\xBF\xBD("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // Starts as the opposite of what is expected, so the result below can come from the call
        // alone.
        bool clean = true;
        EXPECT_EQ(decoded(CodePage::byName(c.page).value(), c.bytes, &clean), c.text);
        EXPECT_FALSE(clean);
    }
}

// Long multi-byte text (a memo) decodes whole, whatever falls where the decoder's pieces
// meet: characters of two and four bytes, surrogate pairs, one undecodable byte.
TEST(CodePage, LongMultiByteTextDecodesWhole)
{
    struct Case {
        const char* page;
        std::string bytes; // a unit repeated
        std::string text;  // what one unit decodes to
    };
    // In cp932 the byte 8D is a trail byte here but could also be a lead byte, so a decoder that
    // resumes in the middle of a character reads wrong text from there on. Units of five bytes
    // shift against pieces of a power-of-two size, so the joins fall at varying places. The emoji
    // literals are split before b because b is a hex digit and would be read as part of the
    // escape.
    const Case cases[] = {
        {"cp932", "a\x8C\x8D\x96\x8D", "a\xE8\xA8\xA3\xE6\x9E\x95"}, // a訣枕
        {"utf-8",
         "\xF0\x9F\x98\x80"
         "b",
         "\xF0\x9F\x98\x80"
         "b"}, // 😀b: three UTF-16 units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const auto page = CodePage::byName(c.page).value();
        std::string bytes, text;
        for (int i = 0; i < 40000; ++i) {
            bytes += c.bytes;
            text += c.text;
        }
        bool clean = false;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and
        // each is at least 200,000 bytes long.
        EXPECT_TRUE(decoded(page, bytes, &clean) == text);
        EXPECT_TRUE(clean);
        // Dividing and multiplying by the unit length rounds the middle down to a unit boundary,
        // so FF does not split a character. For cp932 that is byte 100,000 of the input and byte
        // 140,000 of the text, both just behind unit 20,000.
        bytes.insert(bytes.size() / 2 / c.bytes.size() * c.bytes.size(), "\xFF");
        text.insert(text.size() / 2 / c.text.size() * c.text.size(), "\xEF\xBF\xBD");
        EXPECT_TRUE(decoded(page, bytes, &clean) == text);
        EXPECT_FALSE(clean);
    }
}

TEST(CodePage, EncodeRefusesWhatThePageCannotHold)
{
    struct Case {
        const char* page;
        const char* text;
        const char* named; // the character the message names
    };
    // The message must name the first character refused: cp866 has neither ï nor ü, and U+00EF is
    // expected. The emoji must appear as its full code point U+1F600, not as half of a surrogate
    // pair.
    const Case cases[] = {
        {"cp1252", "Жук", "U+0416"}, {"cp437", "price €5", "U+20AC"}, {"cp866", "naïve ü", "U+00EF"},
        {"cp932", "한", "U+D55C"},   {"cp620", "ř", "U+0159"},        {"cp1252", "smile 😀", "U+1F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto r = CodePage::byName(c.page).value().encode(c.text);
        ASSERT_FALSE(r) << "encoded as " << *r;
        EXPECT_EQ(r.error().code, ErrorCode::ValueRefused);
        EXPECT_NE(r.error().message.find(c.named), std::string::npos) << r.error().message;
    }
    // A question mark typed by the user is an ordinary character and must pass, although it is
    // what a substituting encoder would write. Text that is not valid UTF-8, which FF never is,
    // must be refused as well.
    EXPECT_EQ(CodePage::byName("cp1252").value().encode("?").value(), "?");
    EXPECT_FALSE(CodePage::byName("cp1252").value().encode("bad \xFF utf-8"));
}

TEST(CodePage, NamesAcceptedAndRefused)
{
    for (const char* n : {"cp1252", "CP1252", "1252", "windows-1252"})
        EXPECT_EQ(CodePage::byName(n).value().name(), "cp1252") << n;
    EXPECT_EQ(CodePage::byName("UTF8").value().name(), "utf-8");
    EXPECT_EQ(CodePage::byName("ibm437").value().name(), "cp437");
    EXPECT_EQ(CodePage::byName("mazovia").value().name(), "cp620");
    EXPECT_EQ(CodePage::byName("kamenicky").value().name(), "cp895");
    // An unknown name gives the same error code that Table::open reports for an unknown codePage
    // option.
    for (const char* n : {"cp9999", "", "klingon"}) {
        auto r = CodePage::byName(n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().code, ErrorCode::CodePage);
    }
}

// Calls the mapping directly, so the environment plays no part. The encoding and modifier behind
// the locale do not count: ja_JP.eucJP@x gives 932 like any other Japanese locale.
TEST(CodePage, LocaleNameMapping)
{
    EXPECT_EQ(dosCodePageForLocale("ja_JP.eucJP@x"), 932);
    EXPECT_EQ(dosCodePageForLocale("pt_BR.UTF-8"), 850);
    EXPECT_EQ(dosCodePageForLocale("POSIX"), 437);
    EXPECT_EQ(dosCodePageForLocale(""), 437);
}

// --- which page a table uses ------------------------------------------------------

TableBuilder cyrillicTable(std::uint8_t ldid)
{
    // 0x86 is Ж in cp866 and † in cp1251; 0xE6 is ц in cp866 and ж in cp1251.
    return TableBuilder().languageDriver(ldid).field("N\x86", 'C', 4).record({"\x86\xE6"});
}

TEST(TablePage, LanguageDriverByteDecodesNamesAndValues)
{
    TempDir dir;
    auto t = openBytes(dir, cyrillicTable(0x26).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->codePage().name(), "cp866");
    EXPECT_EQ((*t)->fields()[0].name, "NЖ");
    EXPECT_EQ(liveRows(**t)[0], "Жц");
}

TEST(TablePage, CpgFileWinsOverLanguageDriver)
{
    TempDir dir;
    // The upper-case file name and the line end behind the number are part of the test: both must
    // be accepted. The file has to be there before the table is opened.
    dir.write("T.CPG", Bytes{'1', '2', '5', '1', '\r', '\n'});
    auto t = openBytes(dir, cyrillicTable(0x26).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->codePage().name(), "cp1251");
    EXPECT_EQ(liveRows(**t)[0], "†ж");
    EXPECT_EQ((*t)->fields()[0].name, "N†");
}

TEST(TablePage, CpgNamesOtherToolsWrite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"UTF-8", "utf-8"}, {"ANSI 1251", "cp1251"}, {"88591", "iso-8859-1"}, {"CP866\n", "cp866"}};
    for (const auto& [text, page] : cases) {
        SCOPED_TRACE(text);
        // Each round gets a folder of its own, so no .cpg file of an earlier round can be picked
        // up.
        TempDir dir;
        const std::string s = text;
        dir.write("t.cpg", Bytes(s.begin(), s.end()));
        // Driver byte 0x57 means cp1252, which none of the cases expects, so falling back to it
        // cannot pass unnoticed.
        auto t = openBytes(dir, cyrillicTable(0x57).bytes());
        ASSERT_TRUE(t);
        EXPECT_EQ((*t)->codePage().name(), page);
    }
}

// An unreadable .cpg is no error: the table opens and takes cp866 from its driver byte.
TEST(TablePage, UnknownCpgFallsBackToLanguageDriver)
{
    TempDir dir;
    dir.write("t.cpg", Bytes{'x', 'y', 'z'});
    auto t = openBytes(dir, cyrillicTable(0x26).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->codePage().name(), "cp866");
}

// The three sources name three different pages, cp1252 in the header, cp1251 in the .cpg and cp866
// in the option, so the result shows which one won. An unknown option must fail the open even
// though the other two sources could supply a page.
TEST(TablePage, OptionWinsOverCpgAndUnknownOptionIsAnError)
{
    TempDir dir;
    dir.write("t.cpg", Bytes{'1', '2', '5', '1'});
    OpenOptions o;
    o.codePage = "cp866";
    auto t = openBytes(dir, cyrillicTable(0x57).bytes(), "t.dbf", o);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->codePage().name(), "cp866");
    o.codePage = "cp9999";
    auto bad = Table::open(dir / "t.dbf", o);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::CodePage);
}

} // namespace
} // namespace dbase::test
