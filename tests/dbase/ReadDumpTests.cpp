// dbfdump: the TSV it prints (escapes, nulls, invalid cells, order across threads) and how the
// tool reports refused and damaged files.
#include <array>
#include <cstdio>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "ReadHelpers.h"
#include "TsvDump.h"
#include "TestPlatform.h"

namespace dbase::test {
namespace {

// The dump of the table b describes, equal to expected whether one thread does all of it or
// several share it.
void expectDumpAtEveryThreadCount(const TempDir& dir, const TableBuilder& b, const std::string& expected)
{
    auto t = openBytes(dir, b.bytes());
    ASSERT_TRUE(t);
    for (unsigned threads : {1u, 3u, 8u}) {
        auto dump = dbfdump::tsvText(**t, threads);
        ASSERT_TRUE(dump);
        EXPECT_TRUE(*dump == expected) << "threads " << threads;
    }
}

TEST(Dump, EscapesNullsAndInvalidCells)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase3();
    const auto m = memo.add("line\r\nnext\ttab \\ end");
    dir.write("t.dbt", memo.bytes());
    auto t = openBytes(dir, TableBuilder()
                                .version(0x83)
                                .field("TEXT", 'C', 8)
                                .field("N", 'N', 5, 1)
                                .field("D", 'D', 8)
                                .field("L", 'L', 1)
                                .field("M", 'M', 10)
                                .record({"a\tb\\c", "*****", "24/01/20", "?", MemoBuilder::pointer(m)})
                                .record({"", "", "", "t", ""})
                                .deleted({"gone", "1.0", "20240101", "F", ""})
                                .record({"caf\xE9", "-1.5", "20240229", "N", ""})
                                .bytes());
    ASSERT_TRUE(t);
    auto dump = dbfdump::tsvText(**t);
    ASSERT_TRUE(dump);
    EXPECT_EQ(*dump, "TEXT\tN\tD\tL\tM\n"
                     "a\\tb\\\\c\t\t24/01/20\t\tline\\r\\nnext\\ttab \\\\ end\n"
                     "\t\t\ttrue\t\n"
                     "café\t-1.5\t2024-02-29\tfalse\t\n");
}

TEST(Dump, ThreadsKeepRecordOrder)
{
    // Enough records for many chunks, deletions spread through them.
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 7);
    std::string expected = "N\n";
    for (int i = 0; i < 70000; ++i) {
        if (i % 7 == 3 || (i > 20000 && i < 30000)) {
            b.deleted({std::to_string(i)});
        } else {
            b.record({std::to_string(i)});
            expected += std::to_string(i) + "\n";
        }
    }
    expectDumpAtEveryThreadCount(dir, b, expected);
}

// Many threads on chunks of one record each, again and again: the hand-off's waits (for a
// free slot, for room, for the turn) end however the threads meet, the last chunk's too.
TEST(Dump, ManyThreadsOnTinyChunksAllEnd)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 5);
    std::string expected = "N\n";
    for (int i = 0; i < 3000; ++i) {
        b.record({std::to_string(i)});
        expected += std::to_string(i) + "\n";
    }
    auto t = openBytes(dir, b.bytes());
    ASSERT_TRUE(t);
    for (int round = 0; round < 20; ++round) {
        dbfdump::DumpOptions options;
        options.threads = 16;
        options.exactThreads = true;
        options.chunkBytes = 1;
        auto dump = dbfdump::tsvText(**t, options);
        ASSERT_TRUE(dump);
        ASSERT_TRUE(*dump == expected) << "round " << round;
    }
}

// Chunks whose text passes the dump's piece and window budgets (memos of a few KB shared by
// thousands of records) come out whole and in order at any thread count.
TEST(Dump, LargeChunksKeepRecordOrder)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase3();
    std::vector<std::uint32_t> blocks;
    std::vector<std::string> texts;
    for (int m = 0; m < 5; ++m) {
        texts.push_back(std::string(3000 + 500 * m, char('a' + m)));
        blocks.push_back(memo.add(texts.back()));
    }
    dir.write("t.dbt", memo.bytes());
    TableBuilder b;
    b.version(0x83).field("N", 'N', 6).field("M", 'M', 10);
    std::string expected = "N\tM\n";
    for (int i = 0; i < 20000; ++i) {
        b.record({std::to_string(i), MemoBuilder::pointer(blocks[i % 5])});
        expected += std::to_string(i) + "\t" + texts[i % 5] + "\n";
    }
    expectDumpAtEveryThreadCount(dir, b, expected);
}

// Output that cannot be written stops every thread with an error, whichever chunk they hold.
TEST(Dump, WriteFailureStopsTheDump)
{
    TempDir dir;
    TableBuilder b;
    b.field("TEXT", 'C', 200);
    for (int i = 0; i < 60000; ++i)
        b.record({std::string(190, char('a' + i % 26))});
    auto t = openBytes(dir, b.bytes());
    ASSERT_TRUE(t);
    for (unsigned threads : {1u, 4u}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        if (!full)
            GTEST_SKIP() << "no /dev/full";
        auto r = dbfdump::writeTsv(**t, full, threads);
        std::fclose(full);
        ASSERT_FALSE(r) << "threads " << threads;
        EXPECT_EQ(r.error().code, ErrorCode::Io);
    }
}

TEST(Dump, FileCutShortDuringScanIsAnError)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < 20000; ++i)
        b.record({std::to_string(i)});
    const auto p = dir.write("t.dbf", b.bytes());
    auto t = Table::open(p);
    ASSERT_TRUE(t);
    std::filesystem::resize_file(p, b.recordOffset(15000));
    // The error named is the first record gone, though threads on later chunks meet theirs first.
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        auto dump = dbfdump::tsvText(**t, threads);
        ASSERT_FALSE(dump);
        EXPECT_EQ(dump.error().code, ErrorCode::RecordUnavailable);
        EXPECT_NE(dump.error().message.find("Record 15001 "), std::string::npos) << dump.error().message;
    }
}

// The tool itself: exit code, stdout and stderr.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

RunResult run(const std::string& args, const TempDir& dir)
{
    const auto errPath = dir / "stderr.txt";
    const std::string cmd = hv::test::programCommand(HV_DBFDUMP) + " " + args + " 2>" + errPath.string();
    RunResult r;
    // Byte for byte: on Windows this also shows that dbfdump writes no CR before LF.
    const auto ran = hv::test::runCommandLine(cmd);
    r.out = ran.out;
    r.exitCode = ran.exitCode;
    const auto err = TempDir::read(errPath);
    r.err.assign(err.begin(), err.end());
    return r;
}

TEST(DumpTool, ExitCodesAndMessages)
{
    TempDir dir;
    const auto good = TableBuilder().field("A", 'C', 3).record({"x"}).record({"y"});
    dir.write("good.dbf", good.bytes());
    auto fox = good.bytes();
    fox[Offset::kVersion] = 0x30;
    dir.write("fox.dbf", fox);
    auto bad = good.bytes();
    putU16(bad, Offset::kRecordLength, 2);
    dir.write("bad.dbf", bad);
    auto cut = good.bytes();
    putU32(cut, Offset::kRecordCount, 5);
    dir.write("cut.dbf", cut);
    dir.write("after.dbf", TableBuilder(good).headerCount(1).bytes());
    auto torn = TableBuilder(good).endOfFile(false).bytes();
    torn.insert(torn.end(), {' ', 'z', 'z'});
    dir.write("torn.dbf", torn);
    dir.write("ru.dbf", TableBuilder().languageDriver(0x57).field("A", 'C', 2).record({"\xC6"}).bytes());
    auto layout = TableBuilder().field("A", 'C', 3).rawRecord(" abcXY").bytes();
    putU16(layout, Offset::kRecordLength, 6);
    dir.write("layout.dbf", layout);
    auto version = good.bytes();
    version[Offset::kVersion] = 0xFF;
    dir.write("version.dbf", version);
    // Memo references past the end of the memo file: printed empty, and counted.
    auto memo = MemoBuilder::dbase3();
    const auto m = memo.add("kept");
    dir.write("memo.dbt", memo.bytes());
    dir.write("memo.dbf", TableBuilder()
                              .version(0x83)
                              .field("A", 'C', 1)
                              .field("M", 'M', 10)
                              .record({"a", MemoBuilder::pointer(m)})
                              .record({"b", "      9999"})
                              .record({"c", "        77"})
                              .record({"d", "      9998"})
                              .bytes());
    dir.write("memo1.dbt", memo.bytes());
    dir.write("memo1.dbf", TableBuilder().version(0x83).field("M", 'M', 10).record({"      9999"}).bytes());

    struct Case {
        const char* args;
        int exitCode;
        const char* out;
        const char* err; // part of stderr; "" for none at all
    };
    const Case cases[] = {
        {"good.dbf", 0, "A\nx\ny\n", ""},
        {"fox.dbf", 1, "", "Visual FoxPro"},
        {"bad.dbf", 1, "", "rule record-length"},
        {"missing.dbf", 1, "", "does not exist"},
        {"cut.dbf", 0, "A\nx\ny\n", "counts 5 records but the file holds 2"},
        {"layout.dbf", 0, "A\nabc\n", "records are 6 bytes long but the deletion flag and the fields take 4"},
        {"version.dbf", 0, "A\nx\ny\n", "version byte 0xFF"},
        {"after.dbf", 0, "A\nx\ny\n", "holds 1 whole record after the records its header counts"},
        {"torn.dbf", 0, "A\nx\ny\n", "ends in 3 bytes that are not whole records"},
        {"--codepage cp1251 ru.dbf", 0, "A\nЖ\n", ""},
        {"ru.dbf", 0, "A\nÆ\n", ""},
        {"--codepage nosuch ru.dbf", 1, "", "Unknown code page"},
        {"memo.dbf", 0, "A\tM\na\tkept\nb\t\nc\t\nd\t\n", "dbfdump: 3 memo cells could not be read."},
        {"memo1.dbf", 0, "M\n\n", "dbfdump: 1 memo cell could not be read."},
        {"", 2, "", "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        // File names are relative to the test's folder.
        if (!args.empty()) {
            const auto space = args.rfind(' ');
            const std::string file = space == std::string::npos ? args : args.substr(space + 1);
            args = (space == std::string::npos ? "" : args.substr(0, space + 1)) + (dir / file).string();
        }
        const auto r = run(args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        }
    }
}

#ifndef _WIN32 // the tool is started with fork and measured with wait4
// The tool's peak memory on inputs whose headers claim far more than they show: memos with no
// end mark (shared by every record, or in a sparse file of gigabytes), a dBASE IV length of
// gigabytes, records of 64 KiB at several threads. Each once took gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr long kPeakBudgetKb = 128 * 1024;

struct PeakCase {
    const char* name;
    unsigned threads;
    std::function<std::filesystem::path(const TempDir&)> make; // returns the table
};
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

// A dBASE III memo file whose block 1 runs for size bytes with no end mark.
void dbase3WithoutEndMark(const TempDir& dir, std::uint64_t size, char fill)
{
    Bytes bytes = MemoBuilder::dbase3().bytes();
    if (fill != '\0')
        bytes.resize(std::size_t(size), std::uint8_t(fill));
    const auto path = dir.write("t.dbt", bytes);
    std::filesystem::resize_file(path, size);
}

std::filesystem::path memoPointers(const TempDir& dir, std::uint8_t version, int records)
{
    TableBuilder b;
    b.version(version).field("M", 'M', 10);
    for (int i = 0; i < records; ++i)
        b.record({MemoBuilder::pointer(1)});
    return dir.write("t.dbf", b.bytes());
}

class DumpToolPeak : public ::testing::TestWithParam<PeakCase> { };

TEST_P(DumpToolPeak, StaysWithinItsBudget)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's own memory is more than the budget";
    const auto& c = GetParam();
    TempDir dir;
    const auto table = c.make(dir);
    const std::string threads = std::to_string(c.threads);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A regression fails against this limit rather than take the machine's memory.
        const rlimit space{3ull << 30, 3ull << 30};
        ::setrlimit(RLIMIT_AS, &space);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(HV_DBFDUMP, "dbfdump", "--threads", threads.c_str(), table.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss, kPeakBudgetKb) << "peak " << usage.ru_maxrss << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DumpToolPeak,
    ::testing::Values(
        PeakCase{"SharedBlockWithoutEndMark", 4,
                 [](const TempDir& dir) {
                     dbase3WithoutEndMark(dir, 512 * 1024, 'x');
                     return memoPointers(dir, 0x83, 1000);
                 }},
        PeakCase{"SparseDbase3WithoutEndMark", 4,
                 [](const TempDir& dir) {
                     dbase3WithoutEndMark(dir, 6ull << 30, '\0');
                     return memoPointers(dir, 0x83, 2);
                 }},
        PeakCase{"SparseDbase4LengthOf3GiB", 4,
                 [](const TempDir& dir) {
                     Bytes bytes = MemoBuilder::dbase4().bytes();
                     const Bytes block{0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
                     bytes.insert(bytes.end(), block.begin(), block.end());
                     putU32(bytes, bytes.size() - 4, 3u << 30);
                     std::filesystem::resize_file(dir.write("t.dbt", bytes), (3ull << 30) + 4096);
                     return memoPointers(dir, 0x8B, 2);
                 }},
        PeakCase{"RecordsOf64KiB", 8,
                 [](const TempDir& dir) {
                     // One Clipper long character field of 65,534 bytes; the records are the
                     // file's holes (NUL flags read as live, NUL text as blank).
                     const std::uint32_t records = 40000;
                     auto bytes =
                         TableBuilder().field("WIDE", 'C', 0xFE, 0xFF).headerCount(records).endOfFile(false).bytes();
                     putU16(bytes, Offset::kRecordLength, 65535); // the builder counts one byte of length
                     const std::uint64_t size = bytes.size() + std::uint64_t(records) * 65535;
                     const auto path = dir.write("t.dbf", bytes);
                     std::filesystem::resize_file(path, size);
                     return path;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });
#endif // _WIN32

} // namespace
} // namespace dbase::test
