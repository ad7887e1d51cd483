#include "IndexSnapshot.h"

#include "file/Journal.h"
#include "file/LockProtocol.h"
#include "MdxFile.h"
#include "dbase/LittleEndian.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

void putLe64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// A file's identity, size and first bytes (nothing but a mark when it is not there); for an
// index, tagHeaders: every tag's header page too.
Result<void> addFile(std::vector<std::uint8_t>& out, FileSystem& fs, const std::filesystem::path& path,
                     std::size_t head, bool tagHeaders = false)
{
    auto file = fs.open(path, OpenMode::Read);
    if (!file) {
        if (file.error().code != ErrorCode::NotFound)
            return tl::unexpected(file.error());
        out.push_back(0);
        return {};
    }
    out.push_back(1);
    HV_TRY(id, (*file)->identity());
    putLe64(out, id.device);
    putLe64(out, id.inode);
    HV_TRY(size, (*file)->size());
    putLe64(out, size);
    std::vector<std::uint8_t> bytes(head);
    HV_TRY(got, (*file)->readAt(0, bytes.data(), bytes.size()));
    bytes.resize(got);
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (tagHeaders) {
        // Every tag's header page, from the tag table the first bytes hold.
        const std::size_t tags = bytes.size() >= kFileHeaderSize
                                     ? std::min<std::size_t>(loadLe16(&bytes[FileOffset::kTagsInUse]), kMaxTags)
                                     : 0;
        for (std::size_t i = 0; i < tags; ++i) {
            const std::size_t at = kTagTableOffset + i * kTagEntrySize;
            if (at + 4 > bytes.size())
                break;
            std::uint8_t tagHeader[kPageSize] = {};
            HV_TRY(n, (*file)->readAt(std::uint64_t(loadLe32(&bytes[at])) * kPageSize, tagHeader, sizeof tagHeader));
            out.insert(out.end(), tagHeader, tagHeader + n);
        }
    }
    return {};
}

} // namespace

Result<IndexSnapshot> takeSnapshot(const File& table, const std::filesystem::path& real,
                                   const std::filesystem::path& mdx)
{
    IndexSnapshot s;
    HV_TRY(held, table.lockedElsewhere(locks::journal.start, locks::journal.length));
    s.writerPosting = held;
    FileSystem& fs = FileSystem::os();
    HV_TRY_VOID(addFile(s.bytes, fs, Journal::pathFor(real), JournalRecord::kHeadBytes));
    HV_TRY(size, table.size());
    putLe64(s.bytes, size);
    std::uint8_t header[32] = {};
    HV_TRY(got, table.readAt(0, header, sizeof header));
    s.bytes.insert(s.bytes.end(), header, header + got);
    HV_TRY_VOID(addFile(s.bytes, fs, mdx, kHeaderPages * kPageSize, true));
    // Looked at again last: a post that began meanwhile holds the lock now.
    HV_TRY(heldAfter, table.lockedElsewhere(locks::journal.start, locks::journal.length));
    s.writerPosting = s.writerPosting || heldAfter;
    return s;
}

} // namespace dbase::mdx
