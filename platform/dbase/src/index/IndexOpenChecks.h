#pragma once
// What an open of a table for writing checks of its production index before the first post
// builds on it, beyond what reading the header, the tag table and the tag headers checks
// (MdxFile.h): still cheap, and no walk of a tree.
//   - the table the index header names is this one (an index copied beside another table);
//   - the free chain, as far as kFreeLinksChecked links, holds free blocks only (no tag's
//     root, no block with entries, no loop), since every post takes its first pages;
//   - every tag's root and the nodes right below it read and checked (a number of reads
//     that the roots' fan-out bounds, whatever the table's size), their keys within the
//     ranges the root gives them;
//   - a few records (the first, the last, and some between) are found in every tag under
//     their keys, as the table gives them now: an index of another table of the same name,
//     or one left behind by another program's changes, is found before a post builds on it;
//     and no node the look-ups read names a child another of them names too.
// Each check names what it found; nothing here writes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MdxFile.h"
#include "PageStore.h"
#include "TagKeys.h"
#include "dbase/CodePage.h"
#include "dbase/Table.h"

namespace dbase::mdx {

inline constexpr std::size_t kFreeLinksChecked = 4096;
inline constexpr std::uint32_t kSampledRecords = 8;

// The table name the index header holds (bytes 4-19), without any folder or extension a
// writer put in front of or after it; empty when there is none.
std::string indexedTableName(const MdxFile& file, const CodePage& page);

// Whether that name names the table whose file name (without extension) is stem.
bool namesTable(const std::string& indexed, const std::string& stem);

// The free chain's first kFreeLinksChecked links; Damaged when one breaks the rules above.
Result<void> checkFreeChainStart(const MdxFile& file);

// Looks the sampled records up in every tag. records: how many records the index should
// hold (the header's count); tableRecords: how many the file holds, which no entry may point
// past; read: a record's bytes by its 0-based number. nullopt when every sample was found as
// it should be, else what was not; Damaged when a tree on the way breaks a rule.
using RecordReader = std::function<Result<RecordBytes>(std::uint32_t physical)>;
Result<std::optional<std::string>> sampleRecords(MdxFile& file, PageStore& store, const std::vector<TagKeys>& keys,
                                                 std::uint32_t records, std::uint32_t tableRecords,
                                                 const RecordReader& read);

} // namespace dbase::mdx
