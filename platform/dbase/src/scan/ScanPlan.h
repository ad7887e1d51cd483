#pragma once
// The compiled plan of a table scan and the kernels that run it. Plain data and function
// pointers only: the kernels are compiled once per instruction set (ScanKernelScalar.cpp,
// ScanKernelSse2.cpp, ScanKernelAvx2.cpp), and what they share must not be code one of them
// could lend the others.
#include <cstddef>
#include <cstdint>

namespace dbase::scan {

// What the scan does with one field's bytes.
enum class Step : std::uint8_t {
    Text,    // C and unknown types: trailing blanks cut, bytes through the page's byte texts
    Number,  // N, F: a decimal as stored
    Date,    // D: a calendar date as YYYY-MM-DD
    Logical, // L
    Pointer, // M, B, G: blank pointers print nothing; the rest is the memo's
    General, // always the general decoder (a field that does not fit the record)
};

struct FieldStep {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    Step step = Step::General;
};

// One byte's text in the output, UTF-8 and escaped; size 0 when the byte cannot be decoded
// on its own (a multi-byte page's lead byte) and the cell goes to the general decoder.
struct ByteText {
    std::uint8_t size = 0;
    char bytes[7] = {};
};

// A code page as the scan sees it, derived from the page's own decoding of each byte.
struct PagePlan {
    ByteText text[256];
    bool clean[256] = {}; // the byte's text is the byte itself
    // clean holds exactly the bytes below 0x80 but tab, LF, CR and backslash, so that a
    // vector kernel may look for those four and the high bytes alone.
    bool coarse = false;
};

struct KernelPlan {
    const PagePlan* page = nullptr;
    const FieldStep* steps = nullptr;
    std::size_t fieldCount = 0;
    std::size_t recordLength = 0;
    std::size_t recordBound = 0;  // the most one record's line takes outside general cells
    std::size_t blockRecords = 1; // records a kernel reads field by field before it writes them
};

// A cell as the first pass over a block leaves it for the second: its text is size bytes at
// text (in the record, in the block's arena or a constant), and at least 32 bytes may be read
// from text whatever its size; kLater when the second pass must work it out at its place in
// the line (bytes for the general decoder, or no room left in the arena).
struct CellText {
    const char* text = nullptr;
    std::uint32_t size = 0;
};
constexpr std::uint32_t kLater = 0xFFFFFFFFu;

// One thread's room for a block: records and cells for plan.blockRecords records, an arena of
// arenaSize bytes (and kArenaSlack more that a 32-byte read or store may touch) for the text
// of cells that is not the record's own bytes.
constexpr std::size_t kArenaSlack = 64;
struct BlockRoom {
    const std::uint8_t** records = nullptr;
    CellText* cells = nullptr;
    char* arena = nullptr;
    std::size_t arenaSize = 0;
};

// Where a kernel writes. room and general keep base, at and limit in step with the text.
struct Output {
    char* base = nullptr;  // start of the text
    char* at = nullptr;    // where the next byte goes
    char* limit = nullptr; // end of the room
    std::size_t stop = 0;  // return after the record that takes the text to this size
    BlockRoom block;
    void* owner = nullptr;
    // Makes room for n bytes after at.
    void (*room)(Output& out, std::size_t n) = nullptr;
    // Appends one field's text from the general decoder at at, then makes room for a record.
    void (*general)(Output& out, const std::uint8_t* record, std::size_t field) = nullptr;
};

// Each appends the line of every live record among count records and returns how many
// records it went through (fewer than count when the text reached out.stop).
using Kernel = std::size_t (*)(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out);
std::size_t scanScalar(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out);
std::size_t scanSse2(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out);
std::size_t scanAvx2(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out);

} // namespace dbase::scan
