// Every refused write leaves the table and memo files byte-for-byte as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::Bytes;
using test::MemoBuilder;
using test::TableBuilder;
using test::TempDir;

TableBuilder plainTable()
{
    return TableBuilder().field("NAME", 'C', 8).field("QTY", 'N', 4).record({"Anna", "1"}).record({"Bob", "2"});
}

struct ReadOnlyCase {
    const char* name;
    // Writes the files into the folder and returns the table's path.
    std::function<std::filesystem::path(const TempDir&)> make;
    OpenOptions options;
    bool needsNonRoot = false;
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"TransactionFlag",
     [](const TempDir& d) {
         Bytes b = plainTable().bytes();
         b[test::Offset::kTransaction] = 1;
         return d.write("t.dbf", b);
     }, {}},
    {"ProductionIndex",
     [](const TempDir& d) {
         Bytes b = plainTable().bytes();
         b[test::Offset::kIndexFlag] = 1;
         d.write("t.mdx", Bytes(2048, 0));
         return d.write("t.dbf", b);
     }, {}},
    {"MissingMemoFile",
     [](const TempDir& d) {
         return d.write("t.dbf", TableBuilder()
                                     .version(0x8B)
                                     .field("NAME", 'C', 8)
                                     .field("NOTE", 'M', 10)
                                     .record({"Anna", "         1"})
                                     .bytes());
     }, {}},
    {"UnknownFieldType",
     [](const TempDir& d) {
         return d.write("t.dbf", TableBuilder().field("NAME", 'C', 8).field("ODD", 'X', 4)
                                     .record({"Anna", "zz"}).bytes());
     }, {}},
    {"CountPastTheData",
     [](const TempDir& d) { return d.write("t.dbf", plainTable().headerCount(9).bytes()); }, {}},
    {"OpenedReadOnly", [](const TempDir& d) { return d.write("t.dbf", plainTable().bytes()); },
     OpenOptions{std::nullopt, true}},
    {"NoWritePermission",
     [](const TempDir& d) {
         auto p = d.write("t.dbf", plainTable().bytes());
         ::chmod(p.c_str(), 0444);
         return p;
     }, {}, true},
};

class ReadOnlyTable : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTable, RefusesEveryWriteAndChangesNothing)
{
    const ReadOnlyCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "running as root, who may write any file: permission case not testable";
    TempDir dir;
    const auto path = c.make(dir);
    const auto before = hv::test::folderSnapshot(dir.path());
    auto table = Table::open(path, c.options);
    ASSERT_TRUE(table) << table.error().message;
    ASSERT_TRUE((*table)->readOnly());
    EXPECT_FALSE((*table)->readOnlyReason()->empty());

    auto record = (*table)->readRecord(0);
    ASSERT_TRUE(record);
    RecordEdit edit = (*table)->editOf(*record);
    ASSERT_TRUE((*table)->setCell(edit, 0, "Zoe"));
    auto posted = (*table)->update(0, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(posted.error().message, *(*table)->readOnlyReason());
    EXPECT_NE(edit.bytes, edit.original) << "the edit is kept";

    RecordEdit fresh = (*table)->blankEdit();
    auto appended = (*table)->append(fresh);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ErrorCode::ReadOnly);
    auto deleted = (*table)->markDeleted(0, *record);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ErrorCode::ReadOnly);

    table->reset();
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Reasons, ReadOnlyTable, testing::ValuesIn(kReadOnlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedValue, LeavesTheEditAndTheFilesAsTheyWere)
{
    TempDir dir;
    MemoBuilder memo = MemoBuilder::dbase3();
    const auto block = memo.add("old");
    dir.write("t.dbt", memo.bytes());
    const auto path = dir.write("t.dbf", TableBuilder()
                                             .version(0x83)
                                             .field("NAME", 'C', 4)
                                             .field("QTY", 'N', 4, 1)
                                             .field("DAY", 'D', 8)
                                             .field("NOTE", 'M', 10)
                                             .record({"Anna", "1.0", "20240101", MemoBuilder::pointer(block)})
                                             .bytes());
    const auto before = hv::test::folderSnapshot(dir.path());
    auto table = Table::open(path);
    ASSERT_TRUE(table);
    Table& t = **table;
    RecordEdit edit = t.editOf(*t.readRecord(0));
    const RecordEdit untouched = edit;
    const std::pair<std::size_t, const char*> refused[] = {
        {0, "Annabel"}, {0, "\xE2\x98\x83"}, {1, "100.0"}, {1, "1e"}, {2, "2023-02-30"},
        {3, "end\x1A" "mark"},
    };
    for (const auto& [field, text] : refused) {
        auto set = t.setCell(edit, field, text);
        ASSERT_FALSE(set) << text;
        EXPECT_EQ(set.error().code, ErrorCode::ValueRefused);
        EXPECT_EQ(set.error().field, t.fields()[field].name);
        EXPECT_EQ(edit.bytes, untouched.bytes) << text;
        EXPECT_TRUE(edit.memos.empty()) << text;
    }
    // The untouched edit posts as no change at all.
    ASSERT_TRUE(t.update(0, edit));
    // A record of the wrong size is refused before anything is locked or written.
    RecordEdit wrong = t.editOf(*t.readRecord(0));
    wrong.bytes.pop_back();
    EXPECT_EQ(t.update(0, wrong).error().code, ErrorCode::ValueRefused);
    EXPECT_EQ(t.append(wrong).error().code, ErrorCode::ValueRefused);
    table->reset();
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

} // namespace
} // namespace dbase
