#pragma once
// Where a tag's nodes live: read and write a block at a page, allocate a page no live node
// uses, give one back. The B-tree code orders its calls so that a crash at any moment leaves
// an index other programs open (each sync is the IndexIo's barrier; a post's io holds every
// write back for the table's journal, which makes them durable together or puts them all
// back, so there the barriers have nothing left to order, and the index is synced once):
//   1. changed nodes are written to fresh pages, never over live ones;
//   2. commit() makes those allocations durable (the file header's page count and free
//      chain), so a crash from here on can only leak pages, never hand a live one out again;
//   3. the tag header is switched to the new root with one write of its first page, and sync();
//   4. the replaced pages are freed and commit() records the longer free chain (or, with
//      spare pages, kept for this writer's next commits: see MdxPageStore).
// MdxPageStore is the implementation over an IndexIo; the table's file layer may provide its
// own.
#include <cstdint>
#include <span>
#include <vector>

#include "IndexIo.h"
#include "MdxFile.h"

namespace dbase::mdx {

class PageStore {
public:
    virtual ~PageStore() = default;
    virtual std::uint32_t blockBytes() const = 0;
    // The block at page; Damaged when the file does not hold all of it.
    virtual Result<void> read(std::uint32_t page, std::span<std::uint8_t> block) = 0;
    // bytes.size() is at most one block (a tag header is written as its first page).
    virtual Result<void> write(std::uint32_t page, std::span<const std::uint8_t> bytes) = 0;
    // A page no live node or header uses: the head of the free chain, else a new block at
    // the end of the file.
    virtual Result<std::uint32_t> allocate() = 0;
    // Puts a page that nothing points at any more on the free chain.
    virtual Result<void> free(std::uint32_t page) = 0;
    // Blocks at their pages, each write as write() does; a store may join neighbours into
    // one write.
    struct Block {
        std::uint32_t page = 0;
        std::vector<std::uint8_t> bytes;
    };
    virtual Result<void> writeAll(std::vector<Block> blocks);
    // Frees every page as free() does; a store may order the chain to join the writes.
    virtual Result<void> freeAll(std::vector<std::uint32_t> pages);
    // Makes the allocations and frees since the last commit durable: sync, the file header's
    // page count and first free page, sync. Nothing to do when there were none.
    virtual Result<void> commit() = 0;
    // Whether commit() has allocations or frees to make durable.
    virtual bool dirty() const { return true; }
    virtual Result<void> sync() = 0;
};

// The page store of an .mdx read by MdxFile: page count and free chain are kept in the
// file's header (MdxFile::header()), written at commit.
class IndexCache;

class MdxPageStore final : public PageStore {
public:
    // With a cache, the links of free pages it knows are not read again, and those written
    // are remembered (see IndexCache.h).
    //
    // With spare pages, freed pages are not written to the free chain but kept there, and
    // allocations take them first: pages no tag points at any more (the tags were switched
    // and synced before they were freed) and that are on no free chain, so only this writer
    // knows them and may write them; neither the page count nor the free chain changes for
    // them. Past kMaxSpare they all go on the free chain, and the owner puts them there when
    // it is done with the index. A crash leaves them unused and off the chain, as a crash
    // between the switch of the tags and the frees does: space lost, never a page in two
    // places; a rebuild gets it back. The owner drops them after a failed commit, when it
    // cannot know which of them a tag took.
    static constexpr std::size_t kMaxSpare = 128;
    explicit MdxPageStore(MdxFile& file)
        : m_file(file)
    {
    }
    MdxPageStore(MdxFile& file, IndexCache* cache, std::vector<std::uint32_t>* spare)
        : m_file(file)
        , m_cache(cache)
        , m_spare(spare)
    {
    }

    std::uint32_t blockBytes() const override { return m_file.header().blockBytes; }
    Result<void> read(std::uint32_t page, std::span<std::uint8_t> block) override;
    Result<void> write(std::uint32_t page, std::span<const std::uint8_t> bytes) override;
    Result<std::uint32_t> allocate() override;
    Result<void> free(std::uint32_t page) override;
    // Blocks at consecutive pages go out in one write.
    Result<void> writeAll(std::vector<Block> blocks) override;
    // The pages in ascending order on the chain, so that the allocations that take them
    // again come in order too, and neighbours are written at once.
    Result<void> freeAll(std::vector<std::uint32_t> pages) override;
    Result<void> commit() override;
    bool dirty() const override { return m_dirty; }
    Result<void> sync() override { return m_file.io().sync(); }

    // Reads the free chain from the file header on, its first `limit` pages at most; Damaged
    // when it leaves the index, loops, or reaches a tag header, a tag's root or a block that
    // holds entries. The pages in chain order.
    Result<std::vector<std::uint32_t>> freeChain(std::size_t limit = SIZE_MAX) const;

private:
    MdxFile& m_file;
    IndexCache* m_cache = nullptr;
    std::vector<std::uint32_t>* m_spare = nullptr; // kept in descending order
    bool m_dirty = false;
};

} // namespace dbase::mdx
