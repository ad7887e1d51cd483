// The table scan against the general decoder: every kernel must print, for every table, the
// text the decoder gives cell by cell. Corpus tables, every byte value in every field type
// and code page, random records, and the fuzz inputs.
#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "FuzzInput.h"
#include "ReadHelpers.h"
#include "TsvDump.h"
#include "dbase/TableScan.h"

namespace dbase::test {
namespace {

const std::filesystem::path kCorpusDir = HV_CORPUS_DIR;
const std::filesystem::path kFuzzDir = HV_FUZZ_DIR;

// Records handed to the scan in blocks of `block` records (0: all at once), so that fields
// near a block's end, where a window would read past it, are covered as well.
std::string scanned(const Table& t, std::span<const std::uint8_t> records, ScanKernel kernel, std::size_t block)
{
    const TableScan scan(t, kernel);
    ScanText out;
    ScanScratch scratch;
    const std::size_t step = block ? block * t.header().recordLength : records.size();
    for (std::size_t at = 0; at < records.size(); at += step) {
        auto part = records.subspan(at, std::min(step, records.size() - at));
        while (!part.empty())
            part = part.subspan(scan.appendLines(part, out, scratch, 1 << 16) * t.header().recordLength);
    }
    return std::string(out.view());
}

std::string decoded(const Table& t, std::span<const std::uint8_t> records)
{
    const TableScan scan(t, ScanKernel::Scalar);
    ScanText out;
    ScanScratch scratch;
    scan.appendGeneralLines(records, out, scratch);
    return std::string(out.view());
}

// The first line where two texts differ, for the failure message.
std::string firstDifference(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const std::size_t line = a.rfind('\n', i == 0 ? 0 : i - 1);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    auto lineAt = [&](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
    return "line " + std::to_string(std::count(a.begin(), a.begin() + std::ptrdiff_t(from), '\n') + 1) +
           ":\n  scan:    " + lineAt(a) + "\n  decoder: " + lineAt(b);
}

// Every kernel, whole and in small blocks, against the decoder.
void expectSameText(const Table& t, const std::string& what, std::initializer_list<std::size_t> blocks = {0, 1, 3})
{
    std::vector<std::uint8_t> records;
    ASSERT_TRUE(t.readRecords(0, t.recordCount(), records)) << what;
    const std::string expected = decoded(t, records);
    for (ScanKernel kernel : availableScanKernels()) {
        for (std::size_t block : blocks) {
            const std::string got = scanned(t, records, kernel, block);
            EXPECT_TRUE(got == expected) << what << ", kernel " << scanKernelName(kernel) << ", blocks of " << block
                                         << ", " << firstDifference(got, expected);
        }
    }
}

// The table built, read in the code page given, through both paths.
void expectSameTextOnPage(const TableBuilder& b, const std::string& page)
{
    TempDir dir;
    OpenOptions options;
    options.readOnly = true;
    options.codePage = page;
    auto t = openBytes(dir, b.bytes(), "t.dbf", options);
    ASSERT_TRUE(t) << t.error().message;
    expectSameText(**t, page);
}

TEST(ScanKernels, ScalarAlwaysThere)
{
    const auto kernels = availableScanKernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), ScanKernel::Scalar);
}

TEST(ScanDiff, CorpusTables)
{
    if (!std::filesystem::exists(kCorpusDir))
        GTEST_SKIP() << "no corpus at " << kCorpusDir;
    int tables = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kCorpusDir)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!entry.is_regular_file() || ext != ".dbf")
            continue;
        OpenOptions options;
        options.readOnly = true;
        auto t = Table::open(entry.path(), options);
        if (!t)
            continue;
        ++tables;
        expectSameText(**t, entry.path().string());
        // And through the dump, on several threads.
        for (unsigned threads : {1u, 4u}) {
            auto scan = dbfdump::tsvText(**t, threads, dbfdump::DumpPath::Scan);
            auto general = dbfdump::tsvText(**t, threads, dbfdump::DumpPath::General);
            ASSERT_EQ(bool(scan), bool(general)) << entry.path();
            if (scan) {
                EXPECT_TRUE(*scan == *general) << entry.path() << " threads " << threads;
            }
        }
    }
    EXPECT_GT(tables, 0);
}

constexpr const char* kPages[] = {
    "cp437",      "cp620",        "cp737",
    "cp850",      "cp852",        "cp857",
    "cp860",      "cp861",        "cp862",
    "cp863",      "cp864",        "cp865",
    "cp866",      "cp869",        "cp874",
    "cp895",      "cp932",        "cp936",
    "cp949",      "cp950",        "cp1250",
    "cp1251",     "cp1252",       "cp1253",
    "cp1254",     "cp1255",       "cp1256",
    "cp1257",     "cp1258",       "mac-roman",
    "mac-greek",  "mac-cyrillic", "mac-centraleurope",
    "iso-8859-1", "iso-8859-2",   "iso-8859-5",
    "iso-8859-7", "iso-8859-9",   "iso-8859-15",
    "utf-8",
};

// C 1, C 40, N 10, F 12, D 8, L 1, M 10 (no memo file, so any pointer goes to the decoder).
TableBuilder everyTypeTable()
{
    TableBuilder b;
    b.version(0x83)
        .field("C1", 'C', 1)
        .field("C40", 'C', 40)
        .field("N", 'N', 10, 2)
        .field("F", 'F', 12, 3)
        .field("D", 'D', 8)
        .field("L", 'L', 1)
        .field("M", 'M', 10);
    return b;
}

std::string padded(std::string s, std::size_t width, bool right = false)
{
    s.resize(std::min(s.size(), width));
    return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

std::string record(char flag, const std::vector<std::string>& cells)
{
    static constexpr std::size_t kWidths[] = {1, 40, 10, 12, 8, 1, 10};
    std::string r(1, flag);
    for (std::size_t i = 0; i < cells.size(); ++i)
        r += padded(cells[i], kWidths[i], i >= 2 && i <= 3);
    return r;
}

class ScanDiffPage : public ::testing::TestWithParam<const char*> { };

// Each byte value alone, between letters, at the edges of vector widths in a wide text, in
// and around numbers, dates, logicals and memo pointers.
TEST_P(ScanDiffPage, EveryByteInEveryType)
{
    auto b = everyTypeTable();
    for (int v = 0; v < 256; ++v) {
        const std::string x(1, char(v));
        b.rawRecord(record(' ', {x, x, x, x, x, x, x}));
        b.rawRecord(record(' ', {x, "a" + x + "b", "12" + x, x + "1.5", "2024010" + x, " " + x, "1" + x}));
        b.rawRecord(record(' ', {"z", "caf" + x + x + "e", x + "12", "-" + x + "3", x + "0240101", x + " ", x}));
        for (std::size_t at : {7u, 15u, 16u, 17u, 31u, 32u, 33u, 39u}) {
            std::string text(40, 'w');
            text[at] = char(v);
            b.rawRecord(record(v % 2 ? ' ' : '*', {"q", text, "  " + x + "  ", "1.5" + x, x, x, x}));
        }
        // Before each of a few bytes that follow lead bytes on multi-byte pages.
        for (int next : {0x40, 0x5C, 0x80, 0xA1, 0xBF, 0xE0, 0xFE})
            b.rawRecord(record(' ', {x, x + char(next) + x + char(next), "", "", "", "", ""}));
    }
    expectSameTextOnPage(b, GetParam());
}

// Random records from an alphabet weighted to the bytes that matter: blanks, digits, signs,
// dots, letters, escapes, controls and high bytes.
TEST_P(ScanDiffPage, RandomRecords)
{
    std::mt19937 rng(std::hash<std::string>{}(GetParam()));
    const std::string alphabet = std::string("  \0\0") + "0123456789+-.eE*?TFYN" + "abcXYZ" + "\t\n\r\\" +
                                 "\x01\x1A\x7F" + "\x80\x81\xA1\xC3\xE0\xE9\xFE\xFF";
    auto b = everyTypeTable();
    const std::size_t length = b.recordLength();
    for (int r = 0; r < 3000; ++r) {
        std::string bytes(length, ' ');
        bytes[0] = rng() % 10 == 0 ? '*' : ' ';
        const int style = int(rng() % 3); // all random, mostly blank, mostly digits
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned pick = rng();
            if (style == 1 && pick % 4 != 0)
                continue;
            if (style == 2 && pick % 3 != 0)
                bytes[i] = char('0' + pick % 10);
            else
                bytes[i] = alphabet[(pick >> 8) % alphabet.size()];
        }
        b.rawRecord(bytes);
    }
    expectSameTextOnPage(b, GetParam());
}

// Text fields about as wide as a vector (5, 16, 17 and 32 bytes), their bytes that need care
// anywhere in them: escapes, high bytes and the blanks a cell keeps or cuts.
TEST_P(ScanDiffPage, TextFieldsAsWideAsAVector)
{
    std::mt19937 rng(std::hash<std::string>{}(std::string("text ") + GetParam()));
    const std::string alphabet =
        std::string("  \0") + "abcXYZ019.-" + "\t\n\r\\" + "\x01\x7F" + "\x80\x81\xA1\xC3\xE0\xE9\xFC\xFE\xFF";
    TableBuilder b;
    b.version(0x03).field("A", 'C', 5).field("B", 'C', 16).field("C", 'C', 17).field("D", 'C', 32);
    const std::size_t length = b.recordLength();
    for (int r = 0; r < 2000; ++r) {
        std::string bytes(length, ' ');
        bytes[0] = rng() % 16 == 0 ? '*' : ' ';
        const unsigned care = rng() % 4; // how many bytes of the alphabet's whole range
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned pick = rng();
            bytes[i] = pick % 8 < care ? alphabet[(pick >> 8) % alphabet.size()] : char('a' + (pick >> 8) % 26);
        }
        std::size_t end = 1;
        for (std::size_t width : {5, 16, 17, 32}) { // some trailing blanks in each field
            end += width;
            if (r % 3 == 0) {
                const std::size_t blanks = rng() % (width + 1);
                std::fill(bytes.begin() + std::ptrdiff_t(end - blanks), bytes.begin() + std::ptrdiff_t(end), ' ');
            }
        }
        b.rawRecord(bytes);
    }
    expectSameTextOnPage(b, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pages, ScanDiffPage, ::testing::ValuesIn(kPages), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// Records of many wide text fields whose bytes each print as two UTF-8 bytes or an escape:
// one record's text passes what the scan keeps aside for a block, so its last cells are
// worked out at their place in the line.
TEST(ScanDiff, TextPastTheBlocksRoom)
{
    TableBuilder b;
    b.version(0x03);
    constexpr int kFields = 120;
    for (int f = 0; f < kFields; ++f)
        b.field("C" + std::to_string(f), 'C', 250);
    for (const char* fill : {"\xE9", "\t", "a\xFC\\"}) {
        std::string cell;
        while (cell.size() < 250)
            cell += fill;
        cell.resize(250);
        std::string r(1, ' ');
        for (int f = 0; f < kFields; ++f)
            r += cell;
        b.rawRecord(r);
    }
    b.rawRecord(' ' + std::string(std::size_t(kFields) * 250, 'z'));
    TempDir dir;
    OpenOptions options;
    options.readOnly = true;
    options.codePage = "cp1252";
    auto t = openBytes(dir, b.bytes(), "t.dbf", options);
    ASSERT_TRUE(t) << t.error().message;
    expectSameText(**t, "wide text");
}

// Memo cells with a memo file: text, cut and unreadable memos counted as the decoder does.
TEST(ScanDiff, MemosAndTheirCounts)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase3();
    const auto a = memo.add("first\tline\r\nsecond \\ end");
    dir.write("t.dbt", memo.bytes());
    auto t = openBytes(dir, TableBuilder()
                                .version(0x83)
                                .field("T", 'C', 5)
                                .field("M", 'M', 10)
                                .record({"x", MemoBuilder::pointer(a)})
                                .record({"y", "0000000000"})
                                .record({"z", "9999"})
                                .record({"w", "12ab"})
                                .bytes());
    ASSERT_TRUE(t);
    expectSameText(**t, "memos");
    std::vector<std::uint8_t> records;
    ASSERT_TRUE((*t)->readRecords(0, (*t)->recordCount(), records));
    for (ScanKernel kernel : availableScanKernels()) {
        const TableScan scan(**t, kernel);
        ScanText out;
        ScanScratch scratch;
        scan.appendLines(records, out, scratch);
        EXPECT_EQ(scratch.counts.unreadableMemos, 1u) << scanKernelName(kernel);
    }
}

// The dump's chunks: records of 2, 3, 104 and 65,535 bytes cut into chunks of one record, of
// a few, of an odd count and of the dump's own size, with deleted records on both sides of
// every chunk edge, printed by the scan on one and on four threads: the text of the general
// decoder on one thread, whole.
struct ChunkCase {
    const char* name;
    std::size_t recordLength;
    std::uint32_t records;
    std::vector<std::uint32_t> chunkRecords; // 0: the dump's own chunk size
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

TableBuilder chunkTable(const ChunkCase& c)
{
    TableBuilder b;
    b.version(0x03);
    switch (c.recordLength) {
    case 2:
        b.field("C", 'C', 1);
        break;
    case 3:
        b.field("C", 'C', 1).field("L", 'L', 1);
        break;
    case 104:
        b.field("NAME", 'C', 20)
            .field("TICKER", 'C', 8)
            .field("QTY", 'N', 10)
            .field("PRICE", 'N', 12, 2)
            .field("BOUGHT", 'D', 8)
            .field("ACTIVE", 'L', 1)
            .field("RATE", 'F', 10, 4)
            .field("SECTOR", 'C', 12)
            .field("NOTE", 'C', 10)
            .field("YIELD", 'N', 8, 3)
            .field("CODE", 'N', 4);
        break;
    default: // one Clipper long character field of 65,534 bytes
        b.field("WIDE", 'C', 0xFE, 0xFF);
        break;
    }
    std::mt19937 rng(unsigned(c.recordLength));
    const std::string alphabet =
        std::string("  \0") + "0123456789+-.*?TFYN" + "abcXYZ" + "\t\n\r\\" + "\x01\x7F" + "\x80\xC3\xE9\xFF";
    // Deleted records at the edges of every chunk size, and a few more.
    std::vector<bool> deleted(c.records);
    for (std::uint32_t per : c.chunkRecords)
        for (std::uint32_t edge = per; per > 1 && edge < c.records; edge += per)
            deleted[edge - 1] = deleted[edge] = true;
    for (std::uint32_t r = 0; r < c.records; ++r) {
        std::string bytes(c.recordLength, ' ');
        bytes[0] = deleted[r] || rng() % 50 == 0 ? '*' : ' ';
        const bool digits = rng() % 2 == 0;
        for (std::size_t i = 1; i < c.recordLength; ++i) {
            const unsigned pick = rng();
            bytes[i] = digits && pick % 3 != 0 ? char('0' + pick % 10) : alphabet[(pick >> 8) % alphabet.size()];
        }
        b.rawRecord(bytes);
    }
    return b;
}

class DumpChunks : public ::testing::TestWithParam<ChunkCase> { };

TEST_P(DumpChunks, ScanMatchesTheDecoderAtEveryChunkEdge)
{
    const ChunkCase& c = GetParam();
    auto bytes = chunkTable(c).bytes();
    putU16(bytes, Offset::kRecordLength, std::uint16_t(c.recordLength)); // the builder counts one byte of a long length
    TempDir dir;
    OpenOptions options;
    options.readOnly = true;
    options.codePage = "cp1252";
    auto t = openBytes(dir, bytes, "t.dbf", options);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->header().recordLength, c.recordLength);
    dbfdump::DumpOptions general;
    general.path = dbfdump::DumpPath::General;
    general.exactThreads = true;
    const auto expected = dbfdump::tsvText(**t, general);
    ASSERT_TRUE(expected);
    for (std::uint32_t per : c.chunkRecords)
        for (unsigned threads : {1u, 4u}) {
            dbfdump::DumpOptions scan;
            scan.threads = threads;
            scan.exactThreads = true;
            scan.chunkBytes = per * c.recordLength;
            const auto got = dbfdump::tsvText(**t, scan);
            ASSERT_TRUE(got);
            EXPECT_TRUE(*got == *expected)
                << "chunks of " << per << " records, " << threads << " threads, " << firstDifference(*got, *expected);
        }
}

INSTANTIATE_TEST_SUITE_P(RecordLengths, DumpChunks,
                         ::testing::Values(ChunkCase{"Bytes2", 2, 150000, {1000, 4096, 65537, 0}},
                                           ChunkCase{"Bytes3", 3, 120000, {7, 4096, 0}},
                                           ChunkCase{"Bytes104", 104, 30000, {1, 63, 4096, 0}},
                                           ChunkCase{"Bytes65535", 65535, 40, {1, 3, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The inputs the fuzzer keeps: each table that opens prints the same text by both paths.
TEST(ScanDiff, FuzzInputs)
{
    int tables = 0;
    for (const char* sub : {"corpus", "regressions"}) {
        if (!std::filesystem::exists(kFuzzDir / sub))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(kFuzzDir / sub)) {
            if (!entry.is_regular_file())
                continue;
            const auto input = TempDir::read(entry.path());
            const auto files = fuzzinput::split(input.data(), input.size());
            TempDir dir;
            dir.write("t.dbf", Bytes(files.table.begin(), files.table.end()));
            if (files.hasMemo)
                dir.write("t.dbt", Bytes(files.memo.begin(), files.memo.end()));
            OpenOptions options;
            options.readOnly = true;
            auto t = Table::open(dir / "t.dbf", options);
            if (!t)
                continue;
            ++tables;
            // Whole only: some hold memos of many MiB that every block size would read again.
            expectSameText(**t, entry.path().string(), {0});
        }
    }
    if (tables == 0)
        GTEST_SKIP() << "no fuzz inputs that open";
}

} // namespace
} // namespace dbase::test
