/*
 * Overlays pending writes on a file that is itself only read here. Runs are kept ordered by
 * offset, and write merges whatever overlaps or touches, so runs stay separated by gaps. The other
 * methods rely on that: readAt needs to step back by one run at most, and size needs only the last
 * run.
 */
#include "StagedFile.h"

#include <algorithm>
#include <cstring>

#include "dbase/Try.h"

namespace dbase {

Result<std::size_t> StagedFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    HV_TRY(got, m_file->readAt(offset, buffer, size));
    // Counts the leading bytes of the buffer that are filled so far, starting with what the file
    // gave.
    std::size_t have = got;
    const std::uint64_t end = offset + size;
    // The run that starts before offset may reach into the range.
    auto it = m_runs.upper_bound(offset);
    if (it != m_runs.begin())
        --it;
    for (; it != m_runs.end() && it->first < end; ++it) {
        const std::uint64_t runEnd = it->first + it->second.size();
        if (runEnd <= offset)
            continue;
        const std::uint64_t from = std::max(it->first, offset);
        const std::uint64_t to = std::min(runEnd, end);
        // For 20 bytes at offset 90 of a 100-byte file with a run at 105 to 110, have is 10: bytes
        // 10 to 14 are zeroed, then the run fills 15 to 19.
        if (from - offset > have) // a gap between the file's end and the run reads as zeros
            std::memset(out + have, 0, std::size_t(from - offset - have));
        std::memcpy(out + (from - offset), it->second.data() + (from - it->first), std::size_t(to - from));
        // A run that ends inside the bytes already read must not shorten the result.
        have = std::max(have, std::size_t(to - offset));
    }
    return have;
}

Result<std::uint64_t> StagedFile::size() const
{
    HV_TRY(size, m_file->size());
    if (!m_runs.empty()) {
        const auto& last = *m_runs.rbegin();
        size = std::max(size, last.first + last.second.size());
    }
    return size;
}

void StagedFile::write(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // An empty run would break the merging rule and could raise size without holding a byte.
    if (bytes.empty())
        return;
    std::uint64_t start = offset;
    std::uint64_t end = offset + bytes.size();
    // Every run that overlaps or touches the new bytes becomes part of one run.
    auto first = m_runs.upper_bound(offset);
    if (first != m_runs.begin()) {
        auto before = std::prev(first);
        if (before->first + before->second.size() >= offset)
            first = before;
    }
    auto last = first;
    // Equality joins runs that merely touch: a write of 10 to 20 absorbs a run starting at 20.
    while (last != m_runs.end() && last->first <= end) {
        start = std::min(start, last->first);
        end = std::max(end, last->first + last->second.size());
        ++last;
    }
    std::vector<std::uint8_t> run(std::size_t(end - start), 0);
    for (auto it = first; it != last; ++it)
        std::memcpy(run.data() + (it->first - start), it->second.data(), it->second.size());
    // Copied after the old runs, so the newest bytes win where they overlap.
    std::memcpy(run.data() + (offset - start), bytes.data(), bytes.size());
    m_runs.erase(first, last);
    m_runs.emplace(start, std::move(run));
}

} // namespace dbase
