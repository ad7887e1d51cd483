// Two writers on one table: two handles in this process, and other processes.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <set>
#ifdef _WIN32
#include <cstdlib>
#include <fstream>
#include <thread>
#endif

#include <gtest/gtest.h>

#include "file/FileLock.h"
#include "TableBuilder.h"
#include "TableDumps.h"
#include "dbase/Table.h"

namespace dbase {
namespace {

using test::TableBuilder;
using test::TempDir;

// Gives each test the same small table. Records count from 0, so 0 is Anna with 1, 1 is Bob with 2
// and 2 is Cleo with 3. Field 0 is NAME and field 1 is QTY, the numbers that post and cell take.
std::filesystem::path sharedTable(const TempDir& dir)
{
    return dir.write("t.dbf", TableBuilder()
                                  .field("NAME", 'C', 10)
                                  .field("QTY", 'N', 6)
                                  .record({"Anna", "1"})
                                  .record({"Bob", "2"})
                                  .record({"Cleo", "3"})
                                  .bytes());
}

// A failed open is recorded as a test failure with the table's own message and gives nullptr. On
// success the table is moved out of the result, so the caller owns the handle.
std::unique_ptr<Table> openTable(const std::filesystem::path& path)
{
    auto t = Table::open(path);
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? std::move(*t) : nullptr;
}

// Changes one cell in the edit, then writes the edit to the record. The first error ends it, so a
// cell that cannot be set never reaches update. The edit is taken by reference: the new text stays
// in it even when update refuses.
Result<void> post(Table& t, std::uint32_t physical, RecordEdit& edit, std::size_t field, const char* text)
{
    if (auto set = t.setCell(edit, field, text); !set)
        return set;
    return t.update(physical, edit);
}

// Reads through a handle opened just for this call, so the answer comes from the file and not from
// anything the handles under test may remember.
std::string cell(const std::filesystem::path& path, std::uint32_t physical, std::size_t field)
{
    auto t = openTable(path);
    return t->decode(*t->readRecord(physical), field).text;
}

TEST(TwoHandles, ConflictingUpdateIsRefusedAndTheEditKept)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto a = openTable(path);
    auto b = openTable(path);
    // Both edits are taken before either is posted, so both start from QTY 2. B's post of 20 then
    // makes A's starting bytes out of date.
    RecordEdit editA = a->editOf(*a->readRecord(1));
    RecordEdit editB = b->editOf(*b->readRecord(1));
    ASSERT_TRUE(post(*b, 1, editB, 1, "20"));

    // Taken after B's post, so the snapshot already holds 20. Equality later shows that A's
    // refused post left the folder exactly as B made it.
    const auto before = hv::test::folderSnapshot(dir.path());
    auto refused = post(*a, 1, editA, 1, "30");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
    EXPECT_NE(refused.error().message.find("changed by another user"), std::string::npos);
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
    EXPECT_EQ(a->decode(editA.bytes, 1).text, "30") << "the refused edit is kept";

    // A delete from the stale bytes is refused the same way.
    auto deleted = a->markDeleted(1, editA.original);
    // editA.original still holds the bytes from before B's post, which is why it serves here as
    // the stale record.
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ErrorCode::Conflict);
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);

    // Starting again from the current bytes succeeds.
    RecordEdit retry = a->editOf(*a->readRecord(1));
    ASSERT_TRUE(post(*a, 1, retry, 1, "30"));
    EXPECT_EQ(cell(path, 1, 1), "30");
}

TEST(TwoHandles, UpdatesOfDifferentRecordsBothLand)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto a = openTable(path);
    auto b = openTable(path);
    // Both records are read before anything is posted. B's edit is therefore older than A's write
    // to the file, yet must still land because record 2 itself has not changed.
    RecordEdit editA = a->editOf(*a->readRecord(0));
    RecordEdit editB = b->editOf(*b->readRecord(2));
    ASSERT_TRUE(post(*a, 0, editA, 0, "Alma"));
    ASSERT_TRUE(post(*b, 2, editB, 0, "Cora"));
    // Posting the same record twice from one handle needs no re-read in between.
    ASSERT_TRUE(post(*a, 0, editA, 1, "11"));
    // Record 0 must show both of A's posts: the second one, from the same edit, carries Alma along
    // with 11. Record 1 was touched by neither handle and is still Bob.
    EXPECT_EQ(cell(path, 0, 0), "Alma");
    EXPECT_EQ(cell(path, 0, 1), "11");
    EXPECT_EQ(cell(path, 2, 0), "Cora");
    EXPECT_EQ(cell(path, 1, 0), "Bob");
}

TEST(TwoHandles, ChangeAfterOurPostConflictsWithOurNextPost)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto a = openTable(path);
    auto b = openTable(path);
    RecordEdit editA = a->editOf(*a->readRecord(0));
    ASSERT_TRUE(post(*a, 0, editA, 1, "10"));
    // B reads after A's first post, so its edit starts from QTY 10 and lands. From here on it is
    // editA that is out of date, although A was the last to write before B.
    RecordEdit editB = b->editOf(*b->readRecord(0));
    ASSERT_TRUE(post(*b, 0, editB, 0, "Bea"));
    // A's edit holds the record as A wrote it, not as the file holds it now.
    auto refused = post(*a, 0, editA, 1, "11");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
    // The file keeps Bea from B and 10 from A's first post. Had the second post gone through, it
    // would have written A's whole record and put Anna back along with 11.
    EXPECT_EQ(cell(path, 0, 0), "Bea");
    EXPECT_EQ(cell(path, 0, 1), "10");
}

TEST(TwoHandles, HeldRecordLockGivesLockedAfterABoundedWait)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto table = openTable(path);
    // A second open of the same file plays the other user, apart from the table's own handle.
    auto other = FileSystem::os().open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(other);
    {
        // The inner block sets how long the lock lasts: held is destroyed at its closing brace,
        // while the file it was taken on stays open until the test ends.
        auto held = FileLock::acquire(**other, locks::record(1), "held");
        ASSERT_TRUE(held);
        const auto before = hv::test::folderSnapshot(dir.path());
        // The record is read while its lock is held, so the lock must stop the write but not the
        // read.
        RecordEdit edit = table->editOf(*table->readRecord(1));
        // The steady clock cannot jump when the system time is changed, so the measured wait is a
        // true duration.
        const auto start = std::chrono::steady_clock::now();
        auto refused = post(*table, 1, edit, 1, "99");
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Locked);
        EXPECT_NE(refused.error().message.find("locked by another user"), std::string::npos);
        // Five seconds is an upper limit that catches a post waiting without end. How short the
        // wait may be is not checked.
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
        // The lock covers that record only: its neighbours post at once.
        RecordEdit neighbour = table->editOf(*table->readRecord(2));
        ASSERT_TRUE(post(*table, 2, neighbour, 1, "33"));
    }
    // Released: the kept edit posts now.
    RecordEdit edit = table->editOf(*table->readRecord(1));
    // The same change that was refused under the lock must now go through, on an edit read anew
    // after the release.
    ASSERT_TRUE(post(*table, 1, edit, 1, "99"));
}

TEST(TwoHandles, AppendWaitsForTheHeaderLockThenGivesLocked)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto table = openTable(path);
    auto other = FileSystem::os().open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(other);
    {
        // Here the header range is locked and no record is, so a refusal shows that append needs
        // the header lock.
        auto held = FileLock::acquire(**other, locks::header, "held");
        ASSERT_TRUE(held);
        const auto before = hv::test::folderSnapshot(dir.path());
        RecordEdit edit = table->blankEdit();
        auto refused = table->append(edit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Locked);
        // A refused append must leave neither a partly written record nor a changed record count
        // behind.
        EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
    }
    RecordEdit edit = table->blankEdit();
    EXPECT_TRUE(table->append(edit));
}

#ifndef _WIN32
// Runs body in a child process; returns its exit status (0 when body returned true).
template <class Body> pid_t spawn(Body body)
{
    // The parent gets the child's process id back, and waitFor turns that id into the exit status.
    // The child works on a copy of the whole test process, so body may use the caller's variables.
    // It leaves through _exit, which runs no destructors, so the test's objects are not torn down
    // a second time in the child.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body() ? 0 : 1);
    return pid;
}

// Blocks until the child ends. A body that returned false gives 1, while a child ended by a signal
// has no exit status and gives -1, so a crash can be told from a plain failure.
int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TwoProcesses, ConcurrentAppendsAndUpdatesAllLand)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    constexpr int kWriters = 4;
    constexpr int kAppends = 25;
    // Every writer opens the table first, then all start together, so the appends and
    // posts overlap.
    int ready[2], go[2];
    // The two pipes work differently. Over ready each writer sends one byte to the parent. Over go
    // nothing is ever sent: closing it is the signal.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(spawn([&, w] {
            ::close(ready[0]);
            ::close(go[1]);
            // Opened after the fork, so each writer has a file handle of its own and does not
            // share one inherited from the parent.
            auto t = Table::open(path);
            if (!t || (*t)->readOnly())
                return false;
            char byte = 'r';
            // The read blocks while any process holds the write end of go, and returns 0 once the
            // last one closes it. That is why each writer closed its own copy above: otherwise it
            // would keep the pipe open for itself and wait forever.
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0)
                return false;
            (*t)->setDurable(false);
            // Test failures recorded in the child would stay in its copy of the process. The
            // reason is printed to stderr instead, and the parent learns of the failure from the
            // exit status.
            const auto failed = [&](const Error& e) {
                std::fprintf(stderr, "writer %d: %s\n", w, e.message.c_str());
                return false;
            };
            for (int i = 0; i < kAppends; ++i) {
                RecordEdit edit = (*t)->blankEdit();
                // Writer and turn together make each name unique, from w0-0 to w3-24, and short
                // enough for the 10 characters of NAME.
                const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (auto set = (*t)->setCell(edit, 0, name); !set)
                    return failed(set.error());
                if (auto appended = (*t)->append(edit); !appended)
                    return failed(appended.error());
            }
            // Writers 0-2 each own one of the original records.
            if (w < 3) {
                // No other writer posts to record w, so this update must not conflict even though
                // the others are still appending to the same file.
                RecordEdit edit = (*t)->editOf(*(*t)->readRecord(std::uint32_t(w)));
                if (auto posted = post(**t, std::uint32_t(w), edit, 1, std::to_string(100 + w).c_str()); !posted)
                    return failed(posted.error());
            }
            return true;
        }));
    }
    ::close(ready[1]);
    ::close(go[0]);
    // Takes one byte for each writer before go is closed, so no writer starts while another has
    // yet to open the table.
    for (int w = 0; w < kWriters; ++w) {
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "a writer could not open the table";
    }
    ::close(go[1]); // every writer's read returns: go
    ::close(ready[0]);
    for (pid_t pid : children)
        EXPECT_EQ(waitFor(pid), 0);

    auto t = openTable(path);
    // Three original records and 4 x 25 appended ones make 103. A lower count would mean that two
    // appends took the same place or that one went uncounted.
    ASSERT_EQ(t->recordCount(), 3u + kWriters * kAppends);
    std::set<std::string> names;
    // Appended records start at physical number 3. The set drops duplicates, so 100 different
    // names show that no append was overwritten or written twice.
    for (std::uint32_t r = 3; r < t->recordCount(); ++r)
        names.insert(t->decode(*t->readRecord(r), 0).text);
    EXPECT_EQ(names.size(), std::size_t(kWriters * kAppends)) << "every append has its own record";
    for (std::uint32_t w = 0; w < 3; ++w)
        EXPECT_EQ(t->decode(*t->readRecord(w), 1).text, std::to_string(100 + w));
    const auto bytes = TempDir::read(path);
    // The file must be the header, the records and one end byte, with no gap and no leftover end
    // byte between appends. A record here is 17 bytes, 1 for the deletion flag plus 10 and 6, so
    // 103 records take 1751.
    EXPECT_EQ(bytes.size(), t->header().headerLength + t->recordCount() * t->header().recordLength + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    // Where dbfread is available, the result is also compared with what that separate reader sees
    // in the file.
    if (hv::test::haveDbfread()) {
        EXPECT_EQ(hv::test::dbfreadDump(path), hv::test::engineDump(*t));
    }
}

TEST(TwoProcesses, OpeningWhileAnotherProcessAppendsSeesASoundTable)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    const pid_t appender = spawn([&] {
        ::close(stop[1]);
        auto t = Table::open(path);
        if (!t)
            return false;
        (*t)->setDurable(false);
        char byte;
        // The read end does not block, so while the pipe is open and empty read gives -1 and
        // another record is appended. Once the parent has closed the write end, read gives 0 and
        // the loop ends. The child closed its own copy of the write end first, or that 0 would
        // never come.
        while (::read(stop[0], &byte, 1) < 0) { // until the pipe closes
            RecordEdit edit = (*t)->blankEdit();
            if (!(*t)->append(edit))
                return false;
        }
        return true;
    });
    ::close(stop[0]);
    // Each open races the appender's record and count writes.
    std::string failure;
    // A problem is kept as text and ends the loop instead of ending the test, because the appender
    // must still be stopped and waited for below.
    for (int i = 0; i < 2000 && failure.empty(); ++i) {
        auto t = Table::open(path);
        if (!t)
            failure = "open " + std::to_string(i) + ": " + t.error().message;
        else if ((*t)->readOnly())
            failure = "open " + std::to_string(i) + ": " + dbase::joinReasons((*t)->readOnlyReasons());
        else if (!(*t)->fileNotices().empty()) // an append under way is no tail of unknown origin
            failure = "open " + std::to_string(i) + ": " + (*t)->fileNotices()[0].text;
    }
    ::close(stop[1]); // stops the appender whatever happened
    EXPECT_EQ(waitFor(appender), 0);
    EXPECT_EQ(failure, "");
}

TEST(TwoProcesses, UpdateFromAnotherProcessMakesOursConflict)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto ours = openTable(path);
    RecordEdit edit = ours->editOf(*ours->readRecord(0));
    // The child is waited for before our post, so the order is fixed: our edit is read, theirs is
    // written, then ours is tried.
    ASSERT_EQ(waitFor(spawn([&] {
                  auto t = Table::open(path);
                  if (!t)
                      return false;
                  RecordEdit theirs = (*t)->editOf(*(*t)->readRecord(0));
                  return post(**t, 0, theirs, 0, "Theirs").has_value();
              })),
              0);
    auto refused = post(*ours, 0, edit, 0, "Ours");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
    EXPECT_EQ(cell(path, 0, 0), "Theirs");
}
#else
// Windows has no fork: the other writers are this test program again, started with
// CreateProcess and told through the environment which writer to be (TwoProcessesChild,
// whose tests run only when asked for). They meet through files in the table's folder.

std::wstring selfPath()
{
    std::wstring path(32768, L'\0');
    // The call returns the number of characters it wrote, and the large buffer is cut down to that
    // length.
    path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

// Starts child test name of TwoProcessesChild with these environment variables set; the
// handle of its process, or nullptr.
HANDLE startChild(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env)
{
    // The variables are set in this process because the child is started without an environment
    // block of its own and so receives a copy of ours.
    for (const auto& [key, value] : env)
        hv::test::setEnv(key.c_str(), value.c_str());
    // The quotes keep a program path with spaces in one piece. The filter picks a single test, and
    // the flag before it is needed because names starting with DISABLED_ are skipped otherwise.
    // Widening the name character by character is enough for the plain ASCII names used here.
    std::wstring command = L"\"" + selfPath() +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=TwoProcessesChild.DISABLED_" +
                           std::wstring(name.begin(), name.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL started =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    // The child has its copy by now. Removing the variables keeps them from reaching the next
    // child or a later test.
    for (const auto& [key, value] : env)
        hv::test::unsetEnv(key.c_str());
    if (!started)
        return nullptr;
    ::CloseHandle(process.hThread);
    // The process handle passes to the caller, who hands it to waitFor to be closed.
    return process.hProcess;
}

// The child's exit code (0 when its test passed); -1 when it did not start or end in time.
int waitFor(HANDLE process)
{
    if (!process)
        return -1;
    // Stays at this value when the wait does not succeed, and comes out as -1 after the conversion
    // to int.
    DWORD code = DWORD(-1);
    // Allows two minutes. A child still running then is terminated, so it cannot go on writing to
    // the table after the test has given up on it.
    if (::WaitForSingleObject(process, 120000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process, &code);
    else
        ::TerminateProcess(process, DWORD(-1));
    ::CloseHandle(process);
    return int(code);
}

// What a child failed at, from the file it leaves; empty when it left none.
std::string childFailure(const std::filesystem::path& file)
{
    const auto bytes = TempDir::read(file);
    return std::string(bytes.begin(), bytes.end());
}

// Looks every 5 ms up to 12000 times, which is at least a minute before it gives up. Only the
// file's existence counts, not its content.
bool waitForFile(const std::filesystem::path& file)
{
    for (int i = 0; i < 12000; ++i) {
        if (std::filesystem::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// An empty path means the variable is not set, so the test was not started by startChild. The
// child tests check for that first.
std::filesystem::path childFolder()
{
    const char* folder = std::getenv("HV_CHILD_FOLDER");
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

// A writer: opens the table, says so, waits for the word to start, then appends and posts
// as the POSIX writers do. A failure goes into writer-N.txt for the parent to show.
TEST(TwoProcessesChild, DISABLED_Writer)
{
    const auto dir = childFolder();
    ASSERT_FALSE(dir.empty()) << "run by TwoProcesses tests only";
    const int w = std::atoi(std::getenv("HV_CHILD_WRITER"));
    const auto report = dir / ("writer-" + std::to_string(w) + ".txt");
    // FAIL returns from this lambda only, so each caller writes return failed(...) to end the test
    // as well. The recorded failure gives the child a nonzero exit code, and the file gives the
    // parent the reason.
    const auto failed = [&](const std::string& what) {
        std::ofstream(report, std::ios::binary) << what;
        FAIL() << what;
    };
    auto t = Table::open(dir / "t.dbf");
    if (!t || (*t)->readOnly())
        return failed("could not open the table for writing");
    // Written only after the table is open for writing, since the parent takes this file as proof
    // of that.
    std::ofstream(dir / ("ready-" + std::to_string(w))) << "r";
    if (!waitForFile(dir / "go"))
        return failed("no word to start");
    (*t)->setDurable(false);
    // This count must equal kAppends in the parent test, which expects 25 records from each
    // writer.
    for (int i = 0; i < 25; ++i) {
        RecordEdit edit = (*t)->blankEdit();
        if (auto set = (*t)->setCell(edit, 0, "w" + std::to_string(w) + "-" + std::to_string(i)); !set)
            return failed(set.error().message);
        if (auto appended = (*t)->append(edit); !appended)
            return failed(appended.error().message);
    }
    // There are four writers but three original records, so writer 3 only appends.
    if (w < 3) {
        RecordEdit edit = (*t)->editOf(*(*t)->readRecord(std::uint32_t(w)));
        if (auto posted = post(**t, std::uint32_t(w), edit, 1, std::to_string(100 + w).c_str()); !posted)
            return failed(posted.error().message);
    }
}

// Appends until the parent leaves a file named stop.
TEST(TwoProcessesChild, DISABLED_Appender)
{
    const auto dir = childFolder();
    ASSERT_FALSE(dir.empty()) << "run by TwoProcesses tests only";
    auto t = Table::open(dir / "t.dbf");
    ASSERT_TRUE(t);
    (*t)->setDurable(false);
    std::ofstream(dir / "ready-appender") << "r";
    // The file is looked for before each append, so the record under way is finished before the
    // child ends.
    while (!std::filesystem::exists(dir / "stop")) {
        RecordEdit edit = (*t)->blankEdit();
        ASSERT_TRUE((*t)->append(edit));
    }
}

// Posts "Theirs" to record 0.
TEST(TwoProcessesChild, DISABLED_Theirs)
{
    const auto dir = childFolder();
    ASSERT_FALSE(dir.empty()) << "run by TwoProcesses tests only";
    auto t = Table::open(dir / "t.dbf");
    ASSERT_TRUE(t);
    RecordEdit theirs = (*t)->editOf(*(*t)->readRecord(0));
    ASSERT_TRUE(post(**t, 0, theirs, 0, "Theirs"));
}

TEST(TwoProcesses, ConcurrentAppendsAndUpdatesAllLand)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    constexpr int kWriters = 4;
    constexpr int kAppends = 25;
    std::vector<HANDLE> children;
    for (int w = 0; w < kWriters; ++w)
        children.push_back(
            startChild("Writer", {{"HV_CHILD_FOLDER", dir.path().string()}, {"HV_CHILD_WRITER", std::to_string(w)}}));
    // The go file may be created only when each writer has reported ready; one that started
    // earlier could finish its appends before the others had begun.
    for (int w = 0; w < kWriters; ++w)
        ASSERT_TRUE(waitForFile(dir / ("ready-" + std::to_string(w))))
            << "writer " << w
            << " could not open the table: " << childFailure(dir / ("writer-" + std::to_string(w) + ".txt"));
    std::ofstream(dir / "go") << "go"; // all start together, so the appends and posts overlap
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(waitFor(children[std::size_t(w)]), 0)
            << "writer " << w << ": " << childFailure(dir / ("writer-" + std::to_string(w) + ".txt"));

    auto t = openTable(path);
    // 3 + 4 x 25 = 103 records, read through a handle opened after the writers have ended.
    ASSERT_EQ(t->recordCount(), 3u + kWriters * kAppends);
    std::set<std::string> names;
    for (std::uint32_t r = 3; r < t->recordCount(); ++r)
        names.insert(t->decode(*t->readRecord(r), 0).text);
    EXPECT_EQ(names.size(), std::size_t(kWriters * kAppends)) << "every append has its own record";
    for (std::uint32_t w = 0; w < 3; ++w)
        EXPECT_EQ(t->decode(*t->readRecord(w), 1).text, std::to_string(100 + w));
    const auto bytes = TempDir::read(path);
    // The length leaves room for exactly one end byte after the last record, so an end byte left
    // behind by an earlier append would show.
    EXPECT_EQ(bytes.size(), t->header().headerLength + t->recordCount() * t->header().recordLength + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
}

TEST(TwoProcesses, OpeningWhileAnotherProcessAppendsSeesASoundTable)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    HANDLE appender = startChild("Appender", {{"HV_CHILD_FOLDER", dir.path().string()}});
    // Without this wait the opens below could be over before the appender had written anything,
    // and nothing would be raced.
    ASSERT_TRUE(waitForFile(dir / "ready-appender"));
    // Each open races the appender's record and count writes.
    std::string failure;
    for (int i = 0; i < 2000 && failure.empty(); ++i) {
        auto t = Table::open(path);
        if (!t)
            failure = "open " + std::to_string(i) + ": " + t.error().message;
        else if ((*t)->readOnly())
            failure = "open " + std::to_string(i) + ": " + dbase::joinReasons((*t)->readOnlyReasons());
        else if (!(*t)->fileNotices().empty()) // an append under way is no tail of unknown origin
            failure = "open " + std::to_string(i) + ": " + (*t)->fileNotices()[0].text;
    }
    std::ofstream(dir / "stop") << "stop"; // stops the appender whatever happened
    EXPECT_EQ(waitFor(appender), 0);
    EXPECT_EQ(failure, "");
}

TEST(TwoProcesses, UpdateFromAnotherProcessMakesOursConflict)
{
    TempDir dir;
    const auto path = sharedTable(dir);
    auto ours = openTable(path);
    RecordEdit edit = ours->editOf(*ours->readRecord(0));
    // An exit code of 0 means their post has landed. Our edit was read before the child started,
    // so it is now out of date.
    ASSERT_EQ(waitFor(startChild("Theirs", {{"HV_CHILD_FOLDER", dir.path().string()}})), 0);
    auto refused = post(*ours, 0, edit, 0, "Ours");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
    EXPECT_EQ(cell(path, 0, 0), "Theirs");
}
#endif

// Another program saves the table (or its memo file) as a new file renamed over ours, or
// moves ours away: our descriptor still reaches the old file, where a write would be lost
// from sight while the post looked done. Every write is refused and no file changes.
enum class Write { Update, Delete, Append, MemoPost };

// One way of losing the file from under an open table, paired with the write tried afterwards. The
// file is named relative to the test's folder.
struct ReplacedCase {
    const char* name;
    Write write;
    const char* file; // the file the other program replaces
    bool moveAway;    // renamed away and nothing put in its place
};
// Lets the test framework print a case by its name when a test fails, instead of as raw bytes.
void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }

class ReplacedFile : public testing::TestWithParam<ReplacedCase> { };

TEST_P(ReplacedFile, WriteIsRefusedAndNoFileChanges)
{
    const ReplacedCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "t.dbf";
    // The table starts with no records but has a memo field, so a memo file t.dbt belongs to it,
    // which the last case replaces.
    ASSERT_TRUE(createTable(path, {{"NAME", FieldType::Character, 10, 0}, {"NOTE", FieldType::Memo, 10, 0}}, 0x57,
                            MemoFlavour::DBase4));
    {
        auto t = openTable(path);
        RecordEdit first = t->blankEdit();
        ASSERT_TRUE(t->setCell(first, 0, "Anna"));
        ASSERT_TRUE(t->setCell(first, 1, "first note"));
        ASSERT_TRUE(t->append(first));
    }
    // Opened before the rename, so this handle still reaches the old file under its new name.
    auto t = openTable(path);
    const RecordBytes original = *t->readRecord(0);

    const auto target = dir / c.file;
    const auto moved = dir / (std::string("moved-") + c.file);
    // The copy put back has the same name and the same bytes as the original. A refusal therefore
    // cannot come from changed record content, only from the file being a different one.
    std::filesystem::rename(target, moved);
    if (!c.moveAway)
        std::filesystem::copy_file(moved, target);
    // Covers the moved file as well as the copy, so a write that reached either of them would
    // show.
    const auto before = hv::test::folderSnapshot(dir.path());

    // Starts out as success, so the check after the switch fails unless the chosen write really
    // reported an error.
    Result<void> result;
    RecordEdit edit = c.write == Write::Append ? t->blankEdit() : t->editOf(original);
    switch (c.write) {
    case Write::Update:
        ASSERT_TRUE(t->setCell(edit, 0, "Bob"));
        result = t->update(0, edit);
        break;
    case Write::Delete:
        result = t->markDeleted(0, original);
        break;
    case Write::Append:
        ASSERT_TRUE(t->setCell(edit, 0, "Cleo"));
        // A successful append carries a value that does not fit this result type, so only its
        // error is taken over.
        if (auto appended = t->append(edit); !appended)
            result = tl::unexpected(appended.error());
        break;
    // Goes through the same update call as the first case, but changes the memo field while t.dbf
    // is still in place and t.dbt is the replaced file.
    case Write::MemoPost:
        ASSERT_TRUE(t->setCell(edit, 1, "second note"));
        result = t->update(0, edit);
        break;
    }
    ASSERT_FALSE(result) << "the write went to a file that is no longer the table's";
    EXPECT_EQ(result.error().code, ErrorCode::Conflict) << result.error().message;
    // The code is the same Conflict that a changed record gives, so the message is what tells the
    // two apart.
    EXPECT_NE(result.error().message.find("replaced or moved"), std::string::npos) << result.error().message;
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

// The final function turns each case's name into the last part of the test's name. Those names
// must therefore be unique and hold only characters the test framework allows.
INSTANTIATE_TEST_SUITE_P(Cases, ReplacedFile,
                         testing::Values(ReplacedCase{"UpdateAfterTableReplaced", Write::Update, "t.dbf", false},
                                         ReplacedCase{"DeleteAfterTableReplaced", Write::Delete, "t.dbf", false},
                                         ReplacedCase{"AppendAfterTableReplaced", Write::Append, "t.dbf", false},
                                         ReplacedCase{"UpdateAfterTableMovedAway", Write::Update, "t.dbf", true},
                                         ReplacedCase{"MemoPostAfterMemoFileReplaced", Write::MemoPost, "t.dbt",
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase
