/*
 * Makes dBASE III table files with repeatable contents and hands out their paths. table() looks
 * the request up in a static map and on a miss calls writeTable, which checks the free disk,
 * writes the header and streams generated records in blocks of about 4 MB. The files live in the
 * single Folder, deleted by its destructor when the process exits normally. The field lists decide
 * the header and the record length while appendRecord writes the values by hand, so both must
 * agree in order and width. The maps have no lock: one thread at a time may ask for tables.
 */
#pragma once
// Tables for the benchmarks, generated once per run under a temp folder and removed at exit:
// 12 fields of every common type, records of 118 bytes, optionally every tenth deleted; and
// the other shapes below.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace benchtables {

struct FieldDef {
    const char* name;
    char type;
    int length;
    int decimals;
};

// Benchmarks also address these fields by position (the index benchmark takes 1 for TICKER and 8
// for SECTOR), so inserting a field shifts what they change.
inline const std::vector<FieldDef>& fields()
{
    static const std::vector<FieldDef> f = {
        {"NAME", 'C', 20, 0},   {"TICKER", 'C', 8, 0}, {"QTY", 'N', 10, 0},   {"PRICE", 'N', 12, 2},
        {"COST", 'N', 12, 4},   {"BOUGHT", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"RATE", 'F', 10, 4},
        {"SECTOR", 'C', 12, 0}, {"NOTE", 'C', 10, 0},  {"YIELD", 'N', 8, 3},  {"CODE", 'N', 6, 0},
    };
    return f;
}

inline std::size_t recordLength()
{
    // Starts at 1 for the deletion flag ahead of the fields: 117 bytes of fields make 118.
    std::size_t n = 1;
    for (const auto& f : fields())
        n += std::size_t(f.length);
    return n;
}

class Folder {
public:
    static Folder& instance()
    {
        static Folder f;
        return f;
    }
    const std::filesystem::path& path() const { return m_path; }
    ~Folder()
    {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

private:
    Folder()
    {
        const char* base = std::getenv("HV_BENCH_DIR");
        std::string templ =
            (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "hv-bench-XXXXXX";
        // mkdtemp fills in the six X characters in place, so it needs the writable string; it
        // makes the last folder only, so HV_BENCH_DIR must already exist.
        if (!::mkdtemp(templ.data()))
            std::abort();
        m_path = templ;
    }
    std::filesystem::path m_path;
};

// Writes all of s, going on after a short write from the byte where it stopped; an error or a
// write of nothing aborts the run.
inline void writeAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            std::abort();
        done += std::size_t(n);
    }
}

// Appends text as exactly width bytes, padded with spaces on the left for numbers (right is true)
// and on the right otherwise; longer text loses its end. "42" in a right-aligned field of 10 comes
// out as eight spaces and 42.
inline void field(std::string& out, const char* text, int width, bool right)
{
    const int len = int(std::strlen(text));
    const int pad = width > len ? width - len : 0;
    if (right)
        out.append(std::size_t(pad), ' ');
    out.append(text, std::size_t(std::min(len, width)));
    if (!right)
        out.append(std::size_t(pad), ' ');
}

// The free disk under the benchmarks' folder must hold twice need bytes: refuse rather than
// fill the disk.
inline void needDisk(std::uint64_t need, std::uint64_t rows)
{
    struct statvfs disk { };
    if (::statvfs(Folder::instance().path().c_str(), &disk) == 0 &&
        std::uint64_t(disk.f_bavail) * disk.f_frsize < need * 2) {
        std::fprintf(stderr, "bench: not enough free disk under %s for a %llu-row table\n",
                     Folder::instance().path().c_str(), static_cast<unsigned long long>(rows));
        // exit, unlike abort, still destroys static objects, so the temporary folder is removed on
        // this path.
        std::exit(1);
    }
}

// Writes the header of a dBASE III table of these fields and rows records.
inline void writeHeader(int fd, const std::vector<FieldDef>& fs, std::uint64_t rows)
{
    std::size_t recordLength = 1;
    for (const auto& f : fs)
        recordLength += std::size_t(f.length);
    const std::size_t headerLength = 32 + 32 * fs.size() + 1;
    std::string h(headerLength, '\0');
    h[0] = 0x03;
    h[1] = 126;
    h[2] = 1;
    h[3] = 15;
    // The count is stored low byte first in four bytes, so rows must stay below 2^32: 10,000,000
    // becomes 80 96 98 00 in hex.
    for (int i = 0; i < 4; ++i)
        h[std::size_t(4 + i)] = char(rows >> (8 * i));
    h[8] = char(headerLength & 0xFF);
    h[9] = char(headerLength >> 8);
    h[10] = char(recordLength & 0xFF);
    h[11] = char(recordLength >> 8);
    h[29] = 0x57;
    // Each 32-byte descriptor has its type at byte 11, so a name may take ten bytes at most to
    // keep its closing zero; length and decimals get one byte each.
    for (std::size_t i = 0; i < fs.size(); ++i) {
        char* d = h.data() + 32 + 32 * i;
        std::memcpy(d, fs[i].name, std::strlen(fs[i].name));
        d[11] = fs[i].type;
        d[16] = char(fs[i].length);
        d[17] = char(fs[i].decimals);
    }
    h[headerLength - 1] = 0x0D;
    writeAll(fd, h);
}

// The shapes of table the benchmarks read:
//   Classic   the 12 fields above, 118-byte records (every tenth deleted when asked)
//   Holdings  11 fields, 104-byte records, 1% deleted; SECTOR holds 29 distinct names and
//             TICKER nearly one a record (the two tags of the rebuild benchmark)
//   Tiny      one C 1 field, 2-byte records, none deleted: the scan's cost a record alone
enum class Shape { Classic, Holdings, Tiny };

inline const char* shapeName(Shape shape)
{
    return shape == Shape::Classic ? "classic" : shape == Shape::Holdings ? "holdings" : "tiny";
}

inline const std::vector<FieldDef>& fieldsOf(Shape shape)
{
    static const std::vector<FieldDef> holdings = {
        {"NAME", 'C', 20, 0},  {"TICKER", 'C', 8, 0}, {"QTY", 'N', 10, 0},  {"PRICE", 'N', 12, 2},
        {"BOUGHT", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"RATE", 'F', 10, 4}, {"SECTOR", 'C', 12, 0},
        {"NOTE", 'C', 10, 0},  {"YIELD", 'N', 8, 3},  {"CODE", 'N', 4, 0},
    };
    static const std::vector<FieldDef> tiny = {{"C", 'C', 1, 0}};
    return shape == Shape::Classic ? fields() : shape == Shape::Holdings ? holdings : tiny;
}

// Appends record r of the shape, x its random word.
inline void appendRecord(std::string& buf, Shape shape, std::uint64_t r, std::uint64_t x, bool someDeleted)
{
    static const char* names[] = {"Harbour Holdings", "Northwind Mills", "Caf\xE9 Lumi\xE8re SA", "Blue Ridge Co",
                                  "Kestrel Partners", "Ostrava Steel",   "Quayside Trust"};
    static const char* sectors[] = {"Energy", "Retail", "Utilities", "Finance", "Transport"};
    static const char* sectors29[] = {"Energy",   "Retail",    "Utilities", "Finance",   "Transport", "Materials",
                                      "Health",   "Telecom",   "Media",     "Chemicals", "Software",  "Hardware",
                                      "Banks",    "Insurance", "Property",  "Leisure",   "Food",      "Beverages",
                                      "Tobacco",  "Airlines",  "Shipping",  "Rail",      "Mining",    "Metals",
                                      "Forestry", "Water",     "Defence",   "Textiles",  "Education"};
    char tmp[64];
    if (shape == Shape::Tiny) {
        buf.push_back(' ');
        buf.push_back(char('a' + x % 26));
        return;
    }
    const bool holdings = shape == Shape::Holdings;
    // Classic marks records 3, 13, 23 and so on, and only when asked. Holdings ignores someDeleted
    // and picks by the random word, so its deleted records are scattered and all have a PRICE
    // ending in .07, as both use x % 100.
    buf.push_back((holdings ? x % 100 == 7 : someDeleted && r % 10 == 3) ? '*' : ' ');
    field(buf, names[x % 7], 20, false);
    std::snprintf(tmp, sizeof tmp, "T%05u", unsigned(x % 99999));
    field(buf, tmp, 8, false);
    std::snprintf(tmp, sizeof tmp, "%u", unsigned(x % 1000000));
    field(buf, tmp, 10, true);
    std::snprintf(tmp, sizeof tmp, "%u.%02u", unsigned((x >> 8) % 100000), unsigned(x % 100));
    field(buf, tmp, 12, true);
    // COST exists in the classic shape only; writing it for holdings would shift every later field
    // by 12 bytes.
    if (!holdings) {
        std::snprintf(tmp, sizeof tmp, "-%u.%04u", unsigned((x >> 16) % 10000), unsigned(x % 10000));
        field(buf, tmp, 12, true);
    }
    // Days stop at 28 so that the date is valid in any month, February included.
    std::snprintf(tmp, sizeof tmp, "%04u%02u%02u", 1990 + unsigned(x % 35), 1 + unsigned((x >> 5) % 12),
                  1 + unsigned((x >> 9) % 28));
    // Every fiftieth record, starting with record 0, has a blank date.
    field(buf, r % 50 == 0 ? "" : tmp, 8, false);
    field(buf, (x & 1) ? "T" : "F", 1, false);
    std::snprintf(tmp, sizeof tmp, "%u.%04u", unsigned((x >> 20) % 100), unsigned((x >> 3) % 10000));
    field(buf, tmp, 10, true);
    field(buf, holdings ? sectors29[(x >> 11) % 29] : sectors[(x >> 11) % 5], 12, false);
    field(buf, r % 7 == 0 ? "see\tnote" : "", 10, false);
    std::snprintf(tmp, sizeof tmp, "%u.%03u", unsigned((x >> 24) % 100), unsigned((x >> 2) % 1000));
    field(buf, tmp, 8, true);
    // The modulus keeps the number within the field: at most 9998 in 4 digits, or 999998 in 6.
    std::snprintf(tmp, sizeof tmp, "%u", unsigned(holdings ? r % 9999 : r % 999999));
    field(buf, tmp, holdings ? 4 : 6, true);
}

// Writes a table of the shape at path.
inline void writeTable(const std::filesystem::path& path, Shape shape, std::uint64_t rows, bool someDeleted = false)
{
    const auto& fs = fieldsOf(shape);
    std::uint64_t recordLength = 1;
    for (const auto& f : fs)
        recordLength += std::uint64_t(f.length);
    // The 64 MB on top covers the header and leaves some slack. 1e7 classic records need 1.18 GB
    // plus that, and needDisk asks for twice the sum, about 2.5 GB.
    needDisk(rows * recordLength + (64u << 20), rows);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    writeHeader(fd, fs, rows);
    std::string buf;
    buf.reserve(1 << 22);
    // A fixed seed gives the same records on every run, and a larger table of a shape begins with
    // the records of a smaller one. It must not be 0: the shifts and xors below would then yield 0
    // for ever.
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t r = 0; r < rows; ++r) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        appendRecord(buf, shape, r, x, someDeleted);
        // Flushing 256 bytes early keeps the buffer within its reserved size, since the longest
        // record is 118 bytes.
        if (buf.size() >= (1 << 22) - 256) {
            writeAll(fd, buf);
            buf.clear();
        }
    }
    buf.push_back(0x1A);
    writeAll(fd, buf);
    ::close(fd);
}

// The path of a table of `rows` records of the classic shape (generated on first use).
inline std::filesystem::path table(std::uint64_t rows, bool someDeleted = false)
{
    static std::map<std::pair<std::uint64_t, bool>, std::filesystem::path> made;
    auto& slot = made[{rows, someDeleted}];
    if (!slot.empty())
        return slot;
    // The path is stored before the file is written; writeTable ends the process on the failures
    // it checks, so no later call gets a half-written table from them. Callers share the file, so
    // one that changes records should work on a copy, as the index benchmark does.
    slot = Folder::instance().path() / ("t" + std::to_string(rows) + (someDeleted ? "d" : "") + ".dbf");
    writeTable(slot, Shape::Classic, rows, someDeleted);
    return slot;
}

// The same for any shape.
inline std::filesystem::path table(Shape shape, std::uint64_t rows)
{
    // Classic tables go through the other overload and its map, so both ways of asking share one
    // file.
    if (shape == Shape::Classic)
        return table(rows);
    static std::map<std::pair<Shape, std::uint64_t>, std::filesystem::path> made;
    auto& slot = made[{shape, rows}];
    if (slot.empty()) {
        slot = Folder::instance().path() / (std::string(shapeName(shape)) + std::to_string(rows) + ".dbf");
        writeTable(slot, shape, rows);
    }
    return slot;
}

} // namespace benchtables
