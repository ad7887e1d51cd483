// The engine reaches its files only through the file layer: a layer that fails a write is
// what the table reports, and a layer's files are the ones a later open reads.
#include <gtest/gtest.h>

#include "FaultyFileSystem.h"
#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::TableBuilder;
using test::TempDir;

TEST(FileLayer, TableAndMemoFileOpenThroughTheGivenLayer)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", TableBuilder().version(0x83).field("NAME", 'C', 4).field("NOTE", 'M', 10)
                                             .record({"Anna", "          "}).bytes());
    dir.write("t.dbt", test::MemoBuilder::dbase3().bytes());
    hv::test::FaultyFileSystem files;
    std::vector<std::filesystem::path> written;
    files.plan.onWrite = [&](std::uint64_t, const std::filesystem::path& p, std::uint64_t, std::size_t) {
        written.push_back(p.filename());
    };
    OpenOptions options;
    options.fileSystem = &files;
    auto t = Table::open(path, options);
    ASSERT_TRUE(t) << t.error().message;
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(0));
    ASSERT_TRUE((*t)->setCell(edit, 1, "a note"));
    ASSERT_TRUE((*t)->update(0, edit));
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), "t.dbt");
    EXPECT_EQ(written.back(), "t.dbf");
}

TEST(FileLayer, AFailedWriteIsReportedWithItsCauseAndTheEditIsKept)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", TableBuilder().field("NAME", 'C', 4).record({"Anna"}).bytes());
    hv::test::FaultyFileSystem files;
    files.plan.failWrite = 1;
    OpenOptions options;
    options.fileSystem = &files;
    auto t = Table::open(path, options);
    ASSERT_TRUE(t) << t.error().message;
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(0));
    ASSERT_TRUE((*t)->setCell(edit, 0, "Bea"));
    const RecordEdit before = edit;
    auto r = (*t)->update(0, edit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Io);
    EXPECT_EQ(r.error().osError, ENOSPC);
    EXPECT_EQ(edit.bytes, before.bytes);
    EXPECT_EQ(edit.original, before.original);
}

} // namespace
} // namespace dbase
