// Indexed posts cut off at every write: through the fault-injecting file layer (every write
// after the Nth dropped, as a power cut after write N leaves the disk; or the Nth write
// failing) and by SIGKILL of a writer in a child process. After each, the next open leaves no
// journal behind, the index checks sound against the table, and every post that was reported
// done (and, for dropped writes, got all its writes out) is in table and index.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "FaultyFileSystem.h"
#include "TableDumps.h"
#include "IndexedTables.h"
#include "dbase/Table.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TempDir;

// The posts of one run, each changing keys of a different record and of different tags:
// CODE and NAMECODE, an append (every tag), a deletion (the FOR clause of QTY reads
// DELETED()), and the unique QTY handing a key on.
constexpr int kPosts = 4;

Result<void> post(Table& t, int which)
{
    switch (which) {
    case 0: {
        RecordEdit e = t.editOf(*t.readRecord(0));
        if (auto r = t.setCell(e, kCodeField, "ZZ1"); !r)
            return r;
        return t.update(0, e);
    }
    case 1: {
        RecordEdit e = t.blankEdit();
        for (auto [f, v] :
             {std::pair{kCodeField, "A1"}, {kNameField, "added"}, {kBoughtField, "2020-02-02"}, {kQtyField, "9"}})
            if (auto r = t.setCell(e, f, v); !r)
                return r;
        auto a = t.append(e);
        if (!a)
            return tl::unexpected(a.error());
        return {};
    }
    case 2:
        return t.markDeleted(2, *t.readRecord(2));
    default: {
        RecordEdit e = t.editOf(*t.readRecord(5));
        if (auto r = t.setCell(e, kQtyField, "31"); !r)
            return r;
        return t.update(5, e);
    }
    }
}

// Whether the table shows post `which` done.
bool shows(Table& t, int which)
{
    switch (which) {
    case 0:
        return t.decode(*t.readRecord(0), kCodeField).text == "ZZ1";
    case 1:
        return t.recordCount() == 301;
    case 2:
        return (*t.readRecord(2))[0] == '*';
    default:
        return t.decode(*t.readRecord(5), kQtyField).text == "31";
    }
}

// Runs the posts through fs; done[i]: post i returned success with `writes` at most `upTo`.
// postWrites: the writes of the posts, before those of the table's close.
std::vector<bool> runPosts(const std::filesystem::path& table, hv::test::FaultyFileSystem& fs, std::uint64_t upTo,
                           std::uint64_t* postWrites = nullptr)
{
    std::vector<bool> done(kPosts, false);
    OpenOptions options;
    options.fileSystem = &fs;
    auto t = Table::open(table, options);
    EXPECT_TRUE(t) << t.error().message;
    if (!t)
        return done;
    for (int i = 0; i < kPosts; ++i)
        done[i] = bool(post(**t, i)) && fs.plan.writes <= upTo;
    if (postWrites)
        *postWrites = fs.plan.writes;
    return done;
}

std::uint64_t writesOfAllPosts()
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    hv::test::FaultyFileSystem fs;
    const auto done = runPosts(table, fs, UINT64_MAX);
    EXPECT_EQ(done, std::vector<bool>(kPosts, true));
    return fs.plan.writes;
}

// The table as the next open finds it: writable, no note, the index sound, the posts in
// `done` shown and, when `exact`, no other.
void expectSettled(const TempDir& dir, const std::vector<bool>& done, bool exact, const std::string& when)
{
    SCOPED_TRACE(when);
    const auto table = dir.path() / "t.dbf";
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal"));
        for (int i = 0; i < kPosts; ++i) {
            if (done[i]) {
                EXPECT_TRUE(shows(**t, i)) << "post " << i << " was reported done";
            } else if (exact) {
                EXPECT_FALSE(shows(**t, i)) << "post " << i << " failed";
            }
        }
    }
    expectSound(table);
}

// Posts on a table from `make`, once for each write with every write after it dropped,
// then what the next open finds; `then` goes on with each table after that.
void dropAfterEachWrite(const std::function<std::filesystem::path(const TempDir&)>& make,
                        const std::function<void(const std::filesystem::path&)>& then = {})
{
    std::uint64_t total = 0;
    {
        TempDir dir;
        hv::test::FaultyFileSystem fs;
        EXPECT_EQ(runPosts(make(dir), fs, UINT64_MAX), std::vector<bool>(kPosts, true));
        total = fs.plan.writes;
    }
    ASSERT_GT(total, 10u);
    for (std::uint64_t n = 0; n <= total; ++n) {
        TempDir dir;
        const auto table = make(dir);
        hv::test::FaultyFileSystem fs;
        fs.plan.dropAfter = n;
        const auto done = runPosts(table, fs, n);
        expectSettled(dir, done, false, "writes after " + std::to_string(n) + " dropped");
        if (then) {
            SCOPED_TRACE("writes after " + std::to_string(n) + " dropped, then more posts");
            then(table);
        }
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure())
            break;
    }
}

TEST(IndexedCrash, WritesDroppedAfterEachPointLeaveAnIndexTheNextOpenSettles)
{
    dropAfterEachWrite([](const TempDir& dir) { return makeIndexedTable(dir); });
}

// An index whose free chain holds pages: posts by another writer, whose close put the
// pages they gave up on the chain.
void giveUpPages(const std::filesystem::path& table)
{
    auto t = Table::open(table);
    ASSERT_TRUE(t) << t.error().message;
    for (std::uint32_t r = 10; r < 30; ++r) {
        RecordEdit e = (*t)->editOf(*(*t)->readRecord(r));
        ASSERT_TRUE((*t)->setCell(e, kCodeField, "F" + std::to_string(r)));
        ASSERT_TRUE((*t)->update(r, e));
    }
}

// Posts that take their fresh pages from the free chain, cut off at every write. The header
// that the chain starts from is written after the nodes, so a cut can leave it naming a page
// that now holds a node: the chain must end there (a node's link field is zero) rather than
// lead on into live pages, so the posts after the next open, which take pages from the chain
// again, leave the index sound.
TEST(IndexedCrash, WritesDroppedWhilePagesComeFromTheFreeChainLeaveTheChainSound)
{
    TempDir source;
    const auto prepared = makeIndexedTable(source);
    giveUpPages(prepared);
    {
        auto io = FileIndexIo::open(source.path() / "t.mdx", false);
        ASSERT_TRUE(io);
        auto file = MdxFile::read(**io);
        ASSERT_TRUE(file);
        ASSERT_NE(file->header().firstFree, 0u) << "the close put no page on the free chain";
    }
    dropAfterEachWrite(
        [&](const TempDir& to) {
            for (const char* name : {"t.dbf", "t.mdx"})
                std::filesystem::copy_file(source.path() / name, to.path() / name);
            return to.path() / "t.dbf";
        },
        [](const std::filesystem::path& table) {
            giveUpPages(table);
            expectSound(table);
        });
}

TEST(IndexedCrash, AFailingWriteAtEachPointPutsTableAndIndexBack)
{
    const std::uint64_t total = writesOfAllPosts();
    for (std::uint64_t n = 1; n <= total; ++n) {
        TempDir dir;
        const auto table = makeIndexedTable(dir);
        hv::test::FaultyFileSystem fs;
        fs.plan.failWrite = n;
        fs.plan.writePartially = 3;
        // The one write after a post is done clears its journal record; when that fails,
        // the post stands and the next open finds it so. The close of the table puts the
        // pages its posts freed on the free chain: when that fails, they are lost space.
        bool clearsNote = false;
        fs.plan.onWrite = [&](std::uint64_t w, const std::filesystem::path& file, std::uint64_t offset,
                              std::size_t size) {
            if (w == n)
                clearsNote = file.filename() == "t.dbf-journal" && offset == 0 && size == 1;
        };
        std::uint64_t postWrites = 0;
        const auto done = runPosts(table, fs, UINT64_MAX, &postWrites);
        if (clearsNote || n > postWrites)
            EXPECT_EQ(std::count(done.begin(), done.end(), true), kPosts) << "write " << n;
        else
            EXPECT_LT(std::count(done.begin(), done.end(), true), kPosts) << "write " << n << " failed unseen";
        expectSettled(dir, done, true, "write " + std::to_string(n) + " failed");
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}

// Posts forever: an update of record i % 50's CODE, then an append with CODE "A<i>"; each
// reported on the pipe once it has returned.
[[noreturn]] void postUntilKilled(const std::filesystem::path& path, int report, long start)
{
    auto opened = Table::open(path);
    if (!opened || (*opened)->readOnly())
        ::_exit(2);
    Table& t = **opened;
    t.setDurable(false); // SIGKILL keeps the page cache: syncs would only slow the writer
    for (long i = start;; ++i) {
        char line[32];
        if (i % 2 == 0) {
            const std::uint32_t r = std::uint32_t(i % 50);
            RecordEdit e = t.editOf(*t.readRecord(r));
            if (!t.setCell(e, kCodeField, "K" + std::to_string(i)) || !t.update(r, e))
                ::_exit(3);
            std::snprintf(line, sizeof line, "U %ld\n", i);
        } else {
            RecordEdit e = t.blankEdit();
            if (!t.setCell(e, kCodeField, "A" + std::to_string(i)) ||
                !t.setCell(e, kQtyField, std::to_string(i % 40)) || !t.append(e))
                ::_exit(4);
            std::snprintf(line, sizeof line, "A %ld\n", i);
        }
        if (::write(report, line, std::strlen(line)) < 0)
            ::_exit(5);
    }
}

TEST(IndexedCrash, EveryReportedPostIsIndexedAfterSigkill)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir, 60);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(2, 40);
    std::set<long> reportedAppends;
    long next = 1;
    int cutMidPost = 0; // kills that left a journal record for the next open to settle
    constexpr int kKills = 25;
    for (int kill = 0; kill < kKills; ++kill) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            postUntilKilled(table, fds[1], next);
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        std::string reports;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            reports.append(buf, std::size_t(n));
        ::close(fds[0]);
        for (std::size_t at = 0; at < reports.size();) {
            const std::size_t end = reports.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            const long i = std::stol(reports.substr(at + 2, end - at - 2));
            if (reports[at] == 'A')
                reportedAppends.insert(i);
            next = std::max(next, i + 1);
            at = end + 1;
        }
        next += 2;
        cutMidPost += hv::test::journalPending(dir.path() / "t.dbf-journal");

        auto t = Table::open(table);
        ASSERT_TRUE(t) << "after kill " << kill << ": " << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << "after kill " << kill << ": " << dbase::joinReasons((*t)->readOnlyReasons());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal")) << "after kill " << kill;
        std::set<long> present;
        for (std::uint32_t r = 0; r < (*t)->recordCount(); ++r) {
            const std::string code = (*t)->decode(*(*t)->readRecord(r), kCodeField).text;
            if (!code.empty() && code[0] == 'A')
                present.insert(std::stol(code.substr(1)));
        }
        for (long a : reportedAppends)
            ASSERT_TRUE(present.count(a)) << "reported append " << a << " lost after kill " << kill;
        t->reset();
        expectSound(table);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
    EXPECT_GT(reportedAppends.size(), 0u) << "the writer never got a post done";
    std::printf("[ %d kills, %d of them in the middle of a post ]\n", kKills, cutMidPost);
}

} // namespace
} // namespace dbase::mdx::test
