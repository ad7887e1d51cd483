#include "IndexMaintenance.h"

#include <algorithm>
#include <cerrno>

#include "file/Journal.h"
#include "table/TableImpl.h"
#include "read/Damage.h"
#include "write/WriteRefusal.h"
#include "IndexOpenChecks.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

constexpr std::uint32_t kScanChunk = 4096;

// Appends the low `bytes` bytes of v, lowest first: putLe(out, 0x1234, 2) appends 0x34, then 0x12.
// Higher bytes of v are dropped.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::string lockedMessage() { return "The table's index is locked by another user; try again in a moment."; }

IndexMaintenance::TagShape shapeOf(const Tag& t)
{
    return {t.name,       t.keyExpression, t.hasFilter ? t.forExpression : std::string(), t.keyType, t.keyLength,
            t.descending, t.unique};
}

// A key on one side only counts as a difference: that is a record entering or leaving the tag
// through its FOR clause, or an append.
bool differ(const std::optional<KeyBytes>& a, const std::optional<KeyBytes>& b)
{
    return a.has_value() != b.has_value() || (a && *a != *b);
}

// The bytes every change of the index goes through (file header, tag headers) and its size.
std::vector<std::uint8_t> headerBytes(const MdxFile& f)
{
    // The file size goes in too, so a file that grew or shrank compares unequal even with the same
    // headers. With it the result is at least eight bytes long and cannot equal an empty m_seen.
    std::vector<std::uint8_t> out = f.header().raw;
    putLe(out, f.fileSize(), 8);
    for (const Tag& t : f.tags()) {
        putLe(out, t.headerPage, 4);
        out.insert(out.end(), t.rawHeader.begin(), t.rawHeader.end());
    }
    return out;
}

using Refusal = std::optional<ReadOnlyReason>;

// An index whose structure breaks a rule: posts would build on it, so none is made.
ReadOnlyReason damagedIndex(const Error& e, const std::string& name)
{
    return ReadOnlyReason{ReasonId::IndexDamaged,
                          {name, std::string(reasonKey(e.id))},
                          e.message + " Its tags cannot be kept up to date; rebuild it with dbfindex --rebuild."};
}

// A damaged index refuses posts; any other error fails the open.
Result<Refusal> damagedOrFailed(const Error& e, const std::string& name)
{
    if (e.code != ErrorCode::Damaged)
        return tl::unexpected(e);
    return Refusal(damagedIndex(e, name));
}

// An index that cannot be opened for writing: the system's refusal, else unreadable.
ReadOnlyReason unopenedIndex(const Error& e, const std::string& name)
{
    if (auto refused = writeRefusal(e.osError, name))
        return std::move(*refused);
    return ReadOnlyReason{
        ReasonId::IndexUnreadable, {name}, "The production index " + name + " cannot be read: " + e.message};
}

// An index beside the table that was made for another one: said before its expressions are
// looked at, which would blame them.
Refusal foreignIndex(const MdxFile& file, const Table::Impl& table, const std::string& name)
{
    const std::string named = indexedTableName(file, table.codePage);
    if (namesTable(named, table.realPath.stem().string()))
        return std::nullopt;
    const std::string shown = named.substr(0, named.find('\n'));
    return ReadOnlyReason{ReasonId::IndexForeign, {name, shown}, englishText(ReasonId::IndexForeign, {name, shown})};
}

// A tag whose expression we do not evaluate: its keys cannot be kept.
ReadOnlyReason expressionRefused(const Tag& tag, const Error& why)
{
    const std::string expression = why.details.empty() ? tag.keyExpression : why.details.front();
    return ReadOnlyReason{ReasonId::IndexExpression,
                          {tag.name, expression},
                          "The index tag " + tag.name + " has the expression \"" + expression +
                              "\", which this program cannot evaluate (" + why.message +
                              "), so it cannot keep the index up to date."};
}

// A tag's keys as long as its expression makes them, and its root a node; the rest of the
// tree is checked as posts walk it.
Result<Refusal> checkTagShape(const MdxFile& file, MdxPageStore& store, const Tag& tag, const TagKeys& keys,
                              const std::filesystem::path& mdxPath)
{
    const std::string name = mdxPath.filename().string();
    // A key cut shorter or longer than its expression makes entries no reader agrees on.
    if (auto shape = keyShapeOf(keys.key()); shape && shape->second != tag.keyLength)
        return Refusal(damagedIndex(damage(mdxPath, ReasonId::MdxKeyLength,
                                           std::uint64_t(tag.headerPage) * kPageSize + TagOffset::kKeyLength,
                                           "tag " + tag.name + " has keys of " + std::to_string(tag.keyLength) +
                                               " bytes, but its expression gives " + std::to_string(shape->second)),
                                    name));
    std::vector<std::uint8_t> block(file.header().blockBytes);
    if (auto root = store.read(tag.rootPage, block); !root)
        return damagedOrFailed(root.error(), name);
    if (auto node = decodeNode(file, tag, tag.rootPage, block, std::nullopt); !node)
        return Refusal(damagedIndex(node.error(), name));
    return Refusal();
}

// The free chain's start, and a few records found in every tag as the table gives them: an
// index of other rows, or one another program left behind, is found before a post builds on it.
Result<Refusal> checkAgainstTable(MdxFile& file, MdxPageStore& store, const std::vector<TagKeys>& keys,
                                  const Table::Impl& table, const std::string& name)
{
    if (auto chain = checkFreeChainStart(file); !chain)
        return damagedOrFailed(chain.error(), name);
    const std::uint32_t indexed = std::min(table.recordCount, table.header.headerRecordCount);
    auto sample = sampleRecords(file, store, keys, indexed, table.recordCount,
                                [&table](std::uint32_t physical) { return table.readRecordDirect(physical); });
    if (!sample)
        return damagedOrFailed(sample.error(), name);
    if (*sample)
        return Refusal(ReadOnlyReason{
            ReasonId::IndexMismatch, {name}, englishText(ReasonId::IndexMismatch, {name}) + " (" + **sample + ")"});
    return Refusal();
}

} // namespace

// --- one post ---------------------------------------------------------------------------

struct IndexPost::State {
    IndexMaintenance* owner = nullptr;
    std::optional<FileLock> lock; // released last: the members below go first
    std::shared_ptr<FileIndexIo> base;
    std::unique_ptr<StagedIndexIo> io; // what the post writes, held back for the journal
    std::optional<MdxFile> file;
    std::unique_ptr<MdxPageStore> store;
    std::unique_ptr<IndexTransaction> txn;
};

// Defined here and not in the header because unique_ptr needs the complete State type to destroy
// it.
IndexPost::IndexPost() = default;
IndexPost::IndexPost(IndexPost&&) noexcept = default;
IndexPost& IndexPost::operator=(IndexPost&&) noexcept = default;
IndexPost::~IndexPost() = default;

StagedFile* IndexPost::writes() { return m_state ? &m_state->io->staged() : nullptr; }

void IndexPost::committed()
{
    if (!m_state)
        return;
    m_state->owner->m_seen = headerBytes(*m_state->file);
    m_state.reset();
}

void IndexPost::abandon()
{
    if (!m_state)
        return;
    m_state->owner->forgetIndex();
    m_state.reset();
}

// --- the index of one table -------------------------------------------------------------

IndexMaintenance::~IndexMaintenance()
{
    // The spare pages go on the free chain when nobody else is posting (else they are lost
    // space, as after a crash).
    if (!m_spare.empty() && m_table.file.valid())
        freeSpare();
    m_io.reset();
}

void IndexMaintenance::freeSpare()
{
    constexpr auto kWait = std::chrono::milliseconds(500);
    auto journalLock = Journal::lock(m_table.file.file(), kWait);
    if (!journalLock || !m_table.journal)
        return;
    auto looked = m_table.journal->settle(m_table.file.file(), m_table.durable);
    if (!looked || looked->refused)
        return;
    auto lock = FileLock::acquire(m_table.file.file(), locks::index, lockedMessage(), kWait);
    if (!lock)
        return;
    auto state = openState();
    if (!state || m_spare.empty())
        return;
    std::vector<std::uint32_t> pages = std::move(m_spare);
    m_spare.clear();
    MdxPageStore store(*(*state)->file, &m_cache, nullptr);
    auto done = store.freeAll(std::move(pages));
    if (done)
        done = store.commit();
    StagedFile* writes = &(*state)->io->staged();
    if (done && !m_table.journal->commit(PostKind::IndexHousekeeping, 0, std::span(&writes, 1), m_table.durable))
        done = fail(ErrorCode::Io, ReasonId::OsIoError, "The free pages could not be written.");
    if (done)
        m_seen = headerBytes(*(*state)->file);
    else
        forgetIndex();
}

// An empty m_seen matches no result of headerBytes(), so the next openState() starts with an empty
// cache.
void IndexMaintenance::forgetIndex()
{
    m_cache.clear();
    m_seen.clear();
    m_spare.clear(); // lost space if they were free, never a page in two places
}

Result<std::optional<ReadOnlyReason>> IndexMaintenance::takeTags(const MdxFile& file, MdxPageStore& store)
{
    for (const Tag& tag : file.tags()) {
        auto keys = TagKeys::forTag(tag, m_table.fields, m_table.codePage);
        if (!keys)
            return Refusal(expressionRefused(tag, keys.error()));
        HV_TRY(refused, checkTagShape(file, store, tag, *keys, m_path));
        if (refused)
            return refused;
        m_keys.push_back(std::move(*keys));
        m_shapes.push_back(shapeOf(tag));
    }
    return Refusal();
}

Result<IndexMaintenance::Opened> IndexMaintenance::open(Table::Impl& table, const std::filesystem::path& mdxPath)
{
    Opened result;
    const std::string name = mdxPath.filename().string();
    auto io = FileIndexIo::open(mdxPath, true, *table.fileSystem);
    if (!io) {
        result.refused = unopenedIndex(io.error(), name);
        return result;
    }
    const auto identity = (*io)->identity();
    if (identity)
        result.identity = *identity;
    auto file = MdxFile::read(**io);
    if (!file) {
        HV_TRY(refused, damagedOrFailed(file.error(), name));
        result.refused = std::move(refused);
        return result;
    }
    if ((result.refused = foreignIndex(*file, table, name)))
        return result;
    std::unique_ptr<IndexMaintenance> index(new IndexMaintenance(table, mdxPath));
    MdxPageStore store(*file);
    HV_TRY(tagRefused, index->takeTags(*file, store));
    if ((result.refused = std::move(tagRefused)))
        return result;
    HV_TRY(tableRefused, checkAgainstTable(*file, store, index->m_keys, table, name));
    if ((result.refused = std::move(tableRefused)))
        return result;
    index->m_prefetch = file->prefetchFor();
    if (identity) {
        index->m_ioIdentity = *identity;
        index->m_io = std::move(*io);
    }
    result.index = std::move(index);
    return result;
}

Result<std::unique_ptr<IndexPost::State>> IndexMaintenance::openState()
{
    auto state = std::make_unique<IndexPost::State>();
    state->owner = this;
    FileSystem& fs = *m_table.fileSystem;
    if (m_io) { // still the file its name names? (a rebuild puts a new one in its place)
        auto named = fs.identityOf(m_path);
        if (!named || *named != m_ioIdentity) {
            m_io.reset();
            forgetIndex();
        }
    }
    if (!m_io) {
        HV_TRY(io, FileIndexIo::open(m_path, true, fs));
        HV_TRY(id, io->identity());
        m_io = std::move(io);
        m_ioIdentity = id;
        forgetIndex();
    }
    m_io->setDurable(m_table.durable);
    state->base = m_io;
    state->io = std::make_unique<StagedIndexIo>(*m_io, JournalRole::ProductionIndex);
    auto file = MdxFile::read(*state->io, m_prefetch);
    if (!file) {
        forgetIndex();
        return tl::unexpected(file.error());
    }
    m_prefetch = file->prefetchFor();
    std::vector<TagShape> shapes;
    for (const Tag& t : file->tags())
        shapes.push_back(shapeOf(t));
    if (shapes != m_shapes)
        return fail(ErrorCode::Conflict, ReasonId::IndexTagsChanged,
                    "The tags of the production index " + m_path.filename().string() +
                        " were changed by another program since the table was opened; "
                        "nothing was written. Reopen the table.",
                    {m_path.filename().string()});
    // What this writer knows of the trees holds while nobody else changed the index: the
    // header bytes are what it last saw, and nobody posted since its own last post (header
    // bytes alone can come back to what they were: the serial numbers are one byte).
    auto seen = headerBytes(*file);
    if (seen != m_seen || !m_table.journal || !m_table.journal->untouchedSinceOurs()) {
        m_cache.clear();
        m_seen = std::move(seen);
    }
    state->file = std::move(*file);
    state->store = std::make_unique<MdxPageStore>(*state->file, &m_cache, &m_spare);
    state->txn = std::make_unique<IndexTransaction>(*state->file, *state->store, &m_cache);
    return state;
}

Error IndexMaintenance::staleRefusal(const Error& why)
{
    const std::string name = m_path.filename().string();
    Error e = makeError(ErrorCode::ReadOnly, ReasonId::IndexStale,
                        "The production index " + name + " does not match the table (" + why.message +
                            "); nothing was written. Rebuild it with dbfindex --rebuild.",
                        {name, std::string(reasonKey(why.id))});
    const std::string reason =
        "The production index " + name + " does not match the table; rebuild it with dbfindex --rebuild.";
    m_table.readOnlyReasons.push_back({ReasonId::IndexStale, e.details, reason});
    m_table.refusedIndex = m_ioIdentity;
    m_table.indexPath = m_path;
    // Nothing more is written through it: let go of the file, so a rebuild can put another
    // in its place (Windows moves no file over one that is open).
    m_io.reset();
    forgetIndex();
    return e;
}

Result<std::optional<std::uint32_t>>
lowestRecordWhere(const Table::Impl& table, std::uint32_t excluding,
                  const std::function<bool(std::span<const std::uint8_t>)>& matches)
{
    const std::size_t recordLength = table.header.recordLength;
    std::vector<std::uint8_t> buffer(kScanChunk * recordLength);
    for (std::uint32_t first = 0;; first += kScanChunk) {
        HV_TRY(n, table.file.readAt(table.recordOffset(first), buffer.data(), buffer.size()));
        const auto whole = narrow<std::uint32_t>(n / recordLength);
        for (std::uint32_t i = 0; i < whole; ++i) {
            const std::uint32_t record = first + i + 1;
            if (record == excluding)
                continue;
            if (matches(std::span(buffer.data() + i * recordLength, recordLength)))
                return std::optional<std::uint32_t>(record);
        }
        if (whole < kScanChunk || first > UINT32_MAX - 2 * kScanChunk)
            return std::optional<std::uint32_t>();
    }
}

Result<std::optional<std::uint32_t>> IndexMaintenance::lowestInTable(std::size_t tag, std::span<const std::uint8_t> key,
                                                                     std::uint32_t excluding) const
{
    const KeyOrder order{m_shapes[tag].type, m_shapes[tag].descending};
    return lowestRecordWhere(m_table, excluding, [&](std::span<const std::uint8_t> record) {
        auto k = m_keys[tag].keyOf(record);
        return k && order.compareKeys(*k, key) == 0;
    });
}

Result<IndexPost> IndexMaintenance::begin(std::uint32_t physical, const RecordBytes* before, const RecordBytes& after)
{
    IndexPost post;
    std::vector<std::optional<KeyBytes>> olds, nows;
    bool any = false;
    for (const TagKeys& keys : m_keys) {
        olds.push_back(before ? keys.keyOf(*before) : std::nullopt);
        nows.push_back(keys.keyOf(after));
        any = any || differ(olds.back(), nows.back());
    }
    if (!any)
        return post;

    // Damage found on the way is the index not matching the table: it refuses this post and
    // every later one.
    auto refusal = [this](const Error& why) {
        return tl::unexpected(why.code == ErrorCode::Damaged ? staleRefusal(why) : why);
    };
    HV_TRY(lock, FileLock::acquire(m_table.file.file(), locks::index, lockedMessage()));
    auto state = openState();
    if (!state)
        return refusal(state.error());
    (*state)->lock = std::move(lock);
    const std::uint32_t record = physical + 1;
    const auto& tags = (*state)->file->tags();
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (!differ(olds[i], nows[i]))
            continue;
        LowestOther lowestOther = [this, i](std::span<const std::uint8_t> key, std::uint32_t excluding) {
            return lowestInTable(i, key, excluding);
        };
        if (auto r = applyKeyChange(*(*state)->txn, tags[i], i, olds[i], nows[i], record, lowestOther); !r)
            return refusal(r.error());
    }
    // Written to the staged file: nothing reaches the index before the journal holds it.
    if (auto c = (*state)->txn->commit(); !c) {
        forgetIndex();
        return refusal(c.error());
    }
    post.m_state = std::move(*state);
    return post;
}

} // namespace dbase::mdx
