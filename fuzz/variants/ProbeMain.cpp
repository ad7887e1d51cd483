// variant_probe FILE.dbf: opens a table for writing as the viewer does and says, one line
// per finding, what the engine made of it. The damaged-variant runner (run_variants.py)
// reads these lines; the tool itself judges nothing.
//
//   open refused CODE RULE                  the engine refused the table
//   open writable | open read-only ID,...   it opened; the read-only reason ids
//   layout fields N record-length R widths W zero-width Z
//                                           the field list as the engine took it
//   memo cells N as-number M [RECORD FIELD TEXT]
//                                           memo cells decoded, and how many that are not a
//                                           value yet show nothing but digits
//   append refused CODE RULE | append done overwrote B header-changed H
//                                           a blank record appended (writable opens only):
//                                           bytes of whole records past the header's count
//                                           that it overwrote, header bytes other than the
//                                           date and the count that it changed
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dbase/Table.h"

namespace {

constexpr std::uint32_t kMemoRecordsChecked = 20000;
constexpr std::uint64_t kCompareBytes = 1 << 20;

const char* codeName(dbase::ErrorCode code)
{
    switch (code) {
    case dbase::ErrorCode::Io:
        return "io";
    case dbase::ErrorCode::NotFound:
        return "not-found";
    case dbase::ErrorCode::OtherFormat:
        return "other-format";
    case dbase::ErrorCode::Encrypted:
        return "encrypted";
    case dbase::ErrorCode::Damaged:
        return "damaged";
    case dbase::ErrorCode::ReadOnly:
        return "read-only";
    case dbase::ErrorCode::Locked:
        return "locked";
    case dbase::ErrorCode::Conflict:
        return "conflict";
    case dbase::ErrorCode::RecordUnavailable:
        return "record-unavailable";
    case dbase::ErrorCode::ValueRefused:
        return "value-refused";
    case dbase::ErrorCode::CodePage:
        return "code-page";
    }
    return "unknown";
}

std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text.substr(0, 40))
        out.push_back(c > ' ' && c < 0x7F ? char(c) : '.');
    return out.empty() ? "-" : out;
}

bool onlyDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::uint8_t> readBytes(const std::string& path, std::uint64_t from, std::uint64_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::size_t(std::min(count, kCompareBytes)));
    in.seekg(std::streamoff(from));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(in ? bytes.size() : std::size_t(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

std::uint64_t fileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? std::uint64_t(in.tellg()) : 0;
}

void printLayout(const dbase::Table& table)
{
    std::uint64_t widths = 0;
    std::size_t zero = 0;
    for (const auto& f : table.fields()) {
        widths += f.length;
        zero += f.length == 0;
    }
    std::printf("layout fields %zu record-length %u widths %llu zero-width %zu\n", table.fields().size(),
                unsigned(table.header().recordLength), static_cast<unsigned long long>(widths), zero);
}

void checkMemos(const dbase::Table& table)
{
    std::size_t cells = 0, asNumber = 0;
    std::string first;
    const std::uint32_t records = std::min(table.liveCount(), kMemoRecordsChecked);
    dbase::Cell cell;
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::uint32_t physical = table.physicalOf(i);
        auto record = table.readRecord(physical);
        if (!record)
            continue;
        for (std::size_t f = 0; f < table.fields().size(); ++f) {
            if (!table.fields()[f].isMemo())
                continue;
            table.decode(*record, f, cell);
            ++cells;
            if (cell.state != dbase::CellState::Value && onlyDigits(cell.text)) {
                if (asNumber++ == 0)
                    first = std::to_string(physical) + " " + std::to_string(f) + " " + printable(cell.text);
            }
        }
    }
    std::printf("memo cells %zu as-number %zu%s%s\n", cells, asNumber, first.empty() ? "" : " ", first.c_str());
}

// Appends one blank record and compares what it must not touch: the whole records the file
// holds past the header's count (after the end mark, when one follows the last counted
// record), and the header apart from the date (1-3) and count (4-7).
void checkAppend(dbase::Table& table, const std::string& path)
{
    const auto& h = table.header();
    const std::uint64_t headerLength = h.headerLength, recordLength = h.recordLength;
    std::uint64_t from = headerLength + std::uint64_t(h.headerRecordCount) * recordLength;
    std::uint64_t end = fileSize(path);
    if (const auto mark = readBytes(path, from, 1); !mark.empty() && mark[0] == 0x1A)
        ++from;
    if (end > from) {
        const auto last = readBytes(path, end - 1, 1);
        if (!last.empty() && last[0] == 0x1A && (end - 1 - from) % recordLength == 0)
            --end;
    }
    const std::uint64_t extraBytes = end > from ? (end - from) / recordLength * recordLength : 0;
    const auto headerBefore = readBytes(path, 0, headerLength);
    const auto tailBefore = readBytes(path, from, extraBytes);

    table.setDurable(false);
    auto edit = table.blankEdit();
    auto appended = table.append(edit);
    if (!appended) {
        std::printf("append refused %s %s\n", codeName(appended.error().code),
                    appended.error().id == dbase::ReasonId::None
                        ? "-"
                        : std::string(dbase::reasonKey(appended.error().id)).c_str());
        return;
    }
    const auto headerAfter = readBytes(path, 0, headerLength);
    const auto tailAfter = readBytes(path, from, extraBytes);
    std::size_t overwrote = 0, headerChanged = 0;
    for (std::size_t i = 0; i < tailBefore.size(); ++i)
        overwrote += i >= tailAfter.size() || tailAfter[i] != tailBefore[i];
    for (std::size_t i = 0; i < headerBefore.size(); ++i)
        headerChanged += (i < 1 || i > 7) && (i >= headerAfter.size() || headerAfter[i] != headerBefore[i]);
    std::printf("append done overwrote %zu header-changed %zu\n", overwrote, headerChanged);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: variant_probe FILE.dbf\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    auto table = dbase::Table::open(path);
    if (!table) {
        std::printf(
            "open refused %s %s\n", codeName(table.error().code),
            table.error().id == dbase::ReasonId::None ? "-" : std::string(dbase::reasonKey(table.error().id)).c_str());
        return 0;
    }
    auto& t = **table;
    if (!t.readOnly()) {
        std::puts("open writable");
    } else {
        std::string ids;
        for (const auto& r : t.readOnlyReasons())
            ids += (ids.empty() ? "" : ",") + std::string(dbase::reasonKey(r.id));
        std::printf("open read-only %s\n", ids.empty() ? "-" : ids.c_str());
    }
    printLayout(t);
    checkMemos(t);
    if (!t.readOnly())
        checkAppend(t, path);
    std::fflush(stdout);
    return 0;
}
