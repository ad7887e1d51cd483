#pragma once
// The last few hundred records a grid has shown, as read from the file, with their cells
// decoded on first use. Bounded, so scrolling a huge table costs no memory.
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbase/Cell.h"
#include "dbase/Table.h"

namespace data {

struct CachedRow {
    dbase::RecordBytes bytes;
    std::vector<std::optional<dbase::Cell>> cells;
};

class RowCache {
public:
    explicit RowCache(std::size_t capacity = 512)
        : m_capacity(capacity)
    {
    }

    CachedRow* find(std::uint32_t physical)
    {
        const auto it = m_index.find(physical);
        if (it == m_index.end())
            return nullptr;
        m_rows.splice(m_rows.begin(), m_rows, it->second);
        return &it->second->second;
    }

    CachedRow& put(std::uint32_t physical, dbase::RecordBytes bytes, std::size_t fieldCount)
    {
        drop(physical);
        m_rows.emplace_front(physical, CachedRow{std::move(bytes), {}});
        m_rows.front().second.cells.resize(fieldCount);
        m_index.emplace(physical, m_rows.begin());
        if (m_rows.size() > m_capacity) {
            m_index.erase(m_rows.back().first);
            m_rows.pop_back();
        }
        return m_rows.front().second;
    }

    void drop(std::uint32_t physical)
    {
        const auto it = m_index.find(physical);
        if (it == m_index.end())
            return;
        m_rows.erase(it->second);
        m_index.erase(it);
    }

    void clear()
    {
        m_rows.clear();
        m_index.clear();
    }

    std::size_t size() const { return m_rows.size(); }

private:
    using Entry = std::pair<std::uint32_t, CachedRow>;
    std::size_t m_capacity;
    std::list<Entry> m_rows; // most recently used first
    std::unordered_map<std::uint32_t, std::list<Entry>::iterator> m_index;
};

} // namespace data
