#include "TableHeader.h"

#include <algorithm>

#include "read/ByteCursor.h"
#include "read/Damage.h"
#include "dbase/FileLayout.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"

namespace dbase {

namespace {

using namespace layout;

// format: the name of the format, e.g. "dBASE II" (a name, so it is not worded).
Error otherFormat(const std::filesystem::path& file, const std::string& format)
{
    const std::string name = file.filename().string();
    return makeError(ErrorCode::OtherFormat, ReasonId::OtherFormat,
                     "The file " + name + " is a " + format +
                         " table, which this program does not read (it reads dBASE III, IV and 5 tables).",
                     {name, format});
}

FieldType typeOf(std::uint8_t b)
{
    switch (b) {
    case 'C':
        return FieldType::Character;
    case 'N':
        return FieldType::Numeric;
    case 'F':
        return FieldType::Float;
    case 'D':
        return FieldType::Date;
    case 'L':
        return FieldType::Logical;
    case 'M':
        return FieldType::Memo;
    case 'B':
        return FieldType::Binary;
    case 'G':
        return FieldType::General;
    default:
        return FieldType::Unknown;
    }
}

} // namespace

bool isKnownVersion(std::uint8_t version)
{
    switch (version) {
    case 0x03: // dBASE III, no memo
    case 0x83: // dBASE III with a memo file
    case 0x8B: // dBASE IV/5 with a memo file
    case 0x43: // dBASE IV SQL table, no memo
    case 0x63: // dBASE IV SQL system table, no memo
    case 0xCB: // dBASE IV SQL table with a memo file
    case 0x8E: // dBASE IV with an SQL table
        return true;
    default:
        return false;
    }
}

Result<void> checkVersion(const std::filesystem::path& file, std::span<const std::uint8_t> head)
{
    if (head.empty())
        return tl::unexpected(damageWith(file, ReasonId::HeaderSize, 0, {"0"}));
    switch (head[kVersion]) {
    case 0x02:
        return tl::unexpected(otherFormat(file, "dBASE II"));
    case 0x04:
    case 0x8C:
        return tl::unexpected(otherFormat(file, "dBASE 7"));
    case 0x30:
    case 0x31:
    case 0x32:
        return tl::unexpected(otherFormat(file, "Visual FoxPro"));
    case 0xF5:
        return tl::unexpected(otherFormat(file, "FoxPro"));
    default:
        return {};
    }
}

namespace {

// The header's fixed 32 bytes; encryption: its encryption flag.
Result<ParsedHeader> readFixedHeader(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                     std::uint8_t& encryption)
{
    ParsedHeader h;
    ByteCursor c(bytes);
    c.seek(kVersion);
    h.info.version = c.u8();
    c.seek(kLastUpdate);
    const std::uint8_t year = c.u8(), month = c.u8(), day = c.u8();
    // Some writers store the year modulo 100; dates before 1980 are years 2000 on.
    h.info.lastUpdate = {year < 80 ? 2000 + year : 1900 + year, month, day};
    c.seek(kRecordCount);
    h.info.headerRecordCount = c.u32();
    c.seek(kHeaderLength);
    h.info.headerLength = c.u16();
    c.seek(kRecordLength);
    h.info.recordLength = c.u16();
    c.seek(kTransaction);
    h.transactionFlag = c.u8();
    c.seek(kEncryption);
    encryption = c.u8();
    c.seek(kIndexFlag);
    h.indexFlag = c.u8();
    c.seek(kLanguageDriver);
    h.info.languageDriver = c.u8();
    HV_TRY_VOID(c.finish(file)); // in bounds: the header's 32 bytes are there
    return h;
}

// The header length holds the fixed header and the field list's end mark, and lies inside
// the bytes given (they end inside the header when the file shrank since its size was taken).
Result<void> checkHeaderLength(const std::filesystem::path& file, std::uint64_t headerLength, std::uint64_t have)
{
    if (headerLength < headerLengthFor(0))
        return tl::unexpected(damageWith(file, ReasonId::HeaderLengthTooSmall, kHeaderLength,
                                         {std::to_string(headerLength), std::to_string(headerLengthFor(0))}));
    if (headerLength > have)
        return tl::unexpected(damageWith(file, ReasonId::HeaderLength, kHeaderLength,
                                         {std::to_string(headerLength), std::to_string(have)}));
    return {};
}

// The field descriptor at byte at, its field placed at offset in the record; its name as
// stored goes to rawName.
Result<Field> readDescriptor(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::uint64_t at,
                             std::uint64_t offset, std::string& rawName)
{
    ByteCursor d(bytes, narrow<std::size_t>(at));
    d.seek(narrow<std::size_t>(at + kFieldName));
    auto nameBytes = d.bytes(kFieldNameSize);
    d.seek(narrow<std::size_t>(at + kFieldType));
    const std::uint8_t typeByte = d.u8();
    d.seek(narrow<std::size_t>(at + kFieldLength));
    const std::uint8_t length = d.u8();
    d.seek(narrow<std::size_t>(at + kFieldDecimals));
    const std::uint8_t decimals = d.u8();
    HV_TRY_VOID(d.finish(file)); // in bounds: the caller checked

    Field f;
    f.typeByte = char(typeByte);
    f.type = typeOf(typeByte);
    f.length = length;
    f.decimals = decimals;
    if (f.type == FieldType::Character) {
        // Clipper's long character fields keep the length's high byte in the decimals.
        f.length = std::uint32_t(length) | std::uint32_t(decimals) << 8;
        f.decimals = 0;
    }
    f.offset = narrow<std::uint32_t>(offset);
    auto nul = std::find(nameBytes.begin(), nameBytes.end(), std::uint8_t(0));
    rawName.assign(nameBytes.begin(), nul);
    while (!rawName.empty() && rawName.back() == ' ')
        rawName.pop_back();
    return f;
}

// Descriptors until the end mark 0x0D (some tools write 0x0A); bytes after it up to the
// header length are padding.
Result<void> readFieldList(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                           std::uint64_t headerLength, ParsedHeader& h)
{
    std::uint64_t at = kFirstDescriptor;
    std::uint64_t recordWidth = 1;
    for (;;) {
        if (at >= headerLength)
            return tl::unexpected(damageWith(file, ReasonId::FieldTerminator, at, {std::to_string(headerLength)}));
        const std::uint8_t first = bytes[narrow<std::size_t>(at)];
        if (first == kFieldListEnd || first == kFieldListEndAlternative) {
            h.fieldListEnd = at + 1;
            break;
        }
        // No room for a descriptor and the end mark: where only this byte is left, the end
        // mark is missing; where more is, a descriptor runs past the header.
        if (at + kDescriptorSize + 1 > headerLength)
            return tl::unexpected(
                damageWith(file, at + 1 == headerLength ? ReasonId::FieldTerminator : ReasonId::FieldListPastHeader, at,
                           {std::to_string(headerLength)}));
        std::string rawName;
        HV_TRY(field, readDescriptor(file, bytes, at, recordWidth, rawName));
        recordWidth += field.length;
        h.rawNames.push_back(std::move(rawName));
        h.fields.push_back(std::move(field));
        at += kDescriptorSize;
    }
    if (h.info.recordLength < recordWidth)
        return tl::unexpected(damageWith(file, ReasonId::RecordLength, kRecordLength,
                                         {std::to_string(h.info.recordLength), std::to_string(recordWidth)}));
    h.fieldsCover = recordWidth;
    return {};
}

} // namespace

Result<ParsedHeader> parseHeader(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                 std::uint64_t fileSize)
{
    HV_TRY_VOID(checkVersion(file, bytes));
    if (bytes.size() < kHeaderSize)
        return tl::unexpected(damageWith(file, ReasonId::HeaderSize, bytes.size(), {std::to_string(bytes.size())}));
    std::uint8_t encryption = 0;
    HV_TRY(h, readFixedHeader(file, bytes, encryption));
    if (encryption != 0) {
        return fail(ErrorCode::Encrypted, ReasonId::Encrypted,
                    "The table " + file.filename().string() +
                        " is encrypted; this program cannot read encrypted tables.",
                    {file.filename().string()});
    }
    const std::uint64_t headerLength = h.info.headerLength;
    HV_TRY_VOID(checkHeaderLength(file, headerLength, std::min<std::uint64_t>(fileSize, bytes.size())));
    HV_TRY_VOID(readFieldList(file, bytes, headerLength, h));
    return h;
}

} // namespace dbase
