// Writes the journal fuzzer's seeds (fuzz/journal-corpus): records as posts leave them, each
// with a table of its own after it, in the fuzzer's input form (JournalFuzzer.cpp).
//
//   fuzz_make_journal_seeds fuzz/journal-corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/JournalRecord.h"

namespace {

using dbase::JournalRecord;
using Bytes = std::vector<std::uint8_t>;

// A range of file `file` written with `after`, where the file held `old` (`old` shorter when
// the range runs past the file's end).
JournalRecord::Range range(std::uint8_t file, std::uint64_t offset, const Bytes& old, const Bytes& after,
                           std::uint64_t sizeBefore)
{
    JournalRecord::Range r;
    r.file = file;
    r.offset = offset;
    r.length = std::uint32_t(after.size());
    r.before = old;
    r.after.assign(after.begin(), after.begin() + std::ptrdiff_t(old.size()));
    JournalRecord::forEachAddedPiece(offset, after.size(), sizeBefore, [&](std::uint64_t from, std::uint64_t to) {
        r.added.push_back(JournalRecord::digest(std::span(after.data() + (from - offset), std::size_t(to - from))));
    });
    return r;
}

void write(const std::filesystem::path& folder, const std::string& name, const JournalRecord& record,
           const Bytes& table)
{
    const Bytes journal = record.encode();
    Bytes input = {std::uint8_t(journal.size()), std::uint8_t(journal.size() >> 8), std::uint8_t(journal.size() >> 16),
                   std::uint8_t(journal.size() >> 24)};
    input.insert(input.end(), journal.begin(), journal.end());
    input.insert(input.end(), table.begin(), table.end());
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_journal_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    Bytes table(600, ' ');
    table[599] = 0x1A;

    // An update of a record across a sector boundary: the table holds half of it.
    JournalRecord update;
    update.sequence = 41;
    update.kind = dbase::PostKind::Update;
    update.record = 7;
    update.files.push_back({dbase::JournalRole::Table, "t.dbf", 600, 600});
    const Bytes oldRecord(40, ' '), newRecord(40, 'N');
    update.ranges.push_back(range(0, 490, oldRecord, newRecord, 600));
    update.ranges.push_back(range(0, 1, Bytes{126, 1, 15}, Bytes{127, 2, 3}, 600));
    Bytes torn = table;
    std::fill(torn.begin() + 490, torn.begin() + 512, 'N');
    write(folder, "update-torn", update, torn);
    write(folder, "update-done", update, [&] {
        Bytes t = table;
        std::fill(t.begin() + 490, t.begin() + 530, 'N');
        t[1] = 127, t[2] = 2, t[3] = 3;
        return t;
    }());

    // An append over the end mark with a memo and an index page past their ends.
    JournalRecord append;
    append.sequence = 42;
    append.kind = dbase::PostKind::Append;
    append.record = 15;
    append.files.push_back({dbase::JournalRole::Memo, "t.dbt", 600, 1536});
    append.files.push_back({dbase::JournalRole::Table, "t.dbf", 600, 640});
    append.files.push_back({dbase::JournalRole::ProductionIndex, "t.mdx", 600, 2048});
    append.ranges.push_back(range(0, 0, Bytes(4, ' '), Bytes{3, 0, 0, 0}, 600));
    append.ranges.push_back(range(0, 1024, {}, Bytes(512, 'm'), 600));
    append.ranges.push_back(range(1, 4, Bytes(4, ' '), Bytes{15, 0, 0, 0}, 600));
    Bytes appended(40, 'A');
    appended.back() = 0x1A;
    append.ranges.push_back(range(1, 599, Bytes{0x1A}, appended, 600));
    append.ranges.push_back(range(2, 1024, {}, Bytes(1024, 'i'), 600));
    write(folder, "append-three-files", append, table);
    Bytes cut = table;
    cut.insert(cut.end(), {'A', 'A'});
    write(folder, "append-cut-short", append, cut);

    // A file the record names that is gone.
    JournalRecord gone = update;
    gone.files[0].name = "x.dbf";
    write(folder, "file-missing", gone, table);
    return 0;
}
