#pragma once
// What follows the records a table's header counts. Whole records may: our own append,
// stopped between its record and its count, leaves one, and some writers never raise the
// count at all. Those are shown, and the next append goes after them and counts them in.
// Anything else there (a partial record, bytes other than a single end mark) is of unknown
// origin and is neither shown nor written over.
#include <cstdint>
#include <string>

#include "FileSystem.h"
#include "dbase/Table.h"

namespace dbase {

struct TableTail {
    std::uint32_t wholeRecords = 0; // whole records after the declared end (0 when torn)
    bool endMark = false;           // a single 0x1A after them
    std::uint64_t tornBytes = 0;    // when not 0: the bytes after the declared end, which are not
                                    // whole records and at most one 0x1A
    bool torn() const { return tornBytes != 0; }
};

// Examines the file from the end of the header's count records to size. A whole record is
// recordLength bytes whose flag byte is a record's (' ' or '*'). The caller has checked that
// the count's records end within size.
Result<TableTail> examineTail(const File& file, const HeaderInfo& header, std::uint32_t count,
                              std::uint64_t size);

// The English sentences of the two notices ("records-after-end", "torn-tail").
std::string recordsAfterEndText(std::uint32_t records);
std::string tornTailText(std::uint64_t bytes);

} // namespace dbase
