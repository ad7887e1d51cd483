// Writes the fuzz target's seed inputs (small tables of our own, each rule of the format in
// use once) into the folder given: fuzz_make_seeds fuzz/corpus
#include <cstdio>
#include <fstream>
#include <string>

#include "FuzzInput.h"
#include "TableBuilder.h"

using dbase::test::Bytes;
using dbase::test::MemoBuilder;
using dbase::test::TableBuilder;

namespace {

// Builds tables and memo files in memory with the test builders and writes each pair, joined, as
// one input file. Valid tables come first, with and without memos, followed by tables whose
// headers or cells bend one rule at a time. Where there is a memo, its notes are added before the
// table is built, because the records store the pointers that adding them returns.
std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The folder must exist already, as opening a stream does not create it. Without a memo the second
// part of the blob is empty.
void put(const std::string& folder, const std::string& name, const Bytes& table, const Bytes& memo = {})
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    const std::string blob = fuzzinput::join(view(table), view(memo));
    out.write(blob.data(), std::streamsize(blob.size()));
}

// Fields only; the caller adds the records, giving the cells in this order.
TableBuilder allTypes()
{
    return TableBuilder()
        .field("NAME", 'C', 12)
        .field("QTY", 'N', 6)
        .field("PRICE", 'N', 9, 2)
        .field("RATE", 'F', 12, 4)
        .field("BOUGHT", 'D', 8)
        .field("ACTIVE", 'L', 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_make_seeds FOLDER\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    // A full record, a deleted one, a blank one, and one whose cells after the name hold text
    // unfit for their types.
    put(dir, "all-types",
        allTypes()
            .record({"Harbour Ltd", "120", "14.50", "1.2500E+00", "20240131", "T"})
            .deleted({"Gone", "1", "1.00", "0", "20200101", "F"})
            .record({"", "", "", "", "", "?"})
            .record({"Bad", "*****", "1,5", "x", "24/01/20", "Q"})
            .bytes());

    auto m3 = MemoBuilder::dbase3();
    const auto a = m3.add("First note\r\nsecond line");
    // Longer than the 512-byte block of a dBASE III memo, so the note runs on into a second one.
    const auto b = m3.add(std::string(700, 'x'));
    put(dir, "memo-dbase3",
        TableBuilder()
            .version(0x83)
            .field("TITLE", 'C', 8)
            .field("NOTES", 'M', 10)
            .record({"one", MemoBuilder::pointer(a)})
            .record({"two", MemoBuilder::pointer(b)})
            .record({"none", ""})
            .bytes(),
        m3.bytes());

    auto m4 = MemoBuilder::dbase4(64);
    // 0x8D before the line feed is dBASE's soft line break, as opposed to a hard 0x0D.
    const auto c = m4.add("Soft\x8D\nbreak");
    const auto d = m4.add(std::string(150, 'y'));
    // The second record's pointers are the extremes of ten digits: zero, and 9999999999, which is
    // more than 32 bits can hold (4294967295).
    put(dir, "memo-dbase4",
        TableBuilder()
            .version(0x8B)
            .field("TITLE", 'C', 8)
            .field("NOTES", 'M', 10)
            .field("BLOB", 'B', 10)
            .record({"one", MemoBuilder::pointer(c), MemoBuilder::pointer(d)})
            .record({"two", "0000000000", "9999999999"})
            .bytes(),
        m4.bytes());

    // With no fields, a record is just its one-byte deletion flag.
    put(dir, "no-fields", TableBuilder().headerCount(1).rawRecord(" ").endOfFile(false).bytes());
    put(dir, "terminator-0a-padding",
        TableBuilder().terminator(0x0A).headerPadding(3).field("N", 'N', 4).record({"12"}).bytes());
    // The decimals byte serves as the high byte of the length: 0x01 and 0x2C make 0x012C, the 300
    // characters of the record.
    put(dir, "long-character",
        TableBuilder().field("LONG", 'C', 0x2C, 0x01).rawRecord(" " + std::string(300, 'z')).bytes());
    // The header claims 50 records where one was written.
    put(dir, "count-past-end", TableBuilder().field("N", 'N', 4).record({"1"}).headerCount(50).bytes());
    put(dir, "unknown-type", TableBuilder().field("WHEN", 'T', 8).record({"abcdefgh"}).bytes());
    // Both the field's name and its cell hold bytes above 0x7F, so each needs the code page named
    // by the language driver byte.
    put(dir, "cp866",
        TableBuilder().languageDriver(0x26).field("\x88\x8C\x9F", 'C', 6).record({"\x8F\xE0\xA8\xA2"}).bytes());
    return 0;
}
