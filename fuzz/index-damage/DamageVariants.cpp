/*
 * Builds small dBASE tables with MDX indexes and derives from them a fixed list of damaged copies,
 * each differing from its base by one described change. makeBases makes the undamaged pairs in
 * memory. makeVariants decodes each base index once with mapIndex into page numbers and nodes,
 * then hands that map to the kind functions listed in makers. Those functions touch no bytes: they
 * return Change objects, whose apply runs later on a fresh copy of the base. The randomness is
 * seeded from names, so the output depends on the bases and on the order of the lists here.
 */
#include "DamageVariants.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include "TableBuilder.h"
#include "TestPlatform.h"
#include "dbase/LittleEndian.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"
#include "index/MdxFile.h"
#include "index/Node.h"
#include "index/PageStore.h"

namespace damage {

namespace {

using namespace dbase::mdx;

// A file that cannot be opened gives an empty vector, not an error.
Bytes readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Every value is worked out from the record number, so the same count gives the same table bytes
// and, through them, the same variants.
Bytes fourTagTable(int records)
{
    dbase::test::TableBuilder b;
    b.languageDriver(0x57)
        .field("CODE", 'C', 8)
        .field("NAME", 'C', 30)
        .field("BOUGHT", 'D', 8)
        .field("QTY", 'N', 8)
        .field("NOTE", 'C', 10);
    const char* names[] = {"Aldermoor", "brevent", "Calloway", "dunmere", "Estrela", "fjordvik", "Gallowgate"};
    for (int i = 0; i < records; ++i) {
        // 37 and 300 share no factor, so 300 records in a row get 300 different codes and then the
        // codes repeat. Record 1 has C1037, record 9 has C1033 (333 % 300 = 33). The 60-record
        // table has no duplicate code, the 2000-record one has each six or seven times.
        const std::string code = "C" + std::to_string(1000 + (i * 37) % 300);
        const std::string name = std::string(names[i % 7]) + " " + std::to_string(i % 11);
        // Every 13th record has a blank date, so the BOUGHT tag gets blank keys too. Record 1 has
        // 20010215. The month stays within 01 to 09, which is why the fixed "0" in front is
        // enough.
        const std::string date =
            i % 13 == 0 ? "" : std::to_string(2000 + i % 20) + "0" + std::to_string(1 + i % 9) + "15";
        // Quantities run from -5 to 44, with a blank at every 17th record, so the QTY tag's filter
        // has records to leave out. Record 1 has 2, record 50 has -5.
        const std::string qty = i % 17 == 0 ? "" : std::to_string((i * 7) % 50 - 5);
        // Records 4, 13, 22 and so on are marked deleted, which gives the .NOT. DELETED() part of
        // the filter something to reject.
        if (i % 9 == 4)
            b.deleted({code, name, date, qty, ""});
        else
            b.record({code, name, date, qty, ""});
    }
    return b.bytes();
}

// The four tags cover different key shapes: a plain field, an expression joining two fields, a
// date, and a number with a filter. The filter makes the QTY tree hold fewer entries than the
// table has records.
std::vector<dbase::IndexTagSpec> fourTagSpecs()
{
    return {{"CODE", "CODE", "", false, false},
            {"NAMECODE", "UPPER(NAME)+CODE", "", false, false},
            {"BOUGHT", "BOUGHT", "", true, false},
            {"QTY", "QTY", "QTY > 0 .AND. .NOT. DELETED()", false, true}};
}

// A base made by our engine in a scratch folder: the table, its index, and `posts` updates of
// CODE through the engine (the spare pages they leave go on the free chain at the close).
Base engineBase(const std::string& name, int records, int posts)
{
    const auto dir = hv::test::makeTempDir("hv-damage-base");
    const auto table = dir / "t.dbf";
    writeFile(table, fourTagTable(records));
    // Without its bases the campaign means nothing, so a failure here ends the whole process with
    // status 2 and is not passed to the caller.
    if (!dbase::createProductionIndex(table, fourTagSpecs())) {
        std::fprintf(stderr, "index_damage: the base %s could not be made\n", name.c_str());
        std::exit(2);
    }
    if (posts > 0) {
        // The table must live only inside this block: it is closed when t goes out of scope, and
        // the files are read back after that. Reading them earlier would miss what the close
        // writes.
        auto t = dbase::Table::open(table);
        if (!t)
            std::exit(2);
        (*t)->setDurable(false);
        for (int i = 0; i < posts; ++i) {
            // 131 and 2000 share no factor, so 300 posts on 2000 records touch 300 different
            // records spread over the table. Post 16 goes to record 96 (2096 % 2000).
            const std::uint32_t r = std::uint32_t((i * 131) % records);
            // The new codes P0 to P39 sort after all the C codes, so each post moves an entry from
            // somewhere in the CODE tree towards its end. NAMECODE contains CODE, so its keys
            // change as well.
            auto edit = (*t)->editOf(*(*t)->readRecord(r));
            (void)(*t)->setCell(edit, 0, "P" + std::to_string(i % 40));
            if (!(*t)->update(r, edit))
                std::exit(2);
        }
    }
    Base b{name, readFile(table), readFile(dir / "t.mdx")};
    // Both files are in memory by now, so the base does not depend on the folder.
    hv::test::removeTree(dir);
    return b;
}

// What a variant needs to know of an index: its tags, and each tree level by level.
struct TagMap {
    std::string name;
    std::uint32_t headerPage = 0, root = 0;
    std::uint16_t itemLength = 0, keyLength = 0, keysPerBlock = 0;
    std::vector<std::vector<std::uint32_t>> levels; // pages of each depth, in key order
    // Keyed by page number. The kind functions look nodes up with at(), so each page named in
    // levels needs an entry here.
    std::map<std::uint32_t, Node> nodes;
};

struct IndexMap {
    std::uint32_t pageCount = 0, firstFree = 0, blockBytes = 0, pagesPerBlock = 0;
    std::vector<TagMap> tags;
    // Stays empty both when the index has no free pages and when its chain cannot be read.
    std::vector<std::uint32_t> freeChain;
};

// Walks each tag's tree breadth first from its root. One unreadable or undecodable node gives up
// the whole map, and makeVariants then makes nothing from that base.
std::optional<IndexMap> mapIndex(const Bytes& bytes)
{
    MemoryIndexIo io(bytes, "t.mdx");
    auto file = MdxFile::read(io);
    if (!file)
        return std::nullopt;
    IndexMap m{file->header().pageCount,
               file->header().firstFree,
               file->header().blockBytes,
               file->header().pagesPerBlock,
               {},
               {}};
    MdxPageStore store(*file);
    // A chain that cannot be read is not fatal: the trees are still mapped, and only the variants
    // that need free pages are left out.
    if (auto chain = store.freeChain())
        m.freeChain = *chain;
    Bytes block(file->header().blockBytes);
    for (const Tag& t : file->tags()) {
        TagMap tm{t.name, t.headerPage, t.rootPage, t.itemLength, t.keyLength, t.keysPerBlock, {}, {}};
        std::vector<std::uint32_t> level{t.rootPage};
        // The limit of 8 levels ends the walk even if the pointers form a loop, where the next
        // level would never be empty.
        while (!level.empty() && tm.levels.size() < 8) {
            tm.levels.push_back(level);
            std::vector<std::uint32_t> next;
            for (std::uint32_t p : level) {
                if (!store.read(p, block))
                    return std::nullopt;
                auto n = decodeNode(*file, t, p, block, std::nullopt);
                if (!n)
                    return std::nullopt;
                // An interior node with size() entries has size() + 1 children, the last one
                // behind the final entry, hence the <=. Taking children from left to right keeps
                // each level in key order, so front() and back() are its lowest and highest pages.
                if (!n->leaf)
                    for (std::size_t i = 0; i <= n->size(); ++i)
                        next.push_back(n->child(i));
                // The node is moved away here, so its children must have been collected before.
                tm.nodes.emplace(p, std::move(*n));
            }
            level = std::move(next);
        }
        m.tags.push_back(std::move(tm));
    }
    return m;
}

// A write past the end is dropped and never grows the file, so a change can be applied to a file
// shorter than it expects. The wider writers and the table edits rely on this.
void put8(Bytes& b, std::uint64_t at, std::uint8_t v)
{
    if (at < b.size())
        b[std::size_t(at)] = v;
}
// Low byte first: 0x0457 is stored as 57 04.
void put16(Bytes& b, std::uint64_t at, std::uint16_t v)
{
    put8(b, at, std::uint8_t(v));
    put8(b, at + 1, std::uint8_t(v >> 8));
}
// Low byte first: 0x01020304 is stored as 04 03 02 01. Each byte is checked for range by itself,
// so a value across the end of the file is written in part.
void put32(Bytes& b, std::uint64_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        put8(b, at + std::uint64_t(i), std::uint8_t(v >> (8 * i)));
}
// Flips exactly one bit (0 to 7), so inside the file the byte is sure to change, whatever it held.
// Past the end it does nothing.
void flip(Bytes& b, std::uint64_t at, int bit)
{
    if (at < b.size())
        b[std::size_t(at)] ^= std::uint8_t(1u << bit);
}

// The page number is widened before the multiplication, so a large one cannot overflow 32 bits.
std::uint64_t pageAt(std::uint32_t page) { return std::uint64_t(page) * kPageSize; }
// File offset of the page number at the front of entry i. With i equal to the node's size() it is
// the trailing slot behind the last entry, which is how the callers reach the last child.
std::uint64_t childSlot(const TagMap& t, std::uint32_t page, std::size_t i)
{
    return pageAt(page) + kNodeHeaderSize + i * t.itemLength;
}

// splitmix64, seeded from a name: the same numbers everywhere.
struct Rng {
    std::uint64_t state = 0;
    explicit Rng(const std::string& seed)
    {
        // The cast to an unsigned byte gives the same seed whether char is signed or not.
        for (char c : seed)
            state = state * 1099511628211ull + std::uint8_t(c);
    }
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be zero. The standard distributions may differ from one library
    // to another, while this remainder does not.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// The variants of one kind are made by a function of the base and its map, each a change of
// the index (and rarely of the table).
struct Change {
    // Also serves as a key: kAlwaysInSlice in IndexDamageMain.cpp finds variants by this exact
    // text and the base name. Rewording a description drops its variant from that list without any
    // error.
    std::string what;
    // Runs after the maker has returned, so the closures capture page numbers and offsets by
    // value. A reference to a maker's local would dangle.
    std::function<void(Bytes& index, Bytes& table)> apply;
};
using KindMaker = std::function<std::vector<Change>(const Base&, const IndexMap&, const std::vector<Base>&)>;

std::vector<Change> truncations(const Base& b, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<std::uint64_t> sizes{0, 1, 31, 543, 544, 1024, 2047, 2048, 2560};
    for (const TagMap& t : m.tags) {
        sizes.push_back(pageAt(t.headerPage) + 100);
        sizes.push_back(pageAt(t.root) + 8);
    }
    const std::uint64_t n = b.index.size();
    // In an index shorter than 1024 bytes these subtractions wrap to huge values, which the s < n
    // test below throws out.
    for (std::uint64_t cut : {n / 2, n - 1024, n - 512, n - 1})
        sizes.push_back(cut);
    // unique removes only neighbouring equals, so the sort must come first. Without both steps,
    // two tags giving the same offset would make the same variant twice.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::vector<Change> out;
    // Only a size below the present one is a cut; resize would otherwise pad the file with zeros
    // or leave it as it is.
    for (std::uint64_t s : sizes)
        if (s < n)
            out.push_back(
                {"cut to " + std::to_string(s) + " bytes", [s](Bytes& i, Bytes&) { i.resize(std::size_t(s)); }});
    return out;
}

// One change per bit, so 4 bytes give 32 changes. The byte number in the description counts from
// `at`, not from the start of the file.
std::vector<Change> bitsOf(const std::string& what, std::uint64_t at, std::size_t bytes)
{
    std::vector<Change> out;
    for (std::size_t k = 0; k < bytes; ++k)
        for (int bit = 0; bit < 8; ++bit)
            out.push_back({what + " byte " + std::to_string(k) + " bit " + std::to_string(bit),
                           [a = at + k, bit](Bytes& i, Bytes&) { flip(i, a, bit); }});
    return out;
}

void append(std::vector<Change>& to, std::vector<Change> more)
{
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// 17 bytes are covered, which makes 136 variants for each base.
std::vector<Change> headerBits(const Base&, const IndexMap&, const std::vector<Base>&)
{
    std::vector<Change> out;
    append(out, bitsOf("block size", FileOffset::kPagesPerBlock, 4));
    append(out, bitsOf("tag slots, entry length, tags in use", FileOffset::kTagSlots, 5));
    append(out, bitsOf("page count, first free page", FileOffset::kPageCount, 8));
    return out;
}

std::vector<Change> tagTableBits(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    // Only the first two tags are taken, at 12 bytes or 96 variants each. The entry offset is
    // worked out from the tag's place in m.tags, so that list must keep the order of the tag table
    // in the file.
    for (std::size_t t = 0; t < std::min<std::size_t>(m.tags.size(), 2); ++t) {
        const std::uint64_t at = kTagTableOffset + t * kTagEntrySize;
        const std::string tag = "tag " + m.tags[t].name + " entry: ";
        append(out, bitsOf(tag + "header page", at + TagEntryOffset::kHeaderPage, 4));
        append(out, bitsOf(tag + "name", at + TagEntryOffset::kName, 2));
        append(out, bitsOf(tag + "format, links, type", at + TagEntryOffset::kKeyFormat, 6));
    }
    return out;
}

// 15 bytes a tag, so 120 variants for each tag and 480 for a base with four.
std::vector<Change> tagHeaderBits(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    for (const TagMap& t : m.tags) {
        const std::uint64_t h = pageAt(t.headerPage);
        const std::string tag = "tag " + t.name + " header: ";
        append(out, bitsOf(tag + "root", h + TagOffset::kRoot, 4));
        append(out, bitsOf(tag + "key format, type", h + TagOffset::kKeyFormat, 2));
        append(out, bitsOf(tag + "key length, keys per block", h + TagOffset::kKeyLength, 4));
        append(out, bitsOf(tag + "item length", h + TagOffset::kItemLength, 2));
        append(out, bitsOf(tag + "unique", h + TagOffset::kUnique, 1));
        append(out, bitsOf(tag + "has FOR", h + TagOffset::kHasFilter, 1));
        append(out, bitsOf(tag + "first leaf", h + TagOffset::kFirstLeaf, 1));
    }
    return out;
}

std::vector<Change> nodeBits(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    for (const TagMap& t : m.tags) {
        // The nodes depend on the depth: a lone root is itself a leaf and stands alone, two levels
        // add a first and a middle leaf, three add an interior node. At 16 flips a node that is
        // 16, 48 or 64 variants a tag.
        std::vector<std::pair<std::string, std::uint32_t>> nodes{{"root", t.root}};
        if (t.levels.size() > 2)
            nodes.push_back({"interior", t.levels[1].back()});
        if (t.levels.size() > 1) {
            nodes.push_back({"first leaf", t.levels.back().front()});
            nodes.push_back({"middle leaf", t.levels.back()[t.levels.back().size() / 2]});
        }
        for (const auto& [kind, page] : nodes) {
            const Node& n = t.nodes.at(page);
            // The count, the pointers and the keys of the first entries, the trailing pointer.
            const std::uint64_t span = kNodeHeaderSize + std::uint64_t(n.size() + 1) * t.itemLength;
            // Each node has its own generator, so a tag added or a tree grown deeper does not
            // shift the flips chosen in the other nodes.
            Rng rng(t.name + kind);
            for (int k = 0; k < 16; ++k) {
                // The first four flips go to bytes 0 to 3, the entry count, one in each; the rest
                // fall anywhere in the used span. The order of the draws matters: taking the bit
                // before the offset would change the variants behind existing ids.
                const std::uint64_t at = k < 4 ? std::uint64_t(k) : rng.below(span);
                const int bit = int(rng.below(8));
                out.push_back(
                    {"tag " + t.name + " " + kind + " byte " + std::to_string(at) + " bit " + std::to_string(bit),
                     [a = pageAt(page) + at, bit](Bytes& i, Bytes&) { flip(i, a, bit); }});
            }
        }
    }
    return out;
}

std::vector<Change> pagesPastTheEnd(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    // Pages are numbered from zero, so the page count itself is the first number past the end.
    const std::uint32_t end = m.pageCount;
    for (const TagMap& t : m.tags) {
        const std::uint64_t h = pageAt(t.headerPage);
        // The last four values are not past the end: they are low page numbers and the tag's own
        // header page, which lead to pages that can be read but are not this tree's root.
        for (std::uint32_t root : {end, end + m.pagesPerBlock, end + 1000, 0xFFFFFFFFu, 0u, 1u, 3u, t.headerPage})
            out.push_back({"tag " + t.name + " root " + std::to_string(root),
                           [h, root](Bytes& i, Bytes&) { put32(i, h + TagOffset::kRoot, root); }});
        // A root on a single level is a leaf, so it has no child pointer to spoil.
        if (t.levels.size() > 1)
            out.push_back({"tag " + t.name + " root's first child past the end",
                           [a = childSlot(t, t.root, 0), end](Bytes& i, Bytes&) { put32(i, a, end + 100); }});
        out.push_back({"tag " + t.name + " first leaf past the end",
                       [h, end](Bytes& i, Bytes&) { put32(i, h + TagOffset::kFirstLeaf, end + 7); }});
    }
    out.push_back(
        {"first free page past the end", [end](Bytes& i, Bytes&) { put32(i, FileOffset::kFirstFree, end + 40); }});
    return out;
}

std::vector<Change> cycles(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    for (const TagMap& t : m.tags) {
        // A tree of one level has no child pointers to bend back, so the base with 60 records adds
        // nothing to this kind.
        if (t.levels.size() < 2)
            continue;
        const Node& root = t.nodes.at(t.root);
        out.push_back({"tag " + t.name + " root's first child is the root",
                       [a = childSlot(t, t.root, 0), r = t.root](Bytes& i, Bytes&) { put32(i, a, r); }});
        // The first child lies on the way to the lowest keys and the last child on the way to the
        // highest, so the two loops are met by different descents.
        out.push_back({"tag " + t.name + " root's last child is the root",
                       [a = childSlot(t, t.root, root.size()), r = t.root](Bytes& i, Bytes&) { put32(i, a, r); }});
        if (t.levels.size() > 2) {
            const std::uint32_t mid = t.levels[1].front();
            const Node& n = t.nodes.at(mid);
            out.push_back({"tag " + t.name + " a second-level node's first child is the root",
                           [a = childSlot(t, mid, 0), r = t.root](Bytes& i, Bytes&) { put32(i, a, r); }});
            out.push_back({"tag " + t.name + " a second-level node's last child is the root",
                           [a = childSlot(t, mid, n.size()), r = t.root](Bytes& i, Bytes&) { put32(i, a, r); }});
            out.push_back({"tag " + t.name + " a second-level node's first child is itself",
                           [a = childSlot(t, mid, 0), mid](Bytes& i, Bytes&) { put32(i, a, mid); }});
        }
        // A leaf's trailing word names the root: an interior node pointing back up.
        const std::uint32_t leaf = t.levels.back().front();
        const Node& l = t.nodes.at(leaf);
        out.push_back({"tag " + t.name + " first leaf's trailing word is the root",
                       [a = childSlot(t, leaf, l.size()), r = t.root](Bytes& i, Bytes&) { put32(i, a, r); }});
    }
    return out;
}

std::vector<Change> sharedNodes(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    for (std::size_t ti = 0; ti < m.tags.size(); ++ti) {
        const TagMap& t = m.tags[ti];
        // Pairs each tag with the next and the last with the first: with four tags, 0 goes with 1
        // and 3 with 0. With a single tag the pair is the tag itself, which the test below skips.
        const TagMap& other = m.tags[(ti + 1) % m.tags.size()];
        if (&other != &t) {
            if (t.levels.size() > 1) {
                out.push_back({"tag " + t.name + " root's first child is " + other.name + "'s root",
                               [a = childSlot(t, t.root, 0), r = other.root](Bytes& i, Bytes&) { put32(i, a, r); }});
                if (other.levels.size() > 1)
                    out.push_back({"tag " + t.name + " root's first child is a leaf of " + other.name,
                                   [a = childSlot(t, t.root, 0), l = other.levels.back().front()](Bytes& i, Bytes&) {
                                       put32(i, a, l);
                                   }});
            }
            out.push_back(
                {"tag " + t.name + " has " + other.name + "'s root",
                 [h = pageAt(t.headerPage), r = other.root](Bytes& i, Bytes&) { put32(i, h + TagOffset::kRoot, r); }});
        }
        if (t.levels.size() < 2)
            continue;
        const Node& root = t.nodes.at(t.root);
        // Slot 1 exists only if the root has at least one entry. With exactly one entry it is also
        // the last slot, so this variant and the next make the same change.
        if (root.size() >= 1)
            out.push_back({"tag " + t.name + " root names its first child twice",
                           [a = childSlot(t, t.root, 1), c = root.child(0)](Bytes& i, Bytes&) { put32(i, a, c); }});
        out.push_back(
            {"tag " + t.name + " root's last child is its first",
             [a = childSlot(t, t.root, root.size()), c = root.child(0)](Bytes& i, Bytes&) { put32(i, a, c); }});
        // Needs two neighbours on the second level. The second node gets a child of the first, so
        // that subtree is reached by two paths and the child it replaces by none.
        if (t.levels.size() > 2 && t.levels[1].size() > 1) {
            const std::uint32_t a = t.levels[1][0], b = t.levels[1][1];
            const Node& na = t.nodes.at(a);
            out.push_back({"tag " + t.name + " two second-level nodes share a child",
                           [at = childSlot(t, b, 0), c = na.child(0)](Bytes& i, Bytes&) { put32(i, at, c); }});
            out.push_back({"tag " + t.name + " two second-level nodes share their last child",
                           [at = childSlot(t, b, t.nodes.at(b).size()), c = na.child(na.size())](Bytes& i, Bytes&) {
                               put32(i, at, c);
                           }});
        }
    }
    return out;
}

std::vector<Change> overfull(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    for (const TagMap& t : m.tags) {
        const std::uint64_t h = pageAt(t.headerPage);
        // Whole entries that fit behind the node header; the division rounds down. With 1000 bytes
        // left and 12-byte items it is 83, so fits + 1 would run past the block.
        const std::uint32_t fits = (m.blockBytes - kNodeHeaderSize) / t.itemLength;
        std::vector<std::pair<std::string, std::uint32_t>> nodes{{"root", t.root}};
        if (t.levels.size() > 1)
            nodes.push_back({"first leaf", t.levels.back().front()});
        // The counts go to either side of both limits, the header's keys per block and the room in
        // the block, and up to the largest 32-bit value. Where the two limits are equal, some
        // counts repeat under different ids.
        for (const auto& [kind, page] : nodes)
            for (std::uint32_t count : {std::uint32_t(t.keysPerBlock) + 1, fits, fits + 1,
                                        std::uint32_t(t.keysPerBlock), 0xFFFFu, 0xFFFFFFFFu})
                out.push_back({"tag " + t.name + " " + kind + " claims " + std::to_string(count) + " entries",
                               [a = pageAt(page), count](Bytes& i, Bytes&) { put32(i, a, count); }});
        // Here the nodes stay as they are and the limit in the tag header moves. With a limit of
        // 1, nodes that were within bounds hold too many entries.
        for (std::uint16_t kpb : {std::uint16_t(t.keysPerBlock + 1), std::uint16_t(fits),
                                  std::uint16_t(t.keysPerBlock * 2), std::uint16_t(1)})
            out.push_back({"tag " + t.name + " keys per block " + std::to_string(kpb),
                           [h, kpb](Bytes& i, Bytes&) { put16(i, h + TagOffset::kKeysPerBlock, kpb); }});
    }
    return out;
}

std::vector<Change> freeChains(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    auto head = [](std::uint32_t p) { return [p](Bytes& i, Bytes&) { put32(i, FileOffset::kFirstFree, p); }; };
    // Each of these starts the free chain at a page still in use, so a page taken from it for new
    // data would belong to a live tree or tag header.
    for (const TagMap& t : m.tags) {
        out.push_back({"free chain starts at tag " + t.name + "'s root", head(t.root)});
        out.push_back({"free chain starts at tag " + t.name + "'s header", head(t.headerPage)});
        if (t.levels.size() > 1) {
            out.push_back({"free chain starts at tag " + t.name + "'s first leaf", head(t.levels.back().front())});
            out.push_back({"free chain starts at tag " + t.name + "'s last leaf", head(t.levels.back().back())});
        }
        if (t.levels.size() > 2)
            out.push_back({"free chain starts at an interior node of tag " + t.name, head(t.levels[1].back())});
    }
    // Needs an index that already has free pages, such as the base with posts. The link to the
    // next free page is written 4 bytes into the page; a page that links to itself makes the
    // shortest loop.
    if (!m.freeChain.empty()) {
        const std::uint32_t first = m.freeChain.front();
        const TagMap& t = m.tags.front();
        for (const auto& [what, page] : std::vector<std::pair<std::string, std::uint32_t>>{
                 {"a leaf of " + t.name, t.levels.back()[t.levels.back().size() / 2]},
                 {"the root of " + t.name, t.root},
                 {"itself", first},
                 {"the tag header of " + t.name, t.headerPage}})
            out.push_back({"the first free page links to " + what,
                           [a = pageAt(first) + 4, p = page](Bytes& i, Bytes&) { put32(i, a, p); }});
        if (m.freeChain.size() > 1)
            out.push_back({"the second free page links back to the first",
                           [a = pageAt(m.freeChain[1]) + 4, first](Bytes& i, Bytes&) { put32(i, a, first); }});
    }
    return out;
}

std::vector<Change> blockSizes(const Base&, const IndexMap&, const std::vector<Base>&)
{
    std::vector<Change> out;
    // The first five pairs agree at 512 bytes a page (3 pages, 1536 bytes) but not with how the
    // file is laid out. Then come zero and three pairs that contradict themselves, such as 2 pages
    // with 1023 bytes. Only the header changes; no page is moved.
    for (auto [ppb, bs] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{
             {1, 512}, {3, 1536}, {4, 2048}, {8, 4096}, {64, 32768}, {0, 0}, {2, 512}, {1, 1024}, {2, 1023}})
        out.push_back(
            {std::to_string(ppb) + " pages, " + std::to_string(bs) + " bytes a block", [ppb, bs](Bytes& i, Bytes&) {
                 put16(i, FileOffset::kPagesPerBlock, ppb);
                 put16(i, FileOffset::kBlockBytes, bs);
             }});
    return out;
}

std::vector<Change> tagCounts(const Base&, const IndexMap& m, const std::vector<Base>&)
{
    std::vector<Change> out;
    // A count equal to the true one is skipped, since it would leave the index undamaged. With
    // four tags all six values are used.
    for (std::uint16_t n : {std::uint16_t(0), std::uint16_t(1), std::uint16_t(m.tags.size() + 1), std::uint16_t(47),
                            std::uint16_t(48), std::uint16_t(0xFFFF)})
        if (n != m.tags.size())
            out.push_back(
                {"tags in use " + std::to_string(n), [n](Bytes& i, Bytes&) { put16(i, FileOffset::kTagsInUse, n); }});
    return out;
}

std::vector<Change> foreign(const Base& b, const IndexMap&, const std::vector<Base>& bases)
{
    std::vector<Change> out;
    out.push_back({"the header names the table STOCKS", [](Bytes& i, Bytes&) {
                       // The array is filled with zeros to its 16 bytes and all of them are
                       // written, so nothing of a longer old name is left behind.
                       const char name[16] = "STOCKS";
                       for (std::size_t k = 0; k < 16; ++k)
                           put8(i, FileOffset::kTableName + k, std::uint8_t(name[k]));
                   }});
    // The whole index is swapped while the table stays. Bases are told apart by name, so the names
    // must be unique.
    for (const Base& other : bases)
        if (other.name != b.name)
            out.push_back(
                {"the index of " + other.name + " beside it", [idx = other.index](Bytes& i, Bytes&) { i = idx; }});
    // The same table with other rows put in since, the index left as it was.
    out.push_back({"every 50th record's CODE changed behind the index", [](Bytes&, Bytes& t) {
                       // The table header gives the record count at byte 4, its own length at 8
                       // and the record length at 10. Record r starts at hl + r * rl, and the 1
                       // skips the deletion mark before the first field. With 2000 records 40 are
                       // changed, with 60 only records 0 and 50.
                       const std::uint64_t hl = dbase::loadLe16(&t[8]), rl = dbase::loadLe16(&t[10]);
                       const std::uint32_t n = dbase::loadLe32(&t[4]);
                       for (std::uint32_t r = 0; r < n; r += 50)
                           for (int k = 0; k < 8; ++k)
                               put8(t, hl + r * rl + 1 + std::uint64_t(k), std::uint8_t("X9999   "[k]));
                   }});
    out.push_back({"the last record's CODE changed behind the index", [](Bytes&, Bytes& t) {
                       const std::uint64_t hl = dbase::loadLe16(&t[8]), rl = dbase::loadLe16(&t[10]);
                       // With no records n - 1 wraps to 4294967295, and the offset lands far past
                       // the end, where put8 drops the write.
                       const std::uint32_t n = dbase::loadLe32(&t[4]);
                       for (int k = 0; k < 8; ++k)
                           put8(t, hl + (n - 1) * rl + 1 + std::uint64_t(k), std::uint8_t("Y1       "[k]));
                   }});
    return out;
}

const std::vector<std::pair<std::string, KindMaker>>& makers()
{
    // The names become the id prefixes, and the order here is the order of the variants and of the
    // printed table. Numbers restart in each kind, so adding a kind leaves the ids of the others
    // alone; adding a change in the middle of a kind shifts those after it.
    static const std::vector<std::pair<std::string, KindMaker>> all{
        {"truncate", truncations},
        {"header-bits", headerBits},
        {"tag-table-bits", tagTableBits},
        {"tag-header-bits", tagHeaderBits},
        {"node-bits", nodeBits},
        {"page-past-end", pagesPastTheEnd},
        {"cycle", cycles},
        {"shared", sharedNodes},
        {"overfull", overfull},
        {"free-chain", freeChains},
        {"block-size", blockSizes},
        {"tag-count", tagCounts},
        {"foreign", foreign},
    };
    return all;
}

} // namespace

const std::vector<std::string>& kinds()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, maker] : makers())
            n.push_back(name);
        return n;
    }();
    return names;
}

std::vector<Base> makeBases(const std::filesystem::path& corpus)
{
    // Ids run on from base to base within a kind, so this order is part of them. The corpus base
    // goes last, so in most kinds the ids of these three are the same with or without it. In
    // "foreign" each base also gets a variant for every other one, so there the numbers do shift.
    std::vector<Base> bases{engineBase("four-tags", 2000, 0), engineBase("four-tags-small", 60, 0),
                            engineBase("four-tags-posted", 2000, 300)};
    const auto table = corpus / "idataconnect-jdbfdriver" / "TEST.DBF";
    const auto index = corpus / "idataconnect-jdbfdriver" / "TEST.MDX";
    if (std::filesystem::exists(table) && std::filesystem::exists(index)) {
        // Its header names the table TEST: it goes beside t.dbf under that name's index.
        Bytes idx = readFile(index);
        // Padded with zeros to 16 bytes, so that the rest of TEST is wiped out and not just its
        // first letter.
        const char name[16] = "T";
        for (std::size_t k = 0; k < 16; ++k)
            put8(idx, FileOffset::kTableName + k, std::uint8_t(name[k]));
        bases.push_back({"dbase-written", readFile(table), std::move(idx)});
    }
    return bases;
}

std::vector<Variant> makeVariants(const std::vector<Base>& bases)
{
    std::vector<Variant> out;
    std::vector<std::optional<IndexMap>> maps;
    // One entry for each base, even when the mapping failed, so that maps and bases share the same
    // index.
    for (const Base& b : bases)
        maps.push_back(mapIndex(b.index));
    for (const auto& [kind, maker] : makers()) {
        // Counts over all bases of the kind and is not reset for each base, which keeps the ids
        // unique.
        std::size_t n = 0;
        for (std::size_t bi = 0; bi < bases.size(); ++bi) {
            if (!maps[bi])
                continue;
            for (Change& c : maker(bases[bi], *maps[bi], bases)) {
                Variant v;
                char id[64];
                // Padded to at least four digits: number 7 of "cycle" is cycle-0007.
                std::snprintf(id, sizeof id, "%s-%04zu", kind.c_str(), n++);
                v.id = id;
                v.kind = kind;
                v.base = bases[bi].name;
                v.what = c.what;
                // Each variant holds full copies of both files, so memory grows with the number of
                // variants times the size of the base. The copies are needed because apply changes
                // them in place and the base must stay whole for the next variant.
                v.table = bases[bi].table;
                v.index = bases[bi].index;
                c.apply(v.index, v.table);
                out.push_back(std::move(v));
            }
        }
    }
    return out;
}

} // namespace damage
