// The lock protocol's ranges lie past every byte of the data. On Windows a byte-range lock
// is mandatory: it makes other handles' reads of the bytes it covers fail, so a lock on a
// record's own bytes would stop every reader of the table while a post runs. Here another
// handle holds each lock in turn while a reader reads every byte of the table and its memo
// file, and opens and reads the table through the engine. Wine lets reads under a lock
// through, so there the comparison of every range with the files' sizes carries the point;
// on Windows itself the reads show it too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/FileLock.h"
#include "file/FileSystem.h"
#include "file/LockProtocol.h"
#include "ReadHelpers.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::TempDir;

struct HeldLock {
    const char* name;
    bool memo; // a lock on the memo file rather than the table
    LockRange range;
};
void PrintTo(const HeldLock& h, std::ostream* os) { *os << h.name; }

class LockOutsideTheData : public testing::TestWithParam<HeldLock> { };

std::vector<std::uint8_t> readWhole(const std::filesystem::path& path)
{
    auto file = FileSystem::os().open(path, OpenMode::Read);
    EXPECT_TRUE(file) << (file ? "" : file.error().message);
    if (!file)
        return {};
    const auto size = (*file)->size();
    std::vector<std::uint8_t> bytes(std::size_t(size.value_or(0)));
    auto got = (*file)->readAt(0, bytes.data(), bytes.size());
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    EXPECT_EQ(got.value_or(0), bytes.size());
    return bytes;
}

TEST_P(LockOutsideTheData, ReadersReadEveryByteWhileAnotherHandleHoldsIt)
{
    const HeldLock& held = GetParam();
    TempDir dir;
    const auto table = dir / "t.dbf";
    const auto memo = dir / "t.dbt";
    ASSERT_TRUE(createTable(table, {{"NAME", FieldType::Character, 10, 0}, {"NOTE", FieldType::Memo, 10, 0}}, 0x57,
                            MemoFlavour::DBase4));
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t);
        for (const char* name : {"Anna", "Bob", "Cleo"}) {
            RecordEdit edit = (*t)->blankEdit();
            ASSERT_TRUE((*t)->setCell(edit, 0, name));
            ASSERT_TRUE((*t)->setCell(edit, 1, std::string("note of ") + name));
            ASSERT_TRUE((*t)->append(edit));
        }
    }
    const auto tableBytes = test::TempDir::read(table);
    const auto memoBytes = test::TempDir::read(memo);
    const auto& lockedFile = held.memo ? memo : table;
    const std::uint64_t size = held.memo ? memoBytes.size() : tableBytes.size();
    EXPECT_GT(held.range.start, size);
    EXPECT_GT(held.range.turnstile, size);

    auto other = FileSystem::os().open(lockedFile, OpenMode::ReadWrite);
    ASSERT_TRUE(other);
    auto lock = FileLock::acquire(**other, held.range, "held");
    ASSERT_TRUE(lock) << lock.error().message;
    // The turnstile too, as a writer holds it while it waits for the range.
    auto turnstile = (*other)->tryLock(held.range.turnstile, 1);
    ASSERT_TRUE(turnstile && *turnstile);

    EXPECT_EQ(readWhole(table), tableBytes);
    EXPECT_EQ(readWhole(memo), memoBytes);
    auto t = Table::open(table);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(test::liveRows(**t),
              (std::vector<std::string>{"Anna|note of Anna", "Bob|note of Bob", "Cleo|note of Cleo"}));
    (*other)->unlock(held.range.turnstile, 1);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockOutsideTheData,
                         testing::Values(HeldLock{"FirstRecord", false, locks::record(0)},
                                         HeldLock{"LastRecord", false, locks::record(2)},
                                         HeldLock{"HighestRecordNumber", false, locks::record(0xFFFFFFFFu)},
                                         HeldLock{"Header", false, locks::header},
                                         HeldLock{"Index", false, locks::index},
                                         HeldLock{"MemoHeader", true, locks::memoHeader}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase
