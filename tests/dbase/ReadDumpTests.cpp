// dbfdump: the TSV it prints (escapes, nulls, invalid cells, order across threads) and how the
// tool reports refused and damaged files.
#include <array>
#include <cstdio>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ReadHelpers.h"
#include "TsvDump.h"

namespace dbase::test {
namespace {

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
    auto t = openBytes(dir, b.bytes());
    ASSERT_TRUE(t);
    for (unsigned threads : {1u, 3u, 8u}) {
        auto dump = dbfdump::tsvText(**t, threads);
        ASSERT_TRUE(dump);
        EXPECT_TRUE(*dump == expected) << "threads " << threads;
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
    for (unsigned threads : {1u, 4u}) {
        auto dump = dbfdump::tsvText(**t, threads);
        ASSERT_FALSE(dump);
        EXPECT_EQ(dump.error().code, ErrorCode::RecordUnavailable);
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
    const std::string cmd = std::string(HV_DBFDUMP) + " " + args + " 2>" + errPath.string();
    RunResult r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    auto torn = good.bytes();
    torn.insert(torn.end(), {' ', 'z'});
    dir.write("torn.dbf", torn);
    dir.write("ru.dbf", TableBuilder().languageDriver(0x57).field("A", 'C', 2).record({"\xC6"}).bytes());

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
        {"after.dbf", 0, "A\nx\ny\n", "holds 1 whole record after the records its header counts"},
        {"torn.dbf", 0, "A\nx\ny\n", "ends in 3 bytes that are not whole records"},
        {"--codepage cp1251 ru.dbf", 0, "A\nЖ\n", ""},
        {"ru.dbf", 0, "A\nÆ\n", ""},
        {"--codepage nosuch ru.dbf", 1, "", "Unknown code page"},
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

} // namespace
} // namespace dbase::test
