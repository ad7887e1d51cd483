#pragma once
// What the records in a table's first bytes (read with the header at open) tell about the
// whole file, found without reading more: a record whose flag byte is neither a space nor
// '*' (the table is damaged, or its records do not start where the header says: a header
// length that shifts them), and cells that hold what is not a value of their type.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbase/Reason.h"
#include "dbase/Table.h"

namespace dbase {

struct FirstRecordsFinding {
    ReasonId id = ReasonId::None; // RecordFlag, HeaderLengthShift (read-only), ValuesInvalid
    std::vector<std::string> details;
    bool makesReadOnly = true;
};

// head: the file's first bytes; records: how many records the table holds; fieldListEnd:
// the byte after the field list's end mark; placedFields: see Table::placedFields.
std::vector<FirstRecordsFinding> examineFirstRecords(std::span<const std::uint8_t> head, const HeaderInfo& header,
                                                     std::uint32_t records, std::uint64_t fieldListEnd,
                                                     const std::vector<Field>& fields, std::size_t placedFields);

// Two hex digits of a byte.
std::string hexByte(std::uint8_t b);

} // namespace dbase
