#pragma once
#include <cstdint>
#include <string>

namespace dbase {

// The field types the engine knows; anything else is Unknown (shown as raw text, and the
// table is read-only).
enum class FieldType : char {
    Character = 'C',
    Numeric = 'N',
    Float = 'F',
    Date = 'D',
    Logical = 'L',
    Memo = 'M',
    Binary = 'B',  // dBASE IV/5 binary memo
    General = 'G', // OLE memo
    Unknown = '?',
};

struct Field {
    std::string name; // decoded with the table's code page, UTF-8
    FieldType type = FieldType::Unknown;
    char typeByte = 0;         // the descriptor's type byte as stored
    std::uint32_t length = 0;  // bytes in the record (Clipper's long C included)
    std::uint8_t decimals = 0; // 0 for a long C field
    std::uint32_t offset = 0;  // from the start of the record (the flag byte is offset 0)

    bool isMemo() const { return type == FieldType::Memo || type == FieldType::Binary || type == FieldType::General; }
};

} // namespace dbase
