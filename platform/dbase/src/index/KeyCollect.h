#pragma once
// The keys of every record of a table for a new index: the table read once, a megabyte at a
// time, each block's records handed to every tag's sorter. With several threads one reads
// while the others each take some tags, so the tags' keys are made and sorted at once.
#include <memory>
#include <vector>

#include "EntrySort.h"
#include "TagKeys.h"
#include "dbase/Error.h"

namespace dbase {
class Table;
}

namespace dbase::mdx {

// keys[t]'s key of each record the table holds goes to sorters[t] (records numbered from 1).
Result<void> collectKeys(const Table& table, const std::vector<TagKeys>& keys,
                         const std::vector<std::unique_ptr<EntrySorter>>& sorters, unsigned threads);

} // namespace dbase::mdx
