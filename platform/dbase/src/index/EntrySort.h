#pragma once
// A tag's entries put in the tag's order in bounded memory: (key, record) pairs come in record
// order; every runEntries of them are sorted and written as one run to a scratch file, and
// the runs are merged as the tree writer takes the entries. Equal keys keep their record
// order, which is the tag's order for them, so a sort by key alone that keeps the input's
// order (stable) is enough: no comparison of record numbers, and no blow-up on a tag of few
// distinct keys. A table that fits one run is sorted in memory and never touches the disk.
// Each run is sorted and written on a thread of its own while the next run's entries come.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "IndexBuild.h"
#include "IndexKey.h"
#include "file/FileSystem.h"

namespace dbase::mdx {

// An entry as the sort moves it: a C key's first eight bytes as one big-endian number (its
// complement in a descending tag), so that most comparisons need no look at the key, and the
// entry's place among the keys given.
struct SortItem {
    std::uint64_t word;
    std::uint32_t index;
    std::uint32_t record;
};

// Sorts n entries (keys of keyLength bytes back to back, records[i] key i's record, records
// ascending) into the tag's order, into items; scratch is the sort's room, reused.
void sortItems(const std::uint8_t* keys, const std::uint32_t* records, std::size_t n, std::size_t keyLength,
               KeyOrder order, std::vector<SortItem>& items, std::vector<SortItem>& scratch);

// The key of a sorted item: from its word alone when the key is no longer than eight bytes
// (no look at the keys), else from keys.
void keyOfItem(const SortItem& item, const std::uint8_t* keys, std::size_t keyLength, KeyOrder order,
               std::uint8_t* out);

class EntrySorter final : public EntrySource {
public:
    // runEntries: the entries sorted at once (at least 1). The scratch file at scratch is made
    // only when a second run is needed, and removed when the sorter goes.
    EntrySorter(const TagDefinition& def, std::size_t runEntries, std::filesystem::path scratch,
                FileSystem& fs = FileSystem::os());
    ~EntrySorter() override;
    EntrySorter(const EntrySorter&) = delete;
    EntrySorter& operator=(const EntrySorter&) = delete;

    // Room for n entries of the first run.
    void reserve(std::size_t n)
    {
        m_keys.reserve(n * m_def.keyLength);
        m_records.reserve(n);
    }
    // A key is appended to keys(), then added() called with its record.
    std::vector<std::uint8_t>& keys() { return m_keys; }
    Result<void> added(std::uint32_t record);
    // After the last entry: count() and next() may be called.
    Result<void> finish();
    // How many runs went to the scratch file (0: sorted in memory).
    std::size_t runs() const { return m_runs.size(); }

    std::uint64_t count() const override { return m_count; }
    Result<bool> next(const std::uint8_t*& key, std::uint32_t& record) override;

private:
    struct Run;
    struct Merge;
    Result<void> spill();
    Result<void> waitSpill();
    Result<void> writeRun();
    Result<void> startMerge();
    Result<bool> nextMerged(const std::uint8_t*& key, std::uint32_t& record);
    Result<std::uint64_t> countGiven();
    Result<bool> advance(Run& run);
    bool runLess(std::uint32_t a, std::uint32_t b) const;
    void siftDown();

    TagDefinition m_def;
    KeyOrder m_order;
    std::size_t m_runEntries;
    std::filesystem::path m_scratchPath;
    FileSystem& m_fs;
    std::unique_ptr<File> m_scratch;
    std::uint64_t m_scratchSize = 0;

    std::vector<std::uint8_t> m_keys;
    std::vector<std::uint32_t> m_records;
    // The run being sorted and written on the spiller thread, while the next one fills.
    std::vector<std::uint8_t> m_spillKeys;
    std::vector<std::uint32_t> m_spillRecords;
    std::thread m_spiller;
    Result<void> m_spilled;
    std::vector<SortItem> m_items; // the entries of a run, sorted
    std::vector<SortItem> m_itemScratch;
    std::vector<std::uint8_t> m_key;                             // the key given
    std::size_t m_at = 0;                                        // in memory: the next entry given
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_runs; // [start, end) in the scratch file
    std::unique_ptr<Merge> m_merge;
    std::vector<std::uint8_t> m_last; // the key last given, for a unique tag
    bool m_given = false;
    std::uint64_t m_count = 0;
};

} // namespace dbase::mdx
