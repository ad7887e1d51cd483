// Checking and encoding the values a user types, before anything is written.
#include <gtest/gtest.h>

#include "write/ValueEncoder.h"

namespace dbase {
namespace {

Field makeField(FieldType type, std::uint32_t length, std::uint8_t decimals = 0)
{
    Field f;
    f.name = "AMOUNT";
    f.type = type;
    f.typeByte = static_cast<char>(type);
    f.length = length;
    f.decimals = decimals;
    f.offset = 1;
    return f;
}

CodePage page(const char* name)
{
    auto p = CodePage::byName(name);
    EXPECT_TRUE(p.has_value()) << name;
    return *p;
}

struct EncodeCase {
    const char* name;
    FieldType type;
    std::uint32_t length;
    std::uint8_t decimals;
    const char* codePage;
    std::optional<std::string> input;
    std::optional<std::string> stored; // nullopt: refused
    const char* rule = nullptr;        // the refusal's id, where the case names it
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeValue : public testing::TestWithParam<EncodeCase> { };

TEST_P(EncodeValue, StoresOrRefuses)
{
    const EncodeCase& c = GetParam();
    const Field field = makeField(c.type, c.length, c.decimals);
    auto bytes = encodeValue(field, page(c.codePage), c.input);
    if (c.stored) {
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
        EXPECT_EQ(*bytes, *c.stored);
    } else {
        ASSERT_FALSE(bytes.has_value()) << "stored as [" << *bytes << "]";
        EXPECT_EQ(bytes.error().code, ErrorCode::ValueRefused);
        EXPECT_EQ(bytes.error().field, "AMOUNT");
        EXPECT_NE(bytes.error().message.find("AMOUNT"), std::string::npos) << bytes.error().message;
        EXPECT_FALSE(dbase::reasonKey(bytes.error().id).empty()) << "no id for: " << bytes.error().message;
        if (c.rule) {
            EXPECT_EQ(dbase::reasonKey(bytes.error().id), c.rule);
        }
        // One sentence, however its parts were put together.
        const std::string& message = bytes.error().message;
        EXPECT_TRUE(message.ends_with(".") && !message.ends_with("..")) << message;
    }
}

const EncodeCase kCases[] = {
    // Numbers: exact decimal text, right-aligned; typed digits are never rounded away.
    {"N_MoreDecimalsRefused", FieldType::Numeric, 8, 2, "cp1252", "2.345", std::nullopt, "too-many-decimals"},
    {"N_MoreDecimalsNegativeRefused", FieldType::Numeric, 8, 2, "cp1252", "-2.345", std::nullopt, "too-many-decimals"},
    {"N_HalfInIntegerFieldRefused", FieldType::Numeric, 3, 0, "cp1252", "0.5", std::nullopt, "too-many-decimals"},
    {"N_DecimalsCheckedBeforeWidth", FieldType::Numeric, 5, 2, "cp1252", "99999.995", std::nullopt,
     "too-many-decimals"},
    {"N_TrailingZerosAreNoDecimals", FieldType::Numeric, 6, 2, "cp1252", "99.9900", " 99.99"},
    {"N_MoreDecimalsAfterATabRefused", FieldType::Numeric, 8, 2, "cp1252", "\t2.345\n", std::nullopt,
     "too-many-decimals"},
    {"N_ExponentCarriesDecimals", FieldType::Numeric, 8, 2, "cp1252", "1.2345e1", std::nullopt, "too-many-decimals"},
    {"N_ZeroCarriesNoDecimals", FieldType::Numeric, 4, 0, "cp1252", "0e-5", "   0"},
    {"N_PadsDecimals", FieldType::Numeric, 10, 4, "cp1252", "7", "    7.0000"},
    {"N_NoNegativeZero", FieldType::Numeric, 6, 2, "cp1252", "-0.00", "  0.00"},
    {"N_LeadingZerosDropped", FieldType::Numeric, 6, 0, "cp1252", "+000042", "    42"},
    {"N_ExactlyFits", FieldType::Numeric, 5, 0, "cp1252", "-9999", "-9999"},
    {"N_IntegerPartTooWide", FieldType::Numeric, 5, 0, "cp1252", "123456", std::nullopt, "number-too-wide"},
    {"N_NegativeTooWide", FieldType::Numeric, 4, 1, "cp1252", "-10.5", std::nullopt, "number-too-wide"},
    {"N_HugeExponentTooWide", FieldType::Numeric, 8, 0, "cp1252", "1e99999999999", std::nullopt, "number-too-wide"},
    {"N_LeadingZeroDroppedToFit", FieldType::Numeric, 3, 2, "cp1252", "0.25", ".25"},
    {"N_Exponent", FieldType::Numeric, 8, 2, "cp1252", "1.5E+2", "  150.00"},
    {"N_NegativeExponent", FieldType::Numeric, 8, 5, "cp1252", "125e-5", " 0.00125"},
    {"N_ManyDigitsStayExact", FieldType::Numeric, 20, 0, "cp1252", "12345678901234567890", "12345678901234567890"},
    {"N_SurroundingSpacesIgnored", FieldType::Numeric, 6, 1, "cp1252", "\t 3.2 ", "   3.2"},
    {"N_Blank", FieldType::Numeric, 6, 2, "cp1252", std::nullopt, "      "},
    {"N_EmptyIsBlank", FieldType::Numeric, 6, 2, "cp1252", "", "      "},
    {"N_NotANumber", FieldType::Numeric, 6, 2, "cp1252", "12a", std::nullopt, "not-a-number"},
    {"N_CommaRefused", FieldType::Numeric, 8, 2, "cp1252", "1,5", std::nullopt},
    {"N_TwoPoints", FieldType::Numeric, 8, 2, "cp1252", "1.2.3", std::nullopt},
    {"N_SignOnly", FieldType::Numeric, 8, 2, "cp1252", "-", std::nullopt},
    {"N_DanglingExponent", FieldType::Numeric, 8, 2, "cp1252", "1e", std::nullopt},
    {"F_SameRulesAsN", FieldType::Float, 10, 4, "cp1252", "-1234.5675", "-1234.5675"},
    {"F_MoreDecimalsRefused", FieldType::Float, 10, 3, "cp1252", "-1234.5675", std::nullopt, "too-many-decimals"},
    // Text: the table's code page, never a substitute character, width in bytes.
    {"C_PaddedWithSpaces", FieldType::Character, 6, 0, "cp1252", "Zoë", "Zo\xEB   "},
    {"C_ExactWidth", FieldType::Character, 3, 0, "cp1252", "abc", "abc"},
    {"C_TooLong", FieldType::Character, 3, 0, "cp1252", "abcd", std::nullopt},
    {"C_TrailingSpacesAreNotCounted", FieldType::Character, 3, 0, "cp1252", "abc   ", "abc"},
    {"C_NotInCodePage", FieldType::Character, 10, 0, "cp437", "5 \xE2\x82\xAC", std::nullopt},
    {"C_DosCodePage", FieldType::Character, 4, 0, "cp437", "\xC3\xA9t\xC3\xA9", "\x82t\x82 "},
    {"C_CyrillicInCp866", FieldType::Character, 4, 0, "cp866", "\xD0\x94\xD0\xB0", "\x84\xA0  "},
    {"C_MultiByteWidthInBytes", FieldType::Character, 3, 0, "cp932", "\xE6\x97\xA5\xE6\x9C\xAC", std::nullopt},
    {"C_MultiByteFits", FieldType::Character, 4, 0, "cp932", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
    {"C_ReplacementCharNotInCp932", FieldType::Character, 4, 0, "cp932", "\xEF\xBF\xBD", std::nullopt},
    {"C_Blank", FieldType::Character, 4, 0, "cp1252", std::nullopt, "    "},
    // Dates: a real calendar day or blank.
    {"D_Iso", FieldType::Date, 8, 0, "cp1252", "2024-02-29", "20240229"},
    {"D_Stored", FieldType::Date, 8, 0, "cp1252", "19991231", "19991231"},
    {"D_NotALeapYear", FieldType::Date, 8, 0, "cp1252", "2023-02-29", std::nullopt, "bad-date"},
    {"D_CenturyNotLeap", FieldType::Date, 8, 0, "cp1252", "1900-02-29", std::nullopt},
    {"D_Month13", FieldType::Date, 8, 0, "cp1252", "2024-13-01", std::nullopt},
    {"D_Day31InApril", FieldType::Date, 8, 0, "cp1252", "2024-04-31", std::nullopt},
    {"D_YearZero", FieldType::Date, 8, 0, "cp1252", "0000-01-01", std::nullopt},
    {"D_OtherFormat", FieldType::Date, 8, 0, "cp1252", "24/01/2020", std::nullopt},
    // As dates are shown (yyyy/MM/dd), with single digits and a two-digit year as typed.
    {"D_ShortForm", FieldType::Date, 8, 0, "cp1252", "2024/01/31", "20240131"},
    {"D_ShortFormSingleDigits", FieldType::Date, 8, 0, "cp1252", "2024/1/5", "20240105"},
    {"D_IsoSingleDigits", FieldType::Date, 8, 0, "cp1252", "2024-1-5", "20240105"},
    {"D_TwoDigitYear", FieldType::Date, 8, 0, "cp1252", "24/1/31", "20240131"},
    {"D_TwoDigitYearPadded", FieldType::Date, 8, 0, "cp1252", " 24/01/31 ", "20240131"},
    {"D_ShortFormNotADay", FieldType::Date, 8, 0, "cp1252", "2024/02/30", std::nullopt, "bad-date"},
    {"D_MixedSeparators", FieldType::Date, 8, 0, "cp1252", "2024/01-31", std::nullopt, "bad-date"},
    {"D_ThreeDigitYear", FieldType::Date, 8, 0, "cp1252", "224/1/31", std::nullopt},
    {"D_ThreeDigitDay", FieldType::Date, 8, 0, "cp1252", "2024/1/031", std::nullopt},
    {"D_EmptyPart", FieldType::Date, 8, 0, "cp1252", "2024//31", std::nullopt},
    {"D_FourParts", FieldType::Date, 8, 0, "cp1252", "2024/1/3/1", std::nullopt},
    {"D_SevenDigits", FieldType::Date, 8, 0, "cp1252", "2024131", std::nullopt},
    {"D_Dots", FieldType::Date, 8, 0, "cp1252", "2024.01.31", std::nullopt},
    {"D_Kanji", FieldType::Date, 8, 0, "cp1252",
     "2024\xE5\xB9\xB4"
     "1\xE6\x9C\x88"
     "31\xE6\x97\xA5",
     std::nullopt},
    {"D_Blank", FieldType::Date, 8, 0, "cp1252", "", "        "},
    // Logicals: true, false or blank.
    {"L_True", FieldType::Logical, 1, 0, "cp1252", "true", "T"},
    {"L_Yes", FieldType::Logical, 1, 0, "cp1252", "Y", "T"},
    {"L_False", FieldType::Logical, 1, 0, "cp1252", "FALSE", "F"},
    {"L_No", FieldType::Logical, 1, 0, "cp1252", "n", "F"},
    {"L_Blank", FieldType::Logical, 1, 0, "cp1252", std::nullopt, "?"},
    {"L_Other", FieldType::Logical, 1, 0, "cp1252", "maybe", std::nullopt},
    // Types we do not edit.
    {"B_Refused", FieldType::Binary, 10, 0, "cp1252", "x", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncodeValue, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The one rule for a year of two digits: within 50 years before this one and 49 after.
TEST(EncodeValue, ATwoDigitYearLiesFromFiftyYearsBackToFortyNineAhead)
{
    struct Case {
        int typed, thisYear, year;
    };
    for (const Case c :
         {Case{24, 2026, 2024}, Case{76, 2026, 1976}, Case{75, 2026, 2075}, Case{0, 2026, 2000}, Case{99, 2026, 1999},
          Case{49, 2000, 2049}, Case{50, 2000, 1950}, Case{0, 2050, 2000}, Case{99, 2050, 2099}})
        EXPECT_EQ(yearOfTwoDigits(c.typed, c.thisYear), c.year) << c.typed << " in " << c.thisYear;
}

TEST(EncodeValue, TooManyDecimalsNamesTheValueAndTheDecimalsTheFieldKeeps)
{
    auto refused = encodeValue(makeField(FieldType::Numeric, 8, 2), page("cp1252"), " 2.345 ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().id, ReasonId::TooManyDecimals);
    EXPECT_EQ(refused.error().details, (std::vector<std::string>{"2.345", "2"}));
}

TEST(EncodeMemoText, RefusesWhatTheMemoFileCannotHold)
{
    Field memo = makeField(FieldType::Memo, 10);
    const CodePage cp1252 = page("cp1252");
    EXPECT_EQ(*encodeMemoText(memo, cp1252, MemoFlavour::DBase4, "caf\xC3\xA9\r\nline"), "caf\xE9\r\nline");
    // dBASE III memos end at the first 1A; IV/5 memos carry a length and may hold it.
    EXPECT_FALSE(encodeMemoText(memo, cp1252, MemoFlavour::DBase3,
                                "a\x1A"
                                "b")
                     .has_value());
    EXPECT_TRUE(encodeMemoText(memo, cp1252, MemoFlavour::DBase4,
                               "a\x1A"
                               "b")
                    .has_value());
    EXPECT_FALSE(encodeMemoText(memo, page("cp437"), MemoFlavour::DBase4, "\xE2\x82\xAC").has_value());
    EXPECT_FALSE(encodeMemoText(memo, cp1252, MemoFlavour::None, "x").has_value());
    EXPECT_FALSE(encodeMemoText(makeField(FieldType::General, 10), cp1252, MemoFlavour::DBase4, "x").has_value());
    // No longer than a cell shows when it is read back.
    EXPECT_TRUE(encodeMemoText(memo, cp1252, MemoFlavour::DBase4, std::string(kMemoTextLimit, 'x')).has_value());
    auto tooLong = encodeMemoText(memo, cp1252, MemoFlavour::DBase4, std::string(kMemoTextLimit + 1, 'x'));
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(dbase::reasonKey(tooLong.error().id), "memo-too-long");
}

} // namespace
} // namespace dbase
