// A post whose write fails part-way (a full disk, an I/O error) puts back every byte it had
// written before it reports the failure: the table and memo files are as before the post,
// the journal holds nothing pending, the edit is kept, and posting it again works. When
// putting back fails too, the table turns read-only for the rest of the session and the
// journal keeps the record for the next open.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "FaultyFileSystem.h"
#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::MemoBuilder;
using test::TableBuilder;
using test::TempDir;

constexpr std::size_t kName = 0;
constexpr std::size_t kNote = 1;

// A table with a memo field (flavour as given) and two records, the first with a memo; the
// header's date is old, so every post writes it.
void writeTable(const TempDir& dir, bool dbase4, std::uint32_t headerCount = 2)
{
    MemoBuilder memo = dbase4 ? MemoBuilder::dbase4() : MemoBuilder::dbase3();
    const std::uint32_t block = memo.add("first note");
    dir.write("t.dbf", TableBuilder()
                           .version(dbase4 ? 0x8B : 0x83)
                           .lastUpdate(2001, 2, 3)
                           .field("NAME", 'C', 6)
                           .field("NOTE", 'M', 10)
                           .record({"Anna", MemoBuilder::pointer(block)})
                           .record({"Ben", ""})
                           .headerCount(headerCount)
                           .bytes());
    dir.write("t.dbt", memo.bytes());
}

struct PostCase {
    const char* name;
    bool dbase4;
    std::uint32_t headerCount;
    std::uint64_t writes; // the post's writes, in order (see the comment at each case); one more
                          // clears the journal's record
    std::function<RecordEdit(Table&)> edit;
    // Posts the edit; the record the post wrote on success.
    std::function<Result<std::uint32_t>(Table&, RecordEdit&)> post;
    std::string shownAfter; // the NAME and NOTE of that record once posted, "|" between
};
void PrintTo(const PostCase& c, std::ostream* os) { *os << c.name; }

RecordEdit changeName(Table& t)
{
    RecordEdit e = t.editOf(*t.readRecord(0));
    EXPECT_TRUE(t.setCell(e, kName, "Bea"));
    return e;
}
RecordEdit changeNote(Table& t)
{
    RecordEdit e = t.editOf(*t.readRecord(0));
    EXPECT_TRUE(t.setCell(e, kNote, "second note"));
    return e;
}
RecordEdit newRecord(Table& t, bool withNote)
{
    RecordEdit e = t.blankEdit();
    EXPECT_TRUE(t.setCell(e, kName, "Cleo"));
    if (withNote) {
        EXPECT_TRUE(t.setCell(e, kNote, "new note"));
    }
    return e;
}
Result<std::uint32_t> update0(Table& t, RecordEdit& e)
{
    if (auto r = t.update(0, e); !r)
        return tl::unexpected(r.error());
    return 0u;
}
Result<std::uint32_t> append(Table& t, RecordEdit& e) { return t.append(e); }
Result<std::uint32_t> delete0(Table& t, RecordEdit& e)
{
    if (auto r = t.markDeleted(0, e.original); !r)
        return tl::unexpected(r.error());
    return 0u;
}

const PostCase kPosts[] = {
    // the journal's record, the date, the record
    {"UpdateText", false, 2, 3, changeName, update0, "Bea|first note"},
    // the journal's record, memo header, memo block, date, record
    {"UpdateMemoDbase3", false, 2, 5, changeNote, update0, "Anna|second note"},
    {"UpdateMemoDbase4", true, 2, 5, changeNote, update0, "Anna|second note"},
    // the journal's record, date and count, record and 0x1A
    {"AppendWithoutMemo", false, 2, 3, [](Table& t) { return newRecord(t, false); }, append, "Cleo|"},
    // the journal's record, memo header, memo block, date and count, record and 0x1A
    {"AppendWithMemoDbase3", false, 2, 5, [](Table& t) { return newRecord(t, true); }, append, "Cleo|new note"},
    {"AppendWithMemoDbase4", true, 2, 5, [](Table& t) { return newRecord(t, true); }, append, "Cleo|new note"},
    // the same after a record the count does not cover
    {"AppendAfterARecordPastTheCount", false, 1, 3, [](Table& t) { return newRecord(t, false); }, append, "Cleo|"},
    // the journal's record, the date, the record's flag
    {"Delete", false, 2, 3, [](Table& t) { return t.editOf(*t.readRecord(0)); }, delete0, "Anna|first note"},
};

struct FailureMode {
    const char* name;
    std::size_t writtenFirst; // bytes of the failing write that reach the file
    int error;
};
void PrintTo(const FailureMode& m, std::ostream* os) { *os << m.name; }

const FailureMode kModes[] = {
    {"NothingWritten", 0, ENOSPC},
    {"OneByteWritten", 1, ENOSPC},
    {"AllWrittenThenEio", std::numeric_limits<std::size_t>::max(), EIO},
};

struct Opened {
    hv::test::FaultyFileSystem files; // outlives the table
    std::unique_ptr<Table> table;
};

std::unique_ptr<Opened> openThroughFaults(const TempDir& dir)
{
    auto o = std::make_unique<Opened>();
    OpenOptions options;
    options.fileSystem = &o->files;
    auto t = Table::open(dir / "t.dbf", options);
    EXPECT_TRUE(t) << t.error().message;
    if (t)
        o->table = std::move(*t);
    return t ? std::move(o) : nullptr;
}

// The folder's files but the journal, and whether the journal (when there is one) holds
// nothing pending.
std::map<std::string, std::string> dataFiles(const TempDir& dir)
{
    auto files = hv::test::folderSnapshot(dir.path());
    files.erase("t.dbf-journal");
    return files;
}
bool journalSettled(const TempDir& dir)
{
    const auto files = hv::test::folderSnapshot(dir.path());
    const auto it = files.find("t.dbf-journal");
    return it == files.end() || it->second.empty() || it->second[0] == 0;
}

std::string shown(const Table& t, std::uint32_t physical)
{
    auto r = t.readRecord(physical);
    if (!r)
        return "<" + r.error().message + ">";
    return t.decode(*r, kName).text + "|" + t.decode(*r, kNote).text;
}

void expectSameEdit(const RecordEdit& a, const RecordEdit& b)
{
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.original, b.original);
    EXPECT_EQ(a.memos, b.memos);
}

class FailedPost : public ::testing::TestWithParam<std::tuple<PostCase, FailureMode>> { };

TEST_P(FailedPost, EachFailingWritePutsEveryFileBackAndKeepsTheEdit)
{
    const auto& [c, mode] = GetParam();
    // The post's writes, counted on a run without faults.
    std::uint32_t postedAt = 0;
    {
        TempDir dir;
        writeTable(dir, c.dbase4, c.headerCount);
        auto o = openThroughFaults(dir);
        ASSERT_TRUE(o);
        RecordEdit edit = c.edit(*o->table);
        auto posted = c.post(*o->table, edit);
        ASSERT_TRUE(posted) << posted.error().message;
        postedAt = *posted;
        ASSERT_EQ(o->files.plan.writes, c.writes + 1);
    }
    for (std::uint64_t failing = 1; failing <= c.writes; ++failing) {
        SCOPED_TRACE("write " + std::to_string(failing) + " of " + std::to_string(c.writes) + " fails");
        TempDir dir;
        writeTable(dir, c.dbase4, c.headerCount);
        const auto before = dataFiles(dir);
        auto o = openThroughFaults(dir);
        ASSERT_TRUE(o);
        Table& t = *o->table;
        o->files.plan.failWrite = failing;
        o->files.plan.writePartially = mode.writtenFirst;
        o->files.plan.writeError = mode.error;

        RecordEdit edit = c.edit(t);
        const RecordEdit unposted = edit;
        auto posted = c.post(t, edit);
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().code, ErrorCode::Io);
        EXPECT_EQ(posted.error().osError, mode.error);
        EXPECT_EQ(dataFiles(dir), before);
        EXPECT_TRUE(journalSettled(dir));
        expectSameEdit(edit, unposted);
        EXPECT_FALSE(t.readOnly()) << dbase::joinReasons(t.readOnlyReasons());

        // The disk has room again: the same edit posts.
        o->files.plan.failWrite.reset();
        posted = c.post(t, edit);
        ASSERT_TRUE(posted) << posted.error().message;
        EXPECT_EQ(*posted, postedAt);
        auto reopened = Table::open(dir / "t.dbf");
        ASSERT_TRUE(reopened);
        EXPECT_EQ(shown(**reopened, postedAt), c.shownAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Posts, FailedPost,
                         ::testing::Combine(::testing::ValuesIn(kPosts), ::testing::ValuesIn(kModes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Putting back fails too: the table may show part of the post, so it turns read-only.
struct UndoFailureCase {
    const char* name;
    PostCase post;
    std::uint64_t failWrite;    // 0: none
    std::size_t writePartially; // bytes of the failing write that reach the file
    bool failTruncate;
    const char* failSyncOf; // nullptr: every sync works
    const char* notUndone;  // the file named; nullptr: putting back works after all
};
void PrintTo(const UndoFailureCase& c, std::ostream* os) { *os << c.name; }

class UndoFails : public ::testing::TestWithParam<UndoFailureCase> { };

TEST_P(UndoFails, TableTurnsReadOnlyNamingTheFile)
{
    const UndoFailureCase& c = GetParam();
    TempDir dir;
    writeTable(dir, c.post.dbase4, c.post.headerCount);
    const auto before = dataFiles(dir);
    auto o = openThroughFaults(dir);
    ASSERT_TRUE(o);
    Table& t = *o->table;
    if (c.failWrite)
        o->files.plan.failWrite = c.failWrite;
    o->files.plan.writePartially = c.writePartially;
    o->files.plan.failTruncate = c.failTruncate;
    o->files.plan.failSync = c.failSyncOf != nullptr;
    o->files.plan.failSyncOf = c.failSyncOf ? c.failSyncOf : "";

    RecordEdit edit = c.post.edit(t);
    const RecordEdit unposted = edit;
    auto posted = c.post.post(t, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::Io);
    expectSameEdit(edit, unposted);
    if (!c.notUndone) {
        EXPECT_FALSE(t.readOnly()) << dbase::joinReasons(t.readOnlyReasons());
        EXPECT_EQ(dataFiles(dir), before);
        EXPECT_TRUE(journalSettled(dir));
        return;
    }
    EXPECT_FALSE(journalSettled(dir)) << "the record the next open needs was cleared";
    ASSERT_TRUE(t.readOnly());
    ASSERT_EQ(t.readOnlyReasons().size(), 1u);
    EXPECT_EQ(t.readOnlyReasons()[0].id, dbase::ReasonId::WriteNotUndone);
    EXPECT_EQ(t.readOnlyReasons()[0].details, std::vector<std::string>{c.notUndone});
    EXPECT_NE(posted.error().message.find("read-only"), std::string::npos) << posted.error().message;

    // Every later post is refused with that reason before it writes anything.
    o->files.plan = {};
    const auto left = hv::test::folderSnapshot(dir.path());
    RecordEdit again = changeName(t);
    auto refused = t.update(0, again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(dbase::reasonKey(refused.error().id), "write-not-undone");
    EXPECT_EQ(refused.error().details, std::vector<std::string>{c.notUndone});
    EXPECT_EQ(o->files.plan.writes, 0u);
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), left);

    // The next open puts the files back from the journal.
    o->table.reset();
    auto reopened = Table::open(dir / "t.dbf");
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_FALSE((*reopened)->readOnly()) << dbase::joinReasons((*reopened)->readOnlyReasons());
    EXPECT_EQ(dataFiles(dir), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.dbf-journal"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoFails,
                         ::testing::Values(
                             // Part of the record and its 0x1A made the table longer, and it cannot be cut back.
                             UndoFailureCase{"AppendCannotCutTheTableBack", kPosts[3], 3, 3, true, nullptr, "t.dbf"},
                             // The memo blocks made the memo file longer, and it cannot be cut back.
                             UndoFailureCase{"AppendCannotCutTheMemoBack", kPosts[4], 4, 0, true, nullptr, "t.dbt"},
                             UndoFailureCase{"UpdateCannotCutTheMemoBack", kPosts[1], 4, 0, true, nullptr, "t.dbt"},
                             // Every flush of one file fails, the one after putting back too.
                             UndoFailureCase{"UpdateCannotFlushTheTable", kPosts[0], 0, 0, false, "t.dbf", "t.dbf"},
                             UndoFailureCase{"AppendCannotFlushTheMemo", kPosts[5], 0, 0, false, "t.dbt", "t.dbt"},
                             // An update in place makes no file longer: nothing to cut back, so nothing fails.
                             UndoFailureCase{"UpdateNeedsNoCutBack", kPosts[0], 2, 0, true, nullptr, nullptr},
                             // The journal cannot be synced: the post stops before it writes anything else.
                             UndoFailureCase{"TheJournalCannotBeFlushed", kPosts[4], 0, 0, false, "t.dbf-journal",
                                             nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a real full disk ------------------------------------------------------------------

// A small tmpfs of its own, unmounted at the end; empty path when it cannot be mounted.
class SmallDisk {
public:
    explicit SmallDisk(const TempDir& under)
        : m_path(under / "disk")
    {
        std::filesystem::create_directory(m_path);
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, "size=64k") != 0) {
            m_error = std::strerror(errno);
            m_path.clear();
        }
    }
    ~SmallDisk()
    {
        if (!m_path.empty())
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    const std::string& error() const { return m_error; }

private:
    std::filesystem::path m_path;
    std::string m_error;
};

// Writes a file until the disk is full.
void fill(const std::filesystem::path& file)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::vector<char> chunk(512, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) { }
    while (std::fwrite(chunk.data(), 1, 1, f) == 1) { }
    std::fclose(f);
}

TEST(FailedPostOnAFullDisk, AppendLeavesNoPhantomRecordForOtherReaders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root; run as root to check a real full disk";
    TempDir dir;
    SmallDisk disk(dir);
    if (disk.path().empty())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.error();

    // The file ends 30 bytes before a page boundary, so the appended record needs a new page
    // and gets only part of its bytes written before the disk is full.
    constexpr std::size_t kPage = 4096;
    TableBuilder builder = TableBuilder().lastUpdate(2001, 2, 3).field("NAME", 'C', 99);
    for (std::size_t i = 0; builder.recordOffset(i + 1) + 1 <= kPage - 30; ++i)
        builder.record({"record " + std::to_string(i)});
    const auto path = disk.path() / "t.dbf";
    {
        const test::Bytes bytes = builder.bytes();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    ASSERT_EQ(std::filesystem::file_size(path), kPage - 30);
    fill(disk.path() / "filler");
    const auto before = hv::test::folderSnapshot(disk.path());
    const auto theirsBefore = hv::test::haveDbfread() ? hv::test::dbfreadDump(path) : std::nullopt;

    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, kName, "the record that did not fit"));
    auto appended = (*t)->append(edit);
    ASSERT_FALSE(appended) << "the disk had room after all";
    EXPECT_EQ(appended.error().code, ErrorCode::Io);
    EXPECT_EQ(appended.error().osError, ENOSPC);
    EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    EXPECT_EQ(hv::test::folderSnapshot(disk.path()), before);
    if (!hv::test::haveDbfread())
        GTEST_SKIP() << "python3-dbfread is not installed: the files were checked, not what it shows";
    ASSERT_TRUE(theirsBefore);
    const auto theirs = hv::test::dbfreadDump(path);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, *theirsBefore);
}

} // namespace
} // namespace dbase
