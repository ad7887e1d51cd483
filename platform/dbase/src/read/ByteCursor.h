#pragma once
// Reads little-endian values from a byte span. A read past the end yields zeros and records
// the first failure, so a header parses as straight-line code and is checked once: the
// cursor's outcome must be taken (takeError or finish) before it goes, and a debug build
// asserts on a cursor destroyed with its outcome never taken.
#include <cassert>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "Damage.h"
#include "dbase/LittleEndian.h"

namespace dbase {

// The first read of a cursor that ran past its bytes: where it began and how many it wanted.
struct ShortRead {
    std::size_t offset = 0;
    std::size_t wanted = 0;
};

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes, std::size_t at = 0)
        : m_bytes(bytes)
        , m_at(at)
    {
    }
    ByteCursor(const ByteCursor&) = delete;
    ByteCursor& operator=(const ByteCursor&) = delete;
    ~ByteCursor()
    {
        // (An exception on its way out, such as bad_alloc, leaves the outcome to nobody.)
        assert((m_taken || std::uncaught_exceptions() > 0) && "a ByteCursor's outcome was never taken");
    }

    // Whether every read so far was in bounds; a query, which does not take the outcome.
    bool ok() const { return !m_failure; }
    std::size_t position() const { return m_at; }
    void seek(std::size_t at) { m_at = at; }

    std::uint8_t u8()
    {
        if (!have(1))
            return 0;
        return m_bytes[m_at++];
    }
    std::uint16_t u16() { return read<std::uint16_t>(loadLe16<std::uint8_t>); }
    std::uint32_t u32() { return read<std::uint32_t>(loadLe32<std::uint8_t>); }
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        if (!have(n))
            return {};
        auto s = m_bytes.subspan(m_at, n);
        m_at += n;
        return s;
    }

    // Takes the cursor's outcome: nothing when every read was in bounds, else the first read
    // that was not.
    [[nodiscard]] tl::expected<void, ShortRead> takeError()
    {
        m_taken = true;
        if (m_failure)
            return tl::unexpected(*m_failure);
        return {};
    }

    // The same as a damaged file: the bytes end inside a value, which breaks the rule named
    // (by default value-cut, whose details name the value's width and where it starts).
    [[nodiscard]] Result<void> finish(const std::filesystem::path& file, ReasonId rule = ReasonId::ValueCut)
    {
        auto outcome = takeError();
        if (outcome)
            return {};
        const ShortRead cut = outcome.error();
        if (rule == ReasonId::ValueCut)
            return tl::unexpected(damageWith(file, rule, cut.offset, {std::to_string(cut.wanted)}));
        return tl::unexpected(
            damage(file, rule, cut.offset,
                   "the bytes end inside the " + std::to_string(cut.wanted) + "-byte value that starts here"));
    }

private:
    // A value of sizeof(T) bytes at the cursor, loaded by load; 0 past the end.
    template <class T> T read(T (*load)(const std::uint8_t*))
    {
        if (!have(sizeof(T)))
            return 0;
        const T v = load(m_bytes.data() + m_at);
        m_at += sizeof(T);
        return v;
    }

    bool have(std::size_t n)
    {
        if (!m_failure && m_at <= m_bytes.size() && m_bytes.size() - m_at >= n)
            return true;
        if (!m_failure)
            m_failure = ShortRead{m_at, n};
        return false;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
    std::optional<ShortRead> m_failure;
    bool m_taken = false;
};

} // namespace dbase
