// Posts on a table with a production index and two .ndx files, cut off at every write
// (every write after the Nth dropped, as a power cut after write N leaves the disk) and by
// SIGKILL of a writer in a child process. After each, the next open leaves no journal
// behind, every index is sound against the table, and every post that was reported done (and,
// for dropped writes, got all its writes out) is there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "FaultyFileSystem.h"
#include "NdxTestSupport.h"
#include "TableDumps.h"
#include "dbase/ProductionIndex.h"

namespace dbase::ndx::test {
namespace {

// Cuts writers off at many points and checks that the next open puts table and indexes right. The
// first test repeats the same three posts on a fresh table, letting one more write through each
// time. The other two fork a child that posts without end and reports over a pipe: one kills it
// again and again and looks for the appends it reported, the other checks the indexes while it
// runs. The table is opened again before expectAllSound, because that open settles a journal left
// behind.
constexpr std::size_t kTicker = 0, kName = 1, kQty = 2;

std::filesystem::path makeTable(const TempDir& dir, int records)
{
    const auto table = makeTableWithNdx(dir, records);
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(createProductionIndex(table, {{"TICKER", "TICKER", "", false, false}}));
    return table;
}

// Adds a failure for each problem found, so one run shows them all. Its ASSERT leaves this
// function only, which is why the loops that call it look at HasFatalFailure themselves.
void expectAllSound(const std::filesystem::path& table)
{
    auto mdx = checkProductionIndex(table);
    ASSERT_TRUE(mdx) << mdx.error().message;
    for (const auto& p : *mdx)
        ADD_FAILURE() << "t.mdx: " << p.tag << ": " << p.text;
    expectKept(table);
}

// Three posts: a name and a quantity changed, an append, a quantity changed back.
Result<void> post(Table& t, int which)
{
    // Post 0 edits record 0, post 1 appends, post 2 edits record 14 (2 * 7). Each sets the ticker
    // too, the key of the production index.
    RecordEdit e = which == 1 ? t.blankEdit() : t.editOf(*t.readRecord(std::uint32_t(which * 7)));
    for (auto [f, v] : {std::pair{kTicker, which == 1 ? "ADDED" : "T1"},
                        {kName, which == 2 ? "zz" : "Aa moved"},
                        {kQty, which == 2 ? "-1" : "5.5"}})
        if (auto r = t.setCell(e, f, v); !r)
            return r;
    if (which == 1) {
        auto a = t.append(e);
        if (!a)
            return tl::unexpected(a.error());
        return {};
    }
    return t.update(std::uint32_t(which * 7), e);
}

TEST(NdxCrash, WritesDroppedAfterEachPointLeaveIndexesTheNextOpenSettles)
{
    for (std::uint64_t n = 0;; ++n) {
        TempDir dir;
        const auto table = makeTable(dir, 120);
        hv::test::FaultyFileSystem fs;
        // Set after makeTable, which works on the real file system, so only the writes of the open
        // and the posts count.
        fs.plan.dropAfter = n;
        bool done[3] = {};
        {
            OpenOptions options;
            options.fileSystem = &fs;
            auto t = Table::open(table, options);
            ASSERT_TRUE(t) << t.error().message;
            ASSERT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
            // The post runs first, then the counter is read. With n = 10, a post that returns
            // success at write 12 is not marked done, for its last writes never reached the disk.
            for (int p = 0; p < 3; ++p)
                done[p] = bool(post(**t, p)) && fs.plan.writes <= n;
        }
        // Read once the table is closed, so writes made while closing would count too.
        const std::uint64_t writes = fs.plan.writes;
        SCOPED_TRACE("writes after " + std::to_string(n) + " of " + std::to_string(writes) + " dropped");
        {
            // Default options, so this open sees what the dropped writes left and writes for real.
            auto t = Table::open(table);
            ASSERT_TRUE(t) << t.error().message;
            EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
            Table& tb = **t;
            // One sign for each post: the new name in record 0, one record more than the 120 made,
            // the new name in record 14.
            const bool shows[3] = {tb.decode(*tb.readRecord(0), kName).text == "Aa moved", tb.recordCount() == 121,
                                   tb.decode(*tb.readRecord(14), kName).text == "zz"};
            // Checked one way only: a post that was not done may show or not, as long as the
            // indexes agree with the table.
            for (int p = 0; p < 3; ++p)
                if (done[p]) {
                    EXPECT_TRUE(shows[p]) << "post " << p << " was reported done";
                }
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "holdings.dbf-journal"));
        expectAllSound(table);
        // Once n is past the count, nothing was dropped and the full run has been checked as well.
        // A failure stops the loop at the first n that shows it.
        if (HasFatalFailure() || HasNonfatalFailure() || n > writes)
            break;
    }
}

// Posts forever: an update of record i % 50's name and quantity, then an append; each
// reported on the pipe once it has returned.
[[noreturn]] void postUntilKilled(const std::filesystem::path& path, int report, long start)
{
    auto opened = Table::open(path);
    // _exit skips the exit handlers and buffered output inherited from the test process. The codes
    // differ from place to place, so the parent's message tells which step failed.
    if (!opened || (*opened)->readOnly())
        ::_exit(2);
    Table& t = **opened;
    t.setDurable(false); // SIGKILL keeps the page cache: syncs would only slow the writer
    for (long i = start;; ++i) {
        char line[32];
        if (i % 2 == 0) {
            // Updates fall on even i, so they reach the even records 0 to 48: i = 52 edits record
            // 2. The table needs at least 49 records.
            const std::uint32_t r = std::uint32_t(i % 50);
            RecordEdit e = t.editOf(*t.readRecord(r));
            if (!t.setCell(e, kName, "N" + std::to_string(i % 9)) || !t.setCell(e, kQty, std::to_string(i % 13)) ||
                !t.update(r, e))
                ::_exit(3);
            std::snprintf(line, sizeof line, "U %ld\n", i);
        } else {
            RecordEdit e = t.blankEdit();
            // The ticker carries i, which lets the parent find this very append in the table.
            if (!t.setCell(e, kTicker, "A" + std::to_string(i)) || !t.setCell(e, kQty, std::to_string(i % 40)) ||
                !t.append(e))
                ::_exit(4);
            std::snprintf(line, sizeof line, "A %ld\n", i);
        }
        // Sent only after the post returned, in one short write, which a pipe takes whole. A kill
        // just before it leaves a post done but unreported.
        if (::write(report, line, std::strlen(line)) < 0)
            ::_exit(5);
    }
}

TEST(NdxCrash, EveryReportedPostIsInEveryIndexAfterSigkill)
{
    TempDir dir;
    const auto table = makeTable(dir, 60);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(2, 40);
    // Kept across all kills, so an append reported in an early round is looked for again after
    // every later one.
    std::set<long> reportedAppends;
    long next = 1;
    int cutMidPost = 0;
    constexpr int kKills = 20;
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
        // Ends at end of file, which comes because the child is dead and the parent has closed its
        // own copy of the write end.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            reports.append(buf, std::size_t(n));
        ::close(fds[0]);
        for (std::size_t at = 0; at < reports.size();) {
            const std::size_t end = reports.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            // In "A 17" the number starts two past the letter; with at = 0 and end = 4 that is
            // substr(2, 2), giving 17.
            const long i = std::stol(reports.substr(at + 2, end - at - 2));
            if (reports[at] == 'A')
                reportedAppends.insert(i);
            next = std::max(next, i + 1);
            at = end + 1;
        }
        // The post after the last reported one may have landed. After report 17, next is 18 and
        // becomes 20, so 18 is not used again and odd still means append.
        next += 2;
        // Asked before the open below, which removes the journal.
        cutMidPost += hv::test::journalPending(dir / "holdings.dbf-journal");

        auto t = Table::open(table);
        ASSERT_TRUE(t) << "after kill " << kill << ": " << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << "after kill " << kill << ": " << joinReasons((*t)->readOnlyReasons());
        EXPECT_FALSE(std::filesystem::exists(dir / "holdings.dbf-journal")) << "after kill " << kill;
        std::set<long> present;
        for (std::uint32_t r = 0; r < (*t)->recordCount(); ++r) {
            const std::string ticker = (*t)->decode(*(*t)->readRecord(r), kTicker).text;
            // Tickers without a digit after the A are passed over, as stol throws when it finds no
            // number.
            if (!ticker.empty() && ticker[0] == 'A' && ticker.size() > 1 &&
                std::isdigit(static_cast<unsigned char>(ticker[1])))
                present.insert(std::stol(ticker.substr(1)));
        }
        for (long a : reportedAppends)
            ASSERT_TRUE(present.count(a)) << "reported append " << a << " lost after kill " << kill;
        t->reset();
        expectAllSound(table);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
    // Without this the test would pass even if no append had ever been reported.
    EXPECT_GT(reportedAppends.size(), 0u) << "the writer never got a post done";
    std::printf("[ %d kills, %d of them in the middle of a post ]\n", kKills, cutMidPost);
}

// A check beside a writer that posts all the while: sound, or "being written", never damage
// the posts make up as they go.
TEST(NdxCheck, BesideALiveWriterSaysSoundOrBusyNeverDamage)
{
    TempDir dir;
    const auto table = makeTable(dir, 400);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        postUntilKilled(table, fds[1], 1);
    }
    ::close(fds[1]);
    int sound = 0, busy = 0;
    for (int i = 0; i < 30; ++i) {
        auto reports = checkNamedIndexes(table);
        if (!reports) {
            // Busy is the one error allowed beside a live writer. How many checks end busy is
            // printed, not tested, since it depends on timing.
            EXPECT_EQ(reports.error().id, ReasonId::IndexBusy) << reports.error().message;
            ++busy;
            continue;
        }
        for (const auto& r : *reports)
            for (const auto& p : r.problems)
                ADD_FAILURE() << "check " << i << ": " << r.name << ": " << p.text;
        ++sound;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    std::printf("[ %d checks sound, %d busy ]\n", sound, busy);
    {
        auto t = Table::open(table); // settles what the kill cut off
        ASSERT_TRUE(t);
    }
    expectAllSound(table);
}

} // namespace
} // namespace dbase::ndx::test
