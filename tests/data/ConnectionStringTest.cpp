/*
 * Checks how a connection string is parsed into keyword and value pairs, refused when malformed,
 * looked up, changed and composed again, and how text converts between UTF-8 and UTF-16. Three
 * tables of cases drive the parser, its error reports and the quoting, while plain tests cover
 * lookup, replacement and composing. The name in a table row becomes the end of the test's name
 * and is what a failure prints. Parser and composer meet in the quoting tests, where a value that
 * was set and composed has to parse back unchanged.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "data/ConnectionString.h"
#include "data/EDatabaseError.h"
#include "data/WideString.h"

namespace data {
namespace {

// A raw literal, so the backslashes and quotes reach the parser as typed. The quotes around dBASE
// 5.0 belong to the syntax and are gone from the parsed value.
const WideString kHoldings =
    uR"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\Program Files\Common Files\Merivane Shared\Data;User ID=Admin;Jet OLEDB:Database Password="";Extended Properties="dBASE 5.0";)";

using Pairs = std::vector<std::pair<WideString, WideString>>;

struct ParseCase {
    const char* name;
    WideString text;
    Pairs pairs;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ParseCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ConnectionStringParse : public testing::TestWithParam<ParseCase> { };

TEST_P(ConnectionStringParse, GivesPairs)
{
    // Compares the whole list, so order, repeats and the letter case of keywords count too.
    EXPECT_EQ(ConnectionString::parse(GetParam().text).pairs(), GetParam().pairs);
}

// A doubled equals sign stands for one inside a keyword, and the first single one ends it: a==b=c
// gives a=b and c, but a=b=c gives a and b=c. A quote has meaning only where the value starts, so
// x"y stays as it is. Pieces that are blank between semicolons yield no pair.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ConnectionStringParse,
    testing::Values(ParseCase{"Holdings",
                              kHoldings,
                              {{u"Provider", u"Microsoft.Jet.OLEDB.4.0"},
                               {u"Data Source", uR"(C:\Program Files\Common Files\Merivane Shared\Data)"},
                               {u"User ID", u"Admin"},
                               {u"Jet OLEDB:Database Password", u""},
                               {u"Extended Properties", u"dBASE 5.0"}}},
                    ParseCase{"Empty", u"", {}}, ParseCase{"OnlySeparators", u" ; ;; ", {}},
                    ParseCase{"NoTrailingSemicolon", u"a=1;b=2", {{u"a", u"1"}, {u"b", u"2"}}},
                    ParseCase{"TrimsKeywordsAndValues", u"  a  =  x y  ; b=", {{u"a", u"x y"}, {u"b", u""}}},
                    ParseCase{"DoubledEqualsInKeyword", u"a==b=c;", {{u"a=b", u"c"}}},
                    ParseCase{"EqualsInValue", u"a=b=c;", {{u"a", u"b=c"}}},
                    ParseCase{"DoubleQuotedKeepsSpacesAndSemicolon", uR"(a=" x;y ";)", {{u"a", u" x;y "}}},
                    ParseCase{"SingleQuoted", uR"(a='say "hi"';)", {{u"a", uR"(say "hi")"}}},
                    ParseCase{"DoubledQuoteInside", uR"(a="x""y";b='it''s')", {{u"a", uR"(x"y)"}, {u"b", u"it's"}}},
                    ParseCase{"SpaceAroundQuoted", uR"(a =  "v"  ;b=1)", {{u"a", u"v"}, {u"b", u"1"}}},
                    ParseCase{"QuoteInsideUnquotedValue", uR"(a=x"y;)", {{u"a", uR"(x"y)"}}},
                    ParseCase{"RepeatedKeywordKeptInOrder", u"a=1;A=2;", {{u"a", u"1"}, {u"A", u"2"}}},
                    ParseCase{"NonAscii", u"Data Source=/srv/データ;", {{u"Data Source", u"/srv/データ"}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    // The position counts from the start of this text, not from the start of the faulty piece.
    WideString text;
    int position; // 1-based
    const char* reason;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class ConnectionStringMalformed : public testing::TestWithParam<MalformedCase> { };

TEST_P(ConnectionStringMalformed, NamesPositionAndReason)
{
    try {
        ConnectionString::parse(GetParam().text);
        // FAIL returns from the test body, so a string that parses is reported here and skips the
        // checks in the handler.
        FAIL() << "parsed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::MalformedConnectionString);
        // Asserted, not just expected, because the next line reads element 0.
        ASSERT_EQ(e.values().size(), 1u);
        EXPECT_EQ(narrow(e.values()[0]), std::to_string(GetParam().position));
        ASSERT_EQ(e.reasons().size(), 1u);
        EXPECT_EQ(data::reasonKey(e.reasons()[0].id), GetParam().reason);
        EXPECT_NE(std::string(e.what()).find("position " + std::to_string(GetParam().position)), std::string::npos)
            << e.what();
    }
}

// The position is where the fault shows. In "a=1; junk ;b=2" the piece begins after a space, at 6.
// An unterminated quote is reported at its opening mark, 3 in a="abc;b=1, and stray text at its
// first character, 8 in a="abc"d.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ConnectionStringMalformed,
    testing::Values(MalformedCase{"PieceWithoutEquals", u"a=1; junk ;b=2", 6, "missing-equals"},
                    MalformedCase{"LastPieceWithoutEquals", u"a=1;b", 5, "missing-equals"},
                    MalformedCase{"EmptyKeyword", u"a=1; =2", 6, "empty-keyword"},
                    MalformedCase{"UnterminatedDouble", uR"(a="abc;b=1)", 3, "unterminated-quote"},
                    MalformedCase{"UnterminatedSingle", u"x=1;a='abc", 7, "unterminated-quote"},
                    MalformedCase{"TextAfterQuote", uR"(a="abc"d;b=1)", 8, "text-after-quote"},
                    MalformedCase{"TextAfterQuoteAfterSpace", uR"(a='x' y)", 7, "text-after-quote"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// A missing keyword gives nullopt, which keeps it apart from a keyword whose value is empty.
TEST(ConnectionString, LastRepeatedKeywordCountsIgnoringCase)
{
    const auto cs = ConnectionString::parse(u"Provider=A;PROVIDER=B;");
    EXPECT_EQ(cs.value(u"provider"), WideString(u"B"));
    EXPECT_EQ(cs.value(u"Data Source"), std::nullopt);
}

TEST(ConnectionString, SetReplacesTheCountingValueOrAdds)
{
    // Of the two spellings the later one counts, so set(a) changes the pair stored as A, keeps
    // that spelling and leaves a=1 alone. A new keyword goes to the end.
    auto cs = ConnectionString::parse(u"a=1;A=2;");
    cs.set(u"a", u"3");
    cs.set(u"b", u"x;y");
    EXPECT_EQ(cs.value(u"A"), WideString(u"3"));
    EXPECT_EQ(cs.compose(), WideString(u"a=1;A=3;b=\"x;y\";"));
}

struct QuoteCase {
    const char* name;
    WideString value;
    WideString quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class ConnectionStringQuote : public testing::TestWithParam<QuoteCase> { };

TEST_P(ConnectionStringQuote, QuotesOnlyWhenItMustAndRoundTrips)
{
    const QuoteCase& c = GetParam();
    EXPECT_EQ(ConnectionString::quoteValue(c.value), c.quoted);
    // The second half goes through set, compose and parse, so it fails if the quoting and the
    // grammar ever disagree.
    ConnectionString cs;
    cs.set(u"Data Source", c.value);
    const auto back = ConnectionString::parse(cs.compose());
    EXPECT_EQ(back.value(u"Data Source"), c.value);
}

// Quotes are added for a semicolon, a quote mark, a leading equals sign or white space at either
// end. A bare "=a" would put two equals signs after the keyword, which the parser reads as one
// inside it. Double quotes are the usual choice and single ones serve when only double quotes
// occur inside; with both kinds, the inner double ones are doubled.
INSTANTIATE_TEST_SUITE_P(Composer, ConnectionStringQuote,
                         testing::Values(QuoteCase{"Plain", u"dBASE 5.0", u"dBASE 5.0"}, QuoteCase{"Empty", u"", u""},
                                         QuoteCase{"WindowsPathWithSpaces", uR"(C:\Program Files\Common Files)",
                                                   uR"(C:\Program Files\Common Files)"},
                                         QuoteCase{"EqualsSign", u"a=b", u"a=b"},
                                         QuoteCase{"LeadingEqualsSign", u"=a", u"\"=a\""},
                                         QuoteCase{"Semicolon", u"x;Provider=Other", u"\"x;Provider=Other\""},
                                         QuoteCase{"DoubleQuote", u"say \"hi\"", u"'say \"hi\"'"},
                                         QuoteCase{"SingleQuote", u"it's", u"\"it's\""},
                                         QuoteCase{"BothQuotes", u"it's \"x\"", u"\"it's \"\"x\"\"\""},
                                         QuoteCase{"LeadingSpace", u" x", u"\" x\""},
                                         QuoteCase{"TrailingTab", u"x\t", u"\"x\t\""}),
                         [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

TEST(ConnectionString, ComposeKeepsOrdinaryStringCharacterForCharacter)
{
    // Only text already in the composer's own form comes back identical: bare values, no padding
    // and a final semicolon. kHoldings would lose the quotes around dBASE 5.0.
    const WideString text = u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/srv/Merivane Shared/Data;"
                            u"Extended Properties=dBASE 5.0;";
    EXPECT_EQ(ConnectionString::parse(text).compose(), text);
}

// The stored keyword is a=b, so composing has to double the sign again; a=b=c would parse back as
// a with the value b=c.
TEST(ConnectionString, ComposeDoublesEqualsInKeyword)
{
    const auto cs = ConnectionString::parse(u"a==b=c;");
    EXPECT_EQ(cs.compose(), WideString(u"a==b=c;"));
}

TEST(WideString, RoundTripsAndReplacesIllFormedInput)
{
    EXPECT_EQ(narrow(widen("Ab é データ 😀")), "Ab é データ 😀");
    // U+1F600 lies above U+FFFF and needs a surrogate pair: less 0x10000 it is 0xF600, whose upper
    // ten bits give D83D and lower ten DE00.
    EXPECT_EQ(widen("😀"), WideString(u"\xD83D\xDE00"));
    // The literals are split because a hex escape takes every hex digit that follows, and b is
    // one.
    EXPECT_EQ(widen("a\xFF"
                    "b"),
              WideString(u"a\xFFFD"
                         "b"));
    // One replacement character comes out per bad byte here, not one per broken sequence.
    EXPECT_EQ(widen("\xC0\xAF"), WideString(u"\xFFFD\xFFFD"));    // overlong '/'
    EXPECT_EQ(widen("\xE3\x83"), WideString(u"\xFFFD\xFFFD"));    // cut short
    EXPECT_EQ(narrow(WideString(u"x\xD800y")), "x\xEF\xBF\xBDy"); // lone surrogate
}

} // namespace
} // namespace data
