// Reads a production index (.mdx) made of the fuzzer's bytes, in memory: every tag walked,
// the free chain followed, the expressions parsed, then one insert and one remove planned and
// committed on the copy. Any outcome but a crash, a hang or a sanitizer report is fine.
#include <cstdint>
#include <vector>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dbase::mdx;
    MemoryIndexIo io(std::vector<std::uint8_t>(data, data + size), "fuzz.mdx");
    auto file = MdxFile::read(io);
    if (!file)
        return 0;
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
    if (file->tags().empty() || std::uint64_t(file->header().pageCount) * kPageSize > size + (1u << 20))
        return 0;
    const Tag& tag = file->tags()[0];
    std::vector<std::uint8_t> key(tag.keyLength, ' ');
    IndexTransaction txn(*file, store);
    if (txn.insert(0, key, 1) && txn.remove(0, key, 1) && txn.insert(0, key, 2))
        (void)txn.commit();
    return 0;
}
