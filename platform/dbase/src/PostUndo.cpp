/*
 * Keeps an in-memory journal of a post's writes and plays it backwards when the post fails. Each
 * write adds a record before it touches the file; undo works through the records, then flushes
 * each touched file once. The locks stay held throughout, as undo does not release them.
 */
#include "PostUndo.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "dbase/Try.h"

namespace dbase {

Result<void> PostUndo::write(File& file, const std::string& name, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes)
{
    HV_TRY(size, file.size());
    Range range{&file, name, offset, bytes.size(), {}, size};
    // With a size of 1000, 40 bytes at 980 save 20 old bytes; undo rewrites those and, as 1020 >
    // 1000, cuts the file to 1000. A write at or past the end saves none.
    if (offset < size) {
        range.old.resize(std::size_t(std::min<std::uint64_t>(bytes.size(), size - offset)));
        HV_TRY(got, file.readAt(offset, range.old.data(), range.old.size()));
        range.old.resize(got);
    }
    m_ranges.push_back(std::move(range));
    return file.writeAt(offset, bytes);
}

void PostUndo::hold(FileLock lock) { m_locks.push_back(std::move(lock)); }

Result<void> PostUndo::undo(bool durable)
{
    std::optional<Error> first;
    auto note = [&](const Range& range, const Error& why) {
        if (first)
            return;
        Error e = makeError(ErrorCode::Io, ReasonId::WriteNotUndone,
                            "What the failed post had written to " + range.name +
                                " could not be put back (" + why.message + ")",
                            {std::filesystem::path(range.name).filename().string()});
        e.osError = why.osError;
        first = std::move(e);
    };
    // Points into m_ranges, which must therefore stay unchanged until the flushes are done.
    std::vector<std::pair<File*, const Range*>> touched;
    for (auto it = m_ranges.rbegin(); it != m_ranges.rend(); ++it) {
        const Range& range = *it;
        if (!range.old.empty())
            if (auto w = range.file->writeAt(range.offset, range.old); !w)
                note(range, w.error());
        if (range.offset + range.length > range.sizeBefore)
            if (auto c = range.file->truncate(range.sizeBefore); !c)
                note(range, c.error());
        if (std::none_of(touched.begin(), touched.end(), [&](const auto& t) { return t.first == range.file; }))
            touched.emplace_back(range.file, &range);
    }
    if (durable)
        for (const auto& [file, range] : touched)
            if (auto s = file->sync(); !s)
                note(*range, s.error());
    // Cleared even after a failure, so a second undo does nothing.
    m_ranges.clear();
    if (first)
        return tl::unexpected(std::move(*first));
    return {};
}

} // namespace dbase
