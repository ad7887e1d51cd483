// Every refused write leaves the table and memo files byte-for-byte as they were.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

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
    bool needsNonRoot = false; // root may write any file: drop to nobody for this one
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
         std::filesystem::permissions(p, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
         return p;
     }, {}, true},
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

// Tries every kind of write on the open table; returns what went wrong, empty when each
// was refused as read-only with the table's reason and the edit kept.
std::string refusesEveryWrite(const std::filesystem::path& path, const OpenOptions& options)
{
    auto table = Table::open(path, options);
    if (!table)
        return "open failed: " + table.error().message;
    Table& t = **table;
    if (!t.readOnly() || t.readOnlyReason()->empty())
        return "the table is not read-only";
    auto record = t.readRecord(0);
    if (!record)
        return "record 0 unreadable";
    RecordEdit edit = t.editOf(*record);
    if (!t.setCell(edit, 0, "Zoe"))
        return "setCell refused";
    auto posted = t.update(0, edit);
    if (posted || posted.error().code != ErrorCode::ReadOnly || posted.error().message != *t.readOnlyReason())
        return "update was not refused with the read-only reason";
    if (edit.bytes == edit.original)
        return "the refused edit was not kept";
    RecordEdit fresh = t.blankEdit();
    auto appended = t.append(fresh);
    if (appended || appended.error().code != ErrorCode::ReadOnly)
        return "append was not refused";
    auto deleted = t.markDeleted(0, *record);
    if (deleted || deleted.error().code != ErrorCode::ReadOnly)
        return "markDeleted was not refused";
    return {};
}

#ifndef _WIN32
// The same, in a child process that has dropped root's right to write any file. (On Windows
// the read-only attribute binds administrators too.)
std::string refusesEveryWriteAsNobody(const TempDir& dir, const std::filesystem::path& path,
                                      const OpenOptions& options)
{
    ::chmod(dir.path().c_str(), 0755);
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string why = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? refusesEveryWrite(path, options)
                                                                          : "could not become nobody";
        if (::write(fds[1], why.data(), why.size()) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string why;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        why.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? why : "the child failed";
}
#endif

class ReadOnlyTable : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTable, RefusesEveryWriteAndChangesNothing)
{
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    const auto path = c.make(dir);
    const auto before = hv::test::folderSnapshot(dir.path());
#ifdef _WIN32
    if (c.needsNonRoot && hv::test::writableAnyway(path))
        GTEST_SKIP() << "the read-only attribute does not bind this user (root under Wine)";
#else
    if (c.needsNonRoot && ::geteuid() == 0)
        EXPECT_EQ(refusesEveryWriteAsNobody(dir, path, c.options), "");
    else
#endif
        EXPECT_EQ(refusesEveryWrite(path, c.options), "");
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
