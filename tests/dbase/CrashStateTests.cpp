// Every post all or nothing across a power cut: each kind of post on each shape of table runs
// through the crash recorder, and every state a cut may leave of its files (CrashRecorder.h)
// is opened by the engine, which settles what the cut left. Then the table shows every record
// as it was before a post or as it is after it, and the same for every post of the case;
// nothing follows the records the header counts but the end mark (what readers that read to
// the end mark see); a post that had returned is there; the index holds exactly the table's
// records; and a record can be appended afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CrashRecorder.h"
#include "FaultyFileSystem.h"
#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/ProductionIndex.h"
#include "dbase/SingleKeyIndex.h"
#include "dbase/Table.h"

namespace dbase::test {
namespace {

using hv::test::CrashRecorder;
using hv::test::CrashState;
using hv::test::FolderFiles;

constexpr std::size_t kCode = 0, kName = 1, kBought = 2, kQty = 3, kNote = 4, kMemo = 5;
constexpr int kRecords = 40;

// Ndx: the production index and two .ndx files the table's .inf names (QTY and UPPER(NAME)).
enum class Shape { Plain, Memo, Indexed, IndexedMemo, Ndx };
bool hasMemo(Shape s) { return s == Shape::Memo || s == Shape::IndexedMemo; }
bool hasIndex(Shape s) { return s == Shape::Indexed || s == Shape::IndexedMemo || s == Shape::Ndx; }

// t.dbf of kRecords records (every seventh deleted), with t.dbt and t.mdx as the shape has
// them. Records are 65 bytes (75 with the memo field), so that some span a sector boundary.
// The memos are the engine's own (every third record has one).
void makeTable(const std::filesystem::path& dir, Shape shape)
{
    TableBuilder b;
    b.languageDriver(0x57)
        .field("CODE", 'C', 8)
        .field("NAME", 'C', 30)
        .field("BOUGHT", 'D', 8)
        .field("QTY", 'N', 8)
        .field("NOTE", 'C', 10);
    if (hasMemo(shape))
        b.version(0x8B).field("MEMO", 'M', 10);
    const char* names[] = {"Aldermoor", "Brevent", "Calloway", "Dunmere", "Estrela"};
    for (int i = 0; i < kRecords; ++i) {
        std::vector<std::string> cells = {
            "C" + std::to_string(1000 + (i * 37) % 100), std::string(names[i % 5]) + " " + std::to_string(i),
            "20010" + std::to_string(1 + i % 9) + "15", std::to_string((i * 7) % 30), "n" + std::to_string(i)};
        if (hasMemo(shape))
            cells.push_back("");
        if (i % 7 == 6)
            b.deleted(cells);
        else
            b.record(cells);
    }
    auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("t.dbf", b.bytes());
    if (hasMemo(shape)) {
        write("t.dbt", MemoBuilder::dbase4().bytes());
        auto t = Table::open(dir / "t.dbf");
        ASSERT_TRUE(t) << t.error().message;
        (*t)->setDurable(false);
        for (std::uint32_t r = 0; r < kRecords; r += 3) {
            RecordEdit edit = (*t)->editOf(*(*t)->readRecord(r));
            ASSERT_TRUE((*t)->setCell(edit, kMemo, "memo of record " + std::to_string(r)));
            ASSERT_TRUE((*t)->update(r, edit));
        }
    }
    if (hasIndex(shape)) {
        auto made =
            createProductionIndex(dir / "t.dbf", {{"CODE", "CODE", "", false, false},
                                                  {"NAMECODE", "UPPER(NAME)+CODE", "", false, false},
                                                  {"BOUGHT", "BOUGHT", "", true, false},
                                                  {"QTY", "QTY", "QTY > 0 .AND. .NOT. DELETED()", false, true}});
        ASSERT_TRUE(made) << made.error().message;
    }
    if (shape == Shape::Ndx) {
        ASSERT_TRUE(createSingleKeyIndex(dir / "t.dbf", "QTY.NDX", "QTY"));
        ASSERT_TRUE(createSingleKeyIndex(dir / "t.dbf", "NAME.NDX", "UPPER(NAME)"));
    }
}

// The first record that spans a 512-byte sector boundary: rewritten in place, it is two
// pieces a cut may part.
std::uint32_t spanningRecord(const Table& t)
{
    for (std::uint32_t r = 0; r < t.recordCount(); ++r) {
        const std::uint64_t at = t.header().headerLength + std::uint64_t(r) * t.header().recordLength;
        if (at / 512 != (at + t.header().recordLength - 1) / 512 && (*t.readRecord(r))[0] == ' ')
            return r;
    }
    return 0;
}

using Cells = std::vector<std::pair<std::size_t, std::string>>;

void update(Table& t, std::uint32_t record, const Cells& cells)
{
    RecordEdit edit = t.editOf(*t.readRecord(record));
    for (const auto& [field, text] : cells)
        ASSERT_TRUE(t.setCell(edit, field, text));
    auto posted = t.update(record, edit);
    ASSERT_TRUE(posted) << posted.error().message;
}

void append(Table& t, const Cells& cells)
{
    RecordEdit edit = t.blankEdit();
    for (const auto& [field, text] : cells)
        ASSERT_TRUE(t.setCell(edit, field, text));
    auto appended = t.append(edit);
    ASSERT_TRUE(appended) << appended.error().message;
}

void remove(Table& t, std::uint32_t record)
{
    auto deleted = t.markDeleted(record, *t.readRecord(record));
    ASSERT_TRUE(deleted) << deleted.error().message;
}

// One post of a case on an open table; the record it changes is the one that spans a sector.
using Post = std::function<void(Table&)>;

Post plainUpdate()
{
    return [](Table& t) { update(t, spanningRecord(t), {{kNote, "changed"}}); };
}
Post keyUpdate()
{
    return [](Table& t) { update(t, spanningRecord(t), {{kCode, "ZZ1"}, {kQty, "29"}}); };
}
Post memoUpdate()
{
    return [](Table& t) { update(t, spanningRecord(t), {{kMemo, "a new memo"}}); };
}
Post keyAndMemoUpdate()
{
    return [](Table& t) { update(t, spanningRecord(t), {{kCode, "ZZ2"}, {kMemo, "a new memo with a new key"}}); };
}
Post plainAppend()
{
    return [](Table& t) { append(t, {{kCode, "A1"}, {kName, "added"}, {kQty, "7"}}); };
}
Post memoAppend()
{
    return [](Table& t) {
        append(t, {{kCode, "A2"}, {kName, "added with memo"}, {kQty, "8"}, {kMemo, "memo of the new record"}});
    };
}
Post deletion()
{
    return [](Table& t) { remove(t, spanningRecord(t)); };
}

struct PostCase {
    const char* name;
    Shape shape;
    // The opens of the case, each a list of posts; the table is closed after each open.
    std::vector<std::vector<Post>> opens;
};

void PrintTo(const PostCase& c, std::ostream* os) { *os << c.name; }

// What the engine shows of a table: the header's count and every record it holds, raw, with
// the memo texts it points at.
struct View {
    std::uint32_t count = 0;
    std::vector<std::string> records;
    bool operator==(const View&) const = default;
};

View viewOf(const Table& t)
{
    View v;
    v.count = t.header().headerRecordCount;
    for (std::uint32_t r = 0; r < t.recordCount(); ++r) {
        auto bytes = t.readRecord(r);
        std::string line = bytes ? std::string(bytes->begin(), bytes->end()) : "<unavailable>";
        for (std::size_t f = 0; bytes && f < t.fields().size(); ++f)
            if (t.fields()[f].isMemo())
                line += "|" + t.decode(*bytes, f).text;
        v.records.push_back(std::move(line));
    }
    return v;
}

class CrashStates : public ::testing::TestWithParam<PostCase> {
protected:
    // The files the engine leaves beside the table at rest (anything else must be gone
    // once the next open has settled what a cut left).
    static bool atRest(const std::string& name)
    {
        return name == "t.dbf" || name == "t.dbt" || name == "t.mdx" || name == "t.inf" || name == "QTY.NDX" ||
               name == "NAME.NDX";
    }
};

TEST_P(CrashStates, EveryStateACutLeavesOpensAsBeforeOrAfterEachPost)
{
    const PostCase& c = GetParam();
    TempDir source;
    makeTable(source.path(), c.shape);
    ASSERT_FALSE(HasFatalFailure());

    CrashRecorder recorder(source.path());
    for (const auto& posts : c.opens) {
        OpenOptions options;
        options.fileSystem = &recorder;
        auto t = Table::open(source / "t.dbf", options);
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
        for (const Post& post : posts) {
            post(**t);
            ASSERT_FALSE(HasFatalFailure());
            recorder.mark();
        }
        // The close puts the index's spare pages on the free chain: a stage of its own.
        t->reset();
        recorder.mark();
    }

    // The stages: before the first post, after each post and each close.
    TempDir work;
    std::vector<View> stages;
    std::vector<FolderFiles> stageFiles;
    for (FolderFiles files : recorder.stages()) {
        files.erase("t.dbf-journal");
        stageFiles.push_back(files);
        CrashRecorder::materialize(files, work.path());
        OpenOptions readOnly;
        readOnly.readOnly = true;
        auto t = Table::open(work / "t.dbf", readOnly);
        ASSERT_TRUE(t) << t.error().message;
        stages.push_back(viewOf(**t));
        if (hv::test::haveDbfread()) {
            auto theirs = hv::test::dbfreadDump(work / "t.dbf");
            ASSERT_TRUE(theirs) << "python3-dbfread refused stage " << stages.size() - 1;
            EXPECT_EQ(*theirs, hv::test::engineDump(**t)) << "stage " << stages.size() - 1;
        }
    }

    // The states are opened without syncs: they cost the disk's time and check nothing here.
    hv::test::FaultyFileSystem noSyncs;
    noSyncs.plan.skipSyncs = true;
    OpenOptions quick;
    quick.fileSystem = &noSyncs;

    // Failing states are reported, three at most.
    auto failuresSoFar = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    std::map<CrashRecorder::Key, std::size_t> settledSeen; // settled files -> the last stage they match
    std::size_t failing = 0, checked = 0;
    // Under Wine every file call costs some 50 times what it does on Linux: fewer pieces are
    // taken whole and fewer sampled there (the Linux build explores the full bound).
    hv::test::CrashLimits limits;
#ifdef _WIN32
    limits.exhaustive = 6;
    limits.sample = 8;
#endif
    const std::size_t explored = recorder.explore(
        [&](const CrashState& state) {
            if (failing >= 3)
                return;
            SCOPED_TRACE(state.how);
            const int before = failuresSoFar();
            struct Count {
                std::function<void()> done;
                ~Count() { done(); }
            } count{[&] { failing += failuresSoFar() != before ? 1 : 0; }};
            CrashRecorder::materialize(state.files, work.path());
            {
                auto t = Table::open(work / "t.dbf", quick);
                ASSERT_TRUE(t) << "the next open failed: " << t.error().message;
                EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
                for (const auto& entry : std::filesystem::directory_iterator(work.path()))
                    EXPECT_TRUE(atRest(entry.path().filename().string()))
                        << entry.path().filename().string() << " is still there after the next open";
            }
            const FolderFiles settled = CrashRecorder::readFolder(work.path());
            const CrashRecorder::Key key = CrashRecorder::keyOf(settled);
            auto known = settledSeen.find(key);
            std::size_t stage = 0;
            if (known != settledSeen.end()) {
                stage = known->second;
            } else {
                ++checked;
                OpenOptions readOnly;
                readOnly.readOnly = true;
                auto t = Table::open(work / "t.dbf", readOnly);
                ASSERT_TRUE(t) << t.error().message;
                EXPECT_TRUE((*t)->fileNotices().empty()) << (*t)->fileNotices()[0].text;
                const View v = viewOf(**t);
                stage = stages.size();
                for (std::size_t s = stages.size(); s-- > 0;)
                    if (stages[s] == v) {
                        stage = s;
                        break;
                    }
                EXPECT_LT(stage, stages.size()) << "the table is neither as before nor as after a post";
                // Nor any byte of a post without the whole post (its date, the index's pages).
                EXPECT_TRUE(std::find(stageFiles.begin(), stageFiles.end(), settled) != stageFiles.end())
                    << "the files are not byte for byte as before or after a post";
                t->reset();
                if (hasIndex(c.shape)) {
                    auto problems = checkProductionIndex(work / "t.dbf");
                    ASSERT_TRUE(problems) << problems.error().message;
                    for (const auto& p : *problems)
                        ADD_FAILURE() << "index: " << p.tag << ": " << p.text;
                }
                {
                    auto again = Table::open(work / "t.dbf", quick);
                    ASSERT_TRUE(again) << again.error().message;
                    (*again)->setDurable(false);
                    RecordEdit edit = (*again)->blankEdit();
                    ASSERT_TRUE((*again)->setCell(edit, kCode, "LATER"));
                    if (hasMemo(c.shape)) {
                        ASSERT_TRUE((*again)->setCell(edit, kMemo, "later memo"));
                    }
                    auto appended = (*again)->append(edit);
                    EXPECT_TRUE(appended) << "a later append failed: " << appended.error().message;
                }
                if (hasIndex(c.shape)) {
                    auto problems = checkProductionIndex(work / "t.dbf");
                    ASSERT_TRUE(problems) << problems.error().message;
                    for (const auto& p : *problems)
                        ADD_FAILURE() << "index after a later append: " << p.tag << ": " << p.text;
                }
                if (c.shape == Shape::Ndx) {
                    auto named = checkNamedIndexes(work / "t.dbf");
                    ASSERT_TRUE(named) << named.error().message;
                    for (const auto& r : *named)
                        for (const auto& p : r.problems)
                            ADD_FAILURE() << r.name << " after a later append: " << p.text;
                }
                if (failuresSoFar() == before)
                    settledSeen.emplace(key, stage);
            }
            // A post that had returned before the cut is there.
            if (stage < stages.size()) {
                EXPECT_GE(stage, state.marks) << "a post that had returned is lost";
            }
        },
        limits);
    std::printf("[ %s ] %zu calls, %zu states explored, %zu settled tables checked\n", c.name, recorder.calls().size(),
                explored, checked);
}

const PostCase kCases[] = {
    {"PlainUpdate", Shape::Plain, {{plainUpdate()}}},
    {"PlainAppend", Shape::Plain, {{plainAppend()}}},
    {"PlainDelete", Shape::Plain, {{deletion()}}},
    {"PlainTwoPosts", Shape::Plain, {{plainUpdate(), plainAppend()}}},
    {"PlainAcrossAReopen", Shape::Plain, {{plainUpdate()}, {plainAppend()}}},
    {"MemoUpdate", Shape::Memo, {{memoUpdate()}}},
    {"MemoAppendWithMemo", Shape::Memo, {{memoAppend()}}},
    {"MemoAppendWithoutMemo", Shape::Memo, {{plainAppend()}}},
    {"MemoTwoPosts", Shape::Memo, {{memoUpdate(), memoAppend()}}},
    {"IndexedUpdateOfNoKey", Shape::Indexed, {{plainUpdate()}}},
    {"IndexedKeyUpdate", Shape::Indexed, {{keyUpdate()}}},
    {"IndexedAppend", Shape::Indexed, {{plainAppend()}}},
    {"IndexedDelete", Shape::Indexed, {{deletion()}}},
    {"IndexedTwoPosts", Shape::Indexed, {{keyUpdate(), plainAppend()}}},
    {"IndexedAcrossAReopen", Shape::Indexed, {{keyUpdate()}, {plainAppend()}}},
    {"IndexedMemoKeyAndMemoUpdate", Shape::IndexedMemo, {{keyAndMemoUpdate()}}},
    {"IndexedMemoMemoUpdate", Shape::IndexedMemo, {{memoUpdate()}}},
    {"IndexedMemoAppendWithMemo", Shape::IndexedMemo, {{memoAppend()}}},
    {"IndexedMemoTwoPosts", Shape::IndexedMemo, {{keyAndMemoUpdate(), memoAppend()}}},
    {"NdxKeyUpdate", Shape::Ndx, {{keyUpdate()}}},
    {"NdxAppend", Shape::Ndx, {{plainAppend()}}},
    {"NdxTwoPosts", Shape::Ndx, {{keyUpdate(), plainAppend()}}},
};

INSTANTIATE_TEST_SUITE_P(Posts, CrashStates, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The order a cut must find, as "write, then sync, then write" pairs: the journal's record,
// its sync, then the first byte of any other file; each file the post writes, its sync, then
// the journal's record cleared (the post's end). And the syncs a post waits for: one for the
// journal and one per file it writes, and once, at the post that makes the journal, one of
// the folder between the journal's creation and the first byte of any other file.
struct SyncCase {
    const char* name;
    Shape shape;
    Post post;
    std::set<std::string> writes; // the files the post writes besides the journal
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncOrder : public ::testing::TestWithParam<SyncCase> { };

constexpr const char* kJournal = "t.dbf-journal";

// Checks the calls of one post, [from, to), and returns how many syncs it waited for.
std::size_t checkPostCalls(const std::vector<hv::test::FileCall>& calls, std::size_t from, std::size_t to,
                           const std::set<std::string>& expected, bool makesTheJournal)
{
    using hv::test::FileCall;
    auto find = [&](std::size_t start, const std::function<bool(const FileCall&)>& is) {
        for (std::size_t i = start; i < to; ++i)
            if (is(calls[i]))
                return i;
        return to;
    };
    std::set<std::string> written;
    std::size_t syncs = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (calls[i].kind == FileCall::Write && calls[i].name != kJournal)
            written.insert(calls[i].name);
        syncs += calls[i].kind == FileCall::Sync || calls[i].kind == FileCall::SyncFolder;
    }
    EXPECT_EQ(written, expected);
    const std::size_t record = find(
        from, [](const FileCall& c) { return c.kind == FileCall::Write && c.name == kJournal && c.bytes.size() > 1; });
    const std::size_t recordSync =
        find(record, [](const FileCall& c) { return c.kind == FileCall::Sync && c.name == kJournal; });
    const std::size_t firstData =
        find(from, [](const FileCall& c) { return c.kind == FileCall::Write && c.name != kJournal; });
    EXPECT_LT(record, recordSync) << "the journal's record is never written";
    EXPECT_LT(recordSync, firstData) << "a file is written before the journal's record is synced";
    if (makesTheJournal) {
        const std::size_t created =
            find(from, [](const FileCall& c) { return c.kind == FileCall::Create && c.name == kJournal; });
        const std::size_t folderSync = find(created, [](const FileCall& c) { return c.kind == FileCall::SyncFolder; });
        EXPECT_LT(created, to) << "the journal is not made";
        EXPECT_LT(folderSync, firstData) << "a file is written before the journal's name is synced in its folder";
    }
    std::size_t cleared = to;
    for (std::size_t i = to; i-- > firstData;)
        if (calls[i].kind == FileCall::Write && calls[i].name == kJournal && calls[i].offset == 0 &&
            calls[i].bytes.size() == 1) {
            cleared = i;
            break;
        }
    EXPECT_LT(cleared, to) << "the journal's record is never cleared";
    for (const std::string& name : expected) {
        std::size_t last = from;
        for (std::size_t i = from; i < cleared; ++i)
            if (calls[i].kind == FileCall::Write && calls[i].name == name)
                last = i;
        const std::size_t sync =
            find(last, [&](const FileCall& c) { return c.kind == FileCall::Sync && c.name == name; });
        EXPECT_LT(sync, cleared) << name << " is not synced between its last write and the end of the post";
    }
    return syncs;
}

TEST_P(SyncOrder, EachFileIsSyncedBetweenTheWritesACutMustNotPart)
{
    const SyncCase& c = GetParam();
    TempDir source;
    makeTable(source.path(), c.shape);
    ASSERT_FALSE(HasFatalFailure());
    CrashRecorder recorder(source.path());
    OpenOptions options;
    options.fileSystem = &recorder;
    auto t = Table::open(source / "t.dbf", options);
    ASSERT_TRUE(t) << t.error().message;
    // The first post of an open makes the journal: it may sync the folder once more.
    c.post(**t);
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t first = recorder.calls().size();
    c.post(**t);
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t second = recorder.calls().size();
    const std::size_t budget = 1 + c.writes.size();
    {
        SCOPED_TRACE("the first post");
        EXPECT_LE(checkPostCalls(recorder.calls(), 0, first, c.writes, true), budget + 1);
    }
    {
        SCOPED_TRACE("the second post");
        EXPECT_LE(checkPostCalls(recorder.calls(), first, second, c.writes, false), budget);
    }
}

// The posts change what they change again (a new key, a new memo, one more record), so
// the second post writes what the first did.
const SyncCase kSyncCases[] = {
    {"Update",
     Shape::Plain,
     [](Table& t) {
         static int i;
         update(t, 3, {{kNote, "n" + std::to_string(++i)}});
     },
     {"t.dbf"}},
    {"Delete",
     Shape::Plain,
     [](Table& t) {
         static std::uint32_t r = 1;
         remove(t, r++);
     },
     {"t.dbf"}},
    {"Append", Shape::Plain, plainAppend(), {"t.dbf"}},
    {"MemoUpdate",
     Shape::Memo,
     [](Table& t) {
         static int i;
         update(t, 3, {{kMemo, "memo " + std::to_string(++i)}});
     },
     {"t.dbt", "t.dbf"}},
    {"AppendWithMemo", Shape::Memo, memoAppend(), {"t.dbt", "t.dbf"}},
    {"IndexedUpdateOfNoKey",
     Shape::Indexed,
     [](Table& t) {
         static int i;
         update(t, 3, {{kNote, "n" + std::to_string(++i)}});
     },
     {"t.dbf"}},
    {"IndexedUpdate",
     Shape::Indexed,
     [](Table& t) {
         static int i;
         update(t, 3, {{kCode, "K" + std::to_string(++i)}});
     },
     {"t.dbf", "t.mdx"}},
    {"IndexedDelete",
     Shape::Indexed,
     [](Table& t) {
         static std::uint32_t r = 1;
         remove(t, r++);
     },
     {"t.dbf", "t.mdx"}},
    {"IndexedAppend", Shape::Indexed, plainAppend(), {"t.dbf", "t.mdx"}},
    {"IndexedAppendWithMemo", Shape::IndexedMemo, memoAppend(), {"t.dbt", "t.dbf", "t.mdx"}},
    // The .ndx files count like any other file: QTY.NDX changes with the quantity (as does
    // the production index's QTY tag), both with an append; NAME.NDX not at all when the
    // name stays.
    {"NdxUpdate",
     Shape::Ndx,
     [](Table& t) {
         static int i;
         update(t, 3, {{kQty, std::to_string(100 + ++i)}});
     },
     {"t.dbf", "t.mdx", "QTY.NDX"}},
    {"NdxAppend", Shape::Ndx, plainAppend(), {"t.dbf", "t.mdx", "QTY.NDX", "NAME.NDX"}},
};

INSTANTIATE_TEST_SUITE_P(Posts, SyncOrder, ::testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase::test
