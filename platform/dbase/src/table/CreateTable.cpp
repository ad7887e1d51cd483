/*
 * Builds an empty dBase table, with its memo file if asked for, from a list of field
 * specifications. The specifications are checked first, so a refused one leaves nothing on disk.
 * The header is then assembled in memory with one descriptor per field, and the files are written
 * through a shared helper that flushes them and removes a partial file. The memo file comes before
 * the table and is removed again if the table cannot be written. The date stamp comes from a
 * function that other writers can call too.
 */
#include "CreateTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <vector>

#include "file/FileSystem.h"
#include "file/LocalTime.h"
#include "write/MemoWriter.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Narrow.h"
#include "dbase/Table.h"
#include "dbase/Try.h"

namespace dbase {
namespace {

constexpr std::uint32_t kNewMemoBlockSize = 512; // the block size of the memo files made here

// The types a new table's fields can have: their widths, whether they keep decimals, and
// that rule in words.
struct CreatableType {
    // Equal minimum and maximum widths make the width fixed, as for D, L and M.
    FieldType type;
    std::uint32_t minLength;
    std::uint32_t maxLength;
    bool decimals;
    // Completes the sentence badSpec builds, so it carries no full stop of its own.
    const char* rule;
};
constexpr CreatableType kCreatable[] = {
    {FieldType::Character, 1, 254, false, "a C field is 1 to 254 bytes wide, without decimals"},
    {FieldType::Numeric, 1, 20, true, "an N or F field is 1 to 20 wide, with room for the point and decimals"},
    {FieldType::Float, 1, 20, true, "an N or F field is 1 to 20 wide, with room for the point and decimals"},
    {FieldType::Date, 8, 8, false, "a D field is 8 bytes wide"},
    {FieldType::Logical, 1, 1, false, "an L field is 1 byte wide"},
    {FieldType::Memo, 10, 10, false, "an M field is 10 bytes wide"},
};

// Sets the field name on the error as well as in its text, so a caller can tell which field was
// refused without parsing the message.
tl::unexpected<Error> badSpec(const std::string& field, std::string why)
{
    Error e = makeError(ErrorCode::ValueRefused, ReasonId::FieldDefinition,
                        "Field " + field + " cannot be created: " + std::move(why) + ".");
    e.field = field;
    return tl::unexpected<Error>(std::move(e));
}

// Later steps rely on these limits: the name must fit its descriptor slot, and the length must fit
// in one byte.
Result<void> checkSpec(const FieldSpec& f)
{
    if (f.name.empty() || f.name.size() > 10)
        return badSpec(f.name, "a field name has 1 to 10 characters");
    for (const char ch : f.name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F)
            return badSpec(f.name, "a field name is printable ASCII without spaces");
    }
    const auto rule = std::find_if(std::begin(kCreatable), std::end(kCreatable),
                                   [&f](const CreatableType& t) { return t.type == f.type; });
    if (rule == std::end(kCreatable))
        return badSpec(f.name, "only C, N, F, D, L and M fields can be created");
    // A number's decimals leave room for its point and a digit before it.
    const bool decimalsFit = f.decimals == 0 || (rule->decimals && f.decimals + 2u <= f.length);
    if (f.length < rule->minLength || f.length > rule->maxLength || !decimalsFit)
        return badSpec(f.name, rule->rule);
    return {};
}

// Writes a new file that must not exist yet, flushed; removes it again on failure.
Result<void> writeNewFile(FileSystem& fs, const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // A failed create returns here, before the removal below, so a file that already had this name
    // is left alone.
    HV_TRY(file, fs.create(path));
    auto w = file->writeAt(0, bytes);
    if (w)
        w = file->sync();
    // Closes the file before the removal, since some platforms refuse to delete an open one.
    file.reset();
    if (!w) {
        (void)fs.remove(path);
        return w;
    }
    return {};
}

} // namespace

HeaderDate todayForHeader()
{
    const std::time_t now = std::time(nullptr);
    const std::tm local = localTime(now);
    HeaderDate d;
    d.year = static_cast<std::uint8_t>(local.tm_year); // tm_year counts from 1900 already
    // tm_mon counts from 0, the header's month from 1.
    d.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    d.day = static_cast<std::uint8_t>(local.tm_mday);
    return d;
}

Result<void> createTable(const std::filesystem::path& path, const std::vector<FieldSpec>& fields,
                         std::uint8_t languageDriver, MemoFlavour memo)
{
    // Starts at 1 for the flag byte that precedes the fields in every record. The 64-bit sum
    // cannot wrap before the range check.
    std::uint64_t recordLength = 1;
    bool hasMemoField = false;
    for (const FieldSpec& f : fields) {
        HV_TRY_VOID(checkSpec(f));
        recordLength += f.length;
        hasMemoField = hasMemoField || f.type == FieldType::Memo;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // Names differing only in ASCII case, such as Name and NAME, clash.
            if (strcasecmp(fields[i].name.c_str(), fields[j].name.c_str()) == 0)
                return badSpec(fields[i].name, "the name is used twice");
        }
    }
    if (hasMemoField && memo == MemoFlavour::None)
        return fail(ErrorCode::ValueRefused, ReasonId::FieldDefinition, "A table with memo fields needs a memo file.");
    const std::uint64_t headerLength = layout::headerLengthFor(fields.size());
    // Both lengths are stored in 16 bits. 258 C fields of 254 bytes give a record of 65533, which
    // fits; one more gives 65787 and is refused.
    if (headerLength > 0xFFFF || recordLength > 0xFFFF)
        return fail(ErrorCode::ValueRefused, ReasonId::FieldDefinition, "The table has too many or too wide fields.");

    const auto headerSize = narrow<std::size_t>(headerLength);
    // One byte beyond the header holds the end-of-file mark. Bytes not set below stay zero,
    // including the record count.
    std::vector<std::uint8_t> bytes(headerSize + 1, 0);
    using namespace layout;
    // Follows the memo flavour asked for, not the presence of memo fields, just as the creation of
    // the memo file does.
    bytes[kVersion] = memo == MemoFlavour::None ? 0x03 : memo == MemoFlavour::DBase3 ? 0x83 : 0x8B;
    const HeaderDate today = todayForHeader();
    bytes[kLastUpdate] = today.year;
    bytes[kLastUpdate + 1] = today.month;
    bytes[kLastUpdate + 2] = today.day;
    storeLe16(bytes.data() + kHeaderLength, static_cast<std::uint16_t>(headerLength));
    storeLe16(bytes.data() + kRecordLength, static_cast<std::uint16_t>(recordLength));
    bytes[kLanguageDriver] = languageDriver;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint8_t* d = bytes.data() + descriptor(i);
        std::memcpy(d + kFieldName, fields[i].name.data(), fields[i].name.size());
        d[kFieldType] = static_cast<std::uint8_t>(fields[i].type);
        d[kFieldLength] = static_cast<std::uint8_t>(fields[i].length);
        d[kFieldDecimals] = fields[i].decimals;
    }
    bytes[headerSize - 1] = kFieldListEnd;
    bytes[headerSize] = kEndOfFile;

    FileSystem& fs = FileSystem::os();
    // The memo file first: a table whose memo file is missing would open read-only.
    std::filesystem::path memoPath = path;
    memoPath.replace_extension(".dbt");
    if (memo != MemoFlavour::None) {
        const std::string base = path.stem().string();
        std::string upper;
        // Only a to z are changed, whatever the locale; customers becomes CUSTOMER.
        for (char c : base.substr(0, 8))
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        const std::string header = memoFileHeader(memo, kNewMemoBlockSize, upper);
        HV_TRY_VOID(writeNewFile(fs, memoPath, std::vector<std::uint8_t>(header.begin(), header.end())));
    }
    // The memo file removed here is the one made just above, as writeNewFile does not take over an
    // existing file.
    if (auto ok = writeNewFile(fs, path, bytes); !ok) {
        if (memo != MemoFlavour::None)
            (void)fs.remove(memoPath);
        return ok;
    }
    return {};
}

} // namespace dbase
