// The journal's record (JournalRecord.h): what settling it finds in the files a cut left and
// what it does, one case a row, and the records that do not decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "FaultyFileSystem.h"
#include "file/FileLock.h"
#include "file/JournalRecord.h"
#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase::test {
namespace {

using Outcome = Settled::Outcome;

// A post over two files: table.dbf (600 bytes) gets 40 bytes across the sector boundary at
// 512 and its date; memo.dbt (512 bytes) gets a block of 512 past its end and its header.
struct Files {
    // The old bytes differ from every new one: spaces against 'N' and 7 in the table, zeros
    // against 'm' and 2 in the memo. A byte put back or left behind therefore shows in a plain
    // comparison.
    Bytes table = Bytes(600, ' ');
    Bytes memo = Bytes(512, 0);
};

Files before() { return Files{}; }

Files after()
{
    Files f;
    // Bytes 490 to 529: 22 of them lie before the sector boundary at 512 and 18 after it, so a cut
    // can leave the first part new and the second old.
    std::fill(f.table.begin() + 490, f.table.begin() + 530, 'N');
    f.table[1] = 7;
    f.memo.resize(1024, 'm');
    f.memo[0] = 2;
    return f;
}

// Builds a range from the file's bytes before and after the post. The part inside the old file is
// kept in full, both old and new; the part past its old end has no old bytes and is kept as
// digests. For the memo's block (offset 512, length 512, old size 512), before and after are empty
// and all 512 bytes go into digests. The offset may equal the old size but not exceed it, and the
// new bytes must reach offset + length.
JournalRecord::Range range(std::uint8_t file, std::uint64_t offset, const Bytes& was, const Bytes& now,
                           std::uint64_t length)
{
    JournalRecord::Range r;
    r.file = file;
    r.offset = offset;
    r.length = std::uint32_t(length);
    // The test on the offset comes first because the sizes are unsigned: 512 - 600 would wrap to a
    // huge number instead of going negative. A range at 590 of length 20 in a 600 byte file gives
    // 10.
    const std::size_t old = std::size_t(std::min<std::uint64_t>(length, offset < was.size() ? was.size() - offset : 0));
    r.before.assign(was.begin() + std::ptrdiff_t(offset), was.begin() + std::ptrdiff_t(offset + old));
    r.after.assign(now.begin() + std::ptrdiff_t(offset), now.begin() + std::ptrdiff_t(offset + old));
    // JournalRecord itself decides where the added part is split, so the digests here follow the
    // same pieces, in the order they are handed out.
    JournalRecord::forEachAddedPiece(offset, length, was.size(), [&](std::uint64_t from, std::uint64_t to) {
        r.added.push_back(JournalRecord::digest(std::span(now.data() + from, std::size_t(to - from))));
    });
    return r;
}

// The record of the post from before() to after(). The first argument of each range is an index
// into files, 0 for the memo and 1 for the table, and the ranges go by file, then by offset. The
// decoding test changes files[1] and ranges[3] by position, so a new order here has to be followed
// there.
JournalRecord theRecord()
{
    const Files b = before(), a = after();
    JournalRecord r;
    r.sequence = 5;
    r.record = 8;
    r.files = {{JournalRole::Memo, "memo.dbt", 512, 1024}, {JournalRole::Table, "table.dbf", 600, 600}};
    r.ranges = {range(0, 0, b.memo, a.memo, 1), range(0, 512, b.memo, a.memo, 512), range(1, 1, b.table, a.table, 1),
                range(1, 490, b.table, a.table, 40)};
    return r;
}

struct SettleCase {
    const char* name;
    std::function<void(Files&)> cut; // what the cut left, from the files before the post
    Outcome outcome;
    // Needed by the rows that expect Changed, which compare it with the file named in the result;
    // the others leave it null.
    const char* changedFile = nullptr;
};
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class Settling : public ::testing::TestWithParam<SettleCase> { };

// Writes the files as the cut left them, settles the record over them, then reads both back. The
// outcome alone is not enough: each outcome also fixes the bytes both files must hold afterwards.
TEST_P(Settling, KeepsThePostPutsItBackOrTouchesNothing)
{
    const SettleCase& c = GetParam();
    TempDir dir;
    Files files = before();
    c.cut(files);
    dir.write("table.dbf", files.table);
    // An empty memo stands for a missing file, so none is written and the open below fails for it.
    if (!files.memo.empty())
        dir.write("memo.dbt", files.memo);
    std::vector<std::unique_ptr<File>> opened;
    // A file that does not open is handed on as a null pointer in a successful result, not as an
    // error, so settling can still end in Changed. The File objects live in opened, and the
    // pointers stay good when that vector grows because it holds unique_ptrs.
    auto open = [&](const JournalRecord::FileEntry& f) -> Result<File*> {
        auto file = FileSystem::os().open(dir / f.name, OpenMode::ReadWrite);
        if (!file)
            return static_cast<File*>(nullptr);
        opened.push_back(std::move(*file));
        return opened.back().get();
    };
    auto settled = settleRecord(theRecord(), open, true);
    ASSERT_TRUE(settled) << settled.error().message;
    EXPECT_EQ(int(settled->outcome), int(c.outcome));
    // Closes the files before they are read back by path.
    opened.clear();
    const Bytes table = TempDir::read(dir / "table.dbf"), memo = TempDir::read(dir / "memo.dbt");
    switch (c.outcome) {
    case Outcome::NothingWritten:
    case Outcome::Undone:
        EXPECT_EQ(table, before().table);
        EXPECT_EQ(memo, before().memo);
        break;
    case Outcome::Complete:
        EXPECT_EQ(table, after().table);
        EXPECT_EQ(memo, after().memo);
        break;
    case Outcome::Changed:
        EXPECT_EQ(settled->file, c.changedFile);
        // Compared with what the cut left, not with before(): if one file no longer fits, the
        // other must stay untouched as well, even where its own ranges could be put back.
        EXPECT_EQ(table, files.table) << "a record that no longer fits put something back";
        EXPECT_EQ(memo, files.memo) << "a record that no longer fits put something back";
        break;
    }
}

// Overwrites in place and does not grow b, so at plus the number of bytes must stay within it.
void put(Bytes& b, std::size_t at, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
}

// The torn record has 22 of its 40 bytes new. The failed memo write got 188 of 512 bytes out,
// ending at 700. Zeros where the memo block goes count as not yet written and are undone, while
// 'z' there is someone else's data. The table cut to 560 bytes still holds both of its ranges,
// which end at 530, so its size alone makes it Changed.
INSTANTIATE_TEST_SUITE_P(
    Cuts, Settling,
    ::testing::Values(
        SettleCase{"NothingReachedTheDisk", [](Files&) {}, Outcome::NothingWritten},
        SettleCase{"EverythingReachedTheDisk", [](Files& f) { f = after(); }, Outcome::Complete},
        SettleCase{"TheRecordTornAtItsSector",
                   [](Files& f) { std::fill(f.table.begin() + 490, f.table.begin() + 512, 'N'); }, Outcome::Undone},
        SettleCase{"TheMemoBlockWithoutItsPointer", [](Files& f) { f.memo.resize(1024, 'm'); }, Outcome::Undone},
        SettleCase{"TheMemoLongerButItsBlockNotWritten", [](Files& f) { f.memo.resize(1024, 0); }, Outcome::Undone},
        SettleCase{"TheMemoBlockCutShortByAFailedWrite", [](Files& f) { f.memo.resize(700, 'm'); }, Outcome::Undone},
        SettleCase{"EverythingButTheDate",
                   [](Files& f) {
                       // One old byte among otherwise new files is enough to undo the whole post,
                       // which also takes the memo back from 1024 to 512 bytes.
                       Files a = after();
                       a.table[1] = ' ';
                       f = a;
                   },
                   Outcome::Undone},
        SettleCase{"AnotherProgramWroteTheRecord", [](Files& f) { put(f.table, 500, {'X'}); }, Outcome::Changed,
                   "table.dbf"},
        SettleCase{"AnotherProgramWroteWhereTheMemoBlockGoes", [](Files& f) { f.memo.resize(1024, 'z'); },
                   Outcome::Changed, "memo.dbt"},
        SettleCase{"TheMemoFileGrewPastThePost", [](Files& f) { f.memo.resize(1536, 'm'); }, Outcome::Changed,
                   "memo.dbt"},
        SettleCase{"TheTableShrank", [](Files& f) { f.table.resize(560); }, Outcome::Changed, "table.dbf"},
        SettleCase{"TheMemoFileIsGone", [](Files& f) { f.memo.clear(); }, Outcome::Changed, "memo.dbt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalRecordBytes, EncodeAndDecodeAgreeAndAnythingElseIsNoRecord)
{
    const JournalRecord r = theRecord();
    const Bytes bytes = r.encode();
    auto decoded = JournalRecord::decode(bytes);
    ASSERT_TRUE(decoded);
    // Comparing the encoded bytes covers whatever the encoding holds without an equality operator
    // for the record.
    EXPECT_EQ(decoded->encode(), bytes);
    Bytes longer = bytes;
    longer.insert(longer.end(), 30, 0x5A); // what a longer record before it left
    EXPECT_TRUE(JournalRecord::decode(longer));

    EXPECT_FALSE(JournalRecord::decode(Bytes(bytes.begin(), bytes.end() - 1))) << "cut off while written";
    Bytes cleared = bytes;
    // With its first byte zero the record is no longer pending: decode refuses it, but head still
    // gives the sequence number.
    cleared[0] = 0;
    EXPECT_FALSE(JournalRecord::decode(cleared));
    ASSERT_TRUE(JournalRecord::head(cleared));
    EXPECT_FALSE(JournalRecord::head(cleared)->pending);
    EXPECT_EQ(JournalRecord::head(cleared)->sequence, 5u);
    for (std::size_t at : {std::size_t(13), std::size_t(30), bytes.size() / 2, bytes.size() - 1}) {
        Bytes flipped = bytes;
        // Flipping a bit changes the byte whatever it held, so each of these offsets is sure to
        // differ from the good record.
        flipped[at] ^= 0x40;
        EXPECT_FALSE(JournalRecord::decode(flipped)) << "byte " << at;
    }

    // Records that keep their checksum but break a rule.
    auto refused = [](JournalRecord bad) { return !JournalRecord::decode(bad.encode()); };
    JournalRecord outside = r;
    outside.files[1].name = "../table.dbf";
    EXPECT_TRUE(refused(outside)) << "a file outside the table's folder";
    JournalRecord overlapping = r;
    // The table's ranges now both start at 1, so the 40 byte one covers the date's byte before it.
    overlapping.ranges[3].offset = 1;
    EXPECT_TRUE(refused(overlapping)) << "ranges out of order";
    JournalRecord pastTheEnd = r;
    Bytes longer610 = after().table;
    longer610.resize(610, 'N');
    // This range ends at 610 where the file's size after the post is 600. It starts past 530, the
    // end of the range before it, so the order of the ranges still holds and the size is what is
    // wrong.
    pastTheEnd.ranges.push_back(range(1, 590, before().table, longer610, 20));
    EXPECT_TRUE(refused(pastTheEnd)) << "a range past the file's size after the post";
    JournalRecord shrinking = r;
    shrinking.files[0].sizeAfter = 100;
    EXPECT_TRUE(refused(shrinking)) << "a file smaller after the post";
}

// --- the journal beside a table --------------------------------------------------------

namespace cutoff {

// t.dbf of three records, and a post of record 1's NAME cut off after its journal record and
// the header's date reached the file, the record not: what a process that died mid-post
// leaves (the post after the date's write dropped, the journal's record not cleared).
struct CutPost {
    TempDir dir;
    // The table as first built, date included; undoing the cut post must give exactly these bytes.
    Bytes before;
    std::filesystem::path table() const { return dir / "t.dbf"; }
    std::filesystem::path journal() const { return dir / "t.dbf-journal"; }

    CutPost()
    {
        before = TableBuilder()
                     .lastUpdate(2001, 2, 3)
                     .field("NAME", 'C', 10)
                     .record({"Anna"})
                     .record({"Ben"})
                     .record({"Cleo"})
                     .bytes();
        dir.write("t.dbf", before);
        // Declared before the table that uses it through a plain pointer, so it is destroyed after
        // that table has closed.
        hv::test::FaultyFileSystem fs;
        fs.plan.dropAfter = 2; // the journal's record, then the date
        OpenOptions options;
        options.fileSystem = &fs;
        auto t = Table::open(table(), options);
        EXPECT_TRUE(t) << t.error().message;
        RecordEdit edit = (*t)->editOf(*(*t)->readRecord(1));
        EXPECT_TRUE((*t)->setCell(edit, 0, "Bea"));
        // The post reports success although its later writes are dropped, so the setup has to look
        // at the files themselves to see that the cut happened.
        EXPECT_TRUE((*t)->update(1, edit));
        EXPECT_TRUE(hv::test::journalPending(journal()));
        EXPECT_NE(TempDir::read(table()), before) << "the date was to reach the file";
    }
};

} // namespace cutoff

TEST(Journal, TheNextOpenPutsACutOffPostBack)
{
    cutoff::CutPost cut;
    auto t = Table::open(cut.table());
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
    EXPECT_TRUE((*t)->fileNotices().empty());
    EXPECT_EQ(TempDir::read(cut.table()), cut.before);
    EXPECT_FALSE(std::filesystem::exists(cut.journal()));
}

TEST(Journal, AnOpenWhileAWriterHoldsTheJournalLeavesItsRecordAlone)
{
    cutoff::CutPost cut;
    const Bytes mid = TempDir::read(cut.table());
    // The lock is taken on the table file through a handle of its own, not on the journal, and it
    // is held until the inner block ends.
    auto writer = FileSystem::os().open(cut.table(), OpenMode::ReadWrite);
    ASSERT_TRUE(writer);
    {
        auto held = FileLock::acquire(**writer, locks::journal, "held");
        ASSERT_TRUE(held);
        auto t = Table::open(cut.table());
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
        EXPECT_TRUE((*t)->fileNotices().empty()) << "a live post is no cut-off change";
        OpenOptions readOnly;
        readOnly.readOnly = true;
        auto r = Table::open(cut.table(), readOnly);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE((*r)->fileNotices().empty()) << "a live post is no cut-off change";
        EXPECT_EQ(TempDir::read(cut.table()), mid);
        EXPECT_TRUE(hv::test::journalPending(cut.journal()));
    }
    // The same open as inside the block, now with the lock released, does put the post back.
    auto t = Table::open(cut.table());
    ASSERT_TRUE(t);
    EXPECT_EQ(TempDir::read(cut.table()), cut.before);
}

TEST(Journal, AReadOnlyOpenChangesNothingAndSaysAChangeWasCutOff)
{
    cutoff::CutPost cut;
    const auto files = hv::test::folderSnapshot(cut.dir.path());
    OpenOptions readOnly;
    readOnly.readOnly = true;
    auto t = Table::open(cut.table(), readOnly);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_EQ((*t)->fileNotices()[0].id, ReasonId::ChangeCutOff);
    EXPECT_EQ((*t)->fileNotices()[0].details, std::vector<std::string>{"t.dbf-journal"});
    EXPECT_FALSE((*t)->fileNotices()[0].makesReadOnly);
    // Closing the table comes before the second snapshot, so a change made on closing would show
    // too.
    t->reset();
    EXPECT_EQ(hv::test::folderSnapshot(cut.dir.path()), files);
}

TEST(Journal, ATableChangedSinceTheCutIsLeftAsItIsAndReadOnly)
{
    cutoff::CutPost cut;
    Bytes theirs = TempDir::read(cut.table());
    const std::size_t record1 = TableBuilder().field("NAME", 'C', 10).recordOffset(1);
    // Skips the record's deletion flag byte to reach NAME. "Zed" matches neither the old "Ben" nor
    // the posted "Bea", so the record fits neither state.
    std::copy_n("Zed", 3, theirs.begin() + std::ptrdiff_t(record1 + 1));
    cut.dir.write("t.dbf", theirs);
    auto t = Table::open(cut.table());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, ReasonId::ChangeNotSettled);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, (std::vector<std::string>{"t.dbf-journal", "t.dbf"}));
    EXPECT_EQ(TempDir::read(cut.table()), theirs);
    EXPECT_TRUE(hv::test::journalPending(cut.journal()));
    // The table is closed before its journal is removed and it is opened again.
    t->reset();
    // Removing the journal accepts the table as it is.
    std::filesystem::remove(cut.journal());
    auto again = Table::open(cut.table());
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)->readOnly()) << joinReasons((*again)->readOnlyReasons());
}

// A folder this user may not write takes no journal: no post can be made safe there.
TEST(Journal, WhereNoJournalCanBeMadeThePostIsRefusedAndTheTableTurnsReadOnly)
{
    TempDir dir;
    const Bytes start = TableBuilder().field("NAME", 'C', 10).record({"Anna"}).bytes();
    dir.write("t.dbf", start);
    hv::test::FaultyFileSystem fs;
    fs.plan.failCreate = EACCES;
    OpenOptions options;
    options.fileSystem = &fs;
    auto t = Table::open(dir / "t.dbf", options);
    // Opening succeeds without a journal; the refusal comes with the first update.
    ASSERT_TRUE(t);
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(0));
    ASSERT_TRUE((*t)->setCell(edit, 0, "Bea"));
    auto posted = (*t)->update(0, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(posted.error().id, ReasonId::NoWritePermission);
    EXPECT_EQ(posted.error().details, std::vector<std::string>{"t.dbf-journal"});
    EXPECT_TRUE((*t)->readOnly());
    // The refusal must come before any write is tried, not after a failed one.
    EXPECT_EQ(fs.plan.writes, 0u);
    EXPECT_EQ(TempDir::read(dir / "t.dbf"), start);
}

TEST(Journal, APostSettlesARecordAnotherWriterLeftBeforeItWrites)
{
    TempDir dir;
    const Bytes start =
        TableBuilder().lastUpdate(2001, 2, 3).field("NAME", 'C', 10).record({"Anna"}).record({"Ben"}).bytes();
    dir.write("t.dbf", start);
    // Opened while there is no journal record to find, so settling the later one falls to this
    // table's own update.
    auto ours = Table::open(dir / "t.dbf");
    ASSERT_TRUE(ours);
    {
        // Another writer dies after its journal record and the date reached the file.
        hv::test::FaultyFileSystem fs;
        fs.plan.dropAfter = 2;
        OpenOptions options;
        options.fileSystem = &fs;
        auto theirs = Table::open(dir / "t.dbf", options);
        ASSERT_TRUE(theirs);
        RecordEdit edit = (*theirs)->editOf(*(*theirs)->readRecord(1));
        ASSERT_TRUE((*theirs)->setCell(edit, 0, "Bea"));
        ASSERT_TRUE((*theirs)->update(1, edit));
    }
    ASSERT_TRUE(hv::test::journalPending(dir / "t.dbf-journal"));
    RecordEdit edit = (*ours)->editOf(*(*ours)->readRecordNow(0));
    ASSERT_TRUE((*ours)->setCell(edit, 0, "Alma"));
    ASSERT_TRUE((*ours)->update(0, edit));
    // Covers both records: theirs has been settled and the one of our own post has been cleared.
    EXPECT_FALSE(hv::test::journalPending(dir / "t.dbf-journal"));
    EXPECT_EQ((*ours)->decode(*(*ours)->readRecordNow(0), 0).text, "Alma");
    EXPECT_EQ((*ours)->decode(*(*ours)->readRecordNow(1), 0).text, "Ben") << "their cut-off post stays undone";
}

} // namespace
} // namespace dbase::test
