#pragma once
// What a writer knows of an index from one post to the next: the nodes it has read or
// written (each checked when it was decoded) and the links of free pages it has read or
// written. It holds only while nobody else changed the file: every post re-reads the file
// header and the tag headers under the index lock, and IndexMaintenance drops the cache
// unless those bytes and the file's size are exactly what this writer last read or wrote.
// Every change goes through those bytes: nodes go to fresh pages and become reachable only
// by a tag header write, which changes the tag's root and serial number; the free chain
// starts at the file header. A failed write drops the cache too.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "Node.h"
#include "PageMap.h"

namespace dbase::mdx {

class IndexCache {
public:
    // Enough for every interior node of two tags of 1e7 records and many leaves besides;
    // past it the leaves go first.
    static constexpr std::size_t kMaxNodes = 8192;

    // The node the cache holds at page for that tag, or nullptr.
    const Node* node(std::size_t tag, std::uint32_t page) const
    {
        auto it = m_nodes.find(page);
        return it != m_nodes.end() && it->second.tag == tag ? &it->second.node : nullptr;
    }
    bool holdsNode(std::uint32_t page) const { return m_nodes.count(page) != 0; }
    // Whether the cache holds a node at page for a tag other than `tag`.
    bool heldForOtherTag(std::size_t tag, std::uint32_t page) const
    {
        auto it = m_nodes.find(page);
        return it != m_nodes.end() && it->second.tag != tag;
    }
    // The node as the cache now holds it; other nodes' pointers may not hold after this.
    const Node* putNode(std::size_t tag, Node node)
    {
        if (m_nodes.size() >= kMaxNodes)
            shed();
        const std::uint32_t page = node.page;
        return &m_nodes.insert_or_assign(page, Entry{tag, std::move(node)}).first->second.node;
    }
    void forgetNode(std::uint32_t page)
    {
        m_nodes.erase(page);
        m_lastRecord.erase(page);
    }

    // The last record number in the subtree at a live page (0: it is empty), when known: the
    // look-up that places an entry among children that end in the same key.
    std::optional<std::uint32_t> lastRecord(std::uint32_t page) const { return m_lastRecord.find(page); }
    void putLastRecord(std::uint32_t page, std::uint32_t record) { m_lastRecord.put(page, record); }

    // The page after `page` on the free chain, when known.
    const std::uint32_t* nextFree(std::uint32_t page) const
    {
        auto it = m_freeNext.find(page);
        return it == m_freeNext.end() ? nullptr : &it->second;
    }
    void putFree(std::uint32_t page, std::uint32_t next) { m_freeNext.insert_or_assign(page, next); }
    void forgetFree(std::uint32_t page) { m_freeNext.erase(page); }

    void clear()
    {
        m_nodes.clear();
        m_freeNext.clear();
        m_lastRecord.clear();
    }
    std::size_t nodes() const { return m_nodes.size(); }

private:
    struct Entry {
        std::size_t tag = 0;
        Node node;
    };
    void shed()
    {
        for (auto it = m_nodes.begin(); it != m_nodes.end();)
            it = it->second.node.leaf ? m_nodes.erase(it) : std::next(it);
        if (m_nodes.size() >= kMaxNodes / 2)
            m_nodes.clear();
    }

    std::unordered_map<std::uint32_t, Entry> m_nodes;
    std::unordered_map<std::uint32_t, std::uint32_t> m_freeNext;
    // At most 2^19 slots (4 MB): the leaves of both tags of 1e7 records, some 280,000
    // pages, fit before it starts again.
    PageMap m_lastRecord{19};
};

} // namespace dbase::mdx
