/*
 * Puts a variant's table and index into a folder as t.dbf and t.mdx, posts to the table if it
 * opens writable, and measures the index against a reference before and after. A measurement
 * flattens both the index on disk and a rebuilt copy into sorted entries per tag, then merges the
 * two lists to count what differs. The steps share nothing but those files, so their order
 * matters: the table must be closed before the second measurement. The rebuild comes last because
 * it changes the index being measured.
 */
#include "Probe.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <unordered_set>

#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"
#include "index/IndexIo.h"
#include "index/MdxFile.h"
#include "index/Node.h"

namespace damage {

namespace {

using namespace dbase::mdx;

void writeFile(const std::filesystem::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

using Entry = std::pair<Bytes, std::uint32_t>;             // key, record
using Entries = std::map<std::string, std::vector<Entry>>; // by tag name, sorted

// Every entry each tag reaches from its root through nodes that decode; a node reached twice
// is walked once, so a shared subtree is not counted twice.
Entries reachable(const Bytes& index)
{
    Entries out;
    MemoryIndexIo io(index, "t.mdx");
    auto file = MdxFile::read(io);
    if (!file)
        return out;
    Bytes block(file->header().blockBytes);
    for (const Tag& t : file->tags()) {
        // Creates the tag's list even if no node decodes, so the tag still appears in the result,
        // with no entries.
        auto& entries = out[t.name];
        std::unordered_set<std::uint32_t> seen;
        std::vector<std::pair<std::uint32_t, int>> stack{{t.rootPage, 0}};
        while (!stack.empty() && seen.size() < 200000) {
            const auto [page, depth] = stack.back();
            stack.pop_back();
            // Depth is tested before the page is marked as seen, so a page first met too deep can
            // still be walked when a shorter path reaches it.
            if (depth >= kMaxDepth || !seen.insert(page).second)
                continue;
            auto got = io.readAt(std::uint64_t(page) * kPageSize, block);
            if (!got || *got != block.size())
                continue;
            auto n = decodeNode(*file, t, page, block, std::nullopt);
            if (!n)
                continue;
            if (n->leaf) {
                for (std::size_t i = 0; i < n->size(); ++i) {
                    const auto k = n->key(i);
                    // The key is copied out because the next read overwrites block.
                    entries.emplace_back(Bytes(k.begin(), k.end()), n->pointers[i]);
                }
                continue;
            }
            // A branch holds one more child than keys. Pushing from the last down makes the first
            // child pop first: with 2 keys, children 2, 1, 0 are pushed and 0 is walked next.
            for (std::size_t i = n->size() + 1; i-- > 0;)
                stack.emplace_back(n->child(i), depth + 1);
        }
        // Orders by key, then record; difference relies on this.
        std::sort(entries.begin(), entries.end());
    }
    return out;
}

// Entries in one and not the other, counted with their repeats.
std::uint64_t difference(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    std::uint64_t n = 0;
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // The end tests come first so neither list is read past its end. For {1,2,2} against
        // {2,3}: 1 counts, one 2 pairs off, the second 2 counts, then 3 counts, giving 3.
        if (j == b.size() || (i < a.size() && a[i] < b[j]))
            ++n, ++i;
        else if (i == a.size() || b[j] < a[i])
            ++n, ++j;
        else
            ++i, ++j;
    }
    return n;
}

// The same table rebuilt with the tag definitions of index (as dbfindex --rebuild would);
// nothing when they cannot be read.
std::optional<Entries> rebuiltWith(const std::filesystem::path& dir, const Bytes& index)
{
    const auto ref = dir / "reference";
    std::filesystem::create_directories(ref);
    std::filesystem::copy_file(dir / "t.dbf", ref / "t.dbf", std::filesystem::copy_options::overwrite_existing);
    writeFile(ref / "t.mdx", index);
    // The reference folder is reused by every measurement, so a journal left there would belong to
    // an earlier copy of the table.
    std::filesystem::remove(ref / "t.dbf-journal");
    if (!dbase::rebuildProductionIndex(ref / "t.dbf"))
        return std::nullopt;
    return reachable(readFile(ref / "t.mdx"));
}

Distance measure(const std::filesystem::path& dir, const Bytes& baseIndex)
{
    Distance d;
    // The reference: the same table rebuilt with the index's own definitions, or with the
    // base's where those cannot be read.
    auto rebuilt = rebuiltWith(dir, readFile(dir / "t.mdx"));
    if (!rebuilt)
        rebuilt = rebuiltWith(dir, baseIndex);
    // If neither rebuild works, the reference is empty and every entry reached in the index counts
    // as extra.
    const Entries want = rebuilt ? *rebuilt : Entries{};
    const Entries have = reachable(readFile(dir / "t.mdx"));
    for (const auto& [tag, entries] : want) {
        auto it = have.find(tag);
        d.entries += difference(entries, it == have.end() ? std::vector<Entry>{} : it->second);
    }
    // Tags the reference lacks were not visited above, so their whole lists count here.
    for (const auto& [tag, entries] : have)
        if (!want.count(tag))
            d.entries += entries.size();
    auto problems = dbase::checkProductionIndex(dir / "t.dbf");
    if (!problems) {
        // The prefix keeps a check that could not run apart from a rule that a completed check
        // reported.
        d.rules.insert("check:" + std::string(dbase::reasonKey(problems.error().id)));
    } else {
        for (const auto& p : *problems)
            if (p.id != dbase::ReasonId::MdxEntryMissing && p.id != dbase::ReasonId::MdxEntryExtra)
                d.rules.insert(std::string(dbase::reasonKey(p.id)));
    }
    return d;
}

bool isIndexReason(dbase::ReasonId id)
{
    using dbase::ReasonId;
    return id == ReasonId::IndexDamaged || id == ReasonId::IndexMismatch || id == ReasonId::IndexForeign;
}

// The posts a user makes: a key changed, a new row, a deletion.
void post(dbase::Table& t, Outcome& o)
{
    t.setDurable(false);
    const std::uint32_t n = t.recordCount();
    auto tried = [&](bool ok) {
        ++o.posts;
        o.accepted += ok;
    };
    // With 5 records this edits 0 and 2; with 1 it edits record 0 twice; with none it edits
    // nothing.
    for (std::uint32_t r : {0u, n / 2}) {
        if (r >= n)
            continue;
        auto bytes = t.readRecord(r);
        if (!bytes)
            continue;
        auto edit = t.editOf(*bytes);
        // A record that cannot be read or a cell that is refused is not counted as a post.
        if (!t.setCell(edit, 0, r == 0 ? "Q42" : "A1"))
            continue;
        tried(bool(t.update(r, edit)));
    }
    auto added = t.blankEdit();
    if (t.setCell(added, 0, "M500"))
        tried(bool(t.append(added)));
    if (n > 2) {
        // Read afresh, since with 4 or 5 records the loop above may have just changed record 2.
        if (auto bytes = t.readRecord(2))
            tried(bool(t.markDeleted(2, *bytes)));
    }
}

} // namespace

Outcome probe(const Variant& v, const Bytes& baseIndex, const std::filesystem::path& dir)
{
    Outcome o;
    writeFile(dir / "t.dbf", v.table);
    writeFile(dir / "t.mdx", v.index);
    o.before = measure(dir, baseIndex);
    bool indexRefused = false;
    {
        // This scope ends the table's life before the files are measured again and rebuilt.
        auto t = dbase::Table::open(dir / "t.dbf");
        if (!t) {
            o.open = "refused";
            o.reasons = std::string(dbase::reasonKey(t.error().id));
            return o;
        }
        o.open = (*t)->readOnly() ? "read-only" : "writable";
        for (const auto& r : (*t)->readOnlyReasons()) {
            o.reasons += (o.reasons.empty() ? "" : ",") + std::string(dbase::reasonKey(r.id));
            if (r.id == dbase::ReasonId::IndexDamaged && r.details.size() > 1)
                o.reasons += ":" + r.details[1];
            indexRefused = indexRefused || isIndexReason(r.id);
        }
        if (!(*t)->readOnly())
            post(**t, o);
    }
    o.after = measure(dir, baseIndex);
    if (!indexRefused)
        return o;
    // The open named the rebuild: it mends every index whose definitions can be read.
    auto io = FileIndexIo::open(dir / "t.mdx", false);
    // Found out before the rebuild, which may replace the definitions.
    const bool readable = io && readTagDefinitions(**io).has_value();
    // Assigning an error destroys the open index reader, so the rebuild does not run while it is
    // held.
    io = tl::unexpected(dbase::Error{});
    auto rebuilt = dbase::rebuildProductionIndex(dir / "t.dbf");
    if (!rebuilt) {
        o.note = rebuilt.error().message.substr(0, 160);
        // Unreadable definitions take precedence over whatever error the rebuild gave.
        o.rebuild = !readable ? "definitions-unreadable"
                    : rebuilt.error().id == dbase::ReasonId::IndexExpression ||
                            rebuilt.error().code == dbase::ErrorCode::ValueRefused
                        ? "expression"
                        : "failed";
        return o;
    }
    auto problems = dbase::checkProductionIndex(dir / "t.dbf");
    // Sound needs a check that ran and found nothing; a check that itself failed gives unsound
    // with an empty note.
    o.rebuild = problems && problems->empty() ? "sound" : "unsound";
    if (o.rebuild == "unsound" && problems && !problems->empty())
        o.note = (*problems)[0].text.substr(0, 160);
    return o;
}

} // namespace damage
