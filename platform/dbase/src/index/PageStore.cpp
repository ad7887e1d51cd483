/*
 * Reads and writes index blocks by page number and hands pages out and takes them back. A free
 * block starts with a zero entry count, followed by the number of the next free page, so the free
 * pages form a list that starts in the file header. allocate() and the frees change the header in
 * memory and set m_dirty; commit() then puts the header on disk. The cache, when there is one, is
 * told of each page that changes between node and free, because allocate() takes its word for
 * both.
 */
#include "file/LocalTime.h"
#include "PageStore.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <unordered_set>

#include "read/Damage.h"
#include "IndexCache.h"
#include "dbase/Try.h"

namespace dbase::mdx {

Result<void> MdxPageStore::read(std::uint32_t page, std::span<std::uint8_t> block)
{
    const std::uint64_t at = std::uint64_t(page) * kPageSize;
    HV_TRY(n, m_file.io().readAt(at, block));
    if (n != block.size())
        return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodePage, at,
                                     "the file ends inside the block at page " + std::to_string(page)));
    return {};
}

Result<void> MdxPageStore::write(std::uint32_t page, std::span<const std::uint8_t> bytes)
{
    const std::uint64_t at = std::uint64_t(page) * kPageSize;
    HV_TRY_VOID(m_file.io().writeAt(at, bytes));
    // A write inside the file must not lower the known size, so the larger end is kept.
    m_file.setFileSize(std::max(m_file.fileSize(), at + bytes.size()));
    return {};
}

// Tries the spare pages, then the free chain, then the end of the file. The page comes back with
// whatever bytes it had, for the caller to overwrite.
Result<std::uint32_t> MdxPageStore::allocate()
{
    FileHeader& h = m_file.header();
    // The list is in descending order, so back() is the lowest page. m_dirty stays as it is, since
    // the header does not change for a spare page.
    if (m_spare && !m_spare->empty()) {
        const std::uint32_t page = m_spare->back();
        HV_TRY_VOID(m_file.checkNodePage(page, FileOffset::kPageCount));
        m_spare->pop_back();
        if (m_cache)
            m_cache->forgetNode(page);
        return page;
    }
    if (h.firstFree != 0) {
        const std::uint32_t page = h.firstFree;
        if (auto ok = m_file.checkNodePage(page, FileOffset::kFirstFree); !ok)
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxFreePage, FileOffset::kFirstFree,
                       "the free chain reaches page " + std::to_string(page) + ", which is not a free block"));
        // This works because free() and freeAll() make the cache forget a node as its page is
        // freed; otherwise a page properly on the chain would be refused here.
        if (m_cache && m_cache->holdsNode(page))
            return tl::unexpected(damage(m_file.path(), ReasonId::MdxFreePage, FileOffset::kFirstFree,
                                         "the free chain reaches page " + std::to_string(page) + ", which a tag uses"));
        std::uint32_t next = 0;
        if (const std::uint32_t* known = m_cache ? m_cache->nextFree(page) : nullptr) {
            next = *known;
        } else {
            // A free block holds no entries: one that does is a node the chain runs into.
            std::uint8_t head[8];
            HV_TRY(n, m_file.io().readAt(std::uint64_t(page) * kPageSize, head));
            if (n != 8)
                return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodePage, std::uint64_t(page) * kPageSize,
                                             "the file ends inside the block at page " + std::to_string(page)));
            if (loadLe32(head) != 0)
                return tl::unexpected(
                    damage(m_file.path(), ReasonId::MdxFreePage, std::uint64_t(page) * kPageSize,
                           "the free chain reaches page " + std::to_string(page) + ", which holds entries"));
            next = loadLe32(head + 4);
        }
        // The link is checked before it becomes the new head, so a refusal leaves the header as it
        // was. Zero ends the chain.
        if (next != 0 && (next == page || !m_file.checkNodePage(next, std::uint64_t(page) * kPageSize + 4) ||
                          m_file.isRootPage(next)))
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxFreePage, std::uint64_t(page) * kPageSize + 4,
                       "the free chain leaves the index, or reaches a tag's root, after page " + std::to_string(page)));
        h.firstFree = next;
        if (m_cache) {
            m_cache->forgetFree(page);
            m_cache->forgetNode(page);
        }
        m_dirty = true;
        return page;
    }
    // The sum is taken in 64 bits so it cannot wrap. The limit is 2147483647: a count of
    // 2147483646 with 2 pages a block gives 2147483648 and is refused.
    if (std::uint64_t(h.pageCount) + h.pagesPerBlock > std::uint64_t(UINT32_MAX) / 2)
        return fail(ErrorCode::Io, ReasonId::IndexFull,
                    "The index " + m_file.path().filename().string() + " cannot grow any further.",
                    {m_file.path().filename().string()});
    // A count too low to cover the header pages must not hand one of them out.
    const std::uint32_t page = std::max(h.pageCount, kHeaderPages);
    h.pageCount = page + h.pagesPerBlock;
    m_dirty = true;
    return page;
}

// The new block links to the old head and becomes the head itself, even when there is a spare
// list. The page must not be free already: freeing the head again would link it to itself. The
// header changes after the write succeeds.
Result<void> MdxPageStore::free(std::uint32_t page)
{
    FileHeader& h = m_file.header();
    std::vector<std::uint8_t> block(h.blockBytes, 0);
    storeLe32(block.data() + 4, h.firstFree);
    HV_TRY_VOID(write(page, block));
    if (m_cache) {
        m_cache->forgetNode(page);
        m_cache->putFree(page, h.firstFree);
    }
    h.firstFree = page;
    m_dirty = true;
    return {};
}

Result<void> PageStore::writeAll(std::vector<Block> blocks)
{
    for (const Block& b : blocks)
        HV_TRY_VOID(write(b.page, b.bytes));
    return {};
}

Result<void> PageStore::freeAll(std::vector<std::uint32_t> pages)
{
    for (std::uint32_t p : pages)
        HV_TRY_VOID(free(p));
    return {};
}

Result<void> MdxPageStore::writeAll(std::vector<Block> blocks)
{
    // The sort is not stable, so a page should appear once: of two blocks for it, either could be
    // written last.
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.page < b.page; });
    const std::uint32_t blockBytes = m_file.header().blockBytes;
    const std::uint32_t pagesPerBlock = m_file.header().pagesPerBlock;
    std::vector<std::uint8_t> run;
    for (std::size_t i = 0; i < blocks.size();) {
        std::size_t j = i + 1;
        // With 2 pages a block, full blocks at 10, 12, 14 and 20 become one write of three and one
        // of a single block. A shorter block, such as a tag header's first page, is not joined, as
        // what follows would land at the wrong offset.
        while (j < blocks.size() && blocks[j - 1].bytes.size() == blockBytes && blocks[j].bytes.size() == blockBytes &&
               std::uint64_t(blocks[j - 1].page) + pagesPerBlock == blocks[j].page)
            ++j;
        if (j == i + 1) {
            HV_TRY_VOID(write(blocks[i].page, blocks[i].bytes));
        } else {
            run.clear();
            for (std::size_t k = i; k < j; ++k)
                run.insert(run.end(), blocks[k].bytes.begin(), blocks[k].bytes.end());
            HV_TRY_VOID(write(blocks[i].page, run));
        }
        i = j;
    }
    return {};
}

Result<void> MdxPageStore::freeAll(std::vector<std::uint32_t> pages)
{
    if (m_spare) {
        if (m_cache)
            for (std::uint32_t p : pages)
                m_cache->forgetNode(p);
        m_spare->insert(m_spare->end(), pages.begin(), pages.end());
        // With 120 spare pages, freeing 10 more makes 130, past the limit of 128, so the whole
        // list goes on the chain and starts again empty.
        if (m_spare->size() <= kMaxSpare) {
            std::sort(m_spare->begin(), m_spare->end(), std::greater<>());
            m_spare->erase(std::unique(m_spare->begin(), m_spare->end()), m_spare->end());
            return {};
        }
        pages = std::move(*m_spare);
        m_spare->clear();
    }
    std::sort(pages.begin(), pages.end());
    // A page listed twice would link to itself and close the chain into a loop.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages.empty())
        return {};
    FileHeader& h = m_file.header();
    std::vector<Block> blocks;
    blocks.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Block b{pages[i], std::vector<std::uint8_t>(h.blockBytes, 0)};
        // Freeing 30 and 12 with 50 as the head gives 12 to 30, 30 to 50, and 12 as the new head.
        storeLe32(b.bytes.data() + 4, i + 1 < pages.size() ? pages[i + 1] : h.firstFree);
        blocks.push_back(std::move(b));
    }
    // Passed as a copy, because the links are read back from blocks for the cache below.
    HV_TRY_VOID(writeAll(blocks));
    if (m_cache)
        for (const Block& b : blocks) {
            m_cache->forgetNode(b.page);
            m_cache->putFree(b.page, loadLe32(b.bytes.data() + 4));
        }
    h.firstFree = pages.front();
    m_dirty = true;
    return {};
}

Result<void> MdxPageStore::commit()
{
    if (!m_dirty)
        return {};
    // Nodes and free links must be on disk before a header that counts or names them.
    HV_TRY_VOID(m_file.io().sync());
    FileHeader& h = m_file.header();
    h.raw.resize(kPageSize, 0);
    storeLe32(&h.raw[FileOffset::kPageCount], h.pageCount);
    storeLe32(&h.raw[FileOffset::kFirstFree], h.firstFree);
    const std::time_t now = std::time(nullptr);
    const std::tm local = localTime(now);
    // tm_year counts from 1900 and tm_mon from 0, so 14 March 2024 is stored as 124, 3, 14.
    h.raw[FileOffset::kUpdated] = std::uint8_t(local.tm_year);
    h.raw[FileOffset::kUpdated + 1] = std::uint8_t(local.tm_mon + 1);
    h.raw[FileOffset::kUpdated + 2] = std::uint8_t(local.tm_mday);
    HV_TRY_VOID(write(0, h.raw));
    HV_TRY_VOID(m_file.io().sync());
    // Cleared last, so after a failure the next commit() does the work again.
    m_dirty = false;
    return {};
}

Result<std::vector<std::uint32_t>> MdxPageStore::freeChain(std::size_t limit) const
{
    const FileHeader& h = m_file.header();
    std::vector<std::uint32_t> chain;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t page = h.firstFree;
    std::uint64_t at = FileOffset::kFirstFree;
    std::uint8_t head[8];
    while (page != 0 && chain.size() < limit) {
        // seen stops a loop: in 12, 30, 12 the second 12 fails to insert. at is where the link to
        // page was read, so the damage points at the link.
        if (auto ok = m_file.checkNodePage(page, at); !ok || !seen.insert(page).second || m_file.isRootPage(page))
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxFreePage, at,
                       "the free chain reaches page " + std::to_string(page) + ", which is not a free block"));
        chain.push_back(page);
        HV_TRY(n, m_file.io().readAt(std::uint64_t(page) * kPageSize, head));
        if (n != sizeof head)
            return tl::unexpected(damage(m_file.path(), ReasonId::MdxFreePage, at, "the free chain is cut short"));
        if (loadLe32(head) != 0)
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxFreePage, std::uint64_t(page) * kPageSize,
                       "the free chain reaches page " + std::to_string(page) + ", which holds entries"));
        at = std::uint64_t(page) * kPageSize + 4;
        page = loadLe32(head + 4);
    }
    return chain;
}

} // namespace dbase::mdx
