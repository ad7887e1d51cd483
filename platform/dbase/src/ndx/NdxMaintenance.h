#pragma once
// Keeping the .ndx files a table's .inf names up to date on every post, by the rules the
// production index keeps (index/IndexMaintenance.h):
//
// At open (openNamedIndexes) each is read as far as a cheap check goes: its header, its
// expression (one we evaluate, giving the header's key type and length), its root, and a few
// records (the first, the last and some between) looked up by their keys, so that an index
// of other rows is found before a post builds on it. Anything else leaves the table read-only
// with a reason naming the file. The rest of the tree is checked node by node as each post
// walks it (NdxTree.h).
//
// A post (IndexPosts) compares the record's key before and after in each index. When none
// differs no .ndx is touched, not even locked. Otherwise, under the record lock (or the header
// lock of an append) and the journal lock, each index that changes takes the index lock (the
// production index's, taken once for the post), has its header read again and found of the
// same key as at open, and has the old entry removed and the new one added on the checked
// path. A stale or damaged index refuses the post there, before anything is written
// ("ndx-stale", naming dbfindex --rebuild), and the table turns read-only. The writes are held
// back (StagedIndexIo) and go into the post's journal record with the table's, the memo
// file's and the production index's, so a cut leaves every file as before the post or every
// file as after it, and each file written costs the post one sync.
//
// A unique .ndx holds the lowest-numbered record of each key, deleted ones included. When that
// record gives its key up, the next holder is found by reading the whole table: one sequential
// pass, and only for that case.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "file/FileLock.h"
#include "index/IndexIo.h"
#include "NamedIndexes.h"
#include "NdxFile.h"
#include "NdxKey.h"
#include "dbase/Table.h"

namespace dbase::mdx {
class IndexPost;
}

namespace dbase::ndx {

// One .ndx kept by the posts of an open table.
struct NdxIndex {
    struct Shape {
        std::string expression;
        bool numeric = false;
        std::uint16_t keyLength = 0;
        bool unique = false;
        bool operator==(const Shape&) const = default;
    };
    NdxIndex(std::filesystem::path p, NdxKeys k, Shape s)
        : path(std::move(p))
        , keys(std::move(k))
        , shape(std::move(s))
    {
    }

    std::filesystem::path path;
    NdxKeys keys;
    Shape shape;                          // as read at open; a post finds it unchanged
    std::shared_ptr<mdx::FileIndexIo> io; // kept open while its name names it
    FileIdentity identity;
};

// Every .ndx of an open table.
class NamedIndexes {
public:
    // Reads the .inf beside the table and opens each .ndx it names (see above); what cannot be
    // kept is a reason in the result, and the table is then read-only.
    static std::vector<ReadOnlyReason> open(Table::Impl& table, const std::filesystem::path& productionIndex);

    // The .ndx files that made the table read-only (refused at open, or found stale by a
    // post): once another file stands under a name (a rebuild put it there), it is opened as
    // an open would, and the table is writable again when nothing else stands in the way.
    static void reopenReplaced(Table::Impl& table);

    std::vector<std::unique_ptr<NdxIndex>>& indexes() { return m_indexes; }

private:
    friend class IndexPosts;
    struct Refused {
        NamedIndex named;
        std::filesystem::path inf;
        std::optional<FileIdentity> identity; // the file that was refused
    };
    std::filesystem::path m_inf;
    std::vector<std::unique_ptr<NdxIndex>> m_indexes;
    std::vector<Refused> m_refused;
};

// Every index's part of one post: the production index's and each .ndx's.
class IndexPosts {
public:
    IndexPosts();
    IndexPosts(IndexPosts&&) noexcept;
    IndexPosts& operator=(IndexPosts&&) noexcept;
    ~IndexPosts();

    // Plans the post of record `physical` from `before` (nullptr for an append) to `after` in
    // every index of the table; the caller holds the record's lock (or the header lock).
    static Result<IndexPosts> plan(Table::Impl& table, std::uint32_t physical, const RecordBytes* before,
                                   const RecordBytes& after);

    // The writes of every index the post changes, for the journal.
    void appendWrites(std::vector<StagedFile*>& out);
    void committed();
    void abandon();

private:
    struct Named {
        std::shared_ptr<mdx::FileIndexIo> base;
        std::unique_ptr<mdx::StagedIndexIo> io;
    };
    Result<void> planNamed(Table::Impl& table, std::uint32_t physical, const RecordBytes* before,
                           const RecordBytes& after);

    std::unique_ptr<mdx::IndexPost> m_production;
    std::vector<Named> m_named;
    std::optional<FileLock> m_lock; // the index lock, when the production index did not take it
};

} // namespace dbase::ndx
