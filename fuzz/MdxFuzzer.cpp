// A table and its production index (.mdx) made of the fuzzer's bytes (a 4-byte little-endian
// length, the table's bytes, then the index's; see FuzzInput.h). The index is read in memory:
// every tag walked, the free chain followed, the expressions parsed, one insert and one remove
// planned and committed on the copy. Then both files go to a scratch folder of this process
// and take the maintenance path as the viewer and the tools do: the table opened for writing
// (the checks at open), a key changed, a record appended and one deleted where it opened
// writable, the index checked against the table, and rebuilt when the open refused it for
// its damage. Any outcome but a crash, a hang or a sanitizer report is fine.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzInput.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"
#include "index/Expression.h"
#include "index/IndexTransaction.h"
#include "index/MdxFile.h"
#include "index/PageStore.h"
#include "index/TagWalk.h"

namespace {

std::vector<dbase::Field> someFields()
{
    std::vector<dbase::Field> f;
    auto add = [&](const char* name, dbase::FieldType type, std::uint32_t len) {
        dbase::Field x;
        x.name = name;
        x.type = type;
        x.length = len;
        x.offset = f.empty() ? 1 : f.back().offset + f.back().length;
        f.push_back(x);
    };
    add("TEST1", dbase::FieldType::Character, 50);
    add("TEST2", dbase::FieldType::Numeric, 10);
    add("NAME", dbase::FieldType::Character, 30);
    add("BOUGHT", dbase::FieldType::Date, 8);
    return f;
}

void readIndex(const std::vector<std::uint8_t>& bytes)
{
    using namespace dbase::mdx;
    MemoryIndexIo io(bytes, "fuzz.mdx");
    auto file = MdxFile::read(io);
    (void)readTagDefinitions(io);
    if (!file)
        return;
    MdxPageStore store(*file);
    (void)store.freeChain();
    static const auto fields = someFields();
    for (const Tag& tag : file->tags()) {
        std::uint64_t seen = 0;
        (void)walkTag(*file, store, tag, [&](std::span<const std::uint8_t>, std::uint32_t) { return ++seen < 200000; });
        (void)Expression::parse(tag.keyExpression, fields);
        (void)Expression::parse(tag.forExpression, fields);
    }
    // The write path, while the file's page count keeps its growth in memory small.
    if (file->tags().empty() || std::uint64_t(file->header().pageCount) * kPageSize > bytes.size() + (1u << 20))
        return;
    const Tag& tag = file->tags()[0];
    std::vector<std::uint8_t> key(tag.keyLength, ' ');
    IndexTransaction txn(*file, store);
    if (txn.insert(0, key, 1) && txn.remove(0, key, 1) && txn.insert(0, key, 2))
        (void)txn.commit();
}

// This process's scratch folder, made once and removed at its end.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        std::random_device seed;
        dir =
            std::filesystem::temp_directory_path() / ("hv-mdx-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(dir);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::filesystem::path& scratch()
{
    static const Scratch s;
    return s.dir;
}

void write(const std::filesystem::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool refusedForItsIndex(const dbase::Table& t)
{
    for (const auto& r : t.readOnlyReasons())
        if (r.id == dbase::ReasonId::IndexDamaged || r.id == dbase::ReasonId::IndexMismatch ||
            r.id == dbase::ReasonId::IndexForeign || r.id == dbase::ReasonId::IndexStale)
            return true;
    return false;
}

void maintain(std::string_view table, std::string_view index)
{
    // Small tables only: a post writes where the header's numbers say.
    if (table.size() > (1u << 20) || index.size() > (4u << 20))
        return;
    const auto& dir = scratch();
    const auto path = dir / "t.dbf";
    std::error_code ec;
    std::filesystem::remove(dir / "t.dbf-journal", ec);
    write(path, table);
    write(dir / "t.mdx", index);
    bool rebuild = false;
    {
        auto t = dbase::Table::open(path);
        if (!t)
            return;
        dbase::Table& tb = **t;
        rebuild = refusedForItsIndex(tb);
        if (!tb.readOnly() && !tb.fields().empty() && tb.recordCount() < 100000) {
            tb.setDurable(false);
            if (auto r = tb.readRecord(0)) {
                auto edit = tb.editOf(*r);
                if (tb.setCell(edit, 0, "zz9"))
                    (void)tb.update(0, edit);
            }
            auto added = tb.blankEdit();
            if (tb.setCell(added, 0, "aa1"))
                (void)tb.append(added);
            if (tb.recordCount() > 1)
                if (auto r = tb.readRecord(1))
                    (void)tb.markDeleted(1, *r);
            rebuild = rebuild || refusedForItsIndex(tb);
        }
    }
    (void)dbase::checkProductionIndex(path);
    if (rebuild && dbase::rebuildProductionIndex(path))
        (void)dbase::checkProductionIndex(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto files = fuzzinput::split(data, size);
    readIndex(std::vector<std::uint8_t>(files.memo.begin(), files.memo.end()));
    maintain(files.table, files.memo);
    return 0;
}
