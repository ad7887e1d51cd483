// What we write reads back the same through our engine and through independent readers.
#include <cstdio>

#include <gtest/gtest.h>

#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::TempDir;

// Each page's text goes into a 30-byte Character field, so its encoded form must fit: the seven
// characters of the cp932 text take 14 bytes there.
struct CodePageCase {
    const char* name;
    std::uint8_t languageDriver;
    const char* text; // UTF-8, every character in the page
    const char* memo;
};

const CodePageCase kCodePages[] = {
    {"cp1252", 0x57, "Crème brûlée à 5 €", "Zürich, œuvre\r\nzweite Zeile"},
    {"cp437", 0x01, "Ärger ñ ½ °C", "Größe\r\n±5 ²"},
    {"cp850", 0x02, "Ørsted Ñandú", "Ångström\r\nÞórr"},
    {"cp866", 0x26, "Привет, мир", "Строка один\r\nСтрока два"},
    {"cp1251", 0xC9, "Ёлка и щука", "Щука\r\nЯма"},
    {"cp932", 0x13, "日本語テキスト", "一行目\r\n二行目"},
};

struct RoundTripCase {
    CodePageCase page;
    MemoFlavour memo;
};

// gtest finds this overload by argument lookup and prints the page name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.page.name; }

// The result becomes part of a gtest name, so it may hold only letters, digits and underscores.
std::string flavourName(MemoFlavour m)
{
    return m == MemoFlavour::None ? "NoMemo" : m == MemoFlavour::DBase3 ? "Dbase3Memo" : "Dbase4Memo";
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> { };

// Values as typed, and the text they read back as (our dump's form).
struct Value {
    // nullopt and an empty string both read back as empty text; the second record uses both.
    std::optional<std::string> typed;
    // Held unescaped; escapeTsv is applied when the expected dump is put together.
    std::string shown;
};

TEST_P(RoundTrip, EveryTypeReadsBackEverywhere)
{
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "trip.dbf";
    std::vector<FieldSpec> fields = {
        {"NAME", FieldType::Character, 30, 0}, {"QTY", FieldType::Numeric, 6, 0}, {"PRICE", FieldType::Numeric, 10, 2},
        {"RATE", FieldType::Float, 12, 5},     {"DAY", FieldType::Date, 8, 0},    {"OK", FieldType::Logical, 1, 0},
    };
    // NOTES has to stay the last field: the loops over fields then skip the seventh value of each
    // record when there is no memo, and the cell check further down finds the field with back().
    if (c.memo != MemoFlavour::None)
        fields.push_back({"NOTES", FieldType::Memo, 10, 0});
    ASSERT_TRUE(createTable(path, fields, c.page.languageDriver, c.memo));

    // Sixty lines make the memo outgrow one block. The cp1252 text is 18 bytes plus CR LF, so 60 x
    // 20 = 1200 bytes, more than two blocks of 512.
    const std::string longMemo = [&] {
        std::string s;
        for (int i = 0; i < 60; ++i)
            s += std::string(c.page.text) + "\r\n";
        return s;
    }();
    // Ordinary values, then a cleared record, then edge cases: leading blanks that must survive,
    // 0.5 padded to the two decimals of PRICE, and "F" shown as false.
    const std::vector<std::vector<Value>> records = {
        {{c.page.text, c.page.text},
         {"-42", "-42"},
         {"123.45", "123.45"},
         {"3.14159", "3.14159"},
         {"2024-02-29", "2024-02-29"},
         {"true", "true"},
         {c.page.memo, c.page.memo}},
        {{std::nullopt, ""},
         {std::nullopt, ""},
         {"", ""},
         {std::nullopt, ""},
         {std::nullopt, ""},
         {std::nullopt, ""},
         {std::nullopt, ""}},
        {{"  lead", "  lead"},
         {"0", "0"},
         {"0.5", "0.50"},
         {"-0.00001", "-0.00001"},
         {"1901-01-01", "1901-01-01"},
         {"F", "false"},
         {longMemo, longMemo}},
    };

    std::string expected;
    for (std::size_t f = 0; f < fields.size(); ++f)
        expected += (f ? "\t" : "") + fields[f].name;
    expected += "\n";
    {
        // The inner scope closes this table before the file is opened again, so the second dump
        // comes from the file and not from this object.
        auto table = Table::open(path);
        ASSERT_TRUE(table) << table.error().message;
        ASSERT_FALSE((*table)->readOnly()) << dbase::joinReasons((*table)->readOnlyReasons());
        for (const auto& values : records) {
            RecordEdit edit = (*table)->blankEdit();
            for (std::size_t f = 0; f < fields.size(); ++f) {
                auto set = (*table)->setCell(edit, f, values[f].typed);
                ASSERT_TRUE(set) << set.error().message;
                // The expected dump grows along with the writes, in the same field order, and
                // serves all three comparisons: before reopening, after it, and with dbfread.
                expected += (f ? "\t" : "") + hv::test::escapeTsv(values[f].shown);
            }
            expected += "\n";
            auto appended = (*table)->append(edit);
            ASSERT_TRUE(appended) << appended.error().message;
            (*table)->addLive(*appended);
        }
        EXPECT_EQ(hv::test::engineDump(**table), expected) << "before reopening";
    }
    auto reopened = Table::open(path);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ((*reopened)->recordCount(), records.size());
    EXPECT_EQ(hv::test::engineDump(**reopened), expected);

    if (c.memo != MemoFlavour::None) {
        // A memo cell is its block number in ten characters, right-aligned, as the format has
        // it (stricter readers take no other form); a cleared one is ten spaces.
        const Field& notes = (*reopened)->fields().back();
        for (std::uint32_t r = 0; r < records.size(); ++r) {
            auto record = (*reopened)->readRecord(r);
            ASSERT_TRUE(record);
            const std::string cell(record->begin() + notes.offset, record->begin() + notes.offset + 10);
            if (!records[r].back().typed) {
                EXPECT_EQ(cell, std::string(10, ' ')) << "record " << r;
                continue;
            }
            // The number is parsed and printed again in the one accepted form. Block 1 must be
            // nine spaces and "1"; a cell of "0000000001" also parses as 1 but fails the
            // comparison.
            const auto digits = cell.find_first_not_of(' ');
            ASSERT_NE(digits, std::string::npos) << "record " << r;
            char wanted[16];
            std::snprintf(wanted, sizeof wanted, "%10lu", std::stoul(cell.substr(digits)));
            EXPECT_EQ(cell, wanted) << "record " << r;
        }
    }

    const auto bytes = TempDir::read(path);
    // 0x1A is the dBASE end-of-file mark. Together with the size check it shows that three appends
    // leave a single mark, after the last record. Without a memo a record is 67 bytes of fields
    // and the deletion flag, so the records take 3 x 68 = 204 bytes.
    EXPECT_EQ(bytes.back(), 0x1A);
    EXPECT_EQ(bytes.size(),
              (*reopened)->header().headerLength + records.size() * (*reopened)->header().recordLength + 1);

    // GTEST_SKIP returns from the test at once, so it has to come after the checks that need no
    // outside program.
    if (!hv::test::haveDbfread()) {
        GTEST_SKIP() << "python3-dbfread is not installed: the independent check was skipped";
    }
    auto theirs = hv::test::dbfreadDump(path);
    ASSERT_TRUE(theirs) << "python3-dbfread refused the table";
    EXPECT_EQ(*theirs, expected);

    if (c.memo == MemoFlavour::None) {
        if (!hv::test::haveOgrinfo()) {
            GTEST_SKIP() << "gdal-bin (ogrinfo) is not installed: the GDAL check was skipped";
        }
        const auto ogr = hv::test::runCommand("ogrinfo -ro -so -al " + hv::test::shellQuote(path.string()), true);
        EXPECT_EQ(ogr.exitCode, 0) << ogr.out;
        // The summary gives only a count, not values. The 3 is the size of records and must change
        // with it.
        EXPECT_NE(ogr.out.find("Feature Count: 3"), std::string::npos) << ogr.out;
    }
}

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;
    for (const auto& page : kCodePages) {
        // Six pages by three flavours give 18 cases.
        for (MemoFlavour m : {MemoFlavour::None, MemoFlavour::DBase3, MemoFlavour::DBase4})
            cases.push_back({page, m});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(CodePagesAndMemos, RoundTrip, testing::ValuesIn(roundTripCases()), [](const auto& info) {
    return std::string(info.param.page.name) + "_" + flavourName(info.param.memo);
});

} // namespace
} // namespace dbase
