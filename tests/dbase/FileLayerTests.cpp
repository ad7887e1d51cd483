// The engine reaches its files only through the file layer: a layer that fails a write is
// what the table reports, and a layer's files are the ones a later open reads.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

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
    const auto path = dir.write("t.dbf", TableBuilder()
                                             .version(0x83)
                                             .field("NAME", 'C', 4)
                                             .field("NOTE", 'M', 10)
                                             .record({"Anna", "          "})
                                             .bytes());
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
    // The journal's record first, then the memo and the table, all through the layer.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), "t.dbf-journal");
    EXPECT_NE(std::find(written.begin(), written.end(), "t.dbt"), written.end());
    EXPECT_NE(std::find(written.begin(), written.end(), "t.dbf"), written.end());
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

// Flags that cannot be read are not guessed at: the rows stop before them, as if the table
// ended there, the error says why, and a later look-up that reads them again carries on.
TEST(FileLayer, FlagsThatCannotBeReadAreNeverTakenForLiveRecords)
{
    constexpr std::uint32_t kBlock = 4096;
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 6);
    std::vector<std::uint32_t> live;
    for (std::uint32_t i = 0; i < 4 * kBlock; ++i) {
        // Every record of the third block is deleted: taken for live, they would be rows.
        if (i / kBlock == 2 || i % 10 == 3) {
            b.deleted({std::to_string(i)});
        } else {
            b.record({std::to_string(i)});
            live.push_back(i);
        }
    }
    const auto path = dir.write("t.dbf", b.bytes());
    hv::test::FaultyFileSystem files;
    OpenOptions options;
    options.fileSystem = &files;
    auto t = Table::open(path, options);
    ASSERT_TRUE(t) << t.error().message;
    files.plan.failReadsFrom = b.recordOffset(2 * kBlock + 100);
    const auto before =
        std::uint32_t(std::count_if(live.begin(), live.end(), [](std::uint32_t i) { return i < 2 * kBlock; }));
    EXPECT_TRUE((*t)->scanLive());
    EXPECT_TRUE((*t)->scanLive());
    EXPECT_FALSE((*t)->scanLive()) << "the pass stops at the unreadable block";
    ASSERT_TRUE((*t)->liveScanError());
    EXPECT_EQ((*t)->liveScanError()->code, ErrorCode::Io);
    EXPECT_EQ((*t)->liveScanError()->osError, EIO);
    EXPECT_FALSE((*t)->liveCountKnown());
    EXPECT_EQ((*t)->liveCount(), before);
    EXPECT_EQ((*t)->findLive(before - 1), live[before - 1]);
    EXPECT_FALSE((*t)->findLive(before));
    bool pending = false;
    EXPECT_FALSE((*t)->findLiveKnown(before, pending));
    EXPECT_TRUE(pending);
    // The disk reads again: the next look-up finds the rest, the error is gone.
    files.plan.failReadsFrom.reset();
    EXPECT_EQ((*t)->findLive(before), live[before]);
    EXPECT_EQ((*t)->liveCount(), live.size());
    EXPECT_FALSE((*t)->liveScanError());
    EXPECT_EQ((*t)->findLive(std::uint32_t(live.size()) - 1), live.back());
}

} // namespace
} // namespace dbase
