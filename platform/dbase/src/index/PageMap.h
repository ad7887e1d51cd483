#pragma once
// Page numbers to 32-bit values in one array (open addressing, linear probing): a look-up
// costs one cache miss where a node-based map chases two or three, at 8 bytes a slot. The
// searches of a post look up many pages, most of them not in the processor's cache. The
// array starts small and doubles up to its limit; there, a full map starts again from
// empty (what it keeps is only ever a hint that saves a read). Page 0 is the file header
// and never a node's page: it marks an empty slot, and is neither kept nor found.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace dbase::mdx {

class PageMap {
public:
    explicit PageMap(unsigned maxSlotsLog2)
        : m_maxLog2(std::max(maxSlotsLog2, kFirstLog2))
    {
    }

    std::optional<std::uint32_t> find(std::uint32_t page) const
    {
        if (page == 0 || m_slots.empty())
            return std::nullopt;
        for (std::size_t i = home(page);; i = next(i)) {
            const Slot& slot = m_slots[i];
            if (slot.first == page)
                return slot.second;
            if (slot.first == 0)
                return std::nullopt;
        }
    }

    void put(std::uint32_t page, std::uint32_t value)
    {
        if (page == 0)
            return;
        if (m_slots.empty())
            resize(kFirstLog2);
        for (std::size_t i = home(page); m_slots[i].first != 0; i = next(i))
            if (m_slots[i].first == page) {
                m_slots[i].second = value;
                return;
            }
        if (m_used + 1 > m_slots.size() / 4 * 3) {
            if (m_log2 < m_maxLog2) {
                resize(m_log2 + 1);
            } else {
                std::fill(m_slots.begin(), m_slots.end(), Slot{0, 0});
                m_used = 0;
            }
        }
        place(page, value);
    }

    void erase(std::uint32_t page)
    {
        if (page == 0 || m_slots.empty())
            return;
        std::size_t i = home(page);
        for (; m_slots[i].first != page; i = next(i))
            if (m_slots[i].first == 0)
                return;
        // Later entries of the run move back into the hole wherever a search for them
        // would otherwise stop at it before reaching them.
        for (std::size_t j = next(i); m_slots[j].first != 0; j = next(j)) {
            const std::size_t k = home(m_slots[j].first);
            const bool reachable = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (reachable)
                continue;
            m_slots[i] = m_slots[j];
            i = j;
        }
        m_slots[i] = Slot{0, 0};
        --m_used;
    }

    void clear()
    {
        m_slots = {};
        m_used = 0;
    }
    std::size_t size() const { return m_used; }

private:
    using Slot = std::pair<std::uint32_t, std::uint32_t>;
    static constexpr unsigned kFirstLog2 = 10;

    std::size_t home(std::uint32_t page) const
    {
        return std::size_t((std::uint64_t(page) * 0x9E3779B97F4A7C15ull) >> (64 - m_log2));
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (m_slots.size() - 1); }
    void place(std::uint32_t page, std::uint32_t value)
    {
        std::size_t i = home(page);
        while (m_slots[i].first != 0)
            i = next(i);
        m_slots[i] = Slot{page, value};
        ++m_used;
    }
    void resize(unsigned log2)
    {
        std::vector<Slot> old = std::move(m_slots);
        m_log2 = log2;
        m_slots.assign(std::size_t(1) << log2, Slot{0, 0});
        m_used = 0;
        for (const Slot& slot : old)
            if (slot.first != 0)
                place(slot.first, slot.second);
    }

    unsigned m_maxLog2;
    unsigned m_log2 = kFirstLog2;
    std::size_t m_used = 0;
    std::vector<Slot> m_slots;
};

} // namespace dbase::mdx
