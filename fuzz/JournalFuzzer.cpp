// Settles a table's journal made of the fuzzer's bytes against files held in memory: the
// input is a 4-byte little-endian length, that many bytes of journal, then the bytes of the
// table file; any other file the journal names is the same bytes again, or missing when its
// name starts with 'x'. A record that decodes must encode back to the same bytes, and after it
// is undone every file must be as long as the record says it was before the post.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/JournalRecord.h"

namespace {

class MemoryFile final : public dbase::File {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }

    dbase::Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
    {
        if (offset >= m_bytes.size())
            return std::size_t(0);
        const std::size_t n = std::size_t(std::min<std::uint64_t>(size, m_bytes.size() - offset));
        std::memcpy(buffer, m_bytes.data() + offset, n);
        return n;
    }
    dbase::Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        if (offset + bytes.size() > (std::uint64_t(1) << 26))
            return dbase::fail(dbase::ErrorCode::Io, dbase::ReasonId::OsDiskFull, "past the fuzzer's room");
        if (offset + bytes.size() > m_bytes.size())
            m_bytes.resize(std::size_t(offset + bytes.size()), 0);
        std::memcpy(m_bytes.data() + offset, bytes.data(), bytes.size());
        return {};
    }
    dbase::Result<std::uint64_t> size() const override { return m_bytes.size(); }
    dbase::Result<void> truncate(std::uint64_t size) override
    {
        if (size > m_bytes.size())
            return dbase::fail(dbase::ErrorCode::Io, dbase::ReasonId::OsIoError,
                               "a post never makes a file longer by cutting it");
        m_bytes.resize(std::size_t(size));
        return {};
    }
    dbase::Result<void> sync() override { return {}; }
    dbase::Result<bool> tryLock(std::uint64_t, std::uint64_t) override { return true; }
    void unlock(std::uint64_t, std::uint64_t) override { }
    dbase::Result<bool> lockedElsewhere(std::uint64_t, std::uint64_t) const override { return false; }
    dbase::Result<dbase::FileIdentity> identity() const override { return dbase::FileIdentity{1, 1, 1}; }
    bool writable() const override { return true; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using dbase::JournalRecord;
    if (size < 4)
        return 0;
    const std::size_t journalLength =
        std::min<std::size_t>(size - 4, data[0] | data[1] << 8 | data[2] << 16 | std::size_t(data[3]) << 24);
    const std::span<const std::uint8_t> journal(data + 4, journalLength);
    const std::vector<std::uint8_t> table(data + 4 + journalLength, data + size);
    (void)JournalRecord::head(journal);
    const auto record = JournalRecord::decode(journal);
    if (!record)
        return 0;
    const auto again = record->encode();
    if (again.size() > journal.size() || !std::equal(again.begin(), again.end(), journal.begin()))
        __builtin_trap();

    std::vector<std::unique_ptr<MemoryFile>> files;
    auto open = [&](const JournalRecord::FileEntry& f) -> dbase::Result<dbase::File*> {
        if (f.name[0] == 'x')
            return static_cast<dbase::File*>(nullptr);
        files.push_back(std::make_unique<MemoryFile>(table));
        return static_cast<dbase::File*>(files.back().get());
    };
    auto settled = dbase::settleRecord(*record, open, true);
    if (settled && settled->outcome == dbase::Settled::Outcome::Undone)
        for (std::size_t i = 0; i < files.size() && i < record->files.size(); ++i)
            if (auto s = files[i]->size(); s && *s != record->files[i].sizeBefore)
                __builtin_trap();
    return 0;
}
