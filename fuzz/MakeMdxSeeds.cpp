// Writes the index fuzzer's seeds (fuzz/mdx-corpus): tables of our own with their indexes,
// one per shape of the format (no tag, an empty tag, one leaf, three levels, numeric keys,
// descending unique dates with a FOR clause, a free chain after posts), each in the fuzz
// input's layout (FuzzInput.h: the table, then the index). With --regressions, the smallest
// inputs of each fault a damaged index once led a post into (fuzz/mdx-regressions, see its
// README), each one documented change of a two-tag index. Run by hand when the format's
// seeds change:
//   build/<dir>/fuzz/fuzz_make_mdx_seeds fuzz/mdx-corpus
//   build/<dir>/fuzz/fuzz_make_mdx_seeds --regressions fuzz/mdx-regressions
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <functional>
#include <map>

#include "FuzzInput.h"
#include "dbase/LittleEndian.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"
#include "index/MdxFile.h"
#include "index/Node.h"

namespace {

// Each seed is built on disk by the engine's own code: a table is created and filled, indexed,
// optionally edited, and then both files are read back and joined into one input. The regressions
// start the same way, then split the joined input, parse the sound index in memory to find where
// its nodes lie, and overwrite a few bytes of a copy. Failures travel up as false, so a run stops
// at the first seed that cannot be made and exits with 1. Intermediate files live in a scratch
// folder under the system's temporary directory, which main removes at the end.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A table of `records` rows of the fuzzer's fields (TEST1 C50, TEST2 N10, NAME C30, BOUGHT
// D8) with these tags, and `posts` changes of TEST1 through the engine after it.
bool seed(const std::filesystem::path& out, const std::filesystem::path& scratch, const char* name, int records,
          const std::vector<dbase::IndexTagSpec>& tags, int posts = 0)
{
    // Named as the fuzzer names it: the index's header names its table.
    std::filesystem::create_directories(scratch / name);
    const auto table = scratch / name / "t.dbf";
    if (!dbase::createTable(table,
                            {{"TEST1", dbase::FieldType::Character, 50, 0},
                             {"TEST2", dbase::FieldType::Numeric, 10, 2},
                             {"NAME", dbase::FieldType::Character, 30, 0},
                             {"BOUGHT", dbase::FieldType::Date, 8, 0}},
                            0x57, dbase::MemoFlavour::None))
        return false;
    {
        // The block ends the table's scope, so the handle is gone before the index is built from
        // the file.
        auto t = dbase::Table::open(table);
        if (!t)
            return false;
        (*t)->setDurable(false);
        // Steps of 37 modulo 500 give distinct keys out of order for up to 500 rows: row 13 gets
        // "key 1481" and row 14 "key 1018". Days stay within 10 to 19 and months within 1 to 9, so
        // each date is valid; row 10 gives 2003-02-10.
        for (int i = 0; i < records; ++i) {
            auto e = (*t)->blankEdit();
            if (!(*t)->setCell(e, 0, "key " + std::to_string(1000 + (i * 37) % 500)) ||
                !(*t)->setCell(e, 1, std::to_string(i * 13 - 200) + ".5") ||
                !(*t)->setCell(e, 2, i % 3 ? "Calloway" : "aldermoor") ||
                !(*t)->setCell(e, 3,
                               std::to_string(2000 + i % 7) + "-0" + std::to_string(1 + i % 9) + "-1" +
                                   std::to_string(i % 10)) ||
                !(*t)->append(e))
                return false;
        }
    }
    if (!tags.empty() && !dbase::createProductionIndex(table, tags))
        return false;
    // An empty tag list still needs its index made, because the join below reads t.mdx.
    if (tags.empty() && !dbase::createProductionIndex(table, {}))
        return false;
    // Posting needs at least one record, as the row is taken modulo the count. With 60 records and
    // 40 posts the step of 7 reaches 40 different rows (0, 7, ... 56, 3, ...), and each key
    // changes from "key ..." to "changed ...", so its entry has to leave its old place in the
    // order.
    if (posts > 0) {
        auto t = dbase::Table::open(table);
        if (!t || (*t)->readOnly())
            return false;
        (*t)->setDurable(false);
        for (int i = 0; i < posts; ++i) {
            const std::uint32_t r = std::uint32_t((i * 7) % records);
            auto e = (*t)->editOf(*(*t)->readRecord(r));
            if (!(*t)->setCell(e, 0, "changed " + std::to_string(i)) || !(*t)->update(r, e))
                return false;
        }
    }
    std::ofstream(out / name, std::ios::binary) << fuzzinput::join(slurp(table), slurp(scratch / name / "t.mdx"));
    return true;
}

using Bytes = std::vector<std::uint8_t>;

// Overwrites four bytes in place and never grows the string, so at + 4 must lie within it.
void put32(std::string& b, std::uint64_t at, std::uint32_t v)
{
    dbase::storeLe32(reinterpret_cast<std::uint8_t*>(&b[std::size_t(at)]), v);
}
void put16(std::string& b, std::uint64_t at, std::uint16_t v)
{
    dbase::storeLe16(reinterpret_cast<std::uint8_t*>(&b[std::size_t(at)]), v);
}

// The regressions: a table with tag A (TEST1, two levels) and tag B (NAME+TEST1, three
// levels with 300 rows, else two), and one change of its index each.
struct Regression {
    // Also the name of the file written.
    const char* name;
    bool threeLevels; // B needs nodes between its root and its leaves
    // Gets the bytes to alter, and the parsed file and a node reader (tag number, page) that both
    // go on showing the undamaged index, whatever has been written to the bytes.
    std::function<void(std::string& index, const dbase::mdx::MdxFile& file,
                       const std::function<dbase::mdx::Node(std::size_t, std::uint32_t)>& node)>
        change;
};

bool regressions(const std::filesystem::path& out, const std::filesystem::path& scratch)
{
    using namespace dbase::mdx;
    // Byte offset of item i in a node. An item starts with its child's page number, so a put32
    // here redirects that child.
    auto slot = [](const Tag& t, const Node& node, std::size_t i) {
        return std::uint64_t(node.page) * kPageSize + kNodeHeaderSize + i * t.itemLength;
    };
    using NodeOf = std::function<Node(std::size_t, std::uint32_t)>;
    const std::vector<Regression> all{
        {"page-count-past-the-end-grew-the-file", false,
         [](std::string& i, const MdxFile&, const NodeOf&) { put32(i, FileOffset::kPageCount, 0x7FFFFFFF); }},
        {"page-count-inside-a-block", false,
         [](std::string& i, const MdxFile& f, const NodeOf&) {
             // A block spans several pages, so one page more leaves the count off a block
             // boundary.
             put32(i, FileOffset::kPageCount, f.header().pageCount + 1);
         }},
        {"free-chain-into-a-root-wrote-over-it", false,
         [](std::string& i, const MdxFile& f, const NodeOf&) {
             // The head of the free chain becomes a page that tag B still uses as its root.
             put32(i, FileOffset::kFirstFree, f.tags()[1].rootPage);
         }},
        {"free-chain-into-a-leaf-wrote-over-it", false,
         [](std::string& i, const MdxFile& f, const NodeOf& n) {
             put32(i, FileOffset::kFirstFree, n(0, f.tags()[0].rootPage).child(1));
         }},
        {"child-is-another-tags-root", false,
         [&](std::string& i, const MdxFile& f, const NodeOf& n) {
             // The two tags differ in key length: A's keys are 50 bytes and B's are 30 + 50 = 80.
             put32(i, slot(f.tags()[0], n(0, f.tags()[0].rootPage), 0), f.tags()[1].rootPage);
         }},
        {"child-points-back-at-the-root", true,
         [&](std::string& i, const MdxFile& f, const NodeOf& n) {
             // The first node of the middle level. Its item after the last counted key still
             // carries a child, hence the slot at size().
             const Node b1 = n(1, n(1, f.tags()[1].rootPage).child(0));
             put32(i, slot(f.tags()[1], b1, b1.size()), f.tags()[1].rootPage);
         }},
        {"two-nodes-share-a-child", true,
         [&](std::string& i, const MdxFile& f, const NodeOf& n) {
             const Node root = n(1, f.tags()[1].rootPage);
             // The second middle node's first child becomes the first middle node's first child,
             // so two parents lead to one leaf.
             put32(i, slot(f.tags()[1], n(1, root.child(1)), 0), n(1, root.child(0)).child(0));
         }},
        {"node-claims-more-entries-than-a-block-holds", false,
         [](std::string& i, const MdxFile& f, const NodeOf& n) {
             // A node's entry count is at its very start, so the offset has no header or slot
             // added.
             put32(i, std::uint64_t(n(0, f.tags()[0].rootPage).child(0)) * kPageSize, f.tags()[0].keysPerBlock + 1u);
         }},
        {"tag-count-zero-with-named-entries", false,
         [](std::string& i, const MdxFile&, const NodeOf&) { put16(i, FileOffset::kTagsInUse, 0); }},
        {"index-of-another-table", false,
         [](std::string& i, const MdxFile&, const NodeOf&) {
             // The explicit length of 7 keeps the closing NUL, and replacing 7 bytes with 7 leaves
             // every later offset where it was.
             i.replace(FileOffset::kTableName, 7, std::string("STOCKS\0", 7));
         }},
        {"key-length-the-expression-does-not-give", false,
         [](std::string& i, const MdxFile& f, const NodeOf&) {
             // TEST1 is 50 characters wide, so a key length of 30 contradicts tag A's expression.
             put16(i, std::uint64_t(f.tags()[0].headerPage) * kPageSize + TagOffset::kKeyLength, 30);
         }},
    };
    const auto blobs = scratch / "joined";
    std::filesystem::create_directories(blobs);
    for (const bool deep : {false, true}) {
        const char* base = deep ? "deep" : "shallow";
        if (!seed(blobs, scratch, base, deep ? 300 : 60,
                  {{"A", "TEST1", "", false, false}, {"B", "NAME+TEST1", "", false, false}}))
            return false;
        const std::string blob = slurp(blobs / base);
        // Undoes the join: four bytes of length n, n bytes of table, and the index from 4 + n on.
        const std::uint32_t n = dbase::loadLe32(reinterpret_cast<const std::uint8_t*>(blob.data()));
        const std::string table = blob.substr(4, n), index = blob.substr(4 + n);
        MemoryIndexIo io(Bytes(index.begin(), index.end()), "t.mdx");
        auto file = MdxFile::read(io);
        // The changes index tags 0 and 1 directly, so both must be there.
        if (!file || file->tags().size() != 2)
            return false;
        // Pages must come from the sound index, since the decoded node is dereferenced at once.
        // The captured io and file last for this pass of the loop only, as does the reader.
        const NodeOf nodeAt = [&](std::size_t tag, std::uint32_t page) {
            Bytes block(file->header().blockBytes);
            (void)io.readAt(std::uint64_t(page) * kPageSize, block);
            return *decodeNode(*file, file->tags()[tag], page, block, std::nullopt);
        };
        for (const Regression& r : all) {
            if (r.threeLevels != deep)
                continue;
            // A fresh copy for each regression, so that an input carries one change and not those
            // before it.
            std::string damaged = index;
            r.change(damaged, *file, nodeAt);
            std::ofstream(out / r.name, std::ios::binary) << fuzzinput::join(table, damaged);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool regressionsOnly = argc == 3 && std::string(argv[1]) == "--regressions";
    if (argc != 2 && !regressionsOnly) {
        std::fprintf(stderr, "usage: fuzz_make_mdx_seeds [--regressions] FOLDER\n");
        return 2;
    }
    // The folder is the last argument in both forms of the command.
    const std::filesystem::path dir = argv[argc - 1];
    std::filesystem::create_directories(dir);
    const auto scratch = std::filesystem::temp_directory_path() / "hv-mdx-seeds";
    std::filesystem::create_directories(scratch);
    if (regressionsOnly) {
        const bool made = regressions(dir, scratch);
        std::error_code ec;
        // The error code overload keeps a failed cleanup from throwing, so the exit code still
        // tells whether the inputs were made.
        std::filesystem::remove_all(scratch, ec);
        return made ? 0 : 1;
    }
    bool ok = seed(dir, scratch, "no-tags", 3, {});
    ok = ok && seed(dir, scratch, "empty-tag", 0, {{"T", "NAME", "", false, false}});
    // UPPER changes the order here: by byte value "Calloway" sorts before "aldermoor", but in
    // capitals it sorts after it.
    ok = ok && seed(dir, scratch, "one-leaf", 5, {{"T", "UPPER(NAME)", "", false, false}});
    ok = ok && seed(dir, scratch, "three-levels", 150, {{"T", "NAME+TEST1", "", false, false}});
    // Keys run from -200.5 to 307.5, so both signs occur.
    ok = ok && seed(dir, scratch, "numeric", 40, {{"N", "TEST2", "", false, false}});
    // TEST2 is i * 13 - 200 with ".5" added, first positive at row 16 (8.5), so the FOR clause
    // keeps rows 16 to 29 of the 30.
    ok = ok && seed(dir, scratch, "dates-descending-unique", 30,
                    {{"D", "BOUGHT", ".NOT. DELETED() .AND. TEST2 > 0", true, true}, {"C", "NAME", "", false, false}});
    ok = ok && seed(dir, scratch, "free-chain", 60, {{"T", "TEST1", "", false, false}}, 40);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return ok ? 0 : 1;
}
