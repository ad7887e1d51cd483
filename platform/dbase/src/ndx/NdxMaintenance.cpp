/*
 * Keeps the .ndx files of an open table in step with its records. NamedIndexes::open checks them
 * through openOne and either keeps a file or notes why it was refused; reopenReplaced tries the
 * refused ones again once another file stands under the name. IndexPosts::plan works out the
 * changes of one post, first in the production index, then through planNamed in the kept .ndx
 * files, with the writes held in staged files. The caller collects these with appendWrites and
 * ends with committed or abandon, which drop the staged files and the index lock.
 */
#include "NdxMaintenance.h"

#include <algorithm>

#include "read/Damage.h"
#include "file/FileSystem.h"
#include "file/LockProtocol.h"
#include "table/TableImpl.h"
#include "index/IndexMaintenance.h"
#include "write/WriteRefusal.h"
#include "NdxTree.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Try.h"

namespace dbase::ndx {

namespace {

// Records the open looks up in each index: the first and last few, and some between.
constexpr std::uint32_t kEnds = 3, kBetween = 5;

NdxIndex::Shape shapeOf(const NdxHeader& h) { return {h.expression, h.numeric, h.keyLength, h.unique}; }

// Gives zero-based positions, sorted and without repeats. For 100 records the ends are 0, 1, 2,
// 97, 98, 99 and the ones between 16, 33, 50, 66, 83; for 2 records the two sources overlap and
// just 0 and 1 remain.
std::vector<std::uint32_t> sampleRecords(std::uint32_t count)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < std::min(count, kEnds); ++i) {
        out.push_back(i);
        out.push_back(count - 1 - i);
    }
    for (std::uint32_t i = 1; i <= kBetween && count > 0; ++i)
        out.push_back(static_cast<std::uint32_t>(std::uint64_t(count) * i / (kBetween + 1)));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The table's record count as its header says now (another program may have appended since
// the open); never fewer than the open saw.
std::uint32_t recordsNow(const Table::Impl& t)
{
    std::uint8_t count[4] = {};
    auto got = t.file.readAt(layout::kRecordCount, count, sizeof count);
    // A failed or short read counts as 0, so the maximum below falls back on the counts known from
    // the open.
    const std::uint32_t now = got && *got == sizeof count ? loadLe32(count) : 0;
    return std::max({now, t.recordCount, t.header.headerRecordCount});
}

std::string lockedMessage() { return "The table's index is locked by another user; try again in a moment."; }

// The record's entry moved from its old key to its new one.
Result<void> changeEntry(NdxTree& tree, const std::optional<Key>& old, const Key& now, std::uint32_t record)
{
    if (old)
        HV_TRY_VOID(tree.remove(*old, record));
    return tree.insert(now, record);
}

// A unique index holds the lowest record of each key, deleted ones too: the record gives up
// its old key (when it held it, the next lowest record of that key takes it) and takes its new
// one (when no lower record holds it).
Result<void> changeUnique(const Table::Impl& t, const std::filesystem::path& ndx, const NdxKeys& keys, NdxTree& tree,
                          const std::optional<Key>& old, const Key& now, std::uint32_t record)
{
    // With records 3 and 7 under A, the index holds 3. If 3 changes to B, its entry goes and 7 is
    // entered under A; if 7 changes instead, the entry for 3 stays as it is.
    if (old) {
        HV_TRY(holder, tree.firstRecordOf(*old));
        if (!holder)
            return tl::unexpected(damage(ndx, ReasonId::MdxEntryMissing, 0,
                                         "no record is under the key " + describeKey(keys.numeric(), *old)));
        if (*holder == record) {
            HV_TRY_VOID(tree.remove(*old, record));
            HV_TRY(next, mdx::lowestRecordWhere(t, record, [&](std::span<const std::uint8_t> bytes) {
                       return compareKeys(keys.numeric(), keys.keyOf(bytes), *old) == 0;
                   }));
            if (next)
                HV_TRY_VOID(tree.insert(*old, *next));
        }
    }
    // If record 3 takes B and 2 holds it, nothing changes; if 9 holds it, 9 is removed first so
    // that the key keeps a single entry.
    HV_TRY(holder, tree.firstRecordOf(now));
    if (holder && *holder < record)
        return {};
    if (holder)
        HV_TRY_VOID(tree.remove(now, *holder));
    return tree.insert(now, record);
}

// Opens one .ndx; a reason instead when it cannot be kept.
Result<std::unique_ptr<NdxIndex>> openOne(Table::Impl& t, const std::filesystem::path& inf, const NamedIndex& named,
                                          std::optional<ReadOnlyReason>& refused,
                                          std::shared_ptr<mdx::FileIndexIo>& kept)
{
    // There are three outcomes: an index, a null pointer with the reason in refused, or an error
    // for a failure that is not damage, which NamedIndexes::open turns into a reason too.
    const std::string name = named.path.filename().string();
    auto io = mdx::FileIndexIo::open(named.path, true, *t.fileSystem);
    if (!io) {
        refused = writeRefusal(io.error().osError, name);
        if (!refused)
            refused = reasonOf(ReasonId::InfIndexMissing, {inf.filename().string(), shownName(named.name)},
                               io.error().message);
        return std::unique_ptr<NdxIndex>();
    }
    auto damaged = [&](const Error& e) {
        refused = reasonOf(ReasonId::NdxDamaged, {name, std::string(reasonKey(e.id))}, e.message);
        return std::unique_ptr<NdxIndex>();
    };
    auto header = readHeader(**io);
    if (!header) {
        if (header.error().code != ErrorCode::Damaged)
            return tl::unexpected(header.error());
        return damaged(header.error());
    }
    auto keys = NdxKeys::make(header->expression, t.fields, t.codePage);
    if (!keys) {
        refused = notKept(inf, named.name,
                          "its key \"" + shownName(header->expression) +
                              "\" is not an expression this program evaluates: " + keys.error().message);
        return std::unique_ptr<NdxIndex>();
    }
    // Stored keys are cut out of the blocks by the header's length and compared by its kind, so
    // keyOf must build keys of the same length and kind, or lookups and inserts would go astray.
    if (keys->numeric() != header->numeric || keys->keyLength() != header->keyLength)
        return damaged(damage(named.path, ReasonId::MdxKeyLength, 12,
                              "its keys are " + std::to_string(header->keyLength) + " bytes " +
                                  (header->numeric ? "of numbers" : "of text") + ", but its expression gives " +
                                  std::to_string(keys->keyLength()) + (keys->numeric() ? " of numbers" : " of text")));
    // The root and a few records found by their keys: an index of other rows, or one another
    // program left behind, is found before a post builds on it.
    NdxTree tree(**io, *header, recordsNow(t));
    const std::uint32_t indexed = std::min(t.recordCount, t.header.headerRecordCount);
    for (const std::uint32_t physical : sampleRecords(indexed)) {
        HV_TRY(record, t.readRecordDirect(physical));
        const Key key = keys->keyOf(record);
        // A unique index holds the lowest record of each key: one at or below this one.
        Result<bool> found = false;
        if (header->unique) {
            auto holder = tree.firstRecordOf(key);
            // For a unique index the record itself need not be there: if 3 and 7 share a key,
            // looking up 7 finds 3, which is enough.
            found = holder ? Result<bool>(*holder && **holder <= physical + 1) : tl::unexpected(holder.error());
        } else {
            found = tree.contains(key, physical + 1);
        }
        if (!found) {
            if (found.error().code != ErrorCode::Damaged)
                return tl::unexpected(found.error());
            return damaged(found.error());
        }
        if (!*found) {
            refused = reasonOf(ReasonId::NdxStale, {name, std::string(reasonKey(ReasonId::MdxEntryMissing))},
                               "record " + std::to_string(physical + 1) + " is not under its key " +
                                   describeKey(keys->numeric(), key));
            return std::unique_ptr<NdxIndex>();
        }
    }
    std::unique_ptr<NdxIndex> index(new NdxIndex(named.path, std::move(*keys), shapeOf(*header)));
    // Without an identity the file is let go on return and the index is kept with no io; the first
    // post that changes it opens the file again.
    if (auto id = (*io)->identity()) {
        index->identity = *id;
        kept = std::move(*io);
    }
    return index;
}

} // namespace

std::vector<ReadOnlyReason> NamedIndexes::open(Table::Impl& t, const std::filesystem::path& productionIndex)
{
    InfLook look = lookAtInf(*t.fileSystem, t.realPath, productionIndex);
    std::vector<ReadOnlyReason> refused = std::move(look.refused);
    auto kept = std::make_unique<NamedIndexes>();
    for (const NamedIndex& named : look.indexes) {
        if (named.kind != InfIndexKind::Ndx || named.path.empty())
            continue;
        std::optional<ReadOnlyReason> why;
        std::shared_ptr<mdx::FileIndexIo> io;
        auto opened = openOne(t, look.inf, named, why, io);
        if (!opened)
            why = reasonOf(ReasonId::InfIndexMissing, {look.inf.filename().string(), shownName(named.name)},
                           opened.error().message);
        if (why) {
            refused.push_back(std::move(*why));
            std::optional<FileIdentity> identity;
            if (auto id = t.fileSystem->identityOf(named.path))
                identity = *id;
            kept->m_refused.push_back({named, look.inf, identity});
            continue;
        }
        (*opened)->io = std::move(io);
        kept->m_indexes.push_back(std::move(*opened));
    }
    kept->m_inf = look.inf;
    if (!kept->m_indexes.empty() || !kept->m_refused.empty())
        t.namedIndexes = std::move(kept);
    return refused;
}

namespace {

// The reasons an .ndx gives of itself (its name first), which a new file in its place may lift.
bool isNdxReason(const ReadOnlyReason& r) { return r.id == ReasonId::NdxStale || r.id == ReasonId::NdxDamaged; }

template <class Reasons> void forget(Reasons& reasons, const std::string& name)
{
    std::erase_if(reasons, [&](const auto& r) {
        return (r.id == ReasonId::NdxStale || r.id == ReasonId::NdxDamaged) && !r.details.empty() &&
               r.details.front() == name;
    });
}

} // namespace

void NamedIndexes::reopenReplaced(Table::Impl& t)
{
    if (!t.namedIndexes || t.namedIndexes->m_refused.empty() || !t.writable || !t.file.valid())
        return;
    // One reason of another kind keeps the table read-only whatever happens to the .ndx files, so
    // none is opened then.
    if (!std::all_of(t.readOnlyReasons.begin(), t.readOnlyReasons.end(), isNdxReason))
        return;
    auto& refused = t.namedIndexes->m_refused;
    for (auto it = refused.begin(); it != refused.end();) {
        auto now = t.fileSystem->identityOf(it->named.path);
        // Skipped while no file stands under the name or the refused one still does; a refused
        // file whose identity could not be read is tried again at once.
        if (!now || (it->identity && now->sameFileAs(*it->identity))) {
            ++it;
            continue;
        }
        const std::string name = it->named.path.filename().string();
        std::optional<ReadOnlyReason> why;
        std::shared_ptr<mdx::FileIndexIo> io;
        auto opened = openOne(t, it->inf, it->named, why, io);
        if (!opened || why) {
            it->identity = *now; // this file is refused too, until another takes its place
            ++it;
            continue;
        }
        forget(t.readOnlyReasons, name);
        forget(t.fileNotices, name);
        (*opened)->io = std::move(io);
        auto& kept = t.namedIndexes->m_indexes;
        // An index that a post found stale is still in this list, with no io; left there, it would
        // be updated along with its replacement.
        std::erase_if(kept, [&](const std::unique_ptr<NdxIndex>& k) { return k->path == it->named.path; });
        kept.push_back(std::move(*opened));
        it = refused.erase(it);
    }
}

IndexPosts::IndexPosts()
    : m_production(std::make_unique<mdx::IndexPost>())
{
}
// Defined here, where mdx::IndexPost is a complete type: the header only declares it, and
// unique_ptr needs the full type to destroy it.
IndexPosts::IndexPosts(IndexPosts&&) noexcept = default;
IndexPosts& IndexPosts::operator=(IndexPosts&&) noexcept = default;
IndexPosts::~IndexPosts() = default;

Result<IndexPosts> IndexPosts::plan(Table::Impl& t, std::uint32_t physical, const RecordBytes* before,
                                    const RecordBytes& after)
{
    IndexPosts posts;
    if (t.index) {
        HV_TRY(production, t.index->begin(physical, before, after));
        *posts.m_production = std::move(production);
    }
    if (t.namedIndexes) {
        if (auto named = posts.planNamed(t, physical, before, after); !named) {
            // Indexes planned before the failing one have staged writes, and the index lock may be
            // held; abandon lets go of both, and of the production index's part.
            posts.abandon();
            return tl::unexpected(std::move(named.error()));
        }
    }
    return posts;
}

Result<void> IndexPosts::planNamed(Table::Impl& t, std::uint32_t physical, const RecordBytes* before,
                                   const RecordBytes& after)
{
    const std::uint32_t record = physical + 1;
    std::optional<std::uint32_t> records; // the table's count now, read once for the post
    for (auto& index : t.namedIndexes->indexes()) {
        const NdxKeys& keys = index->keys;
        const Key now = keys.keyOf(after);
        std::optional<Key> old;
        if (before)
            old = keys.keyOf(*before);
        // Comparing bytes is enough, as keyOf gives equal values equal bytes; an index whose key
        // did not change costs no lock and no read.
        if (old && *old == now)
            continue;
        // The production index's post holds the index lock already: one lock for the post.
        if (!(m_production && m_production->active()) && !m_lock) {
            HV_TRY(lock, FileLock::acquire(t.file.file(), locks::index, lockedMessage()));
            // Held in the object and not in this loop, so that it covers the later indexes too and
            // lasts until committed or abandon.
            m_lock = std::move(lock);
        }
        const std::string name = index->path.filename().string();
        // Turns damage met during the post into a lasting refusal: the table gets the reason, and
        // the file joins m_refused with its identity, so that reopenReplaced can tell when a
        // rebuilt one has taken its place.
        auto stale = [&](const Error& why) {
            Error e = makeError(ErrorCode::ReadOnly, ReasonId::NdxStale,
                                "The index " + name + " does not match the table (" + why.message +
                                    "); nothing was written. Rebuild it with dbfindex --rebuild.",
                                {name, std::string(reasonKey(why.id))});
            t.readOnlyReasons.push_back({ReasonId::NdxStale, e.details, e.message});
            index->io.reset(); // let go of it, so a rebuild can put another in its place
            t.namedIndexes->m_refused.push_back(
                {{InfIndexKind::Ndx, name, index->path}, t.namedIndexes->m_inf, index->identity});
            return tl::unexpected(std::move(e));
        };
        // Still the file its name names? (a rebuild puts a new one in its place)
        if (index->io) {
            // A differing identity means that the open handle belongs to a file no longer under
            // this name; changes written to it would not be seen by a program that opens the name.
            auto named = t.fileSystem->identityOf(index->path);
            if (!named || *named != index->identity)
                index->io.reset();
        }
        if (!index->io) {
            HV_TRY(io, mdx::FileIndexIo::open(index->path, true, *t.fileSystem));
            HV_TRY(id, io->identity());
            index->io = std::move(io);
            index->identity = id;
        }
        index->io->setDurable(t.durable);
        // base keeps the file open as long as the staged writes exist, even if index->io is reset
        // meanwhile.
        Named post{index->io, std::make_unique<mdx::StagedIndexIo>(*index->io, JournalRole::OtherIndex)};
        auto header = readHeader(*post.io);
        if (!header)
            return header.error().code == ErrorCode::Damaged ? stale(header.error()) : tl::unexpected(header.error());
        // The keys object was made from the expression read at open and would build the wrong keys
        // for another one. This is a conflict and not damage, so stale is not called and the table
        // is not marked read-only.
        if (shapeOf(*header) != index->shape)
            return fail(ErrorCode::Conflict, ReasonId::IndexTagsChanged,
                        "The key of the index " + name +
                            " was changed by another program since the table was opened; nothing was written. Reopen "
                            "the table.",
                        {name});
        // An append's own record may not be counted in the header yet: with 100 records, physical
        // 100 is record 101, and the count is raised to 101.
        if (!records)
            records = std::max(recordsNow(t), record);
        NdxTree tree(*post.io, *header, *records);
        auto changed = index->shape.unique ? changeUnique(t, index->path, keys, tree, old, now, record)
                                           : changeEntry(tree, old, now, record);
        if (!changed)
            return changed.error().code == ErrorCode::Damaged ? stale(changed.error())
                                                              : tl::unexpected(changed.error());
        m_named.push_back(std::move(post));
    }
    return {};
}

// The pointers for the .ndx files lead into objects that m_named owns, so they may not be used
// after committed or abandon.
void IndexPosts::appendWrites(std::vector<StagedFile*>& out)
{
    if (m_production)
        out.push_back(m_production->writes());
    for (Named& n : m_named)
        out.push_back(&n.io->staged());
}

// The staged files are dropped before the lock is released; the production post, which may hold
// the index lock in place of m_lock, ends last.
void IndexPosts::committed()
{
    m_named.clear();
    m_lock.reset();
    if (m_production)
        m_production->committed();
}

void IndexPosts::abandon()
{
    m_named.clear();
    m_lock.reset();
    if (m_production)
        m_production->abandon();
}

} // namespace dbase::ndx
