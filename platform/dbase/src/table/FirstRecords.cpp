#include "FirstRecords.h"

#include <string_view>

#include "read/CellRules.h"
#include "dbase/FileLayout.h"

namespace dbase {

namespace {

bool isFlag(std::uint8_t b) { return b == ' ' || b == '*'; }

// Whether the field's bytes are a value of its type, or blank (memo fields: a block number).
bool holdsItsType(const Field& f, std::string_view s)
{
    const char* e = trimEnd(s.data(), s.data() + s.size());
    const char* b = trimStart(s.data(), e);
    switch (f.type) {
    case FieldType::Numeric:
    case FieldType::Float:
        // Asterisks are how a value too wide for its field is stored.
        return b == e || isDecimal(b, e) ||
               std::string_view(b, std::size_t(e - b)).find_first_not_of('*') == std::string_view::npos;
    case FieldType::Date:
        return isBlankValue(b, e) || isCalendarDate(b, e);
    case FieldType::Logical:
        return logicalValue(b, e) != LogicalValue::Other;
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::General:
        for (const char* p = b; p != e; ++p)
            if (!isDigit(*p))
                return false;
        return true;
    default:
        return true;
    }
}

} // namespace

std::string hexByte(std::uint8_t b)
{
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0x0F]};
}

namespace {

// What the first records look like when they start at `start`: whether every flag byte is a
// record's, and how many cells do not hold a value of their type.
struct Look {
    bool flags = true;
    std::uint64_t invalid = 0;
    std::uint32_t firstBadFlag = 0; // 1-based; 0: none
    std::uint8_t badFlag = 0;
};

Look lookAt(std::span<const std::uint8_t> head, std::uint64_t start, std::uint64_t length, std::uint32_t records,
            const std::vector<Field>& fields, std::size_t placedFields)
{
    Look look;
    for (std::uint32_t i = 0; i < records && start + (std::uint64_t(i) + 1) * length <= head.size(); ++i) {
        const std::uint64_t at = start + std::uint64_t(i) * length;
        const std::uint8_t flag = head[std::size_t(at)];
        if (!isFlag(flag)) {
            if (look.flags) {
                look.firstBadFlag = i + 1;
                look.badFlag = flag;
            }
            look.flags = false;
            continue;
        }
        if (flag == '*')
            continue; // not shown
        const std::string_view record(reinterpret_cast<const char*>(head.data() + at), std::size_t(length));
        for (std::size_t f = 0; f < placedFields && f < fields.size(); ++f) {
            const Field& field = fields[f];
            if (std::uint64_t(field.offset) + field.length <= length &&
                !holdsItsType(field, record.substr(field.offset, field.length)))
                ++look.invalid;
        }
    }
    return look;
}

} // namespace

std::vector<FirstRecordsFinding> examineFirstRecords(std::span<const std::uint8_t> head, const HeaderInfo& header,
                                                     std::uint32_t records, std::uint64_t fieldListEnd,
                                                     const std::vector<Field>& fields, std::size_t placedFields)
{
    std::vector<FirstRecordsFinding> found;
    const std::uint64_t start = header.headerLength, length = header.recordLength;
    const Look here = lookAt(head, start, length, records, fields, placedFields);
    // Records that start a little before the header length, among the bytes after the field
    // list (padding holds no record flags): the length is wrong, and every record would be
    // read, and written, shifted.
    if (!here.flags || here.invalid > 0) {
        for (std::uint64_t c = start; c > fieldListEnd && start - c < 16;) {
            --c;
            if (!isFlag(head[std::size_t(c)]))
                continue;
            const Look there = lookAt(head, c, length, records, fields, placedFields);
            if (there.flags && there.invalid == 0) {
                found.push_back({ReasonId::HeaderLengthShift, {std::to_string(start), std::to_string(c)}, true});
                return found;
            }
        }
    }
    if (!here.flags)
        found.push_back({ReasonId::RecordFlag, {std::to_string(here.firstBadFlag), hexByte(here.badFlag)}, true});
    if (here.invalid > 0)
        found.push_back({ReasonId::ValuesInvalid, {std::to_string(here.invalid)}, false});
    return found;
}

} // namespace dbase
