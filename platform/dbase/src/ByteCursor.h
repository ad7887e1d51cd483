#pragma once
// Reads little-endian values from a byte span. A read past the end yields zeros and sets a
// sticky failure, so a header parses as straight-line code and is checked once.
#include <cstdint>
#include <span>

namespace dbase {

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes, std::size_t at = 0)
        : m_bytes(bytes), m_at(at) {}

    bool ok() const { return m_ok; }
    std::size_t position() const { return m_at; }
    void seek(std::size_t at) { m_at = at; }

    std::uint8_t u8()
    {
        if (!have(1))
            return 0;
        return m_bytes[m_at++];
    }
    std::uint16_t u16()
    {
        if (!have(2))
            return 0;
        const std::uint16_t v = std::uint16_t(m_bytes[m_at] | m_bytes[m_at + 1] << 8);
        m_at += 2;
        return v;
    }
    std::uint32_t u32()
    {
        if (!have(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | m_bytes[m_at + std::size_t(i)];
        m_at += 4;
        return v;
    }
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        if (!have(n))
            return {};
        auto s = m_bytes.subspan(m_at, n);
        m_at += n;
        return s;
    }

private:
    bool have(std::size_t n)
    {
        if (m_ok && m_at <= m_bytes.size() && m_bytes.size() - m_at >= n)
            return true;
        m_ok = false;
        return false;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
    bool m_ok = true;
};

} // namespace dbase
