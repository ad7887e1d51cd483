// Writes the index fuzzer's seeds (fuzz/mdx-corpus): indexes of our own, one per shape of the
// format (no tag, an empty tag, one leaf, three levels, numeric, descending unique dates with
// a FOR clause, a free chain after removals). Run by hand when the format's seeds change:
//   build/<dir>/fuzz/fuzz_make_mdx_seeds fuzz/mdx-corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/IndexBuild.h"
#include "index/IndexTransaction.h"
#include "index/MdxFile.h"

using namespace dbase::mdx;

namespace {

// Each seed is an index built in memory and then written out as one file. The helpers make tag
// definitions and matching keys, build sorts the keys and turns both into index bytes, and save
// puts those bytes on disk. Tags and entry sets are paired by position. The last seed is also
// reopened and changed by a transaction before it is saved.
TagDefinition tag(const char* name, const char* expr, KeyType type, std::size_t len)
{
    TagDefinition d;
    d.name = name;
    d.keyExpression = expr;
    d.keyType = type;
    d.keyLength = len;
    return d;
}

// Keys lie end to end in one array, so key i starts at i * len and belongs to records[i]. With len
// 10, i = 4 gives "key 1004" plus two spaces, for record 5. A len below 8 would cut digits off.
SortedEntries charEntries(int n, std::size_t len)
{
    SortedEntries e;
    for (int i = 0; i < n; ++i) {
        std::string k = "key " + std::to_string(1000 + i);
        k.resize(len, ' ');
        e.keys.insert(e.keys.end(), k.begin(), k.end());
        e.records.push_back(std::uint32_t(i + 1));
    }
    return e;
}

bool save(const std::filesystem::path& dir, const char* name, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<std::uint8_t> build(const std::vector<TagDefinition>& tags, std::vector<SortedEntries> entries)
{
    MemoryIndexIo io;
    // Each set is sorted by its own tag's rules before writing, so every tag needs an entry set at
    // the same position.
    for (std::size_t i = 0; i < tags.size(); ++i)
        sortEntries(entries[i], tags[i].keyLength, tags[i].keyType, tags[i].descending, tags[i].unique);
    if (!writeIndex(io, "SEED", tags, entries))
        std::exit(1);
    return io.bytes();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_mdx_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    bool ok = save(dir, "no-tags", build({}, {}));
    ok &= save(dir, "empty-tag", build({tag("T", "NAME", KeyType::Character, 10)}, {SortedEntries{}}));
    ok &= save(dir, "one-leaf", build({tag("T", "UPPER(NAME)", KeyType::Character, 10)}, {charEntries(5, 10)}));
    ok &= save(dir, "three-levels", build({tag("T", "NAME+TEST1", KeyType::Character, 100)}, {charEntries(150, 100)}));

    SortedEntries numbers;
    for (int i = 0; i < 40; ++i) {
        // i = 0 gives -200.5, i = 15 gives -5.5 and i = 16 gives 8.5, so the keys cover both
        // signs.
        auto d = Decimal::parse(std::to_string(i * 13 - 200) + ".5");
        const auto k = encodeNumericKey(*d, 10);
        numbers.keys.insert(numbers.keys.end(), k.begin(), k.end());
        numbers.records.push_back(std::uint32_t(i + 1));
    }
    ok &= save(dir, "numeric", build({tag("N", "TEST2", KeyType::Numeric, 12)}, {numbers}));

    TagDefinition dates = tag("D", "BOUGHT", KeyType::Date, 8);
    dates.descending = true;
    dates.unique = true;
    dates.forExpression = ".NOT. DELETED() .AND. TEST2 > 0";
    SortedEntries days;
    for (int i = 0; i < 30; ++i) {
        // Days run from 1 to 30 while years and months wrap: i = 6 is 2006-07-07, i = 7 is
        // 2000-08-08. The dates are all valid and distinct, but not in order.
        const auto k = encodeDateKey(double(julianDay(2000 + i % 7, 1 + i % 12, 1 + i)));
        days.keys.insert(days.keys.end(), k.begin(), k.end());
        days.records.push_back(std::uint32_t(i + 1));
    }
    ok &= save(dir, "dates-descending-unique", build({dates, tag("C", "NAME", KeyType::Character, 30)}, {days, charEntries(30, 30)}));

    // Removals leave a free chain.
    MemoryIndexIo io(build({tag("T", "NAME", KeyType::Character, 100)}, {charEntries(60, 100)}));
    auto file = MdxFile::read(io);
    if (!file)
        return 1;
    MdxPageStore store(*file);
    IndexTransaction txn(*file, store);
    // Regenerates the same keys and records the index was built from, because each removal names
    // both.
    const SortedEntries all = charEntries(60, 100);
    for (int i = 0; i < 40; ++i)
        if (!txn.remove(0, std::span(all.keys.data() + std::size_t(i) * 100, 100), all.records[std::size_t(i)]))
            return 1;
    if (!txn.commit())
        return 1;
    // Taken after the commit, with records 41 to 60 still indexed.
    ok &= save(dir, "free-chain", io.bytes());
    return ok ? 0 : 1;
}
