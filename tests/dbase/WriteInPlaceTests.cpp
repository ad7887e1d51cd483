// Posts, appends and deletions on tables other tools wrote: only what changed is touched.
#include <ctime>

#include <gtest/gtest.h>

#include "file/LocalTime.h"
#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::Bytes;
using test::MemoBuilder;
using test::TableBuilder;
using test::TempDir;
using test::Offset::kRecordCount;

// Edits table files through Table and compares the bytes on disk before and after, so a write that
// reaches too far shows up as a differing offset. The usual path is to build a file, open it, take
// a RecordEdit from a stored or blank record, change it with setCell, post it with update or
// append, and read the file again. Tests about other programs alter the file, or append through a
// second Table, after the first Table has opened it. The memo tests do the same for a .dbf and
// .dbt pair, where a changed memo must land in new blocks.
std::unique_ptr<Table> openTable(const std::filesystem::path& path)
{
    auto t = Table::open(path);
    // ASSERT macros need a function that returns void, so a failed open is recorded with EXPECT
    // and the caller gets a null pointer.
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? std::move(*t) : nullptr;
}

std::uint32_t countOf(const Bytes& b) { return loadLe32(b.data() + kRecordCount); }

std::tm today() { return localTime(std::time(nullptr)); }

// Offsets at which two files differ.
std::vector<std::size_t> differences(const Bytes& a, const Bytes& b)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // The size checks come first so that neither file is indexed past its end. Offsets found
        // in just one file count as differences: for lengths 3 and 5 with equal starts the result
        // is 3 and 4.
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            at.push_back(i);
    }
    return at;
}

// A table as another tool might leave it: odd but valid layouts (a NUL-padded name, a
// zero-filled number), an old date.
const std::string kAnna = std::string(" Anna") + std::string(4, '\0') + "000012" + "     1.5";

// A record is 23 bytes: the deletion flag at 0, NAME at 1 to 8, QTY at 9 to 14 and PRICE at 15 to
// 22. The raw strings must keep these widths, because the tests below compute offsets from them.
TableBuilder foreignTable()
{
    return TableBuilder()
        .languageDriver(0x57)
        .lastUpdate(2001, 2, 3)
        .field("NAME", 'C', 8)
        .field("QTY", 'N', 6)
        .field("PRICE", 'N', 8, 2)
        .rawRecord(kAnna)
        .rawRecord(" Bob          7    2.25")
        .rawRecord(" Cleo        -3   -0.50");
}

// Puts non-zero values into header bytes that an edit has no reason to touch. If a post rebuilt
// the header instead of patching it, these bytes would probably be lost and show up among the
// differences.
Bytes withReservedBytes(Bytes b)
{
    b[12] = 0xAA; // reserved
    b[13] = 0xBB;
    b[30] = 0xCC;
    b[31] = 0xDD;
    return b;
}

TEST(WriteInPlace, UpdateTouchesOnlyTheChangedCellAndTheDate)
{
    TempDir dir;
    const TableBuilder builder = foreignTable();
    const auto path = dir.write("t.dbf", withReservedBytes(builder.bytes()));
    const Bytes before = TempDir::read(path);
    auto table = openTable(path);
    ASSERT_TRUE(table);

    auto record = table->readRecord(0);
    ASSERT_TRUE(record);
    // The edit holds two copies of the record: original, as it was read, and bytes, which setCell
    // changes.
    RecordEdit edit = table->editOf(*record);
    ASSERT_TRUE(table->setCell(edit, 2, "9.99"));
    auto posted = table->update(0, edit);
    ASSERT_TRUE(posted) << posted.error().message;

    const Bytes after = TempDir::read(path);
    // Skips the flag (1), NAME (8) and QTY (6), so the PRICE cell starts 15 bytes into the record.
    const std::size_t cell = builder.recordOffset(0) + 1 + 8 + 6;
    // Header bytes 1 to 3 hold the year, month and day of the last update; a post may change these
    // along with the eight bytes of the cell.
    std::vector<std::size_t> allowed = {1, 2, 3};
    for (std::size_t i = 0; i < 8; ++i)
        allowed.push_back(cell + i);
    for (std::size_t at : differences(before, after))
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), at), allowed.end()) << "byte " << at << " changed";
    EXPECT_EQ(std::string(after.begin() + cell, after.begin() + cell + 8), "    9.99");
    // The odd bytes of the untouched cells ("Anna" NUL-padded, "000012") stay as they were.
    EXPECT_EQ(std::string(after.begin() + builder.recordOffset(0), after.begin() + cell), kAnna.substr(0, 15));
    const std::tm now = today();
    // The file's old date is stored as years since 1900, and the new one must keep that form: 2025
    // would be written as 125.
    EXPECT_EQ(after[1], now.tm_year);
    EXPECT_EQ(after[2], now.tm_mon + 1);
    EXPECT_EQ(after[3], now.tm_mday);
    EXPECT_EQ(edit.original, edit.bytes) << "the edit describes the record as written";
    EXPECT_EQ(table->decode(*table->readRecord(0), 2).text, "9.99");
}

TEST(WriteInPlace, PostWithNothingChangedWritesNothing)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", foreignTable().bytes());
    // Taken before the open, so the comparison at the end covers opening the table as well as both
    // posts.
    const auto before = hv::test::folderSnapshot(dir.path());
    auto table = openTable(path);
    RecordEdit edit = table->editOf(*table->readRecord(1));
    // An edit whose bytes still equal its original succeeds without a write; even the header date
    // must stay as it was.
    ASSERT_TRUE(table->update(1, edit));
    // Setting a cell to the text it already encodes to is no change either.
    ASSERT_TRUE(table->setCell(edit, 1, "7"));
    ASSERT_TRUE(table->update(1, edit));
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

// A year byte found in the header and the form in which the next post must write the current year.
// The cases read 5 and 79 as year mod 100, and 0, 80, 95 and 101 as years since 1900.
struct YearCase {
    const char* name;
    int storedYearByte;
    bool mod100;
};

void PrintTo(const YearCase& c, std::ostream* os) { *os << c.name; }

class HeaderYear : public testing::TestWithParam<YearCase> { };

TEST_P(HeaderYear, KeepsTheFilesConvention)
{
    TempDir dir;
    Bytes bytes = foreignTable().bytes();
    // Replaces the builder's year byte before the table is opened, so the convention has to be
    // worked out from the file itself.
    bytes[1] = std::uint8_t(GetParam().storedYearByte);
    const auto path = dir.write("t.dbf", bytes);
    auto table = openTable(path);
    RecordEdit edit = table->editOf(*table->readRecord(0));
    ASSERT_TRUE(table->setCell(edit, 0, "Zed"));
    ASSERT_TRUE(table->update(0, edit));
    const int year = today().tm_year + 1900;
    // For 2025 the byte must be 25 in a mod 100 file and 125 in the others.
    EXPECT_EQ(TempDir::read(path)[1], GetParam().mod100 ? year % 100 : year - 1900);
}

INSTANTIATE_TEST_SUITE_P(Conventions, HeaderYear,
                         testing::Values(YearCase{"YearSince1900", 101, false}, YearCase{"Nineties", 95, false},
                                         YearCase{"YearModHundred", 5, true},
                                         // 79 can only be year mod 100 (2079); 80 is 1980.
                                         YearCase{"SeventyNine", 79, true}, YearCase{"Eighty", 80, false},
                                         YearCase{"NoDateYet", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteInPlace, AppendWritesRecordEndMarkAndCount)
{
    TempDir dir;
    const TableBuilder builder = foreignTable();
    const auto path = dir.write("t.dbf", withReservedBytes(builder.bytes()));
    const Bytes before = TempDir::read(path);
    auto table = openTable(path);
    // A blank edit has no record behind it yet. PRICE is left unset on purpose and must be written
    // as eight spaces, not as a zero.
    RecordEdit edit = table->blankEdit();
    ASSERT_TRUE(table->setCell(edit, 0, "Dora"));
    ASSERT_TRUE(table->setCell(edit, 1, "40"));
    auto appended = table->append(edit);
    ASSERT_TRUE(appended) << appended.error().message;
    // append returns the zero-based physical index, so after three records the new one is 3.
    EXPECT_EQ(*appended, 3u);

    const Bytes after = TempDir::read(path);
    // The file grows by one record length and not by one byte more, because the new record starts
    // where the old end mark stood and a fresh mark follows it.
    ASSERT_EQ(after.size(), before.size() + builder.recordLength());
    EXPECT_EQ(countOf(after), 4u);
    EXPECT_EQ(std::string(after.begin() + builder.recordOffset(3), after.end()),
              std::string(" Dora    ") + "    40" + std::string(8, ' ') + "\x1A");
    // Offsets 1 to 3 are the date and 4 is the low byte of the record count. Going from 3 to 4
    // records leaves the count's higher bytes alone.
    for (std::size_t at : differences(before, after))
        EXPECT_TRUE((at >= 1 && at <= 4) || at >= builder.recordOffset(3)) << "byte " << at << " changed";
}

TEST(WriteInPlace, AppendFollowsRecordsAnotherProgramAppended)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", foreignTable().bytes());
    // Both tables are opened while the file holds three records, so each starts out with the same
    // count.
    auto ours = openTable(path);
    auto theirs = openTable(path);
    // The other table appends first and takes index 3. Ours must then notice the new count in the
    // file and use index 4; relying on the count seen at open would overwrite the other record.
    for (auto* t : {theirs.get(), ours.get()}) {
        RecordEdit edit = t->blankEdit();
        ASSERT_TRUE(t->setCell(edit, 0, t == ours.get() ? "ours" : "theirs"));
        ASSERT_TRUE(t->append(edit));
    }
    auto reopened = openTable(path);
    ASSERT_EQ(reopened->recordCount(), 5u);
    EXPECT_EQ(reopened->decode(*reopened->readRecord(3), 0).text, "theirs");
    EXPECT_EQ(reopened->decode(*reopened->readRecord(4), 0).text, "ours");
}

TEST(WriteInPlace, AppendRefusedWhenTheCountNowPointsPastTheData)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", foreignTable().bytes());
    auto table = openTable(path);
    // Another program raised the count without writing the records.
    Bytes bytes = TempDir::read(path);
    test::putU32(bytes, kRecordCount, 9);
    dir.write("t.dbf", bytes);
    const auto before = hv::test::folderSnapshot(dir.path());
    // The table was opened while the count was still right, so the mismatch has to be found at the
    // time of the append: the header now says 9 and the data holds 3.
    RecordEdit edit = table->blankEdit();
    auto appended = table->append(edit);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ErrorCode::Damaged);
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

TEST(WriteInPlace, DeleteMarksOnlyTheFlag)
{
    TempDir dir;
    const TableBuilder builder = foreignTable();
    const auto path = dir.write("t.dbf", builder.bytes());
    const Bytes before = TempDir::read(path);
    auto table = openTable(path);
    // The caller passes the record as it last read it along with the index.
    ASSERT_TRUE(table->markDeleted(1, *table->readRecord(1)));
    // markDeleted changes the file; this call brings the open table's own live records into line,
    // so that its dump can be compared with that of a reopened table.
    table->forgetLive(1);
    const Bytes after = TempDir::read(path);
    for (std::size_t at : differences(before, after))
        EXPECT_TRUE((at >= 1 && at <= 3) || at == builder.recordOffset(1)) << "byte " << at << " changed";
    EXPECT_EQ(after[builder.recordOffset(1)], '*');
    // Deletion is a mark and not a removal, so the header still counts three records while
    // liveCount drops to two.
    EXPECT_EQ(countOf(after), 3u);
    auto reopened = openTable(path);
    EXPECT_EQ(reopened->liveCount(), 2u);
    EXPECT_EQ(hv::test::engineDump(*reopened), hv::test::engineDump(*table));
    if (hv::test::haveDbfread()) {
        EXPECT_EQ(hv::test::dbfreadDump(path), hv::test::engineDump(*reopened));
    }
}

TEST(WriteInPlace, PostDoesNotChangeTheDeletionFlag)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", foreignTable().bytes());
    auto table = openTable(path);
    RecordEdit edit = table->editOf(*table->readRecord(0));
    // Plants a deletion mark in the edit itself. A post must take the cells from the edit and
    // leave the flag to markDeleted, so the file keeps its space.
    edit.bytes[0] = '*';
    ASSERT_TRUE(table->setCell(edit, 0, "Ann"));
    ASSERT_TRUE(table->update(0, edit));
    EXPECT_EQ((*table->readRecord(0))[0], ' ');
}

TEST(WriteInPlace, RecordCutOffByAnotherProgramRefusesEdits)
{
    TempDir dir;
    const TableBuilder builder = foreignTable();
    const auto path = dir.write("t.dbf", builder.bytes());
    auto table = openTable(path);
    // Read while the record is still whole; the file is cut afterwards, as if another program had
    // done it between reading and posting.
    RecordEdit edit = table->editOf(*table->readRecord(2));
    // Leaves 5 of the 23 bytes of the last record. Writing the whole record or its flag here would
    // act on data that is no longer complete.
    std::filesystem::resize_file(path, builder.recordOffset(2) + 5);
    const auto before = hv::test::folderSnapshot(dir.path());
    ASSERT_TRUE(table->setCell(edit, 0, "Cleo2"));
    auto posted = table->update(2, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::RecordUnavailable);
    // setCell has changed edit.bytes by now, so the record as it was read comes from
    // edit.original.
    auto deleted = table->markDeleted(2, edit.original);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ErrorCode::RecordUnavailable);
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

// --- memos -------------------------------------------------------------------------

struct MemoTable {
    std::filesystem::path table;
    std::filesystem::path memo;
    std::size_t blockSize;
};

// The memos are added first because add returns the block numbers that the records must store as
// pointers. Both files share the stem "m", which is how the memo file is matched to its table.
// blockSize has an effect for dBASE IV alone; the dBASE III builder takes no size.
MemoTable memoTable(const TempDir& dir, bool dbase4, std::uint16_t blockSize = 512)
{
    MemoBuilder memo = dbase4 ? MemoBuilder::dbase4(blockSize) : MemoBuilder::dbase3();
    const auto first = memo.add("first memo");
    const auto second = memo.add("second memo");
    TableBuilder builder = TableBuilder()
                               .version(dbase4 ? 0x8B : 0x83)
                               .field("NAME", 'C', 6)
                               .field("NOTE", 'M', 10)
                               .record({"one", MemoBuilder::pointer(first)})
                               .record({"two", MemoBuilder::pointer(second)});
    return {dir.write("m.dbf", builder.bytes()), dir.write("m.dbt", memo.bytes()), memo.blockSize()};
}

// Returns the raw ten-character memo pointer, padding included. It starts at byte 7, after the
// flag (1) and NAME (6). The record must be readable, since the result is used unchecked.
std::string pointerOf(const Table& t, std::uint32_t physical)
{
    const auto r = *t.readRecord(physical);
    return std::string(r.begin() + 7, r.begin() + 17);
}

class MemoWrite : public testing::TestWithParam<bool> { };

TEST_P(MemoWrite, ChangedMemoGoesToNewBlocksUnchangedKeepsItsBlock)
{
    TempDir dir;
    const MemoTable files = memoTable(dir, GetParam());
    const Bytes memoBefore = TempDir::read(files.memo);
    auto table = openTable(files.table);
    ASSERT_FALSE(table->readOnly()) << dbase::joinReasons(table->readOnlyReasons());

    // Another cell changes: the memo keeps its block.
    RecordEdit edit = table->editOf(*table->readRecord(0));
    const std::string kept = pointerOf(*table, 0);
    ASSERT_TRUE(table->setCell(edit, 0, "uno"));
    ASSERT_TRUE(table->update(0, edit));
    EXPECT_EQ(pointerOf(*table, 0), kept);
    EXPECT_EQ(TempDir::read(files.memo), memoBefore);

    // The memo changes: new blocks at the end, the old text left intact for other readers.
    const std::string text = "line one\r\nline two\n" + std::string(700, 'x');
    edit = table->editOf(*table->readRecord(0));
    ASSERT_TRUE(table->setCell(edit, 1, text));
    ASSERT_TRUE(table->update(0, edit));
    const Bytes memoAfter = TempDir::read(files.memo);
    const std::size_t oldBlocks = memoBefore.size() / files.blockSize;
    // Block numbers count from 0 at the header, so the old size divided by the block size is the
    // first block past the old end. stoul skips the spaces in front of the number.
    EXPECT_EQ(std::stoul(pointerOf(*table, 0)), oldBlocks);
    // The first four bytes are left out because they hold the next free block number, which has to
    // change; the rest of the old file must be identical.
    EXPECT_TRUE(std::equal(memoBefore.begin() + 4, memoBefore.end(), memoAfter.begin() + 4))
        << "blocks of other memos were overwritten";
    EXPECT_EQ(memoAfter.size() % files.blockSize, 0u);
    const std::uint32_t next = loadLe32(memoAfter.data() + test::Offset::kMemoNextFree);
    // The file is a whole number of blocks, so the next free block equals the total count. A
    // smaller number would point a later writer at blocks already in use.
    EXPECT_EQ(next, memoAfter.size() / files.blockSize) << "the header's next free block";
    if (GetParam()) {
        EXPECT_EQ(std::vector<std::uint8_t>(memoAfter.begin() + 20, memoAfter.begin() + 22),
                  std::vector<std::uint8_t>(memoBefore.begin() + 20, memoBefore.begin() + 22));
    }

    auto reopened = openTable(files.table);
    EXPECT_EQ(reopened->decode(*reopened->readRecord(0), 1).text, text);
    EXPECT_EQ(reopened->decode(*reopened->readRecord(1), 1).text, "second memo");
    if (hv::test::haveDbfread()) {
        // Only our record: dbfread reads a IV memo as the length's bytes after the block
        // header, so the fixture's own memos (written without a 1F mark) come out longer.
        const std::string ours = "uno\t" + hv::test::escapeTsv(text) + "\n";
        EXPECT_NE(hv::test::dbfreadDump(files.table).value_or("").find("\n" + ours), std::string::npos);
    }

    // Clearing a memo blanks the pointer and writes no block.
    edit = table->editOf(*table->readRecord(1));
    ASSERT_TRUE(table->setCell(edit, 1, ""));
    ASSERT_TRUE(table->update(1, edit));
    EXPECT_EQ(pointerOf(*table, 1), std::string(10, ' '));
    // The size stays as it was after the previous write: the old block is left unused in the file,
    // not removed.
    EXPECT_EQ(TempDir::read(files.memo).size(), memoAfter.size());
}

TEST_P(MemoWrite, StaleNextFreePointerNeverOverwritesLiveBlocks)
{
    TempDir dir;
    const MemoTable files = memoTable(dir, GetParam());
    // This copy keeps the length of the file before the append, from which the expected block
    // number is computed below.
    Bytes memo = TempDir::read(files.memo);
    test::putU32(memo, 0, 1); // claims only the header block is used
    dir.write("m.dbt", memo);
    auto table = openTable(files.table);
    RecordEdit edit = table->blankEdit();
    ASSERT_TRUE(table->setCell(edit, 1, "third memo"));
    auto appended = table->append(edit);
    ASSERT_TRUE(appended) << appended.error().message;
    // The new memo must start at the end of the file. Trusting the header's 1 would put it over
    // "first memo", which sits right after the header block.
    EXPECT_EQ(std::stoul(pointerOf(*table, *appended)), memo.size() / files.blockSize);
    auto reopened = openTable(files.table);
    EXPECT_EQ(reopened->decode(*reopened->readRecord(0), 1).text, "first memo");
    EXPECT_EQ(reopened->decode(*reopened->readRecord(1), 1).text, "second memo");
    EXPECT_EQ(reopened->decode(*reopened->readRecord(2), 1).text, "third memo");
}

INSTANTIATE_TEST_SUITE_P(Flavours, MemoWrite, testing::Bool(),
                         [](const auto& info) { return info.param ? "Dbase4" : "Dbase3"; });

// A plain test and not a parameterised one, because the block size can be chosen for dBASE IV
// alone.
TEST(MemoWrite, KeepsALargerBlockSize)
{
    TempDir dir;
    const MemoTable files = memoTable(dir, true, 1024);
    auto table = openTable(files.table);
    RecordEdit edit = table->editOf(*table->readRecord(1));
    ASSERT_TRUE(table->setCell(edit, 1, "rewritten"));
    ASSERT_TRUE(table->update(1, edit));
    const Bytes memo = TempDir::read(files.memo);
    EXPECT_EQ(memo.size() % 1024, 0u);
    // Block 0 is the header and the two short fixture memos take blocks 1 and 2, so the rewritten
    // memo gets 3. Counting in 512-byte units would give a different number.
    EXPECT_EQ(std::stoul(pointerOf(*table, 1)), 3u);
    EXPECT_EQ(loadLe16(memo.data() + test::Offset::kMemoBlockSize), 1024);
    // The record bytes come from the table that made the post, while the memo text is looked up by
    // a newly opened one, so the text must have reached the file.
    EXPECT_EQ(openTable(files.table)->decode(*table->readRecord(1), 1).text, "rewritten");
}

} // namespace
} // namespace dbase
