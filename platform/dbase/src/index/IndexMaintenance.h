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
// touched, not even locked. Otherwise, under the record lock (or the header lock of an
// append) and the journal lock (Journal.h):
//   1. the index lock (locks::index on the table file);
//   2. the .mdx's header and tag headers are re-read, since another writer may have changed
//      the trees. The file stays open from post to post while its name still names it (a
//      rebuild replaces it: then it is opened again), and so do the nodes and free-page links
//      this writer read or wrote (IndexCache.h), while those header bytes and the file's size
//      are exactly what it last saw and nobody posted since its own last post (the journal's
//      sequence number tells; header bytes alone can come back to what they were, the serial
//      numbers being one byte);
//   3. every change is planned (IndexTransaction): the old entry must be found with its exact
//      key and record number, every node on the way must check out. A stale or damaged index
//      refuses the post here, before anything is written (ReadOnly "index-stale", naming
//      `dbfindex --rebuild`), and the table turns read-only;
//   4. the plan is committed into writes held back (StagedIndexIo): the changed nodes to
//      fresh pages, the header's page count and free chain, each changed tag's header
//      switched to its new root (PageStore.h) -- nothing reaches the file yet;
//   5. the caller puts those writes into the post's journal record with the table's and the
//      memo file's, writes them all and syncs the .mdx once (Journal.h, rules 2 to 4);
//   6. committed(): the file holds what was planned; or abandon(): the post did not happen
//      (or was put back), and what this writer knew of the trees is forgotten.
// So the index goes with the record it indexes: a cut leaves both as before the post or both
// as after it, and the next open settles it as it settles the table.
// The pages this writer kept spare (see MdxPageStore) go on the free chain when the table
// closes, in a journal record of their own.
//
// Unique tags hold the lowest-numbered record of each key, deleted ones included. When that
// record gives its key up (a new key, or its FOR clause now leaves it out) the next holder is
// found by reading the whole table: one sequential pass, about the cost of `cat` of the file,
// and only for that case (a key no other record holds also costs the pass, to know that).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/FileLock.h"
#include "IndexCache.h"
#include "IndexIo.h"
#include "IndexTransaction.h"
#include "MdxFile.h"
#include "PageStore.h"
#include "TagKeys.h"
#include "dbase/Table.h"

namespace dbase::mdx {

// The lowest record (1-based) of the table but `excluding` whose bytes `matches`: one
// sequential pass over the table, for a unique index whose holder of a key gives it up.
Result<std::optional<std::uint32_t>>
lowestRecordWhere(const Table::Impl& table, std::uint32_t excluding,
                  const std::function<bool(std::span<const std::uint8_t> record)>& matches);

class IndexMaintenance;

// One post's part in the index, from the plan to its writes. Inactive when the post changes
// no key: then every step does nothing.
class IndexPost {
public:
    IndexPost();
    IndexPost(IndexPost&&) noexcept;
    IndexPost& operator=(IndexPost&&) noexcept;
    ~IndexPost();

    bool active() const { return m_state != nullptr; }
    // The index's writes of the post, held back for the journal; nullptr when inactive.
    StagedFile* writes();
    // The writes are in the file: what this writer knows of the trees is what it planned.
    void committed();
    // The post did not happen, or was put back: what this writer knew of the trees is
    // forgotten.
    void abandon();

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
        std::optional<FileIdentity> identity; // the file that was read, when it could be opened
    };
    static Result<Opened> open(Table::Impl& table, const std::filesystem::path& mdxPath);

    // Plans the index's part of a post of record `physical` (0-based) from `before` (nullptr
    // for an append) to `after`; the caller holds the record's lock (or the header lock).
    Result<IndexPost> begin(std::uint32_t physical, const RecordBytes* before, const RecordBytes& after);

    const std::filesystem::path& path() const { return m_path; }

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
    IndexMaintenance(Table::Impl& table, std::filesystem::path path)
        : m_table(table)
        , m_path(std::move(path))
    {
    }
    friend class IndexPost;

    // Each tag's keys from its expressions, each tag checked as open() says; the reason the
    // index refuses posts, if one does.
    Result<std::optional<ReadOnlyReason>> takeTags(const MdxFile& file, MdxPageStore& store);
    Result<std::unique_ptr<IndexPost::State>> openState();
    // Forgets what was known of the index (after a failed write).
    void forgetIndex();
    // Puts the spare pages on the free chain, through the journal (at close).
    void freeSpare();
    Result<std::optional<std::uint32_t>> lowestInTable(std::size_t tag, std::span<const std::uint8_t> key,
                                                       std::uint32_t excluding) const;
    Error staleRefusal(const Error& why);

    Table::Impl& m_table;
    std::filesystem::path m_path;
    std::vector<TagShape> m_shapes; // as read at open; a post finds them unchanged
    std::vector<TagKeys> m_keys;    // one per tag, in the tag table's order

    // Kept from post to post (see above).
    std::shared_ptr<FileIndexIo> m_io;
    FileIdentity m_ioIdentity;
    std::size_t m_prefetch = 0;       // bytes from the start that hold every tag header
    std::vector<std::uint8_t> m_seen; // header bytes and size m_cache belongs to; empty: none
    IndexCache m_cache;
    std::vector<std::uint32_t> m_spare; // pages only this writer knows are free (PageStore.h)
};

} // namespace dbase::mdx
