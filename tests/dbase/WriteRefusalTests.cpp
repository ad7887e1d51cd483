// Every refused write leaves the table and memo files byte-for-byte as they were.
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#ifndef _WIN32
#include "ChildProcess.h"
#endif
#include "TableBuilder.h"
#include "TableDumps.h"
#include "write/WriteRefusal.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::Bytes;
using test::MemoBuilder;
using test::TableBuilder;
using test::TempDir;
#ifndef _WIN32
using test::inChildProcess;
#endif

// Makes tables that may not be written, or edits that may not be posted, tries the writes, and
// checks both the error returned and the files on disk. Read-only cases build their files in a
// fresh folder, and refusesEveryWrite then attempts an update, an append and a deletion. Cases
// that need fewer rights or a private mount run in a child process, which hands its result back as
// a string. Other tests cover the mapping from errno to a reason, values that do not fit their
// field, and a bad record flag found after the table has opened.
TableBuilder plainTable()
{
    return TableBuilder().field("NAME", 'C', 8).field("QTY", 'N', 4).record({"Anna", "1"}).record({"Bob", "2"});
}

// One way for a table to be read-only. make runs inside the test, so the files land in that test's
// own temporary folder.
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
         // Changes one header byte of an otherwise ordinary table, so the flag alone must account
         // for the refusal.
         b[test::Offset::kTransaction] = 1;
         return d.write("t.dbf", b);
     },
     {}},
    {"ProductionIndex",
     [](const TempDir& d) {
         Bytes b = plainTable().bytes();
         // The header flag and the .mdx file beside the table are set up together. Rows written
         // without updating such an index would leave it out of step with the table.
         b[test::Offset::kIndexFlag] = 1;
         d.write("t.mdx", Bytes(2048, 0));
         return d.write("t.dbf", b);
     },
     {}},
    {"MissingMemoFile",
     [](const TempDir& d) {
         // The version byte and the M field call for a memo file, and the record points at block
         // 1, but no t.dbt is written. The table must still open for reading.
         return d.write("t.dbf", TableBuilder()
                                     .version(0x8B)
                                     .field("NAME", 'C', 8)
                                     .field("NOTE", 'M', 10)
                                     .record({"Anna", "         1"})
                                     .bytes());
     },
     {}},
    {"UnknownFieldType",
     [](const TempDir& d) {
         // A field type the engine does not know must not prevent opening: record 0 still has to
         // be readable and its NAME cell editable in memory.
         return d.write("t.dbf",
                        TableBuilder().field("NAME", 'C', 8).field("ODD", 'X', 4).record({"Anna", "zz"}).bytes());
     },
     {}},
    {"CountPastTheData", [](const TempDir& d) { return d.write("t.dbf", plainTable().headerCount(9).bytes()); }, {}},
    {"OpenedReadOnly", [](const TempDir& d) { return d.write("t.dbf", plainTable().bytes()); },
     OpenOptions{std::nullopt, true}},
    {"NoWritePermission",
     [](const TempDir& d) {
         // The file is written first and made read-only afterwards, since the order cannot be
         // reversed for an ordinary user.
         auto p = d.write("t.dbf", plainTable().bytes());
         std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
         return p;
     },
     {},
     true},
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

// Tries every kind of write on the open table; returns what went wrong, empty when each
// was refused as read-only with the table's reason and the edit kept.
std::string refusesEveryWrite(const std::filesystem::path& path, const OpenOptions& options)
{
    // Reports through a string and not through assertions, because this also runs in a child
    // process, where a failed assertion would not reach the parent's test result.
    auto table = Table::open(path, options);
    if (!table)
        return "open failed: " + table.error().message;
    Table& t = **table;
    if (!t.readOnly() || dbase::joinReasons(t.readOnlyReasons()).empty())
        return "the table is not read-only";
    auto record = t.readRecord(0);
    if (!record)
        return "record 0 unreadable";
    RecordEdit edit = t.editOf(*record);
    // Changing a cell works on the edit in memory, so it must succeed even on a read-only table;
    // the refusal belongs to the post.
    if (!t.setCell(edit, 0, "Zoe"))
        return "setCell refused";
    auto posted = t.update(0, edit);
    if (posted || posted.error().code != ErrorCode::ReadOnly ||
        posted.error().message != dbase::joinReasons(t.readOnlyReasons()))
        return "update was not refused with the read-only reason";
    // After a successful post the two copies are equal. Here they must still differ, which shows
    // that the typed value is kept and can be used again.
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
std::string refusesEveryWriteAsNobody(const TempDir& dir, const std::filesystem::path& path, const OpenOptions& options)
{
    ::chmod(dir.path().c_str(), 0755);
    // The rights are dropped in the child, so the parent stays root and can go on to the next
    // test. The folder was given mode 0755 first, because the new user has to be able to enter it.
    // becomeNobody returns an empty string on success; otherwise its message becomes the test's
    // result.
    return inChildProcess([&] {
        const std::string dropped = test::becomeNobody();
        return dropped.empty() ? refusesEveryWrite(path, options) : dropped;
    });
}
#endif

class ReadOnlyTable : public testing::TestWithParam<ReadOnlyCase> { };

TEST_P(ReadOnlyTable, RefusesEveryWriteAndChangesNothing)
{
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    const auto path = c.make(dir);
    // Taken after make has finished, so the fixture's own writes are not counted as changes.
    const auto before = hv::test::folderSnapshot(dir.path());
#ifdef _WIN32
    if (c.needsNonRoot && hv::test::writableAnyway(path))
        GTEST_SKIP() << "the read-only attribute does not bind this user (root under Wine)";
#else
    // The else before the #endif takes the EXPECT_EQ after it as its branch. On Windows this whole
    // part is compiled out and that check stands alone, so keep it a single statement.
    if (c.needsNonRoot && ::geteuid() == 0)
        EXPECT_EQ(refusesEveryWriteAsNobody(dir, path, c.options), "");
    else
#endif
    EXPECT_EQ(refusesEveryWrite(path, c.options), "");
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Reasons, ReadOnlyTable, testing::ValuesIn(kReadOnlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a file the system will not open for writing ------------------------------------------

struct RefusalCase {
    const char* name;
    int err;
    const char* id; // nullptr: not a refusal, the open's error is reported
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WriteRefusalOf : public testing::TestWithParam<RefusalCase> { };

TEST_P(WriteRefusalOf, Errno)
{
    const RefusalCase& c = GetParam();
    // An empty result means that the error is no reason to fall back to read-only, and the open
    // has to fail with it.
    const auto reason = writeRefusal(c.err, "t.dbf");
    if (c.id == nullptr) {
        EXPECT_FALSE(reason);
        return;
    }
    ASSERT_TRUE(reason);
    EXPECT_EQ(dbase::reasonKey(reason->id), c.id);
    EXPECT_EQ(reason->details, std::vector<std::string>{"t.dbf"});
}

// EACCES and EPERM share one key because both mean missing permission, while EROFS has its own. A
// missing file, an I/O error or a busy file must not be passed off as a read-only table.
INSTANTIATE_TEST_SUITE_P(Cases, WriteRefusalOf,
                         testing::Values(RefusalCase{"ReadOnlyFileSystem", EROFS, "read-only-file-system"},
                                         RefusalCase{"NoAccess", EACCES, "no-write-permission"},
                                         RefusalCase{"NotPermitted", EPERM, "no-write-permission"},
                                         RefusalCase{"Missing", ENOENT, nullptr}, RefusalCase{"IoError", EIO, nullptr},
                                         RefusalCase{"Busy", ETXTBSY, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteRefusal, SentencesNameTheFile)
{
    EXPECT_EQ(writeRefusal(EROFS, "h.dbt")->text, "The file system that holds h.dbt is read-only.");
    EXPECT_EQ(writeRefusal(EACCES, "h.dbt")->text, "You do not have permission to write to h.dbt.");
}

#ifndef _WIN32
// A read-only file system, made in a mount namespace of the child's own (so nothing stays
// mounted when the test ends): either the whole folder seen through a read-only bind mount
// elsewhere, or only the memo file bound read-only onto itself.
struct ReadOnlyFileSystemCase {
    const char* name;
    bool wholeFolder;
    const char* refusedFile; // the file the reason names
};

void PrintTo(const ReadOnlyFileSystemCase& c, std::ostream* os) { *os << c.name; }

// Mounts a read-only view of source at target; returns why not, empty when it did.
std::string bindReadOnly(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // Two calls are needed: Linux ignores MS_RDONLY when a bind mount is created, so the first
    // call alone would give a writable view.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount: ") + std::strerror(errno);
    // MS_REMOUNT together with MS_BIND changes the flags of this one mount and leaves the file
    // system underneath writable.
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return std::string("read-only remount: ") + std::strerror(errno);
    return {};
}

// The child can return nothing but a string, so this prefix tells "the system does not allow the
// setup" apart from a real failure.
constexpr const char* kSkip = "skip: ";

class ReadOnlyFileSystem : public testing::TestWithParam<ReadOnlyFileSystemCase> { };

TEST_P(ReadOnlyFileSystem, OpensReadOnlyWithItsOwnReason)
{
    const ReadOnlyFileSystemCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only file system needs root";
    TempDir dir;
    // An empty folder that serves as the mount point when the whole folder is bound.
    TempDir view;
    MemoBuilder memo = MemoBuilder::dbase3();
    const auto block = memo.add("kept");
    dir.write("t.dbt", memo.bytes());
    dir.write("t.dbf", TableBuilder()
                           .version(0x83)
                           .field("NAME", 'C', 8)
                           .field("NOTE", 'M', 10)
                           .record({"Anna", MemoBuilder::pointer(block)})
                           .bytes());
    const auto before = hv::test::folderSnapshot(dir.path());

    const std::string why = inChildProcess([&]() -> std::string {
        // The order matters: unshare first gives the child its own copy of the mounts, and then
        // that copy is made private, recursively from the root. Without the second step the new
        // mounts could spread back to the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kSkip + std::string("no mount namespace of its own: ") + std::strerror(errno);
        const std::string mounted =
            c.wholeFolder ? bindReadOnly(dir.path(), view.path()) : bindReadOnly(dir / "t.dbt", dir / "t.dbt");
        if (!mounted.empty())
            return kSkip + mounted;
        // With the whole folder bound, the table is opened through the view; the original path
        // would still be writable.
        const auto path = (c.wholeFolder ? view.path() : dir.path()) / "t.dbf";
        auto table = Table::open(path);
        if (!table)
            return "open failed: " + table.error().message;
        const Table& t = **table;
        const std::string sentence = std::string("The file system that holds ") + c.refusedFile + " is read-only.";
        const auto& reasons = t.readOnlyReasons();
        // Exactly one reason is expected, even when table and memo both sit on the read-only view;
        // it then names the table. With the memo alone bound, it names the memo.
        if (reasons.size() != 1 || reasons[0].id != dbase::ReasonId::ReadOnlyFileSystem ||
            reasons[0].details != std::vector<std::string>{c.refusedFile} || reasons[0].text != sentence)
            return "reasons: " + (reasons.empty() ? std::string("none") : reasons[0].text);
        if (dbase::joinReasons(reasons) != sentence)
            return "reason: " + dbase::joinReasons(reasons);
        // The kind separates a limit on access from a defect in the file, and a read-only mount
        // says nothing against the file itself.
        if (reasons[0].kind() != dbase::ReadOnlyKind::Access)
            return "counted as a problem of the file: " + dbase::joinReasons(reasons, dbase::ReadOnlyKind::File);
        auto record = t.readRecord(0);
        if (!record || t.decode(*record, 1).text != "kept")
            return "the memo did not read";
        // Opens the table a second time by path, now with default options, so the refusal comes
        // from the mount and not from a read-only request.
        return refusesEveryWrite(path, {});
    });
    // Checked before the comparison below, which would otherwise report a missing privilege as a
    // failure.
    if (why.starts_with(kSkip))
        GTEST_SKIP() << why.substr(std::strlen(kSkip));
    EXPECT_EQ(why, "");
    // The parent's namespace does not have the child's mounts, so this reads the real folder and
    // would show a write that got through.
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

// In the second case the .dbf can be written and the .dbt cannot. The table as a whole must still
// be read-only, even for edits that leave the memo alone.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyFileSystem,
                         testing::Values(ReadOnlyFileSystemCase{"TableAndMemo", true, "t.dbf"},
                                         ReadOnlyFileSystemCase{"MemoOnly", false, "t.dbt"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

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
    // A copy from before the first attempt. The same edit is used for the whole list, so a
    // leftover from one refusal would show at that entry.
    const RecordEdit untouched = edit;
    // The values are too long (7 characters for 4), a snowman character the table's character set
    // lacks, too wide (5 characters for 4), not a number, a day that does not exist, and a memo
    // containing 0x1A, the byte that ends a dBASE III memo.
    const std::pair<std::size_t, const char*> refused[] = {
        {0, "Annabel"},
        {0, "\xE2\x98\x83"},
        {1, "100.0"},
        {1, "1e"},
        {2, "2023-02-30"},
        {3, "end\x1A"
            "mark"},
    };
    for (const auto& [field, text] : refused) {
        auto set = t.setCell(edit, field, text);
        ASSERT_FALSE(set) << text;
        EXPECT_EQ(set.error().code, ErrorCode::ValueRefused);
        EXPECT_EQ(set.error().field, t.fields()[field].name);
        EXPECT_EQ(edit.bytes, untouched.bytes) << text;
        // Memo text waits in memos until the post. A refused text left there could be written
        // later although the cell itself looks unchanged.
        EXPECT_TRUE(edit.memos.empty()) << text;
    }
    // The untouched edit posts as no change at all.
    ASSERT_TRUE(t.update(0, edit));
    // A record of the wrong size is refused before anything is locked or written.
    RecordEdit wrong = t.editOf(*t.readRecord(0));
    wrong.bytes.pop_back();
    EXPECT_EQ(t.update(0, wrong).error().code, ErrorCode::ValueRefused);
    EXPECT_EQ(t.append(wrong).error().code, ErrorCode::ValueRefused);
    // Closes the table, so that anything written on closing is part of the last comparison. The
    // reference t is dangling from here on.
    table->reset();
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

// A record whose flag byte is neither a space nor '*' past the first block (which the open
// reads with the header): found by the live records' pass, after which no post is made.
TEST(RecordFlag, FoundByTheLivePassTurnsTheTableReadOnly)
{
    TempDir dir;
    TableBuilder b;
    b.field("NAME", 'C', 8);
    // This gives 12288 records. Index 9000 falls in the third run of 4096 (8192 to 12287), well
    // away from the records read during the open.
    constexpr std::uint32_t kRecords = 3 * 4096;
    for (std::uint32_t i = 0; i < kRecords; ++i)
        b.record({"R" + std::to_string(i)});
    Bytes bytes = b.bytes();
    bytes[b.recordOffset(9000)] = 0x00;
    const auto path = dir.write("t.dbf", bytes);
    auto t = Table::open(path);
    ASSERT_TRUE(t);
    // Opening must not have met the bad flag yet; otherwise the test would not show that the later
    // pass finds it.
    ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    // scanLive works in steps and returns true while there is more to do, so the empty loop runs
    // the pass to its end.
    while ((*t)->scanLive()) { }
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(0));
    ASSERT_TRUE((*t)->setCell(edit, 0, "Q"));
    auto posted = (*t)->update(0, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(posted.error().id, dbase::ReasonId::RecordFlag);
    // The details give the record number counted from 1 (index 9000 becomes 9001) and the flag
    // byte as two hex digits.
    EXPECT_EQ(posted.error().details, (std::vector<std::string>{"9001", "00"}));
    EXPECT_EQ(TempDir::read(path), bytes);
}

} // namespace
} // namespace dbase
