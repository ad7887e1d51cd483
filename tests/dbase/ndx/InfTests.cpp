// The .inf reader over text as other programs write it, and the names it may take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/InfFile.h"

namespace dbase::ndx {
namespace {

// Feeds parseInf literal .inf texts and compares the whole list it returns, so an entry missing,
// added or out of order fails a case. An expected entry holds the index kind, the file name and a
// line number counted from 1 over the whole text, headings and passed-over lines included. The two
// plain tests at the end cover the names themselves: which may be taken, how they are shown and
// when two are the same.
struct InfCase {
    const char* name;
    // A std::string, not a char pointer, because one case has a zero byte inside; its length, 25,
    // is given by hand: 12 for the heading line, 5 for the key and sign, 7 for the name, 1 for the
    // line end.
    std::string text;
    std::vector<InfEntry> expected;
    friend void PrintTo(const InfCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<InfEntry> parse(std::string_view text)
{
    // The length comes from the view, so zero bytes do not cut the text short.
    return parseInf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class InfParse : public ::testing::TestWithParam<InfCase> { };

TEST_P(InfParse, GivesTheIndexLinesOfTheDbaseSections) { EXPECT_EQ(parse(GetParam().text), GetParam().expected); }

constexpr auto N = InfIndexKind::Ndx;
constexpr auto M = InfIndexKind::Mdx;

INSTANTIATE_TEST_SUITE_P(
    Cases, InfParse,
    ::testing::Values(
        InfCase{"DbaseThreeCrLf",
                "[dBASE III]\r\nNDX1=TICKER.NDX\r\nNDX2=NAME.NDX\r\n",
                {{N, "TICKER.NDX", 2}, {N, "NAME.NDX", 3}}},
        InfCase{"AnyLetterCaseAndBlanks",
                "[ dbase iv ]\n  ndx1 =\tTicker.Ndx  \nMdx1=OTHER.MDX",
                {{N, "Ticker.Ndx", 2}, {M, "OTHER.MDX", 3}}},
        InfCase{"DbaseFiveSection", "[dBASE 5.0]\nNDX01=A.NDX\n", {{N, "A.NDX", 2}}},
        InfCase{"OtherSectionsAndLinesBeforeAnyPassedOver",
                "NDX1=BEFORE.NDX\n[Paradox]\nNDX1=P.NDX\n[dBASE III]\nNDX1=A.NDX\n[Other]\nNDX2=B.NDX\n",
                {{N, "A.NDX", 5}}},
        InfCase{"EndOfTextMarkEndsIt", std::string("[dBASE III]\nNDX1=A.NDX\n\x1A\nNDX2=B.NDX\n"), {{N, "A.NDX", 2}}},
        InfCase{"ANameTwiceInAnyCaseOnce", "[dBASE III]\nNDX1=A.NDX\nNDX2=a.ndx\nMDX1=A.NDX\n", {{N, "A.NDX", 2}}},
        InfCase{"KeysThatAreNoIndexLines", "[dBASE III]\nNDXA=A.NDX\nXNDX1=B.NDX\nINDEX1=C.NDX\nNDX1\nNDX2=\n", {}},
        InfCase{"NamesAsWrittenBytesAndAll",
                std::string("[dBASE III]\nNDX1=..\\UP.NDX\nNDX2=\xC5ND.NDX\nNDX3=A=B.NDX\n"),
                {{N, "..\\UP.NDX", 2}, {N, "\xC5ND.NDX", 3}, {N, "A=B.NDX", 4}}},
        InfCase{
            "NulBytesAreBytes", std::string("[dBASE III]\nNDX1=A\0B.NDX\n", 25), {{N, std::string("A\0B.NDX", 7), 2}}},
        InfCase{"NoTextAtAll", "", {}}, InfCase{"SectionWithoutClose", "[dBASE III\nNDX1=A.NDX", {{N, "A.NDX", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InfNames, OnlyANameInTheTablesOwnFolderIsPlain)
{
    for (const char* plain : {"TICKER.NDX", "a..b.ndx", "NAME WITH SPACE.NDX", "\xC5ND.NDX", "NOEXT"})
        EXPECT_TRUE(isPlainFileName(plain)) << plain;
    // Backslash and drive colon are refused whatever the platform, though POSIX allows both in a
    // file name.
    for (const char* outside : {"", ".", "..", "../TICKER.NDX", "SUB/TICKER.NDX", "..\\TICKER.NDX", "C:TICKER.NDX",
                                "/abs/T.NDX", "TAB\tNAME.NDX"})
        EXPECT_FALSE(isPlainFileName(outside)) << shownName(outside);
    // A plain literal would end at the zero byte and only "A" would be tested.
    EXPECT_FALSE(isPlainFileName(std::string("A\0B.NDX", 7)));
}

TEST(InfNames, AreShownAsPrintableText)
{
    // The backslash is escaped as well, so a shown \x00 cannot be mistaken for those four
    // characters in the name.
    EXPECT_EQ(shownName(std::string("A\0\xC5\\.NDX", 8)), "A\\x00\\xC5\\x5C.NDX");
    EXPECT_TRUE(sameNameIgnoringCase("Ticker.Ndx", "TICKER.NDX"));
    EXPECT_FALSE(sameNameIgnoringCase("\xE5.NDX", "\xC5.NDX")); // bytes past ASCII keep their case
}

} // namespace
} // namespace dbase::ndx
