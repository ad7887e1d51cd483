#pragma once
// What follows the records a table's header counts. Whole records may (and one end mark after
// them): some writers never raise the count at all. Those are shown, and the next append goes
// after them and counts them in. An end mark right after the counted records closes them, and
// the bytes after it are free space, as for every reader that reads to the end mark (an
// append cut off after its bytes past the old end mark reached the disk, and not the one over
// it, leaves that: Journal.h, rule 10), unless they are whole records, which another writer
// left and an append must not overwrite. Anything else there (a partial record, bytes that
// start no record) is of unknown origin and is neither shown nor written over.
#include <cstdint>
#include <string>

#include "file/FileSystem.h"
#include "dbase/Table.h"

namespace dbase {

struct TableTail {
    std::uint32_t wholeRecords = 0; // whole records after the declared end (0 when torn)
    bool endMark = false;           // a 0x1A after them
    std::uint64_t freeBytes = 0;    // the bytes after that end mark
    std::uint64_t tornBytes = 0;    // when not 0: the bytes after the declared end, which are
                                    // neither whole records (and an end mark) nor an end mark
                                    // and free space
    bool torn() const { return tornBytes != 0; }
};

// Examines the file from the end of the header's count records to size. A whole record is
// recordLength bytes whose flag byte is a record's (' ' or '*'). The caller has checked that
// the count's records end within size.
Result<TableTail> examineTail(const File& file, const HeaderInfo& header, std::uint32_t count, std::uint64_t size);

// The English sentences of the two notices ("records-after-end", "torn-tail").
std::string recordsAfterEndText(std::uint32_t records);
std::string tornTailText(std::uint64_t bytes);

} // namespace dbase
