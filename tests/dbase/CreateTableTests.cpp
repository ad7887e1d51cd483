// New tables: the bytes of a fresh header and memo file, and the field lists we refuse.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::Bytes;
using test::TempDir;
namespace Offset = layout;

// The bytes are read straight from disk before Table::open sees the file, so a layout mistake
// shared by the writer and the reader cannot cancel itself out.
TEST(CreateTable, FreshTableBytes)
{
    TempDir dir;
    const auto path = dir / "fresh.dbf";
    ASSERT_TRUE(createTable(path, {{"NAME", FieldType::Character, 12, 0}, {"QTY", FieldType::Numeric, 7, 2}}, 0x65,
                            MemoFlavour::None));
    const Bytes b = TempDir::read(path);
    // A 32-byte fixed header, 32 bytes per field, the 0x0D after the field list and the 0x1A end
    // mark: 98 bytes. This must be an ASSERT, since the checks below index up to byte 97.
    ASSERT_EQ(b.size(), 32u + 2 * 32 + 1 + 1);
    EXPECT_EQ(b[Offset::kVersion], 0x03);
    EXPECT_EQ(loadLe32(b.data() + Offset::kRecordCount), 0u) << "no records";
    // 32 + 2 * 32 + 1 = 97: the length covers the 0x0D but not the end mark, so it is also the
    // offset where the first record would go.
    EXPECT_EQ(loadLe16(b.data() + Offset::kHeaderLength), 97);
    // The leading 1 is the deletion flag of each record. QTY's two decimals lie inside its width
    // of 7 and add nothing.
    EXPECT_EQ(loadLe16(b.data() + Offset::kRecordLength), 1 + 12 + 7);
    EXPECT_EQ(b[Offset::kLanguageDriver], 0x65);
    const std::size_t name = Offset::descriptor(0), qty = Offset::descriptor(1);
    // The explicit length of 11 keeps the padding zeros; without it the expected string would stop
    // after "NAME" and never equal the full name slot.
    EXPECT_EQ(std::string(b.begin() + name, b.begin() + name + Offset::kFieldNameSize),
              std::string("NAME\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(b[name + Offset::kFieldType], 'C');
    EXPECT_EQ(b[name + Offset::kFieldLength], 12);
    EXPECT_EQ(b[qty + Offset::kFieldType], 'N');
    EXPECT_EQ(b[qty + Offset::kFieldDecimals], 2);
    EXPECT_EQ(b[96], 0x0D);
    EXPECT_EQ(b[97], 0x1A);
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh.dbt"));
    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ((*t)->recordCount(), 0u);
    // The reader derives this from the 0x65 checked above, so the language driver byte survives
    // the round trip.
    EXPECT_EQ((*t)->codePage().name(), "cp866");
}

TEST(CreateTable, MemoFlavoursGiveTheirVersionAndMemoHeader)
{
    TempDir dir;
    const std::vector<FieldSpec> fields = {{"NOTE", FieldType::Memo, 10, 0}};
    ASSERT_TRUE(createTable(dir / "four.dbf", fields, 0x57, MemoFlavour::DBase4));
    ASSERT_TRUE(createTable(dir / "three.dbf", fields, 0x57, MemoFlavour::DBase3));
    EXPECT_EQ(TempDir::read(dir / "four.dbf")[0], 0x8B);
    EXPECT_EQ(TempDir::read(dir / "three.dbf")[0], 0x83);
    const Bytes four = TempDir::read(dir / "four.dbt");
    ASSERT_EQ(four.size(), 512u);
    // The header fills block 0, so the first memo goes to block 1, and a memo file without memos
    // is exactly one 512-byte block.
    EXPECT_EQ(loadLe32(four.data() + Offset::kMemoNextFree), 1u) << "next free block";
    EXPECT_EQ(loadLe16(four.data() + Offset::kMemoBlockSize), 512) << "block size";
    EXPECT_EQ(TempDir::read(dir / "three.dbt").size(), 512u);
    for (const char* name : {"four.dbf", "three.dbf"}) {
        auto t = Table::open(dir / name);
        ASSERT_TRUE(t) << name << ": " << t.error().message;
        EXPECT_FALSE((*t)->readOnly()) << name << ": " << dbase::joinReasons((*t)->readOnlyReasons());
        EXPECT_EQ((*t)->memoFlavour(), name[0] == 'f' ? MemoFlavour::DBase4 : MemoFlavour::DBase3);
    }
}

// Cases that leave out the memo flavour get None; MemoWithoutMemoFile depends on that default.
struct BadFields {
    const char* name;
    std::vector<FieldSpec> fields;
    MemoFlavour memo = MemoFlavour::None;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFields. Without it a failure would print the struct as raw bytes.
void PrintTo(const BadFields& c, std::ostream* os) { *os << c.name; }

class CreateTableRefuses : public testing::TestWithParam<BadFields> { };

TEST_P(CreateTableRefuses, AndWritesNoFile)
{
    TempDir dir;
    auto created = createTable(dir / "bad.dbf", GetParam().fields, 0x57, GetParam().memo);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, ErrorCode::ValueRefused) << created.error().message;
    // An empty directory also rules out a stray memo file, which matters for BinaryMemo, the case
    // that asks for one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each case holds a single flaw, so a refusal can be pinned on it. ELEVENCHARS would fill all 11
// bytes of the name slot and leave no room for a closing zero. "A" and "a" clash because names are
// compared without regard to case. A width of 4 with 3 decimals leaves no digit before the point:
// 4 - 3 - 1 = 0. The case names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateTableRefuses,
    testing::Values(BadFields{"LongName", {{"ELEVENCHARS", FieldType::Character, 5, 0}}},
                    BadFields{"EmptyName", {{"", FieldType::Character, 5, 0}}},
                    BadFields{"NonAsciiName", {{"PR\xC3\x8A", FieldType::Character, 5, 0}}},
                    BadFields{"SameNameTwice", {{"A", FieldType::Character, 5, 0}, {"a", FieldType::Logical, 1, 0}}},
                    BadFields{"ZeroWidth", {{"A", FieldType::Character, 0, 0}}},
                    BadFields{"WideNumber", {{"N", FieldType::Numeric, 21, 0}}},
                    BadFields{"DecimalsDoNotFit", {{"N", FieldType::Numeric, 4, 3}}},
                    BadFields{"ShortDate", {{"D", FieldType::Date, 6, 0}}},
                    BadFields{"MemoWithoutMemoFile", {{"M", FieldType::Memo, 10, 0}}},
                    BadFields{"BinaryMemo", {{"B", FieldType::Binary, 10, 0}}, MemoFlavour::DBase4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateTable, NeverReplacesAnExistingFile)
{
    TempDir dir;
    const Bytes old = {1, 2, 3};
    dir.write("keep.dbf", old);
    // The three old bytes are no valid table, so the refusal rests on the file being there, not on
    // what it holds.
    EXPECT_FALSE(createTable(dir / "keep.dbf", {{"A", FieldType::Character, 5, 0}}, 0x57, MemoFlavour::None));
    EXPECT_EQ(TempDir::read(dir / "keep.dbf"), old);
    // Nor its memo file, and a table whose memo file is taken is not created at all.
    dir.write("memo.dbt", old);
    // Here the table's own name is free and only the memo name is taken. Leaving memo.dbf behind
    // would pair a new table with a foreign memo file.
    EXPECT_FALSE(createTable(dir / "memo.dbf", {{"M", FieldType::Memo, 10, 0}}, 0x57, MemoFlavour::DBase4));
    EXPECT_EQ(TempDir::read(dir / "memo.dbt"), old);
    EXPECT_FALSE(std::filesystem::exists(dir / "memo.dbf"));
}

// --- the sample table ----------------------------------------------------------------

std::string makeSample(const std::string& args)
{
    // The arguments join the command line as they are, so callers quote paths themselves and keep
    // options such as --force outside the quotes.
    return hv::test::programCommand(std::string(HV_BINARY_DIR) + "/tools/make-sample/make-sample") + " " + args;
}

TEST(MakeSample, WritesAnEveryTypeTableThatOpensEverywhere)
{
    TempDir dir;
    // The folder does not exist yet and has a space in its name, so the tool has to create it and
    // the quoting has to hold.
    const auto folder = dir / "new folder";
    const auto r = hv::test::runCommand(makeSample(hv::test::shellQuote(folder.string())), true);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto t = Table::open(folder / "holdings.dbf");
    ASSERT_TRUE(t) << t.error().message;
    const Table& table = **t;
    EXPECT_FALSE(table.readOnly());
    EXPECT_EQ(table.header().version, 0x8B);
    EXPECT_EQ(table.header().languageDriver, 0x57);
    EXPECT_EQ(table.memoFlavour(), MemoFlavour::DBase4);
    EXPECT_GE(table.recordCount(), 35u);
    EXPECT_EQ(table.liveCount(), table.recordCount() - 1) << "one deleted record";
    std::set<FieldType> types;
    bool decimals = false, integers = false;
    for (const Field& f : table.fields()) {
        types.insert(f.type);
        // Float fields do not count here: the sample needs one Numeric field with decimals and
        // another without.
        decimals |= f.type == FieldType::Numeric && f.decimals > 0;
        integers |= f.type == FieldType::Numeric && f.decimals == 0;
    }
    // The sets must be equal, so a type added to the sample fails here just as a missing one does.
    EXPECT_EQ(types, (std::set<FieldType>{FieldType::Character, FieldType::Numeric, FieldType::Float, FieldType::Date,
                                          FieldType::Logical, FieldType::Memo}));
    EXPECT_TRUE(decimals && integers);
    const std::string dump = hv::test::engineDump(table);
    // The dump writes a line break as a backslash and an n, so this looks for those two
    // characters, not for a real newline.
    EXPECT_NE(dump.find("\\n"), std::string::npos) << "a memo with a line break";
    EXPECT_NE(dump.find("\t\t"), std::string::npos) << "blank values";
    EXPECT_NE(dump.find("\xC3\xA9"), std::string::npos) << "accented text";
    // These three bytes are U+FFFD in UTF-8, the replacement character for text that could not be
    // decoded.
    EXPECT_EQ(dump.find("\xEF\xBF\xBD"), std::string::npos) << "nothing undecodable";
    if (hv::test::haveDbfread()) {
        EXPECT_EQ(hv::test::dbfreadDump(folder / "holdings.dbf"), dump);
    }
}

TEST(MakeSample, ReplacesAnExistingTableOnlyWhenForced)
{
    TempDir dir;
    const Bytes mine = {'m', 'i', 'n', 'e'};
    dir.write("holdings.dbf", mine);
    const auto r = hv::test::runCommand(makeSample(hv::test::shellQuote(dir.path().string())), true);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
    EXPECT_EQ(TempDir::read(dir / "holdings.dbf"), mine);
    const auto forced = hv::test::runCommand(makeSample("--force " + hv::test::shellQuote(dir.path().string())), true);
    ASSERT_EQ(forced.exitCode, 0) << forced.out;
    // The four bytes of "mine" could not open as a table, so a successful open shows that the
    // forced run replaced them.
    EXPECT_TRUE(Table::open(dir / "holdings.dbf"));
}

} // namespace
} // namespace dbase
