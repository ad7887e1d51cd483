#pragma once
// Keeping a table's production index (.mdx) right on every post.
//
// At open (IndexMaintenance::open) the index is read as far as an O(1) check goes: the file
// header, the tag table, every tag header and every root node; every tag's key and FOR
// expression must be one we evaluate. Anything else leaves the table read-only with a reason
// (ids in Table.h). The tree below the roots is checked node by node as each post walks it.
//
// A post (IndexMaintenance::begin) compares every tag's key of the record before and after
// (nullopt where a FOR clause leaves the record out). When none differs the .mdx is not
// touched, not even locked. Otherwise, under the record lock (or the header lock of an append):
//   1. the index lock (locks::index on the table file), then a note left by a writer that
//      died mid-post is settled (see below);
//   2. the .mdx's header and tag headers are re-read, since another writer may have changed
//      the trees. The file stays open from post to post while its name still names it (a
//      rebuild replaces it: then it is opened again), and so do the nodes and free-page links
//      this writer read or wrote (IndexCache.h), while those header bytes and the file's size
//      are exactly what it last saw and the note's sequence number is that of its own last
//      note (nobody posted since);
//   3. every change is planned (IndexTransaction): the old entry must be found with its exact
//      key and record number, every node on the way must check out. A stale or damaged index
//      refuses the post here, before anything is written (ReadOnly "index-stale", naming
//      `dbfindex --rebuild`), and the table turns read-only;
//   4. the intent note is written beside the index and made durable: the record number and
//      each changed tag's old and new key;
//   5. the caller writes the record (memos, record, header) through PostUndo;
//   6. commit(): the index writes its changed nodes to fresh pages and switches each tag
//      with one write of its header (see PageStore.h);
//   7. finish(): the note is cleared (one byte over its mark).
// The note file stays beside the index while the table is open, cleared between posts (an
// absent, empty or cleared note: nothing pending), so that a post writes it with one write
// instead of creating and removing a file; the open and the close of the table remove it
// when nothing is pending. `dbfindex --check` reports a pending note, `--rebuild` drops it.
// The record is written before the index: had the index gone first, a failed record write
// would have to take entries out of the index again, which can fail just as well. When the
// commit fails, the caller puts the record back (PostUndo) and settle() makes the index agree
// with the record as it now stands in the file.
//
// Settling a note (at open, at any post that finds one under the index lock, after a failed
// commit) reads the record as the table holds it now and, for each tag the note names, makes
// the tag hold exactly that record's key among the keys the note names: it removes what is
// there but should not be, inserts what should be there but is not. That is right whether the
// crash came before the record was written, between record and index, between two tags or
// after the commit, and doing it twice does nothing more. A note that does not read back whole
// was cut off while it was written, before the record was touched: it is dropped. When a note
// cannot be settled it stays, and the table is read-only until it is.
//
// Unique tags hold the lowest-numbered record of each key, deleted ones included. When that
// record gives its key up (a new key, or its FOR clause now leaves it out) the next holder is
// found by reading the whole table: one sequential pass, about the cost of `cat` of the file,
// and only for that case (a key no other record holds also costs the pass, to know that).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../FileLock.h"
#include "IndexCache.h"
#include "IndexIo.h"
#include "IndexTransaction.h"
#include "MdxFile.h"
#include "PageStore.h"
#include "TagKeys.h"
#include "dbase/Table.h"

namespace dbase::mdx {

class IndexMaintenance;

// The note of one post: the record (1-based) and, for each tag it changes, the old and new key.
struct IntentNote {
    struct Change {
        std::string tag;
        std::optional<KeyBytes> old;
        std::optional<KeyBytes> now;
    };
    std::uint32_t record = 0;
    std::vector<Change> changes;
    // One more than the note before it in the same file: a writer tells from it whether
    // anybody posted since its own last post (the bytes 5 to 12, which clearing the note
    // leaves).
    std::uint64_t sequence = 0;

    std::vector<std::uint8_t> encode() const;
    // nullopt when the bytes are not one whole note.
    static std::optional<IntentNote> decode(std::span<const std::uint8_t> bytes);
    // The sequence number of a cleared note of this version (0 when there is none).
    static std::uint64_t clearedSequence(std::span<const std::uint8_t> bytes);
    static constexpr std::size_t kHeadBytes = 13; // magic, version, sequence
};

// The note beside the index at mdx ("<name>.mdx-intent").
std::filesystem::path intentNotePath(const std::filesystem::path& mdx);

// Whether the note file at path holds a note a post left pending (an absent, empty or
// cleared note holds none).
Result<bool> notePending(const std::filesystem::path& path, FileSystem& fs);

// One post's part in the index, from the plan to the removed note. Inactive when the post
// changes no key: then every step does nothing.
class IndexPost {
public:
    IndexPost();
    IndexPost(IndexPost&&) noexcept;
    IndexPost& operator=(IndexPost&&) noexcept;
    ~IndexPost();

    bool active() const { return m_state != nullptr; }
    // Writes the planned changes (after the record is written).
    Result<void> commit();
    // Removes the note; the post is done.
    void finish();
    // After a failed post was put back: makes the index agree with the record as the file
    // holds it now, then removes the note. On failure the note stays for the next post or
    // open to settle.
    Result<void> settle();

    struct State;

private:
    friend class IndexMaintenance;
    std::unique_ptr<State> m_state;
};

class IndexMaintenance {
public:
    ~IndexMaintenance();

    // Reads and checks the index beside a table opened for writing. A reason instead of a
    // maintainer when the index cannot be kept (the table is then read-only); an error only
    // when the table itself cannot be read.
    struct Opened {
        std::unique_ptr<IndexMaintenance> index;
        std::optional<ReadOnlyReason> refused;
    };
    static Result<Opened> open(Table::Impl& table, const std::filesystem::path& mdxPath);

    // Plans the index's part of a post of record `physical` (0-based) from `before` (nullptr
    // for an append) to `after`; the caller holds the record's lock (or the header lock).
    Result<IndexPost> begin(std::uint32_t physical, const RecordBytes* before, const RecordBytes& after);

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path notePath() const;

    struct TagShape {
        std::string name;
        std::string keyExpression;
        std::string forExpression;
        KeyType type = KeyType::Character;
        std::uint16_t keyLength = 0;
        bool descending = false;
        bool unique = false;
        bool operator==(const TagShape&) const = default;
    };

private:
    IndexMaintenance(Table::Impl& table, std::filesystem::path path) : m_table(table), m_path(std::move(path)) {}
    friend class IndexPost;

    Result<std::unique_ptr<IndexPost::State>> openState();
    // Forgets what was known of the index (after a failed write).
    void forgetIndex();
    // Commits the state's transaction; what it wrote is then known.
    Result<void> commitState(IndexPost::State& state);
    // Settles a note found on disk and empties it; the caller holds the index lock.
    Result<void> settleLeftNote();
    Result<void> settleNote(IndexPost::State& state, const IntentNote& note);
    // The note file as the folder holds it now (nullptr: there is none), kept open.
    Result<File*> noteFile();
    Result<void> writeNote(const IntentNote& note);
    Result<void> clearNote();
    // Removes the note file when nothing is pending in it; the caller holds the index lock.
    void removeEmptyNote();
    // Puts the spare pages on the free chain; the caller holds the index lock.
    void freeSpare();
    Result<std::optional<std::uint32_t>> lowestInTable(std::size_t tag, std::span<const std::uint8_t> key,
                                                       std::uint32_t excluding) const;
    Error staleRefusal(const Error& why);

    Table::Impl& m_table;
    std::filesystem::path m_path;
    std::vector<TagShape> m_shapes;  // as read at open; a post finds them unchanged
    std::vector<TagKeys> m_keys;     // one per tag, in the tag table's order

    // Kept from post to post (see above).
    std::shared_ptr<FileIndexIo> m_io;
    FileIdentity m_ioIdentity;
    std::size_t m_prefetch = 0;       // bytes from the start that hold every tag header
    std::vector<std::uint8_t> m_seen; // header bytes and size m_cache belongs to; empty: none
    IndexCache m_cache;
    std::vector<std::uint32_t> m_spare; // pages only this writer knows are free (PageStore.h)
    std::unique_ptr<File> m_note;
    FileIdentity m_noteIdentity;
    // The note file and sequence number found at this post (settleLeftNote), and those of
    // this writer's own last note: the cache holds only while they are the same.
    struct NoteMark {
        FileIdentity file;
        std::uint64_t sequence = 0;
        bool operator==(const NoteMark&) const = default;
    };
    std::optional<NoteMark> m_noteSeen, m_noteWritten;
};

} // namespace dbase::mdx
