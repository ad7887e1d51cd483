/*
 * Keeps an .mdx index in step with its table's records by planning each key change, noting it
 * beside the index, and committing or repairing it. begin() compares the keys of a record before
 * and after, takes the index lock, settles any note left behind, has openState() read the headers
 * again, plans the changes and writes the new note. The IndexPost it returns carries the lock,
 * transaction and note in its State, and the caller then runs commit() and finish(), or settle()
 * when the post failed. The IndexMaintenance object keeps the open files, node cache and spare
 * pages between posts, and the header bytes and note marks decide whether that cache may still be
 * used.
 */
#include "IndexMaintenance.h"

#include <algorithm>
#include <cerrno>

#include "../ByteCursor.h"
#include "../TableImpl.h"
#include "../WriteRefusal.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

constexpr std::uint8_t kNoteMagic[4] = {'H', 'V', 'I', 'N'};
constexpr std::uint8_t kNoteVersion = 2; // 1 had no sequence number
// The most of a note file settleLeftNote() reads into memory (1,048,576 bytes), whatever size the
// file reports.
constexpr std::size_t kMaxNoteBytes = 1 << 20;
constexpr std::uint32_t kScanChunk = 4096;

// 32-bit FNV-1a. It lets decode() tell a whole note from one that was cut off or partly
// overwritten.
std::uint32_t fnv1a(std::span<const std::uint8_t> bytes)
{
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

// Appends the low `bytes` bytes of v, lowest first: putLe(out, 0x1234, 2) appends 0x34, then 0x12.
// Higher bytes of v are dropped.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::string lockedMessage() { return "The table's index is locked by another user; try again in a moment."; }

// The FOR expression counts only when the tag has a filter, so text in that field without a filter
// does not make two shapes unequal.
IndexMaintenance::TagShape shapeOf(const Tag& t)
{
    return {t.name, t.keyExpression, t.hasFilter ? t.forExpression : std::string(), t.keyType, t.keyLength,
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

constexpr std::size_t kNoteRead = 4096; // a note of two tags is well under this

} // namespace

// --- the note ----------------------------------------------------------------------------

std::vector<std::uint8_t> IntentNote::encode() const
{
    // Layout: 4 bytes magic, 1 version, 8 sequence, 4 record and 2 count, 19 in all, then the
    // changes and a 4-byte checksum. A change of a tag with a four-letter name and two 8-byte keys
    // takes 1+4+1+2+8+2+8 = 26 bytes, so that note is 19+26+4 = 49 bytes long. kHeadBytes covers
    // the first 13 and must change with this order.
    std::vector<std::uint8_t> out(std::begin(kNoteMagic), std::end(kNoteMagic));
    out.push_back(kNoteVersion);
    putLe(out, sequence, 8);
    putLe(out, record, 4);
    putLe(out, changes.size(), 2);
    for (const Change& c : changes) {
        out.push_back(std::uint8_t(c.tag.size()));
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        // Bit 0 says there is an old key, bit 1 a new one. The length alone could not tell a
        // missing key from an empty one, as both are written with length 0.
        out.push_back(std::uint8_t((c.old ? 1 : 0) | (c.now ? 2 : 0)));
        for (const auto* key : {&c.old, &c.now}) {
            const std::size_t n = *key ? (*key)->size() : 0;
            putLe(out, n, 2);
            if (*key)
                out.insert(out.end(), (*key)->begin(), (*key)->end());
        }
    }
    // The sum is computed over everything appended so far, before its own four bytes go in;
    // decode() sums the same range.
    putLe(out, fnv1a(out), 4);
    return out;
}

std::optional<IntentNote> IntentNote::decode(std::span<const std::uint8_t> bytes)
{
    // The note runs from the start of the file to its checksum; bytes after it are what a
    // longer note written before left there.
    if (bytes.size() < 4 + 1 + 4 + 2 + 4 || !std::equal(std::begin(kNoteMagic), std::end(kNoteMagic), bytes.begin()))
        return std::nullopt;
    ByteCursor c(bytes, 4);
    const std::uint8_t version = c.u8();
    if (version != kNoteVersion && version != 1) {
        (void)c.takeError(); // a note of another version is not read on
        return std::nullopt;
    }
    IntentNote note;
    if (version == kNoteVersion) {
        // The two halves are read in separate statements because C++ does not fix the order in
        // which two calls within one expression run. A version 1 note skips this and keeps
        // sequence 0, which openState() takes as unknown.
        const std::uint64_t low = c.u32();
        note.sequence = low | std::uint64_t(c.u32()) << 32;
    }
    note.record = c.u32();
    const std::uint16_t count = c.u16();
    // The count comes from the file and is not yet covered by the checksum, so the loop also ends
    // at the first read that runs out of bytes.
    for (std::uint16_t i = 0; i < count && c.ok(); ++i) {
        Change change;
        const auto name = c.bytes(c.u8());
        change.tag.assign(name.begin(), name.end());
        const std::uint8_t flags = c.u8();
        for (int k = 0; k < 2; ++k) {
            // The key's bytes are read even when its flag is off, so that the cursor stands at the
            // next field either way.
            const auto key = c.bytes(c.u16());
            if (flags & (1 << k))
                (k == 0 ? change.old : change.now) = KeyBytes(key.begin(), key.end());
        }
        note.changes.push_back(std::move(change));
    }
    if (!c.takeError())
        return std::nullopt;
    // The end is taken before the checksum is read, so the sum covers exactly the bytes in front
    // of it. Record 0 is refused because records count from 1 here and settleNote() subtracts 1
    // from the number.
    const std::size_t end = c.position();
    const std::uint32_t sum = c.u32();
    if (!c.takeError() || sum != fnv1a(bytes.first(end)) || note.record == 0)
        return std::nullopt;
    return note;
}

std::uint64_t IntentNote::clearedSequence(std::span<const std::uint8_t> bytes)
{
    // The first magic byte is left out of the comparison because clearNote() has overwritten it;
    // the other three and the version must still match. A file too short for the head, or of
    // another version, gives 0.
    if (bytes.size() < kHeadBytes || !std::equal(std::begin(kNoteMagic) + 1, std::end(kNoteMagic), bytes.begin() + 1) ||
        bytes[4] != kNoteVersion)
        return 0;
    ByteCursor c(bytes, 5);
    const std::uint64_t low = c.u32();
    const std::uint64_t high = c.u32();
    (void)c.takeError(); // in bounds: the note's head is there
    return low | high << 32;
}

// --- one post ---------------------------------------------------------------------------

struct IndexPost::State {
    // Not owned: the IndexMaintenance must outlive each active post made from it.
    IndexMaintenance* owner = nullptr;
    std::optional<FileLock> lock; // released last: the members below go first
    std::shared_ptr<FileIndexIo> io;
    // store and txn are built on this file, so they are declared after it and destroyed before it.
    // Moving an IndexPost moves only the pointer to the State, so the file keeps its address.
    std::optional<MdxFile> file;
    std::unique_ptr<MdxPageStore> store;
    std::unique_ptr<IndexTransaction> txn;
    IntentNote note;
};

// Defined here and not in the header because unique_ptr needs the complete State type to destroy
// it.
IndexPost::IndexPost() = default;
IndexPost::IndexPost(IndexPost&&) noexcept = default;
IndexPost& IndexPost::operator=(IndexPost&&) noexcept = default;
IndexPost::~IndexPost() = default;

// The state, and with it the index lock, is kept whether this succeeds or fails. The caller must
// still go on to finish() or settle().
Result<void> IndexPost::commit()
{
    if (!m_state)
        return {};
    return m_state->owner->commitState(*m_state);
}

// The note is cleared before the reset gives up the lock. The other way round, another writer
// could take the lock first and find the note still pending.
void IndexPost::finish()
{
    if (!m_state)
        return;
    (void)m_state->owner->clearNote(); // a note that stays is settled again, to no effect
    m_state.reset();
}

// The fresh state has no lock of its own and works under the one in m_state. If reading or
// settling fails, m_state stays, so the lock is held until this IndexPost is destroyed or assigned
// over, and the note is not cleared.
Result<void> IndexPost::settle()
{
    if (!m_state)
        return {};
    IndexMaintenance& owner = *m_state->owner;
    // A failed commit may leave the MdxFile out of step with the file: read it again.
    HV_TRY(fresh, owner.openState());
    HV_TRY_VOID(owner.settleNote(*fresh, m_state->note));
    fresh.reset();
    (void)owner.clearNote();
    m_state.reset();
    return {};
}

// --- the index of one table -------------------------------------------------------------

IndexMaintenance::~IndexMaintenance()
{
    // The spare pages go on the free chain and the cleared note goes with the table, when no
    // other writer is posting (else the pages are lost space, and a cleared note is nothing
    // pending).
    if ((m_note || !m_spare.empty()) && m_table.file.valid()) {
        auto lock = FileLock::acquire(m_table.file.file(), locks::index, lockedMessage(), std::chrono::milliseconds(500));
        if (lock) {
            freeSpare();
            removeEmptyNote();
        }
    }
    m_note.reset();
    m_io.reset();
}

void IndexMaintenance::freeSpare()
{
    if (m_spare.empty())
        return;
    // openState() calls forgetIndex() when the index file was replaced, which empties m_spare:
    // those page numbers belonged to the old file. Hence the second check for an empty list.
    auto state = openState();
    if (!state || m_spare.empty())
        return;
    // The list is emptied before the pages are freed, since a page on the free chain must not also
    // be handed out as a spare one. The store below is given no spare list for the same reason.
    std::vector<std::uint32_t> pages = std::move(m_spare);
    m_spare.clear();
    MdxPageStore store(*(*state)->file, &m_cache, nullptr);
    auto done = store.freeAll(std::move(pages));
    if (done)
        done = store.commit();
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

// After a success m_seen is taken again from the state's file, so that this writer's own commit
// does not look like someone else's change at the next post. After a failure it is unknown which
// pages reached the file, so the cache and the spare pages are given up.
Result<void> IndexMaintenance::commitState(IndexPost::State& state)
{
    auto c = state.txn->commit();
    if (c)
        m_seen = headerBytes(*state.file);
    else
        forgetIndex();
    return c;
}

std::filesystem::path intentNotePath(const std::filesystem::path& mdx)
{
    auto p = mdx;
    p += "-intent";
    return p;
}

Result<bool> notePending(const std::filesystem::path& path, FileSystem& fs)
{
    auto file = fs.open(path, OpenMode::Read);
    if (!file) {
        if (file.error().code == ErrorCode::NotFound)
            return false;
        return tl::unexpected(file.error());
    }
    std::vector<std::uint8_t> bytes(kNoteRead);
    HV_TRY(got, (*file)->readAt(0, bytes.data(), bytes.size()));
    bytes.resize(got);
    return IntentNote::decode(bytes).has_value();
}

std::filesystem::path IndexMaintenance::notePath() const { return intentNotePath(m_path); }

// Trouble with the index itself mostly ends in `refused` with `index` left null, so the table can
// still be used read-only. Tags are checked in order and the first that fails ends the open.
Result<IndexMaintenance::Opened> IndexMaintenance::open(Table::Impl& table, const std::filesystem::path& mdxPath)
{
    Opened result;
    const std::string name = mdxPath.filename().string();
    auto io = FileIndexIo::open(mdxPath, true, *table.fileSystem);
    if (!io) {
        if (auto refused = writeRefusal(io.error().osError, name)) {
            result.refused = std::move(*refused);
            return result;
        }
        result.refused = ReadOnlyReason{ReasonId::IndexUnreadable, {name},
                                        "The production index " + name + " cannot be read: " + io.error().message};
        return result;
    }
    auto damaged = [&](const Error& e) {
        result.refused = ReadOnlyReason{ReasonId::IndexDamaged, {name, std::string(reasonKey(e.id))},
                                        e.message + " Its tags cannot be kept up to date; rebuild it with "
                                                    "dbfindex --rebuild."};
    };
    auto file = MdxFile::read(**io);
    if (!file) {
        // Only damage becomes a refusal; another failure, such as a read error, goes up as an
        // error.
        if (file.error().code != ErrorCode::Damaged)
            return tl::unexpected(file.error());
        damaged(file.error());
        return result;
    }
    // make_unique cannot reach the private constructor, hence the plain new.
    std::unique_ptr<IndexMaintenance> index(new IndexMaintenance(table, mdxPath));
    MdxPageStore store(*file);
    std::vector<std::uint8_t> block(file->header().blockBytes);
    for (const Tag& tag : file->tags()) {
        auto keys = TagKeys::forTag(tag, table.fields, table.codePage);
        if (!keys) {
            result.refused = ReadOnlyReason{ReasonId::IndexExpression, {tag.name, tag.keyExpression},
                                            "The index tag " + tag.name + " has the expression \"" +
                                                (keys.error().details.empty() ? tag.keyExpression
                                                                              : keys.error().details.front()) +
                                                "\", which this program cannot evaluate (" + keys.error().message +
                                                "), so it cannot keep the index up to date."};
            // The details then name the same expression as the message: the part reported by
            // TagKeys where there is one, otherwise the tag's whole key expression.
            if (!keys.error().details.empty())
                result.refused->details[1] = keys.error().details.front();
            return result;
        }
        // The root must be a node; the rest of the tree is checked as posts walk it.
        if (auto r = store.read(tag.rootPage, block); !r) {
            if (r.error().code != ErrorCode::Damaged)
                return tl::unexpected(r.error());
            damaged(r.error());
            return result;
        }
        if (auto n = decodeNode(*file, tag, tag.rootPage, block, std::nullopt); !n) {
            damaged(n.error());
            return result;
        }
        // Both lists grow together in the order of the file's tags. Everywhere else one number i
        // selects the same tag in m_keys, m_shapes and the file's tag list.
        index->m_keys.push_back(std::move(*keys));
        index->m_shapes.push_back(shapeOf(tag));
    }
    index->m_prefetch = file->prefetchFor();
    // Without an identity the handle is not kept, as openState() could not tell later whether the
    // name still means this file. The first post then opens it again.
    if (auto id = (*io)->identity()) {
        index->m_ioIdentity = *id;
        index->m_io = std::move(*io);
    }
    // A note a writer left when it died: settled now if nobody is posting (one who is holds
    // the lock and its own note, and the next post settles whatever is left).
    if (std::filesystem::exists(index->notePath()) && table.writable) {
        auto lock = FileLock::acquire(table.file.file(), locks::index, lockedMessage(), std::chrono::milliseconds(0));
        if (lock) {
            auto s = index->settleLeftNote();
            if (s)
                index->removeEmptyNote();
            if (!s) {
                result.refused = ReadOnlyReason{ReasonId::IndexNotSettled, {name},
                                                "A change of the production index " + name +
                                                    " that was cut off could not be completed (" + s.error().message +
                                                    ")."};
                return result;
            }
        }
    }
    result.index = std::move(index);
    return result;
}

// The caller must hold the index lock; this function neither takes it nor checks for it. begin()
// moves its lock into the returned state afterwards, while the settling paths leave the state's
// lock empty.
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
        // The identity is asked for before m_io is set, so a failure here leaves no open handle
        // paired with an old identity.
        HV_TRY(id, io->identity());
        m_io = std::move(io);
        m_ioIdentity = id;
        forgetIndex();
    }
    m_io->setDurable(m_table.durable);
    state->io = m_io;
    auto file = MdxFile::read(*state->io, m_prefetch);
    if (!file) {
        forgetIndex();
        return tl::unexpected(file.error());
    }
    m_prefetch = file->prefetchFor();
    std::vector<TagShape> shapes;
    for (const Tag& t : file->tags())
        shapes.push_back(shapeOf(t));
    // The expressions in m_keys were prepared at open and are matched to tags by position. With a
    // tag added, dropped or changed, keys would be computed for the wrong tag.
    if (shapes != m_shapes)
        return fail(ErrorCode::Conflict, ReasonId::IndexTagsChanged,
                    "The tags of the production index " + m_path.filename().string() +
                        " were changed by another program since the table was opened; "
                        "nothing was written. Reopen the table.",
                    {m_path.filename().string()});
    // What this writer knows of the trees holds while nobody else changed the index: the
    // header bytes are what it last saw, and nobody posted since its own last note (header
    // bytes alone can come back to what they were: the serial numbers are one byte).
    auto seen = headerBytes(*file);
    // Say this writer's last note had number 7. If the next post finds 7 in the same note file,
    // the cache stays; if it finds 8, somebody else posted and the cache goes. Once this post has
    // written its own note, m_noteWritten is one ahead of m_noteSeen, so an openState() from
    // settle() also starts with an empty cache.
    if (seen != m_seen || !m_noteSeen || m_noteSeen->sequence == 0 || m_noteSeen != m_noteWritten) {
        m_cache.clear();
        m_seen = std::move(seen);
    }
    // Moved into the state first, so that store and txn are built on the object that lives as long
    // as they do and not on the local one.
    state->file = std::move(*file);
    state->store = std::make_unique<MdxPageStore>(*state->file, &m_cache, &m_spare);
    state->txn = std::make_unique<IndexTransaction>(*state->file, *state->store, &m_cache);
    return state;
}

// Called for errors with code Damaged. Besides making the error for this post, it adds a reason to
// the table's read-only list, so the effect outlasts the post. The error text includes the cause;
// the listed reason has the short form.
Error IndexMaintenance::staleRefusal(const Error& why)
{
    const std::string name = m_path.filename().string();
    Error e = makeError(ErrorCode::ReadOnly, ReasonId::IndexStale,
                        "The production index " + name + " does not match the table (" + why.message +
                            "); nothing was written. Rebuild it with dbfindex --rebuild.",
                        {name, std::string(reasonKey(why.id))});
    const std::string reason = "The production index " + name +
                               " does not match the table; rebuild it with dbfindex --rebuild.";
    m_table.readOnlyReasons.push_back({ReasonId::IndexStale, e.details, reason});
    return e;
}

// Reads records in ascending order and returns the first match, which is therefore the lowest.
// Numbers are 1-based, so an `excluding` of 0 passes over none.
Result<std::optional<std::uint32_t>> IndexMaintenance::lowestInTable(std::size_t tag, std::span<const std::uint8_t> key,
                                                                     std::uint32_t excluding) const
{
    const std::uint64_t recLen = m_table.header.recordLength;
    const KeyOrder order{m_shapes[tag].type, m_shapes[tag].descending};
    std::vector<std::uint8_t> buffer(std::size_t(kScanChunk * recLen));
    for (std::uint32_t first = 0;; first += kScanChunk) {
        HV_TRY(n, m_table.file.readAt(m_table.recordOffset(first), buffer.data(), buffer.size()));
        // An incomplete record at the end of the file is not counted. With 100-byte records a full
        // chunk is 409,600 bytes; a read of 250 bytes holds two whole records.
        const std::uint32_t whole = std::uint32_t(n / recLen);
        for (std::uint32_t i = 0; i < whole; ++i) {
            const std::uint32_t record = first + i + 1;
            if (record == excluding)
                continue;
            // No key means the FOR clause leaves the record out. Keys are compared in the tag's
            // order and not byte for byte.
            auto k = m_keys[tag].keyOf(std::span(buffer.data() + i * recLen, recLen));
            if (k && order.compareKeys(*k, key) == 0)
                return std::optional<std::uint32_t>(record);
        }
        // A chunk that is not full was the last one. The second test ends the scan before `first`
        // could pass the largest 32-bit number and start again at 0.
        if (whole < kScanChunk || first > UINT32_MAX - 2 * kScanChunk)
            return std::optional<std::uint32_t>();
    }
}

// Returns the kept handle only while the path still names the same file; otherwise it is closed
// and the file opened anew. Writing through an old handle would put the note in a file nobody else
// finds. The pointer stays owned by m_note.
Result<File*> IndexMaintenance::noteFile()
{
    FileSystem& fs = *m_table.fileSystem;
    const auto path = notePath();
    auto named = fs.identityOf(path);
    if (!named && named.error().code != ErrorCode::NotFound && m_note) {
        // Where a removed file stays until its last handle goes (Windows), another writer's
        // removal waits for ours.
        m_note.reset();
        named = fs.identityOf(path);
    }
    if (!named) {
        m_note.reset();
        if (named.error().code == ErrorCode::NotFound)
            return static_cast<File*>(nullptr);
        return tl::unexpected(named.error());
    }
    if (m_note && *named == m_noteIdentity)
        return m_note.get();
    m_note.reset();
    auto file = fs.open(path, OpenMode::ReadWrite);
    if (!file) {
        if (file.error().code == ErrorCode::NotFound)
            return static_cast<File*>(nullptr);
        return tl::unexpected(file.error());
    }
    // Taken from the opened handle, since the file behind the name may have changed after
    // identityOf() looked.
    HV_TRY(id, (*file)->identity());
    m_note = std::move(*file);
    m_noteIdentity = id;
    return m_note.get();
}

Result<void> IndexMaintenance::writeNote(const IntentNote& note)
{
    // Under the index lock, after settleLeftNote: m_note is the note file the folder holds,
    // with nothing pending, or there is none and it is made now. A note shorter than the one
    // before it leaves that one's tail behind it, which decode() passes over.
    FileSystem& fs = *m_table.fileSystem;
    const auto path = notePath();
    bool created = false;
    if (!m_note) {
        HV_TRY(file, fs.create(path));
        auto id = file->identity();
        if (!id) {
            file.reset();
            (void)fs.remove(path);
            return tl::unexpected(id.error());
        }
        m_note = std::move(file);
        m_noteIdentity = *id;
        created = true;
    }
    const auto bytes = note.encode();
    auto w = m_note->writeAt(0, bytes);
    if (w && m_table.durable)
        w = m_note->sync();
    // Syncing a new file does not by itself make its folder entry durable, so the folder is synced
    // as well. A bare file name has an empty parent path, which means the current folder.
    if (w && m_table.durable && created)
        w = fs.syncFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
    if (!w) {
        // What part of it was written does not read back as a note: the next settle drops it.
        (void)clearNote();
        if (created) {
            m_note.reset();
            (void)fs.remove(path);
        }
    }
    return w;
}

Result<void> IndexMaintenance::clearNote()
{
    // One byte over the first of its magic: what is left reads as no note. (Cheaper than
    // shortening the file, which gives its blocks back.)
    if (!m_note)
        return {};
    // Only byte 0 changes. The sequence number in bytes 5 to 12 survives, and the next writer
    // reads it through clearedSequence().
    const std::uint8_t cleared = 0;
    return m_note->writeAt(0, std::span(&cleared, 1));
}

void IndexMaintenance::removeEmptyNote()
{
    auto note = noteFile();
    if (!note || !*note)
        return;
    std::vector<std::uint8_t> bytes(kNoteRead);
    auto n = (*note)->readAt(0, bytes.data(), bytes.size());
    if (!n)
        return;
    bytes.resize(*n);
    if (IntentNote::decode(bytes))
        return; // pending
    // Our own handle is closed first, as an open handle can hold up the removal on Windows.
    m_note.reset();
    (void)m_table.fileSystem->remove(notePath());
}

Result<void> IndexMaintenance::settleLeftNote()
{
    // Each successful way out leaves m_noteSeen describing what was found: unset with no file, the
    // old number for a cleared or settled note, 0 for one that did not read back. openState() and
    // the next sequence number in begin() depend on it.
    m_noteSeen.reset();
    HV_TRY(file, noteFile());
    if (!file)
        return {};
    // Its first byte tells a cleared note (or an empty file) from one pending; a cleared one
    // still tells its sequence number.
    std::uint8_t head[IntentNote::kHeadBytes] = {};
    HV_TRY(got0, file->readAt(0, head, sizeof head));
    if (got0 == 0 || head[0] != kNoteMagic[0]) {
        m_noteSeen = NoteMark{m_noteIdentity, IntentNote::clearedSequence(std::span(head, got0))};
        return {}; // nothing pending
    }
    std::vector<std::uint8_t> bytes(kNoteRead);
    HV_TRY(first, file->readAt(0, bytes.data(), bytes.size()));
    auto got = first;
    // A full buffer may mean the note goes on, so the file is read again from the start at its
    // real size, up to kMaxNoteBytes.
    if (got == bytes.size()) {
        HV_TRY(size, file->size());
        bytes.resize(std::size_t(std::min<std::uint64_t>(size, kMaxNoteBytes)));
        HV_TRY(whole, file->readAt(0, bytes.data(), bytes.size()));
        got = whole;
    }
    bytes.resize(got);
    const auto note = IntentNote::decode(bytes);
    if (!note) { // cut off while it was written: the post had not touched the record yet
        m_noteSeen = NoteMark{m_noteIdentity, 0};
        return clearNote();
    }
    // If opening or settling fails, the function returns before clearNote(), and the note remains
    // for a later attempt.
    HV_TRY(state, openState());
    HV_TRY_VOID(settleNote(*state, *note));
    state.reset();
    m_noteSeen = NoteMark{m_noteIdentity, note->sequence};
    return clearNote();
}

Result<void> IndexMaintenance::settleNote(IndexPost::State& state, const IntentNote& note)
{
    // Stays empty when the table has no such record, as after an append that was cut off. No key
    // is wanted then, and the entries the note names are taken out.
    std::optional<RecordBytes> current;
    if (auto r = m_table.readRecordDirect(note.record - 1); r)
        current = std::move(*r);
    else if (r.error().code != ErrorCode::RecordUnavailable)
        return tl::unexpected(r.error());
    IndexTransaction& txn = *state.txn;
    const auto& tags = state.file->tags();
    for (const IntentNote::Change& change : note.changes) {
        const auto it = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.name == change.tag; });
        if (it == tags.end())
            continue;
        const std::size_t ti = std::size_t(it - tags.begin());
        const Tag& tag = *it;
        const KeyOrder order = tag.order();
        const std::optional<KeyBytes> want = current ? m_keys[ti].keyOf(*current) : std::nullopt;
        std::vector<KeyBytes> candidates;
        // For a note changing A to B where the record still holds A, the candidates are A and B: A
        // is inserted if missing, B removed if present. The record's present key is a candidate
        // too, in case it is neither. Keys of the wrong length for the tag are passed over, and
        // equal ones are handled once.
        for (const auto* k : {&change.old, &change.now, &want}) {
            if (!*k || (*k)->size() != tag.keyLength)
                continue;
            if (std::none_of(candidates.begin(), candidates.end(),
                             [&](const KeyBytes& c) { return order.compareKeys(c, **k) == 0; }))
                candidates.push_back(**k);
        }
        for (const KeyBytes& key : candidates) {
            const bool should = want && order.compareKeys(*want, key) == 0;
            if (!tag.unique) {
                HV_TRY(has, txn.holds(ti, key, note.record));
                if (has && !should) {
                    HV_TRY_VOID(txn.remove(ti, key, note.record));
                } else if (!has && should) {
                    HV_TRY_VOID(txn.insert(ti, *want, note.record));
                }
                continue;
            }
            // A unique tag's entry depends on all records with the key, not just the noted one, so
            // the table itself is asked. If record 5 is the lowest with the key and the index
            // holds 9, then 9 is removed and 5 inserted.
            HV_TRY(correct, lowestInTable(ti, key, 0));
            HV_TRY(held, txn.lowestWithKey(ti, key));
            if (held == correct)
                continue;
            if (held)
                HV_TRY_VOID(txn.remove(ti, key, *held));
            if (correct)
                HV_TRY_VOID(txn.insert(ti, key, *correct));
        }
    }
    return commitState(state);
}

// The keys are worked out from the caller's two record images before any lock is taken, so a post
// that changes no key returns an inactive IndexPost without touching the index.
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

    HV_TRY(lock, FileLock::acquire(m_table.file.file(), locks::index, lockedMessage()));
    // Must come before openState(): settling may change the trees, and the plan has to start from
    // the result.
    if (auto s = settleLeftNote(); !s)
        return tl::unexpected(s.error().code == ErrorCode::Damaged ? staleRefusal(s.error()) : s.error());
    auto state = openState();
    if (!state)
        return tl::unexpected(state.error().code == ErrorCode::Damaged ? staleRefusal(state.error()) : state.error());
    (*state)->lock = std::move(lock);
    IntentNote& note = (*state)->note;
    note.record = physical + 1;
    const auto& tags = (*state)->file->tags();
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (!differ(olds[i], nows[i]))
            continue;
        // The scan runs while planning, when the table does not yet hold the new record;
        // `excluding` allows the record being changed to be passed over.
        LowestOther lowestOther = [this, i](std::span<const std::uint8_t> key, std::uint32_t excluding) {
            return lowestInTable(i, key, excluding);
        };
        // Returning here destroys the state and releases the lock. No note has been written yet,
        // so nothing is left to settle.
        if (auto r = applyKeyChange(*(*state)->txn, tags[i], i, olds[i], nows[i], note.record, lowestOther); !r)
            return tl::unexpected(r.error().code == ErrorCode::Damaged ? staleRefusal(r.error()) : r.error());
        note.changes.push_back({tags[i].name, olds[i], nows[i]});
    }
    // Follows the number found under the lock: after 7 comes 8, and with no note file the count
    // starts at 1. Zero is left to mean unknown.
    note.sequence = (m_noteSeen ? m_noteSeen->sequence : 0) + 1;
    HV_TRY_VOID(writeNote(note));
    // Set only after writeNote() succeeded, which may have created the file and so changed
    // m_noteIdentity.
    m_noteWritten = NoteMark{m_noteIdentity, note.sequence};
    post.m_state = std::move(*state);
    return post;
}

} // namespace dbase::mdx
