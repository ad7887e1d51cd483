#pragma once
// The state of an open table, shared by the reading side (Table.cpp and friends) and the
// writing side (TableWrite*.cpp). Writers may add members they need; keep additions at the
// end of a group and say what they are for.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/BlockCache.h"
#include "file/FileHandle.h"
#include "LiveSet.h"
#include "read/MemoFile.h"
#include "dbase/Table.h"

namespace dbase::mdx {
class IndexMaintenance;
}
namespace dbase::ndx {
class NamedIndexes;
}

namespace dbase {

class Journal;

struct Table::Impl {
    // --- the table file ------------------------------------------------------------
    FileHandle file;
    FileSystem* fileSystem = nullptr; // where the table and the files beside it were opened
    bool writable = false;            // opened O_RDWR (false also when the OS refused write access)
    std::filesystem::path path;
    // The file itself, links resolved: where its memo file, index and journal lie.
    std::filesystem::path realPath;
    std::uint64_t fileSizeAtOpen = 0;

    // --- structure, parsed at open ---------------------------------------------------
    HeaderInfo header;
    std::vector<Field> fields;
    CodePage codePage;
    std::size_t placedFields = 0; // see Table::placedFields

    // --- the record set, fixed at open ----------------------------------------------
    // min(header count, whole records the file held), plus the whole records after the
    // count when nothing else follows them (see TableTail.h)
    std::uint32_t recordCount = 0;
    // The live records, found as they are needed (see LiveSet.h).
    std::unique_ptr<LiveSet> live;
    // The first record (1-based) the live records' pass found with a flag byte that is
    // neither a space nor '*', and that byte; 0 while none. Set by that pass on any thread;
    // the next post turns the table read-only for it ("record-flag").
    mutable std::atomic<std::uint64_t> badFlag{0};

    // --- reading ---------------------------------------------------------------------
    mutable BlockCache cache;
    std::optional<MemoFile> memo; // nullopt: no memo fields, or the memo file is missing
    bool memoMissing = false;     // a memo field exists but its file is missing or damaged

    // Why the table cannot be written; empty when it can.
    std::vector<ReadOnlyReason> readOnlyReasons;
    std::vector<FileNotice> fileNotices; // the reasons of kind File, and warnings

    // The record's bytes read straight from the file, bypassing the cache (the writers'
    // re-read under lock). RecordUnavailable when the file no longer holds it all.
    Result<RecordBytes> readRecordDirect(std::uint32_t physical) const;
    std::uint64_t recordOffset(std::uint32_t physical) const
    {
        return std::uint64_t(header.headerLength) + std::uint64_t(physical) * header.recordLength;
    }

    // --- writing -----------------------------------------------------------------------
    // fdatasync after each post (Table::setDurable(false) skips it, for benchmarks).
    bool durable = true;
    // The journal every post goes through (Journal.h); made at open, before the index, which
    // uses it until it goes.
    std::unique_ptr<Journal> journal;
    // The production index kept up to date on every post (index/IndexMaintenance.h); null
    // when the table has none, or is read-only.
    std::unique_ptr<mdx::IndexMaintenance> index;
    // The production index that made the table read-only (refused at open, or found stale by
    // a post), and the file it was then: once another file stands under its name (a rebuild
    // put it there), the next post opens that one as an open would, and the table is
    // writable again when nothing else stands in the way (reopenReplacedIndex).
    std::filesystem::path indexPath;
    std::optional<FileIdentity> refusedIndex;
    void reopenReplacedIndex();
    // The .ndx files the table's .inf names, kept up to date on every post with the
    // production index (ndx/NdxMaintenance.h); null when there are none, or none are kept.
    std::unique_ptr<ndx::NamedIndexes> namedIndexes;

    explicit Impl(CodePage page);
    ~Impl();
};

} // namespace dbase
