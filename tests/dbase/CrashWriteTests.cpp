// A writer killed at any moment leaves a table that the next open settles (Journal.h): it
// opens everywhere, its count covers exactly its records, no journal is left beside it, and
// it holds every post the writer reported as done.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "TableDumps.h"
#include "TableBuilder.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::TempDir;

constexpr std::size_t kSeq = 0;
constexpr std::size_t kValue = 1;
constexpr std::size_t kNote = 3;

#ifndef _WIN32
// Posts forever, alternating an update of record 0's counter and an append (with a memo),
// and reports each post on the pipe once it has returned.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& path, int report, long start)
{
    auto opened = Table::open(path);
    if (!opened)
        ::_exit(2);
    Table& t = **opened;
    for (long i = start;; ++i) {
        char line[32];
        if (i % 2 == 0) {
            RecordEdit edit = t.editOf(*t.readRecord(0));
            if (!t.setCell(edit, kValue, std::to_string(i)) || !t.update(0, edit))
                ::_exit(3);
            std::snprintf(line, sizeof line, "U %ld\n", i);
        } else {
            RecordEdit edit = t.blankEdit();
            if (!t.setCell(edit, kSeq, std::to_string(i)) || !t.setCell(edit, kNote, "memo " + std::to_string(i)) ||
                !t.append(edit))
                ::_exit(4);
            std::snprintf(line, sizeof line, "A %ld\n", i);
        }
        // One write of less than PIPE_BUF bytes: the line arrives whole or not at all.
        if (::write(report, line, std::strlen(line)) < 0)
            ::_exit(5);
    }
}

TEST(CrashWhileWriting, EveryReportedPostSurvivesSigkill)
{
    TempDir dir;
    const auto path = dir / "crash.dbf";
    ASSERT_TRUE(createTable(path,
                            {{"SEQ", FieldType::Numeric, 10, 0},
                             {"VALUE", FieldType::Numeric, 10, 0},
                             {"PAD", FieldType::Character, 40, 0},
                             {"NOTE", FieldType::Memo, 10, 0}},
                            0x57, MemoFlavour::DBase4));
    {
        auto t = Table::open(path);
        ASSERT_TRUE(t);
        RecordEdit counter = (*t)->blankEdit();
        ASSERT_TRUE((*t)->setCell(counter, kValue, "0"));
        ASSERT_TRUE((*t)->append(counter));
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(1, 30);

    std::set<long> reportedAppends;
    long lastReportedUpdate = 0;
    long next = 1;
    int cutMidPost = 0; // kills that left a journal record for the next open to settle
    constexpr int kKills = 50;
    for (int kill = 0; kill < kKills; ++kill) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            writeUntilKilled(path, fds[1], next);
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
            else
                lastReportedUpdate = i;
            next = std::max(next, i + 1);
            at = end + 1;
        }
        // Posts the child made but did not report may be there too; skip past them.
        next += 2;
        cutMidPost += hv::test::journalPending(dir / "crash.dbf-journal");

        auto t = Table::open(path);
        ASSERT_TRUE(t) << "after kill " << kill << ": " << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << "after kill " << kill << ": " << dbase::joinReasons((*t)->readOnlyReasons());
        // Nothing past the count: an append the kill cut off is put back whole.
        EXPECT_EQ((*t)->recordCount(), (*t)->header().headerRecordCount) << "after kill " << kill;
        EXPECT_TRUE((*t)->fileNotices().empty()) << "after kill " << kill << ": " << (*t)->fileNotices()[0].text;
        EXPECT_FALSE(std::filesystem::exists(dir / "crash.dbf-journal")) << "after kill " << kill;
        std::set<long> present;
        for (std::uint32_t r = 1; r < (*t)->recordCount(); ++r) {
            auto record = (*t)->readRecord(r);
            ASSERT_TRUE(record);
            const Cell seq = (*t)->decode(*record, kSeq);
            ASSERT_EQ(seq.state, CellState::Value) << "record " << r << " after kill " << kill;
            EXPECT_EQ((*t)->decode(*record, kNote).text, "memo " + seq.text);
            present.insert(std::stol(seq.text));
        }
        for (long a : reportedAppends)
            ASSERT_TRUE(present.count(a)) << "reported append " << a << " lost after kill " << kill;
        const Cell counter = (*t)->decode(*(*t)->readRecord(0), kValue);
        EXPECT_GE(std::stol(counter.text), lastReportedUpdate) << "after kill " << kill;

        // Nothing but those records and the end mark: every record is whole.
        const auto size = std::filesystem::file_size(path);
        const auto shown =
            (*t)->header().headerLength + std::uint64_t((*t)->recordCount()) * (*t)->header().recordLength;
        EXPECT_LE(size, shown + 1) << "after kill " << kill;

        // The independent reader costs a process start: check it now and then. It reads up
        // to the end mark whatever the count says, and so shows what we show.
        if (hv::test::haveDbfread() && (kill % 10 == 9 || kill == kKills - 1)) {
            auto theirs = hv::test::dbfreadDump(path);
            ASSERT_TRUE(theirs) << "python3-dbfread refused the table after kill " << kill;
            EXPECT_EQ(*theirs, hv::test::engineDump(**t)) << "after kill " << kill;
        }
    }
    EXPECT_GT(reportedAppends.size(), 0u) << "the writer never got a post done";
    std::printf("[ %d kills, %d of them in the middle of a post ]\n", kKills, cutMidPost);
}

#else
TEST(CrashWhileWriting, NeedsFork)
{
    GTEST_SKIP() << "the writer is forked and killed with SIGKILL; Windows has neither";
}
#endif

} // namespace
} // namespace dbase
