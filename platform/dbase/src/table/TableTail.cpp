#include "TableTail.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "dbase/FileLayout.h"
#include "dbase/Try.h"

namespace dbase {

namespace {

// Whether each of count records from offset starts with a record's flag byte, read in large
// chunks (a table another writer never counted may have many).
Result<bool> allRecords(const File& file, std::uint64_t offset, std::uint64_t recordLength, std::uint64_t count)
{
    constexpr std::uint64_t kChunk = 1 << 20;
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunk / recordLength);
    std::vector<std::uint8_t> buf(std::size_t(std::min(perChunk, count) * recordLength));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t want = std::min(perChunk, count - done);
        const std::size_t bytes = std::size_t(want * recordLength);
        HV_TRY(n, file.readAt(offset + done * recordLength, buf.data(), bytes));
        if (n < bytes)
            return false; // the file shrank meanwhile: not whole records after all
        for (std::uint64_t i = 0; i < want; ++i) {
            const std::uint8_t flag = buf[std::size_t(i * recordLength)];
            if (flag != ' ' && flag != '*')
                return false;
        }
        done += want;
    }
    return true;
}

struct WholeRecords {
    std::uint64_t records = 0;
    bool endMark = false;
};

// Whether the bytes from offset to size are whole records, optionally followed by one end
// mark; how many, and whether the mark follows them.
Result<std::optional<WholeRecords>> wholeRecords(const File& file, std::uint64_t offset, std::uint64_t size,
                                                 std::uint64_t recordLength)
{
    const std::uint64_t tail = size - offset;
    std::uint8_t last = 0;
    HV_TRY(got, file.readAt(size - 1, &last, 1));
    // (With one-byte records both fit; the end mark is never a record's flag, so trying it
    // first is right.)
    const bool endMark = got == 1 && last == layout::kEndOfFile && (tail - 1) % recordLength == 0;
    if (!endMark && tail % recordLength != 0)
        return std::optional<WholeRecords>();
    const std::uint64_t records = (tail - (endMark ? 1 : 0)) / recordLength;
    HV_TRY(whole, allRecords(file, offset, recordLength, records));
    return whole ? std::optional<WholeRecords>(WholeRecords{records, endMark}) : std::nullopt;
}

} // namespace

Result<TableTail> examineTail(const File& file, const HeaderInfo& header, std::uint32_t count, std::uint64_t size)
{
    const std::uint64_t recordLength = header.recordLength;
    const std::uint64_t end = header.headerLength + std::uint64_t(count) * recordLength;
    assert(recordLength > 0 && end <= size);
    if (size == end)
        return TableTail{};
    const TableTail torn{0, false, 0, size - end};
    HV_TRY(records, wholeRecords(file, end, size, recordLength));
    if (records) {
        if (records->records > std::uint64_t(0xFFFFFFFFu - count))
            return torn;
        return TableTail{std::uint32_t(records->records), records->endMark, 0, 0};
    }
    // An end mark right after the counted records closes them: what follows is free space,
    // unless it is whole records (another writer's, which an append must not overwrite).
    std::uint8_t first = 0;
    HV_TRY(got, file.readAt(end, &first, 1));
    if (got != 1 || first != layout::kEndOfFile)
        return torn;
    if (size - end > 1) {
        HV_TRY(after, wholeRecords(file, end + 1, size, recordLength));
        if (after)
            return torn;
    }
    return TableTail{0, true, size - end - 1, 0};
}

std::string recordsAfterEndText(std::uint32_t records)
{
    return "The table file holds " + std::to_string(records) + (records == 1 ? " whole record" : " whole records") +
           " after the records its header counts; they are shown, and adding a record will place "
           "it after them and count them in.";
}

std::string tornTailText(std::uint64_t bytes)
{
    return "After the records its header counts, the table file ends in " + std::to_string(bytes) +
           (bytes == 1 ? " byte that is" : " bytes that are") +
           " not whole records; records cannot be added, since that would overwrite them.";
}

} // namespace dbase
