// Key and FOR expressions over one record built in code, the keys they encode to, and the
// expressions we refuse (quoted, never guessed).
#include <gtest/gtest.h>

#include <cstring>

#include "IndexTestSupport.h"
#include "index/Expression.h"
#include "index/IndexKey.h"
#include "index/TagKeys.h"

namespace dbase::mdx::test {
namespace {

// TICKER C6, NAME C12, QTY N6, PRICE N9.2, BOUGHT D, ACTIVE L.
std::vector<Field> fields()
{
    // Each field starts where the one before it ends, and the first starts at 1 because byte 0 of
    // a record is the deletion mark. TICKER is at 1, NAME at 7, QTY at 19, PRICE at 25, BOUGHT at
    // 34 and ACTIVE at 42, so a record is 43 bytes long. The order and widths must stay in step
    // with record() below.
    std::vector<Field> f;
    auto add = [&](const char* name, FieldType type, std::uint32_t len, std::uint8_t dec) {
        Field x;
        x.name = name;
        x.type = type;
        x.typeByte = char(type);
        x.length = len;
        x.decimals = dec;
        x.offset = f.empty() ? 1 : f.back().offset + f.back().length;
        f.push_back(x);
    };
    add("TICKER", FieldType::Character, 6, 0);
    add("NAME", FieldType::Character, 12, 0);
    add("QTY", FieldType::Numeric, 6, 0);
    add("PRICE", FieldType::Numeric, 9, 2);
    add("BOUGHT", FieldType::Date, 8, 0);
    add("ACTIVE", FieldType::Logical, 1, 0);
    return f;
}

// Lays the values out as fields() describes them: numbers flush right, everything else flush left,
// spaces between. A value must not be longer than its field, because n - s.size() is unsigned and
// would wrap to a huge count.
Bytes record(bool deleted, std::string ticker, std::string name, std::string qty, std::string price, std::string bought,
             std::string active)
{
    auto right = [](std::string s, std::size_t n) { return std::string(n - s.size(), ' ') + s; };
    auto left = [](std::string s, std::size_t n) { return s + std::string(n - s.size(), ' '); };
    const std::string text = std::string(deleted ? "*" : " ") + left(ticker, 6) + left(name, 12) + right(qty, 6) +
                             right(price, 9) + left(bought, 8) + left(active, 1);
    return Bytes(text.begin(), text.end());
}

const Bytes kRecord = record(false, "ALDR", "Aldermoor r", "1200", "-48.13", "20190314", "T");
// The blank QTY and BOUGHT are there on purpose: the blank number, blank DTOS and blank date key
// cases depend on them.
const Bytes kDeleted = record(true, "brev", "Brevent", "", "2239.00", "", "F");

// The record is held by address, so it must point to something that lives as long as the test
// program, as the two constants above do.
struct Case {
    const char* name;
    const char* expression;
    const Bytes* record;
    std::string expect; // character result, number as fixed text, date as YYYYMMDD, logical T/F
};

// Turns any result into text so that one table of cases can cover all four value types.
std::string shown(const Value& v)
{
    switch (v.type) {
    case ValueType::Character:
        return v.text;
    case ValueType::Numeric: {
        // The exponent counts the digits before the point, so the digits beyond it are the
        // decimals: -48.13 has four digits and exponent 2, which gives 2 places. A whole number
        // can have fewer digits than its exponent, and the max keeps that from going below 0.
        const int places = std::max(0, int(v.number.digits.size()) - v.number.exponent);
        return v.number.fixed(places);
    }
    case ValueType::Date: {
        // Julian day 0 stands for an empty date and has no calendar form, so it is caught before
        // the conversion.
        if (v.julian == 0)
            return "blank";
        int y = 0, m = 0, d = 0;
        civilFromJulian(v.julian, y, m, d);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        return buf;
    }
    case ValueType::Logical:
        return v.logical ? "T" : "F";
    }
    return "";
}

class ExpressionValue : public ::testing::TestWithParam<Case> { };

// Parses against the field list first, then evaluates against one record. The evaluation gets the
// field list by pointer, so f has to outlive it, and the case map is what UPPER uses.
TEST_P(ExpressionValue, Evaluates)
{
    const Case& c = GetParam();
    const auto f = fields();
    auto e = Expression::parse(c.expression, f);
    ASSERT_TRUE(e) << e.error().message;
    auto page = CodePage::byName("cp1252");
    ASSERT_TRUE(page);
    auto caseMap = CaseMap::forPage(*page);
    const Value v = e->evaluate({*c.record, &f, caseMap.get()});
    EXPECT_EQ(shown(v), c.expect) << c.expression;
}

// TICKER has two trailing spaces and NAME one, so the minus sign joins the trimmed texts and puts
// all three spaces at the end. SUBSTR counts from 1. STR is 10 wide by default and gives up
// decimals before it gives up the number: -48.13 in width 5 becomes -48.1, while 1200 in width 3
// has nothing to drop and turns into stars. A single = is true when the left text begins with the
// right one; == compares in full.
INSTANTIATE_TEST_SUITE_P(
    Records, ExpressionValue,
    ::testing::Values(
        Case{"FieldAnyCase", "ticker", &kRecord, "ALDR  "},
        Case{"Concat", "TICKER+NAME", &kRecord, "ALDR  Aldermoor r "},
        Case{"ConcatMovesSpaces", "TICKER-NAME", &kRecord, "ALDRAldermoor r   "},
        Case{"Upper", "UPPER(NAME)", &kRecord, "ALDERMOOR R "},
        Case{"UpperAbbreviated", "uppe(name)+Ticker", &kRecord, "ALDERMOOR R ALDR  "},
        Case{"Trim", "TRIM(TICKER)+'|'", &kRecord, "ALDR|"}, Case{"Rtrim", "RTRIM(NAME)", &kRecord, "Aldermoor r"},
        Case{"Substr", "SUBSTR(NAME,3,4)", &kRecord, "derm"}, Case{"SubstrToEnd", "SUBSTR(NAME, 10)", &kRecord, " r "},
        Case{"SubstrPastEnd", "SUBSTR(NAME,20,2)", &kRecord, ""}, Case{"Left", "LEFT(NAME,3)", &kRecord, "Ald"},
        Case{"Right", "RIGHT(TICKER,3)", &kRecord, "R  "}, Case{"Dtos", "DTOS(BOUGHT)", &kRecord, "20190314"},
        Case{"DtosBlank", "DTOS(BOUGHT)", &kDeleted, "        "}, Case{"Date", "BOUGHT", &kRecord, "20190314"},
        Case{"Str", "STR(QTY)", &kRecord, "      1200"}, Case{"StrWidth", "STR(QTY,6)", &kRecord, "  1200"},
        Case{"StrDecimalsRound", "STR(PRICE,8,1)", &kRecord, "   -48.1"},
        Case{"StrTooNarrow", "STR(QTY,3)", &kRecord, "***"},
        Case{"StrDropsDecimalsToFit", "STR(PRICE,5,2)", &kRecord, "-48.1"},
        Case{"StrKeepsDecimals", "STR(PRICE,9,2)", &kRecord, "   -48.13"}, Case{"Numeric", "PRICE", &kRecord, "-48.13"},
        Case{"BlankNumericIsZero", "QTY", &kDeleted, "0"}, Case{"NumericSum", "QTY+PRICE", &kRecord, "1151.87"},
        Case{"NumericDifference", "QTY - -PRICE", &kRecord, "1151.87"}, Case{"UnaryMinus", "-QTY", &kRecord, "-1200"},
        Case{"IifTrue", "IIF(ACTIVE, TICKER, 'none  ')", &kRecord, "ALDR  "},
        Case{"IifFalse", "IIF(ACTIVE, TICKER, 'none  ')", &kDeleted, "none  "},
        Case{"Deleted", "DELETED()", &kDeleted, "T"}, Case{"NotDeleted", ".NOT. DELETED()", &kRecord, "T"},
        Case{"BangNotDeleted", "!DELETED()", &kDeleted, "F"},
        Case{"AndOr", "QTY > 1000 .AND. ACTIVE .OR. DELETED()", &kRecord, "T"},
        Case{"AndBindsTighter", "DELETED() .OR. QTY > 5000 .AND. ACTIVE", &kRecord, "F"},
        Case{"EqualPrefix", "NAME = 'Alder'", &kRecord, "T"}, Case{"ExactEqual", "NAME == 'Alder'", &kRecord, "F"},
        Case{"NotEqualHash", "TICKER # 'BREV'", &kRecord, "T"}, Case{"NotEqualBang", "TICKER != 'ALDR'", &kRecord, "F"},
        Case{"LessEqual", "PRICE <= -48.13", &kRecord, "T"}, Case{"DateCompare", "BOUGHT > BOUGHT", &kRecord, "F"},
        Case{"BracketString", "[a'b]+TICKER", &kRecord, "a'bALDR  "},
        Case{"Parentheses", "(QTY - 200) - (10 - 5)", &kRecord, "995"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    const char* expression;
};

class ExpressionRefused : public ::testing::TestWithParam<Refusal> { };

// A refusal must name what was refused: the expression comes back unchanged as the first detail
// and inside the message, under one reason key whatever the cause was.
TEST_P(ExpressionRefused, QuotesTheExpression)
{
    const auto f = fields();
    auto e = Expression::parse(GetParam().expression, f);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(dbase::reasonKey(e.error().id), "index-expression");
    ASSERT_FALSE(e.error().details.empty());
    EXPECT_EQ(e.error().details[0], GetParam().expression);
    EXPECT_NE(e.error().message.find(GetParam().expression), std::string::npos) << e.error().message;
}

// Refused here are syntax outside the supported set, unknown names, broken text and operands of
// the wrong type. NAME+QTY, for instance, has two valid fields but no common type, and STR takes
// its width only as a literal.
INSTANTIATE_TEST_SUITE_P(
    Outside, ExpressionRefused,
    ::testing::Values(Refusal{"UnknownFunction", "LOWER(NAME)"}, Refusal{"UnknownField", "NOSUCH+NAME"},
                      Refusal{"Multiplication", "QTY*2"}, Refusal{"Alias", "A->NAME"}, Refusal{"MixedPlus", "NAME+QTY"},
                      Refusal{"UpperOfNumber", "UPPER(QTY)"}, Refusal{"StrLengthNotLiteral", "STR(QTY,QTY)"},
                      Refusal{"Unclosed", "UPPER(NAME"}, Refusal{"UnclosedString", "NAME='abc"},
                      Refusal{"Trailing", "NAME NAME"}, Refusal{"CompareMixed", "NAME = 3"},
                      Refusal{"NotOfText", ".NOT. NAME"}, Refusal{"DateLiteral", "BOUGHT > {01/02/2003}"},
                      Refusal{"Empty", ""}, Refusal{"Macro", "&NAME"}, Refusal{"StrayDot", "NAME.X"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parentheses, minus signs and NOT can each nest without limit in the text, so each gets its own
// input. The parser has to return an error at some depth; recursing all the way down could exhaust
// the stack and end the test program.
TEST(ExpressionDepth, DeepNestingIsRefusedNotOverflowed)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "(";
    text += "QTY";
    for (int i = 0; i < 5000; ++i)
        text += ")";
    const auto f = fields();
    EXPECT_FALSE(Expression::parse(text, f));
    std::string minus(5000, '-');
    EXPECT_FALSE(Expression::parse(minus + "QTY", f));
    std::string nots;
    for (int i = 0; i < 2000; ++i)
        nots += "!";
    EXPECT_FALSE(Expression::parse(nots + "DELETED()", f));
}

// Both texts are raw bytes in the named code page, not in the encoding of this source.
struct UpperCase {
    const char* name;
    const char* page;
    std::string in;
    std::string out;
};

class UpperOfCodePage : public ::testing::TestWithParam<UpperCase> { };

TEST_P(UpperOfCodePage, MapsTheLettersOfThePage)
{
    auto page = CodePage::byName(GetParam().page);
    ASSERT_TRUE(page);
    EXPECT_EQ(CaseMap::forPage(*page)->upper(GetParam().in), GetParam().out);
}

// The sharp s literal is split in two because a hex escape takes in every hex digit that follows,
// and the e would become part of it. In the cp932 case 0x61 is the second byte of a kana; mapping
// byte by byte would turn it into 0x41 and change the character.
INSTANTIATE_TEST_SUITE_P(
    Pages, UpperOfCodePage,
    ::testing::Values(UpperCase{"Cp1252Accents", "cp1252", "br\xE9vent \xE6\xF8", "BR\xC9VENT \xC6\xD8"},
                      UpperCase{"Cp1252SharpSStays", "cp1252",
                                "stra\xDF"
                                "e",
                                "STRA\xDF"
                                "E"},
                      UpperCase{"Cp437Accents", "cp437", "\x82t\x82", "\x90T\x90"}, // été -> ÉTÉ (É is 0x90)
                      UpperCase{"Cp437NoCapitalStays", "cp437", "\x85", "\x85"},    // à has no À in cp437
                      UpperCase{"Cp866Cyrillic", "cp866", "\xAF\xE0\xA8", "\x8F\x90\x88"}, // при -> ПРИ
                      UpperCase{"Cp932KanaAndAscii", "cp932", "ab\x83\x61", "AB\x83\x61"}, // trail byte 0x61 stays
                      UpperCase{"Utf8", "utf-8", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumericKey, MatchesTheKeysADbaseProgramWrote)
{
    // TEST.MDX of the corpus holds 10, 15 and 20 of an N(10) field as 36 29 10..., 36 29 15...
    const auto ten = encodeNumericKey(*Decimal::parse("10"), 10);
    EXPECT_EQ(hex(ten), "362910000000000000000000");
    // The leading spaces are those of a right-aligned field and must not reach the key, which
    // differs from the one for 10 in the digits byte alone.
    EXPECT_EQ(hex(encodeNumericKey(*Decimal::parse("   15"), 10)), "362915000000000000000000");
}

TEST(NumericKey, OrdersByValueWhateverTheDigitCountByte)
{
    const KeyOrder order{KeyType::Numeric, false};
    auto key = [](const char* text, int width) {
        const auto k = encodeNumericKey(*Decimal::parse(text), width);
        return Bytes(k.begin(), k.end());
    };
    const std::vector<const char*> ascending = {"-1000", "-2.5", "-0.05", "0",  "0.004",
                                                "0.05",  "1",    "9.99",  "10", "123456789012345678"};
    // Neighbours are encoded with different widths, 10 and 3, so a comparison that let the width
    // decide would fail here.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(order.compareKeys(key(ascending[i], 10), key(ascending[i + 1], 3)), 0)
            << ascending[i] << " < " << ascending[i + 1];
    // Trailing zeros and the sign of a zero must not make two keys out of one value, or a lookup
    // would miss entries.
    EXPECT_EQ(order.compareKeys(key("12.50", 5), key("12.5", 12)), 0);
    EXPECT_EQ(order.compareKeys(key("-0", 4), key("0.000", 7)), 0);
    const auto back = decodeNumericKey(key("-0.05", 6));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fixed(2), "-0.05");
    const KeyOrder down{KeyType::Numeric, true};
    EXPECT_GT(down.compareKeys(key("1", 1), key("2", 1)), 0);
    EXPECT_LT(down.compare(key("1", 1), 3, key("1", 1), 4), 0); // equal keys: record order stays
}

TEST(DateKey, JulianDayAsLittleEndianDouble)
{
    EXPECT_EQ(julianDay(2000, 1, 1), 2451545);
    EXPECT_EQ(julianDay(1997, 12, 12), 2450795);
    const auto k = encodeDateKey(2451545.0);
    // Read from the last byte to the first this is 4142b42c80000000, the double 2451545.0.
    EXPECT_EQ(hex(k), "000000802cb44241");
    int y = 0, m = 0, d = 0;
    civilFromJulian(2460520, y, m, d);
    // Packs the date into one number so that a single comparison covers year, month and day: 2024,
    // 7 and 28 give 20240728.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240728);
}

TEST(TagKeysOf, PadsCharacterKeysAndAppliesTheForClause)
{
    const auto f = fields();
    auto page = CodePage::byName("cp1252");
    ASSERT_TRUE(page);
    // The expression yields 6 characters and the tag's keys are 10 long, so ALDR is followed by
    // six spaces in all.
    auto keys = TagKeys::make("UPPER(TICKER)", ".NOT. DELETED()", KeyType::Character, 10, f, *page);
    ASSERT_TRUE(keys) << keys.error().message;
    auto k = keys->keyOf(kRecord);
    ASSERT_TRUE(k);
    EXPECT_EQ(std::string(k->begin(), k->end()), "ALDR      ");
    // A record that fails the FOR clause has no key at all, which is different from having a blank
    // one.
    EXPECT_FALSE(keys->keyOf(kDeleted));
    // The expression itself is valid, but it yields a number for a tag of character keys, and that
    // is refused under the same reason key as a bad expression.
    auto wrongType = TagKeys::make("QTY", "", KeyType::Character, 10, f, *page);
    ASSERT_FALSE(wrongType);
    EXPECT_EQ(dbase::reasonKey(wrongType.error().id), "index-expression");
    auto dates = TagKeys::make("BOUGHT", "", KeyType::Date, 8, f, *page);
    ASSERT_TRUE(dates);
    // With no FOR clause the deleted record is keyed too, and its empty BOUGHT is stored as day 0.
    EXPECT_EQ(decodeDateKey(*dates->keyOf(kDeleted)), 0.0);
}

} // namespace
} // namespace dbase::mdx::test
