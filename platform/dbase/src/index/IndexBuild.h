#pragma once
// Writing a new index in one bulk pass: file header, tag table, and for each tag its header
// and a B-tree built bottom-up from its entries, already sorted, as they come: the tree's
// shape follows from the number of entries, so every node has its page before the first is
// written, and only one node a level is held at a time. Blocks are 1024 bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IndexIo.h"
#include "IndexKey.h"
#include "dbase/Error.h"

namespace dbase::mdx {

struct TagDefinition {
    std::string name;          // ASCII, 1 to 10 characters
    std::string keyExpression; // in the table's code page
    std::string forExpression; // empty for none
    KeyType keyType = KeyType::Character;
    std::size_t keyLength = 0;
    bool descending = false;
    bool unique = false;
    bool fieldKey = false; // the key expression is one field's name
};

// A tag's entries in its order (keys of keyLength bytes back to back).
struct SortedEntries {
    std::vector<std::uint8_t> keys;
    std::vector<std::uint32_t> records;
};

// A tag's entries in its order, one at a time.
class EntrySource {
public:
    virtual ~EntrySource() = default;
    // How many next() gives.
    virtual std::uint64_t count() const = 0;
    // The next entry (key valid until the next call); false after the last.
    virtual Result<bool> next(const std::uint8_t*& key, std::uint32_t& record) = 0;
};

// Writes the whole file through io (from byte 0; the caller gives a new, empty file) and
// syncs it. sources[i] gives the entries of tags[i]. With threads > 1 the tags' trees are
// written at once, up to that many at a time: io must take writes from several threads then
// (a file's positional writes do), and each source is read on one thread.
Result<void> writeIndex(IndexIo& io, std::string_view tableName, const std::vector<TagDefinition>& tags,
                        const std::vector<EntrySource*>& sources, unsigned threads = 1);
// The same from entries in memory.
Result<void> writeIndex(IndexIo& io, std::string_view tableName, const std::vector<TagDefinition>& tags,
                        const std::vector<SortedEntries>& entries);

// Sorts (key, record) pairs into a tag's order and, for a unique tag, keeps the lowest
// record of each key.
void sortEntries(SortedEntries& entries, std::size_t keyLength, KeyType type, bool descending, bool unique);

} // namespace dbase::mdx
