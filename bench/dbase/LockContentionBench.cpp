// Two processes update one record in tight loops; every post's time is measured, so the
// figures show whether a waiting writer is served in turn or starved by the other one's
// quick re-locking. Each post re-reads the record first; a post that finds the other's
// change is a conflict, not a refusal, and is counted apart. The baseline, from the same
// run, is one process posting alone.
//
//   dbase_lock_contention [--seconds 30] [--writers 2] [--durable]
// Goal: no "record locked" refusal and no post over 50 ms.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbase/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how long single-record updates take while several processes post to the same record.
// The parent forks one child per writer; each child opens the table itself, loops until its
// deadline and sends its counts back through a pipe as one raw struct. main first runs a lone
// writer, then the full set, prints each writer's figures against the lone writer's median, and
// turns the summed refusals and slow posts into the exit status.
struct Tally {
    long posts = 0;
    long locked = 0;
    long conflicts = 0;
    long over50ms = 0;
    double maxMs = 0;
    double p99Ms = 0;
    double medianMs = 0;
};

// Runs inside a forked child. An unexpected error ends the process before a tally is written,
// which contend in the parent sees as a short read and answers by exiting too.
Tally run(const std::filesystem::path& table, double seconds, bool durable, int writer)
{
    Tally t;
    auto opened = dbase::Table::open(table);
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    dbase::Table& tab = **opened;
    tab.setDurable(durable);
    std::vector<double> times;
    // The deadline is checked only between posts, so a post that has begun is always finished and
    // counted.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    long n = 0;
    while (Clock::now() < end) {
        auto record = tab.readRecord(0);
        if (!record)
            std::exit(1);
        dbase::RecordEdit edit = tab.editOf(*record);
        // Writers get separate ranges and consecutive posts differ: writer 2 with n = 5 posts
        // 2000005, and after 999999 its counter wraps to 2000000.
        const std::string value = std::to_string(writer * 1000000 + (n++ % 1000000));
        if (!tab.setCell(edit, 0, value))
            std::exit(1);
        // The clock covers update alone, not the read and edit before it. Refused and conflicting
        // posts are timed as well, so waits that end in failure still show in the figures.
        const auto start = Clock::now();
        auto posted = tab.update(0, edit);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times.push_back(ms);
        if (posted)
            ++t.posts;
        else if (posted.error().code == dbase::ErrorCode::Locked)
            ++t.locked;
        else if (posted.error().code == dbase::ErrorCode::Conflict)
            ++t.conflicts;
        else {
            std::fprintf(stderr, "post: %s\n", posted.error().message.c_str());
            std::exit(1);
        }
        t.over50ms += ms > 50.0;
        t.maxMs = std::max(t.maxMs, ms);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        t.medianMs = times[times.size() / 2];
        // Index into the sorted times: with 200 samples this is entry 198, and the median above is
        // entry 100.
        t.p99Ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return t;
}

// Runs writers processes for seconds each, all at once; returns their tallies.
std::vector<Tally> contend(const std::filesystem::path& table, int writers, double seconds, bool durable)
{
    std::vector<Tally> tallies(static_cast<std::size_t>(writers));
    std::vector<std::pair<pid_t, int>> children;
    for (int w = 0; w < writers; ++w) {
        int fds[2];
        if (::pipe(fds) != 0)
            std::exit(1);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const Tally t = run(table, seconds, durable, w + 1);
            // The raw bytes suffice because parent and child are the same program and the struct
            // holds only numbers. It fits in the pipe's buffer, so a child can finish before the
            // parent reads.
            if (::write(fds[1], &t, sizeof t) != ssize_t(sizeof t))
                ::_exit(1);
            ::_exit(0);
        }
        ::close(fds[1]);
        // The parent has closed its write end before the next fork, so no later child inherits it
        // and a dead writer gives end of file instead of a hang.
        children.emplace_back(pid, fds[0]);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (::read(children[i].second, &tallies[i], sizeof(Tally)) != ssize_t(sizeof(Tally)))
            std::exit(1);
        ::close(children[i].second);
        int status = 0;
        ::waitpid(children[i].first, &status, 0);
    }
    return tallies;
}

void print(const char* what, const Tally& t, double baselineMedian)
{
    // A zero baseline median prints 0.0x instead of dividing by zero; a 5 ms maximum over a 0.05
    // ms median prints 100.0x.
    std::printf("%-12s posts %8ld  locked %4ld  conflicts %7ld  >50ms %4ld  median %7.3f ms  p99 %7.3f ms"
                "  max %8.3f ms  max/baseline median %7.1fx\n",
                what, t.posts, t.locked, t.conflicts, t.over50ms, t.medianMs, t.p99Ms, t.maxMs,
                baselineMedian > 0 ? t.maxMs / baselineMedian : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 30;
    int writers = 2;
    bool durable = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--writers") && i + 1 < argc)
            writers = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--durable"))
            durable = true;
        else {
            std::fprintf(stderr, "usage: dbase_lock_contention [--seconds S] [--writers N] [--durable]\n");
            return 2;
        }
    }
    const auto folder = std::filesystem::temp_directory_path() / ("hv-lock-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto table = folder / "t.dbf";
    if (!dbase::createTable(table, {{"VALUE", dbase::FieldType::Character, 12, 0}}, 0x57, dbase::MemoFlavour::None))
        return 1;
    {
        auto t = dbase::Table::open(table);
        dbase::RecordEdit edit = (*t)->blankEdit();
        if (!t || !(*t)->append(edit))
            return 1;
    }
    const double baselineSeconds = std::min(seconds, 3.0);
    // The baseline takes the same fork and pipe path as the contended run, so the two differ only
    // in writer count and duration.
    const Tally alone = contend(table, 1, baselineSeconds, durable)[0];
    std::printf("%d writers on one record for %.0f s (%s); baseline: one writer for %.0f s\n", writers, seconds,
                durable ? "with fdatasync" : "without fdatasync", baselineSeconds);
    print("alone", alone, alone.medianMs);
    // Only counts and the maximum are combined; medians and percentiles of separate writers cannot
    // be added, so those fields stay 0 and are not printed.
    Tally total;
    const auto tallies = contend(table, writers, seconds, durable);
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const Tally& t = tallies[i];
        print(("writer " + std::to_string(i + 1)).c_str(), t, alone.medianMs);
        total.posts += t.posts;
        total.locked += t.locked;
        total.conflicts += t.conflicts;
        total.over50ms += t.over50ms;
        total.maxMs = std::max(total.maxMs, t.maxMs);
    }
    std::printf("all: %ld posts, %ld locked refusals, %ld conflicts, %ld posts over 50 ms, longest %.3f ms\n",
                total.posts, total.locked, total.conflicts, total.over50ms, total.maxMs);
    std::filesystem::remove_all(folder);
    // Conflicts do not fail the run. Status 3 marks a missed goal, apart from 1 for errors and 2
    // for bad usage.
    return total.locked == 0 && total.over50ms == 0 ? 0 : 3;
}
