// Creating, checking and rebuilding the production index of tables built in code, the
// dbfindex tool's answers, make-sample --index, and the dBASE-written index of the corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <random>

#include "IndexTestSupport.h"
#include "IndexedTables.h"
#include "TestPlatform.h"
#include "file/FileLock.h"
#include "file/JournalRecord.h"
#include "index/IndexBuild.h"
#include "index/IndexMaintenance.h"
#include "TableBuilder.h"
#include "dbase/ProductionIndex.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TableBuilder;
using dbase::test::TempDir;

// Gives 300 records whose values follow from i alone, so every run builds the same table. Blank
// dates, blank quantities, negative quantities and deleted records are all among them.
Bytes sampleTable()
{
    TableBuilder b;
    b.languageDriver(0x57).field("CODE", 'C', 8).field("NAME", 'C', 30).field("BOUGHT", 'D', 8).field("QTY", 'N', 8);
    const char* names[] = {"Aldermoor", "brévent", "Calloway", "dunmere", "Estrela", "fjordvik", "Gallowgate"};
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 share no factor, so each code from C1000 to C1299 appears exactly once, but
        // out of order: the first three records get C1000, C1037 and C1074.
        const std::string code = "C" + std::to_string(1000 + (i * 37) % 300);
        const std::string name = std::string(names[i % 7]) + " " + std::to_string(i % 11);
        // The month runs from 1 to 9, so the fixed "0" before it keeps the date at eight digits: i
        // = 1 gives 20010215.
        const std::string date =
            i % 13 == 0 ? "" : std::to_string(2000 + i % 20) + "0" + std::to_string(1 + i % 9) + "15";
        // Quantities run from -5 to 44, so the QTY > 0 clause of the fourth tag has records to
        // leave out as well as to keep.
        const std::string qty = i % 17 == 0 ? "" : std::to_string((i * 7) % 50 - 5);
        if (i % 9 == 4)
            b.deleted({code, name, date, qty});
        else
            b.record({code, name, date, qty});
    }
    return b.bytes();
}

// The last two values of each entry are descending and unique. Between them the tags cover a plain
// key, a composed key of 30 + 8 = 38 characters, a descending date and a unique number with a FOR
// clause. Tests below reach the tags by position and count on CODE being first.
std::vector<IndexTagSpec> fourTags()
{
    return {{"CODE", "CODE", "", false, false},
            {"NAMECODE", "UPPER(NAME)+CODE", "", false, false},
            {"BOUGHT", "BOUGHT", "", true, false},
            {"QTY", "QTY", "QTY > 0 .AND. .NOT. DELETED()", false, true}};
}

// Puts one problem on each line with its reason key in brackets, for use in failure messages.
std::string problemsText(const std::vector<IndexProblem>& ps)
{
    std::string s;
    for (const auto& p : ps)
        s += p.tag + ": " + p.text + " [" + std::string(dbase::reasonKey(p.id)) + "]\n";
    return s;
}

// For calls where the exit status is all that counts; a test that reads the output calls
// runCommand itself.
int run(const std::string& cmd) { return hv::test::runCommand(cmd, true).exitCode; }

TEST(IndexCheck, ACreatedIndexIsSoundAndThePerlReaderAgrees)
{
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    dir.write("t.dbf", sampleTable());
    auto made = createProductionIndex(table, fourTags());
    ASSERT_TRUE(made) << made.error().message;
    // Byte 28 of the table header is the flag that says the table has a production index, so
    // creating one has to change the table as well as write the .mdx file.
    EXPECT_EQ(readBytes(table)[28], 1);
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    EXPECT_TRUE(problems->empty()) << problemsText(*problems);

    auto io = FileIndexIo::open(dir.path() / "t.mdx", false);
    ASSERT_TRUE(io);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->tags().size(), 4u);
    EXPECT_EQ(file->tags()[1].keyLength, 38);
    EXPECT_EQ(file->tags()[2].keyType, KeyType::Date);
    EXPECT_TRUE(file->tags()[2].descending);
    EXPECT_TRUE(file->tags()[3].unique);
    EXPECT_EQ(file->tags()[3].forExpression, "QTY > 0 .AND. .NOT. DELETED()");
    // The skip comes after our own checks, so those still run where the Perl reader is absent.
    if (!havePerlReader())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    for (const Tag& tag : file->tags()) {
        auto ours = ourWalk(*file, tag);
        ASSERT_TRUE(ours);
        auto theirs = perlWalk(dir.path() / "t.mdx", tag.name);
        ASSERT_TRUE(theirs) << tag.name;
        EXPECT_EQ(*theirs, *ours) << tag.name;
        // Two empty walks would be equal too, so agreement counts only if there were entries to
        // agree on.
        EXPECT_FALSE(ours->empty());
    }
}

TEST(IndexCheck, AnEditBehindTheIndexIsReportedAndARebuildMendsIt)
{
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    dir.write("t.dbf", sampleTable());
    ASSERT_TRUE(createProductionIndex(table, fourTags()));
    // Another program changes record 3's CODE and leaves the index as it was.
    Bytes bytes = readBytes(table);
    // Both lengths are little-endian 16-bit numbers in the header. Record 3 follows two whole
    // records, and the extra 1 steps over its deletion mark to CODE, the first field.
    const std::size_t headerLength = bytes[8] | bytes[9] << 8, recordLength = bytes[10] | bytes[11] << 8;
    const std::size_t code = headerLength + 2 * recordLength + 1;
    // Exactly the eight bytes of CODE are replaced; one more would run into NAME.
    std::copy_n("ZZ999999", 8, bytes.begin() + std::ptrdiff_t(code));
    dir.write("t.dbf", bytes);
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems);
    // A set of tag and reason, so the order of the problems and repeats among them do not matter.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& p : *problems)
        seen.insert({p.tag, std::string(dbase::reasonKey(p.id))});
    // The key made from ZZ999999 is missing from the index, and the entry for the old C1074 no
    // longer matches its record. NAMECODE has CODE in its key and so reports the same pair, while
    // BOUGHT and QTY do not use CODE and stay quiet.
    EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"CODE", "mdx-entry-missing"},
                                                                   {"CODE", "mdx-entry-extra"},
                                                                   {"NAMECODE", "mdx-entry-missing"},
                                                                   {"NAMECODE", "mdx-entry-extra"}}))
        << problemsText(*problems);
    EXPECT_EQ(run(hv::test::programCommand(HV_DBFINDEX) + " " + hv::test::shellQuote(table.string()) + " --check"), 1);

    auto rebuilt = rebuildProductionIndex(table);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    problems = checkProductionIndex(table);
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->empty()) << problemsText(*problems);
    EXPECT_EQ(run(hv::test::programCommand(HV_DBFINDEX) + " " + hv::test::shellQuote(table.string()) + " --check"), 0);
    // The rebuild must not leave its working file beside the finished index.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.mdx.new"));
}

// Breaks one node of an otherwise sound index and expects the checker to report it and go on to a
// normal end.
TEST(IndexCheck, ADamagedNodeIsOneProblemNotACrash)
{
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    dir.write("t.dbf", sampleTable());
    ASSERT_TRUE(createProductionIndex(table, fourTags()));
    Bytes mdx = readBytes(dir.path() / "t.mdx");
    MemoryIndexIo io(mdx);
    auto file = MdxFile::read(io);
    ASSERT_TRUE(file);
    // The undamaged index is read first to learn where the first leaf of CODE lies. Leaves are
    // numbered in units of 512 bytes, hence the multiplication below.
    const std::uint32_t leaf = file->tags()[0].firstLeaf;
    // The count is the first four bytes of the node, and a reader that believed it would run far
    // beyond the node's end.
    storeLe32(mdx.data() + std::size_t(leaf) * 512, 5000); // entry count past the block
    dir.write("t.mdx", mdx);
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems);
    // The entries that can no longer be reached must not each be reported as missing, and the
    // other three tags must still come out sound.
    ASSERT_EQ(problems->size(), 1u) << problemsText(*problems);
    EXPECT_EQ((*problems)[0].tag, "CODE");
    EXPECT_EQ(dbase::reasonKey((*problems)[0].id), "mdx-node-count");
}

// Status 2 means that no check could be made: no index, no table or no table named. A sound index
// gives 0; the tests around this one cover 1 for problems found and 3 for an index that is being
// written.
TEST(IndexCheck, ToolExitStatus)
{
    TempDir dir;
    dir.write("t.dbf", sampleTable());
    const std::string tool = hv::test::programCommand(HV_DBFINDEX) + " ";
    const auto q = [](const std::filesystem::path& p) { return hv::test::shellQuote(p.string()); };
    EXPECT_EQ(run(tool + q(dir.path() / "t.dbf") + " --check"), 2) << "no index yet";
    EXPECT_EQ(run(tool + q(dir.path() / "none.dbf") + " --check"), 2);
    EXPECT_EQ(run(tool + "--check"), 2);
    ASSERT_TRUE(createProductionIndex(dir.path() / "t.dbf", fourTags()));
    EXPECT_EQ(run(tool + q(dir.path() / "t.dbf") + " --check"), 0);
    EXPECT_EQ(run(tool + q(dir.path() / "t.dbf") + " --rebuild"), 0);
}

// The table's journal as a post leaves it: pending while the post runs (or after it was cut
// off), cleared after it, empty, or cut off while it was written. A pending record here is
// an update of record 3's CODE of which the table holds the first two letters.
struct JournalCase {
    const char* name;
    bool pending;
    // Gets a complete encoded record and returns what the journal file is to hold. A plain
    // function pointer is enough because the lambdas below capture nothing.
    Bytes (*bytes)(const Bytes& record);
    bool heldByAWriter = false; // the journal lock is taken: the post is still running
};

class JournalCheck : public ::testing::TestWithParam<JournalCase> { };

// Builds a journal by hand for a change to record 3, puts the table in the matching state and then
// looks at the check, the tool and the rebuild in turn. The busy and the not pending cases return
// early, so only a cut-off change reaches the rebuild.
TEST_P(JournalCheck, APendingRecordIsOneProblemAndARebuildSettlesItFirst)
{
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    const Bytes bytes = sampleTable();
    dir.write("t.dbf", bytes);
    ASSERT_TRUE(createProductionIndex(table, fourTags()));
    // Read again after the index was made, because that set the flag in the header. The comparison
    // at the end needs the table as it was then, not as sampleTable() returned it.
    const Bytes indexed = readBytes(table);
    const std::uint64_t headerLength = bytes[8] | bytes[9] << 8, recordLength = bytes[10] | bytes[11] << 8;
    const std::uint64_t at = headerLength + 2 * recordLength;
    Bytes after(indexed.begin() + std::ptrdiff_t(at), indexed.begin() + std::ptrdiff_t(at + recordLength));
    // Position 0 of the record is the deletion mark, so CODE starts at 1. The spaces fill all
    // eight characters and leave nothing of the old code.
    std::copy_n("ZZ9     ", 8, after.begin() + 1);

    JournalRecord record;
    record.sequence = 7;
    record.record = 3;
    // Both sizes are the same because an update in place does not make the table longer.
    record.files.push_back({JournalRole::Table, "t.dbf", indexed.size(), indexed.size()});
    JournalRecord::Range range;
    range.offset = at;
    range.length = std::uint32_t(recordLength);
    // The old bytes of the whole record, from which the rebuild can undo the change.
    range.before.assign(indexed.begin() + std::ptrdiff_t(at), indexed.begin() + std::ptrdiff_t(at + recordLength));
    range.after = after;
    record.ranges.push_back(range);
    dir.write("t.dbf-journal", GetParam().bytes(record.encode()));
    // Writes three bytes: the deletion mark, which has not changed, and the first two letters of
    // the new CODE. The record is then half old and half new, as after a post that stopped midway.
    if (GetParam().pending)
        patch(table, at, Bytes(after.begin(), after.begin() + 3));

    // The file is declared before the lock so that it is destroyed after it; the lock is let go
    // while its file is still open.
    std::unique_ptr<File> writer;
    std::optional<FileLock> held;
    if (GetParam().heldByAWriter) {
        auto opened = FileSystem::os().open(table, OpenMode::ReadWrite);
        ASSERT_TRUE(opened);
        writer = std::move(*opened);
        auto lock = FileLock::acquire(*writer, locks::journal, "held");
        ASSERT_TRUE(lock);
        held = std::move(*lock);
    }
    auto problems = checkProductionIndex(table);
    const auto tool = hv::test::programCommand(HV_DBFINDEX) + " " + hv::test::shellQuote(table.string());
    // The journal and the table look just as they do after a cut-off post. The lock that is held
    // is the one thing that tells the two apart.
    if (GetParam().heldByAWriter) {
        // A post still running: the check says the index is being written, never that a
        // change was cut off.
        ASSERT_FALSE(problems) << problemsText(*problems);
        EXPECT_EQ(problems.error().id, dbase::ReasonId::IndexBusy) << problems.error().message;
        EXPECT_EQ(run(tool + " --check"), 3);
        return;
    }
    ASSERT_TRUE(problems) << problems.error().message;
    // A cleared, empty or incomplete journal asks for nothing to be undone, and the table was not
    // touched, so the check must find the index sound.
    if (!GetParam().pending) {
        EXPECT_TRUE(problems->empty()) << problemsText(*problems);
        EXPECT_EQ(run(tool + " --check"), 0);
        return;
    }
    // Counts this one reason only. The half-written CODE may bring index problems of its own, and
    // the test leaves those open.
    const auto changeCutOff = std::count_if(problems->begin(), problems->end(), [](const IndexProblem& p) {
        return p.id == dbase::ReasonId::ChangeCutOff;
    });
    ASSERT_EQ(changeCutOff, 1) << problemsText(*problems);
    const auto checked = hv::test::runCommand(tool + " --check");
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("[change-cut-off]"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("t.dbf-journal"), std::string::npos) << checked.out;

    // The rebuild puts the record back before it reads the table.
    EXPECT_EQ(run(tool + " --rebuild"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal"));
    // The whole file is compared, so the rebuild must bring back the old record and also leave the
    // index flag and every other record as they were.
    EXPECT_EQ(readBytes(table), indexed);
    EXPECT_EQ(run(tool + " --check"), 0);
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalCheck,
                         ::testing::Values(JournalCase{"Pending", true, [](const Bytes& n) { return n; }},
                                           JournalCase{"PendingOverALongerOne", true,
                                                       [](const Bytes& n) {
                                                           // The 40 extra bytes are the tail of an earlier,
                                                           // longer journal. The record has to be recognised by
                                                           // its own length, not by the size of the file.
                                                           Bytes b = n;
                                                           b.insert(b.end(), 40, 0x5A);
                                                           return b;
                                                       }},
                                           JournalCase{"PendingWhileAWriterHoldsTheLock", true,
                                                       [](const Bytes& n) { return n; }, true},
                                           JournalCase{"Cleared", false,
                                                       [](const Bytes& n) {
                                                           // A zero in the first byte is enough to mark the
                                                           // journal as settled, even though the rest of the
                                                           // record is still there and readable.
                                                           Bytes b = n;
                                                           b[0] = 0;
                                                           return b;
                                                       }},
                                           JournalCase{"Empty", false, [](const Bytes&) { return Bytes{}; }},
                                           JournalCase{"CutOffWhileWritten", false,
                                                       [](const Bytes& n) {
                                                           // Half a record cannot be acted on. The table is
                                                           // unchanged in this case because the journal is
                                                           // written before the table, so a cut here comes
                                                           // before any change.
                                                           return Bytes(n.begin(),
                                                                        n.begin() + std::ptrdiff_t(n.size() / 2));
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expression is refused before anything is written: there is no .mdx file, and the flag in the
// table header stays 0, so the table does not claim an index it lacks.
TEST(IndexCheck, UnsupportedExpressionIsRefusedAndNoIndexIsWritten)
{
    TempDir dir;
    dir.write("t.dbf", sampleTable());
    auto made = createProductionIndex(dir.path() / "t.dbf", {{"BAD", "QTY*2", "", false, false}});
    ASSERT_FALSE(made);
    EXPECT_EQ(dbase::reasonKey(made.error().id), "index-expression");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.mdx"));
    EXPECT_EQ(readBytes(dir.path() / "t.dbf")[28], 0);
}

TEST(IndexCheck, SampleWithIndexHasItsTwoTagsAndTheFlag)
{
    TempDir dir;
    ASSERT_EQ(run(hv::test::programCommand(HV_MAKE_SAMPLE) + " --index " + hv::test::shellQuote(dir.path().string())),
              0);
    const auto table = dir.path() / "holdings.dbf";
    EXPECT_EQ(readBytes(table)[28], 1);
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    EXPECT_TRUE(problems->empty()) << problemsText(*problems);
    auto io = FileIndexIo::open(dir.path() / "holdings.mdx", false);
    ASSERT_TRUE(io);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->tags().size(), 2u);
    EXPECT_EQ(file->tags()[0].keyExpression, "TICKER");
    EXPECT_EQ(file->tags()[1].keyExpression, "UPPER(NAME)");
    auto walked = ourWalk(*file, file->tags()[1]);
    ASSERT_TRUE(walked);
    // This tag has no FOR clause, and a deletion mark alone does not take a record out of an
    // index.
    EXPECT_EQ(walked->size(), 40u) << "the deleted holding stays in the index";
    // Without --index the sample has no index and no flag.
    TempDir plain;
    // A second, empty directory is used so that files from the run above cannot be mistaken for
    // output of this one.
    ASSERT_EQ(run(hv::test::programCommand(HV_MAKE_SAMPLE) + " " + hv::test::shellQuote(plain.path().string())), 0);
    EXPECT_EQ(readBytes(plain.path() / "holdings.dbf")[28], 0);
    EXPECT_FALSE(std::filesystem::exists(plain.path() / "holdings.mdx"));
}

// Checks our reader and key encoding against an index we did not write, which our own round trips
// cannot do. It is skipped where the corpus is not at hand.
TEST(IndexCheck, TheIndexADbaseProgramWroteIsSound)
{
    const auto table = corpusDir() / "idataconnect-jdbfdriver" / "TEST.DBF";
    if (!std::filesystem::exists(table))
        GTEST_SKIP() << "corpus not found at " << table;
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    EXPECT_TRUE(problems->empty()) << problemsText(*problems);
}

} // namespace
} // namespace dbase::mdx::test

namespace dbase::mdx::test {
namespace {

// The bulk sort of C keys (by their first eight bytes as a number, then the rest) against
// the order the B-tree uses, for keys that fit the eight bytes and keys that do not, in both
// directions, with and without a unique tag's one record a key.
struct SortCase {
    const char* name;
    std::size_t keyLength;
    bool descending;
    bool unique;
};
// GoogleTest finds this by argument lookup and prints the case's name; without it, it would dump
// the raw bytes of the struct.
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class BulkSort : public ::testing::TestWithParam<SortCase> { };

// Sorts the same entries twice, once with std::sort and the tree's own comparison and once with
// sortEntries, and expects the same records and keys in the same places.
TEST_P(BulkSort, GivesTheTreesOrder)
{
    const auto [name, keyLength, descending, unique] = GetParam();
    // The fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    SortedEntries entries;
    std::vector<std::pair<Bytes, std::uint32_t>> reference;
    for (std::uint32_t r = 1; r <= 3000; ++r) {
        // Each position has just three possible bytes, so keys of length 3 come in only 27 forms
        // and must repeat over 3000 records. 0xE9 is included because it sorts after the letters
        // only when bytes are compared as unsigned.
        Bytes key(keyLength, ' ');
        // Few distinct first bytes and tails, so prefixes and whole keys repeat.
        for (std::size_t b = 0; b < keyLength; ++b)
            key[b] = std::uint8_t(b % 4 == 0 ? 'A' + rng() % 3 : (rng() % 5 == 0 ? 0xE9 : 'a' + rng() % 2));
        // The keys lie end to end in one buffer beside a list of record numbers, so entry i has
        // its key at i * keyLength. The two must grow together.
        entries.keys.insert(entries.keys.end(), key.begin(), key.end());
        entries.records.push_back(r);
        reference.emplace_back(key, r);
    }
    const KeyOrder order{KeyType::Character, descending};
    // The comparison falls back on the record number when keys are equal, so no two entries tie
    // and the result is fixed even though std::sort is not stable.
    std::sort(reference.begin(), reference.end(),
              [&](const auto& a, const auto& b) { return order.compare(a.first, a.second, b.first, b.second) < 0; });
    // std::unique keeps the first of each run of equal keys. Record numbers rise within a run in
    // both directions, so the lowest record is the one that stays.
    if (unique)
        reference.erase(std::unique(reference.begin(), reference.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; }),
                        reference.end());
    sortEntries(entries, keyLength, KeyType::Character, descending, unique);
    // Stops here if the counts differ, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(entries.records.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(entries.records[i], reference[i].second) << "entry " << i;
        ASSERT_TRUE(std::equal(reference[i].first.begin(), reference[i].first.end(),
                               entries.keys.begin() + std::ptrdiff_t(i * keyLength)))
            << "entry " << i;
    }
}

// The lengths lie on either side of the eight-byte prefix: 3 is shorter, 8 fills it exactly, and
// 13 leaves five bytes that have to be compared separately when prefixes are equal.
INSTANTIATE_TEST_SUITE_P(Cases, BulkSort,
                         ::testing::Values(SortCase{"ShortAscending", 3, false, false},
                                           SortCase{"ShortDescendingUnique", 3, true, true},
                                           SortCase{"EightDescending", 8, true, false},
                                           SortCase{"LongAscendingUnique", 13, false, true},
                                           SortCase{"LongDescending", 13, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase::mdx::test

namespace dbase::mdx::test {
namespace {

TEST(IndexRebuild, WaitsForAPostThatHoldsTheIndexAndThenGivesUp)
{
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    dir.write("t.dbf", sampleTable());
    ASSERT_TRUE(createProductionIndex(table, fourTags()));
    const Bytes before = readBytes(dir.path() / "t.mdx");
    // A writer in the middle of a post holds the journal lock.
    auto handle = FileSystem::os().open(table, OpenMode::ReadWrite);
    ASSERT_TRUE(handle);
    // The lock is taken through a separate handle on the table, the way a writer would hold it
    // while the rebuild opens the table for itself.
    auto held = FileLock::acquire(**handle, locks::journal, "held");
    ASSERT_TRUE(held);
    auto rebuilt = rebuildProductionIndex(table);
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error().code, ErrorCode::Locked);
    // Giving up must leave the old index byte for byte as it was, because the table still depends
    // on it.
    EXPECT_EQ(readBytes(dir.path() / "t.mdx"), before);
    // Assigning an error destroys the lock held in the result and so releases it. The rebuild that
    // follows then succeeds, which shows that the lock was all that stood in its way.
    held = tl::unexpected(Error{});
    EXPECT_TRUE(rebuildProductionIndex(table));
}

} // namespace
} // namespace dbase::mdx::test
