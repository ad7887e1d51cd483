#include "dbase/TableScan.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ScanPlan.h"
#include "dbase/Table.h"

namespace dbase {

// --- text ------------------------------------------------------------------------------

ScanText::ScanText(ScanText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
{
}

ScanText& ScanText::operator=(ScanText&& other) noexcept
{
    if (this != &other) {
        delete[] m_data;
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

ScanText::~ScanText() { delete[] m_data; }

void ScanText::release()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = m_capacity = 0;
}

void ScanText::grow(std::size_t n)
{
    const std::size_t capacity = std::max({m_capacity * 2, m_size + n, std::size_t(4096)});
    char* data = new char[capacity]; // not cleared: every byte below size is written first
    if (m_size)
        std::memcpy(data, m_data, m_size);
    delete[] m_data;
    m_data = data;
    m_capacity = capacity;
}

void ScanText::append(std::string_view text)
{
    char* at = room(text.size());
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    m_size += text.size();
}

namespace {

template <class Out> void escapeInto(std::string_view text, Out& out)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* from = p;
    for (; p != end; ++p) {
        const char c = *p;
        if (c != '\t' && c != '\n' && c != '\r' && c != '\\')
            continue;
        out.append(std::string_view(from, std::size_t(p - from)));
        const char escaped[2] = {'\\', c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\'};
        out.append(std::string_view(escaped, 2));
        from = p + 1;
    }
    out.append(std::string_view(from, std::size_t(end - from)));
}

} // namespace

void appendTsvEscaped(std::string_view text, ScanText& out) { escapeInto(text, out); }
void appendTsvEscaped(std::string_view text, std::string& out) { escapeInto(text, out); }

// --- kernels ---------------------------------------------------------------------------

std::vector<ScanKernel> availableScanKernels()
{
    std::vector<ScanKernel> kernels{ScanKernel::Scalar};
#if defined(HV_SCAN_SIMD)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        kernels.push_back(ScanKernel::Sse2);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        kernels.push_back(ScanKernel::Avx2);
#endif
    return kernels;
}

const char* scanKernelName(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Scalar:
        return "scalar";
    case ScanKernel::Sse2:
        return "sse2";
    case ScanKernel::Avx2:
        return "avx2";
    }
    return "?";
}

namespace {

scan::Kernel kernelFunction(ScanKernel kernel)
{
#if defined(HV_SCAN_SIMD)
    if (kernel == ScanKernel::Sse2)
        return scan::scanSse2;
    if (kernel == ScanKernel::Avx2)
        return scan::scanAvx2;
#endif
    (void)kernel;
    return scan::scanScalar;
}

// --- the plan --------------------------------------------------------------------------

std::string decoded(const CodePage& page, std::string_view bytes)
{
    std::string out;
    page.decode(bytes, out);
    return out;
}

// The scan's view of a page, from what the page's own decode gives for each byte (so it
// follows the decoder, whichever tables it uses): a byte may be written on its own when
// decoding any text is decoding its bytes one by one (a single-byte page), or, on a page
// with multi-byte characters, when it is a byte below 0x80 that stands for itself.
scan::PagePlan compilePage(const CodePage& page)
{
    std::string alone[256];
    for (int b = 0; b < 256; ++b)
        alone[b] = decoded(page, std::string(1, char(b)));
    // A byte that would start a character of two or more bytes shows, followed by one of
    // these, something else than its text and theirs side by side.
    bool singleByte = true;
    for (int b = 0; b < 256 && singleByte; ++b)
        for (int next : {0x41, 0x80, 0xA1, 0xBF, 0xE0})
            if (decoded(page, std::string{char(b), char(next)}) != alone[b] + alone[next]) {
                singleByte = false;
                break;
            }
    scan::PagePlan plan;
    std::string together, expected;
    for (int b = 0; b < 256; ++b) {
        const bool self = alone[b].size() == 1 && alone[b][0] == char(b);
        if (!singleByte && !(b < 0x80 && self))
            continue;
        std::string text;
        appendTsvEscaped(alone[b], text);
        if (text.size() > sizeof plan.text[b].bytes)
            continue;
        plan.text[b].size = std::uint8_t(text.size());
        std::copy(text.begin(), text.end(), plan.text[b].bytes);
        plan.clean[b] = text.size() == 1 && text[0] == char(b);
        together.push_back(char(b));
        expected += alone[b];
    }
    // The bytes written on their own must decode as their texts side by side in any order;
    // if they do not, every text cell goes to the decoder.
    std::string reversed(together.rbegin(), together.rend());
    std::string expectedReversed;
    for (char c : reversed)
        expectedReversed += alone[static_cast<unsigned char>(c)];
    if (decoded(page, together) != expected || decoded(page, reversed) != expectedReversed)
        plan = scan::PagePlan{};
    plan.coarse = true;
    for (int b = 0; b < 256; ++b) {
        const bool care = b >= 0x80 || b == '\t' || b == '\n' || b == '\r' || b == '\\';
        plan.coarse = plan.coarse && plan.clean[b] == !care;
    }
    return plan;
}

// Plans are per page, built once for the process.
const scan::PagePlan& pagePlan(const CodePage& page)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<scan::PagePlan>> plans;
    std::lock_guard lock(mutex);
    auto& slot = plans[page.name()];
    if (!slot)
        slot = std::make_unique<scan::PagePlan>(compilePage(page));
    return *slot;
}

scan::Step stepFor(const Field& field, std::size_t recordLength)
{
    if (std::uint64_t(field.offset) + field.length > recordLength)
        return scan::Step::General;
    switch (field.type) {
    case FieldType::Character:
    case FieldType::Unknown:
        return scan::Step::Text;
    case FieldType::Numeric:
    case FieldType::Float:
        return scan::Step::Number;
    case FieldType::Date:
        return scan::Step::Date;
    case FieldType::Logical:
        return scan::Step::Logical;
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::General:
        return scan::Step::Pointer;
    }
    return scan::Step::General;
}

// The most bytes a step writes for a field of this length when the decoder is not asked.
std::size_t stepBound(scan::Step step, std::size_t length)
{
    switch (step) {
    case scan::Step::Text:
        return length * sizeof(scan::ByteText::bytes) + 32; // and a window's store
    case scan::Step::Number:
        return length + 32; // room for the vector copy's last bytes
    case scan::Step::Date:
    case scan::Step::Logical:
        return 10;
    case scan::Step::Pointer:
    case scan::Step::General:
        return 0;
    }
    return 0;
}

// A cell that does not get a line's worth of text from the decoder keeps no more storage.
constexpr std::size_t kCellKeep = 1 << 20;

bool isOverflowMark(const Field& field, const Cell& cell)
{
    return (field.type == FieldType::Numeric || field.type == FieldType::Float) && !cell.text.empty() &&
           cell.text.find_first_not_of('*') == std::string::npos;
}

// One cell by the general decoder, as the dump prints it: a number too wide for its field is
// stored as asterisks, which the cell keeps (flagged invalid) but the dump prints empty, as
// other tools' dumps of the same files do.
void appendDecoded(const Table& table, std::span<const std::uint8_t> record, std::size_t field, ScanText& out,
                   ScanScratch& scratch)
{
    Cell& cell = scratch.cell;
    table.decode(record, field, cell);
    switch (cell.problem) {
    case ReasonId::None:
        break;
    case ReasonId::CellMemoUnreadable:
        ++scratch.counts.unreadableMemos;
        break;
    case ReasonId::CellMemoTooLong:
        ++scratch.counts.cutMemos;
        break;
    case ReasonId::CellMemoPointer:
        ++scratch.counts.memoPointers;
        break;
    case ReasonId::CellFieldUnplaced:
        ++scratch.counts.unplaced;
        break;
    default: // a value not of its field's type, printed as the file holds it
        if (!isOverflowMark(table.fields()[field], cell))
            ++scratch.counts.invalidValues;
        break;
    }
    if (cell.state == CellState::Value ||
        (cell.state == CellState::Invalid && !isOverflowMark(table.fields()[field], cell)))
        appendTsvEscaped(cell.text, out);
    if (cell.text.capacity() > kCellKeep)
        std::string().swap(cell.text);
}

constexpr std::size_t kBlockBytes = 8 << 10;
constexpr std::size_t kBlockCells = 2048;
constexpr std::size_t kBlockRecords = 512;
constexpr std::size_t kArenaBytes = 32 << 10;

// The kernel's room for a block in the scratch's words: the records' places, their cells and
// the arena with its slack.
scan::BlockRoom blockRoom(const scan::KernelPlan& plan, ScanScratch& scratch)
{
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const auto words = [](std::size_t bytes) { return (bytes + kWord - 1) / kWord; };
    const std::size_t records = words(plan.blockRecords * sizeof(const std::uint8_t*));
    const std::size_t cells = words(plan.blockRecords * plan.fieldCount * sizeof(scan::CellText));
    const std::size_t arena = words(kArenaBytes + scan::kArenaSlack);
    if (scratch.block.size() < records + cells + arena)
        scratch.block.resize(records + cells + arena);
    std::uint64_t* at = scratch.block.data();
    scan::BlockRoom room;
    room.records = reinterpret_cast<const std::uint8_t**>(at);
    room.cells = reinterpret_cast<scan::CellText*>(at + records);
    room.arena = reinterpret_cast<char*>(at + records + cells);
    room.arenaSize = kArenaBytes;
    return room;
}

} // namespace

struct TableScan::Plan {
    const scan::PagePlan* page = nullptr;
    std::vector<scan::FieldStep> steps;
    scan::KernelPlan kernelPlan;
    ScanKernel kernel = ScanKernel::Scalar;
    scan::Kernel run = nullptr;
};

TableScan::TableScan(const Table& table)
    : TableScan(table, availableScanKernels().back())
{
}

TableScan::TableScan(const Table& table, ScanKernel kernel)
    : m_table(table)
    , m_plan(std::make_unique<Plan>())
{
    Plan& p = *m_plan;
    const auto kernels = availableScanKernels();
    assert(std::find(kernels.begin(), kernels.end(), kernel) != kernels.end());
    p.kernel = std::find(kernels.begin(), kernels.end(), kernel) != kernels.end() ? kernel : ScanKernel::Scalar;
    p.run = kernelFunction(p.kernel);
    p.page = &pagePlan(table.codePage());
    const std::size_t recordLength = table.header().recordLength;
    std::size_t bound = 64 + table.fields().size();
    for (const Field& f : table.fields()) {
        scan::FieldStep s;
        s.offset = f.offset;
        s.length = f.length;
        // A field whose place the record does not tell goes to the decoder, which says so.
        s.step = p.steps.size() < table.placedFields() ? stepFor(f, recordLength) : scan::Step::General;
        bound += stepBound(s.step, f.length);
        p.steps.push_back(s);
    }
    p.kernelPlan.page = p.page;
    p.kernelPlan.steps = p.steps.data();
    p.kernelPlan.fieldCount = p.steps.size();
    p.kernelPlan.recordLength = recordLength;
    p.kernelPlan.recordBound = bound;
    // A block's records and their cells stay in the first level of cache between the passes.
    const std::size_t byBytes = kBlockBytes / std::max<std::size_t>(recordLength, 1);
    const std::size_t byCells = kBlockCells / std::max<std::size_t>(p.steps.size(), 1);
    p.kernelPlan.blockRecords = std::clamp<std::size_t>(std::min(byBytes, byCells), 1, kBlockRecords);
}

TableScan::~TableScan() = default;

ScanKernel TableScan::kernel() const { return m_plan->kernel; }

namespace {

struct OutputOwner {
    const Table* table;
    ScanText* text;
    ScanScratch* scratch;
    std::size_t recordLength;
    std::size_t recordBound;
};

void syncOutput(scan::Output& out, ScanText& text)
{
    out.base = const_cast<char*>(text.data());
    out.at = out.base + text.size();
    out.limit = out.base + text.capacity();
}

void outputRoom(scan::Output& out, std::size_t n)
{
    auto& owner = *static_cast<OutputOwner*>(out.owner);
    owner.text->commit(out.at);
    owner.text->room(n);
    syncOutput(out, *owner.text);
}

void outputGeneral(scan::Output& out, const std::uint8_t* record, std::size_t field)
{
    auto& owner = *static_cast<OutputOwner*>(out.owner);
    owner.text->commit(out.at);
    appendDecoded(*owner.table, std::span(record, owner.recordLength), field, *owner.text, *owner.scratch);
    owner.text->room(owner.recordBound);
    syncOutput(out, *owner.text);
}

} // namespace

std::size_t TableScan::appendLines(std::span<const std::uint8_t> records, ScanText& out, ScanScratch& scratch,
                                   std::size_t stopAt) const
{
    const auto& kp = m_plan->kernelPlan;
    const std::size_t count = kp.recordLength ? records.size() / kp.recordLength : 0;
    if (count == 0)
        return count;
    OutputOwner owner{&m_table, &out, &scratch, kp.recordLength, kp.recordBound};
    scan::Output o;
    o.owner = &owner;
    o.room = outputRoom;
    o.general = outputGeneral;
    o.stop = stopAt;
    o.block = blockRoom(kp, scratch);
    out.room(kp.recordBound);
    syncOutput(o, out);
    const std::size_t done = m_plan->run(kp, records.data(), count, o);
    out.commit(o.at);
    return done;
}

std::size_t TableScan::appendGeneralLines(std::span<const std::uint8_t> records, ScanText& out, ScanScratch& scratch,
                                          std::size_t stopAt) const
{
    const std::size_t recordLength = m_plan->kernelPlan.recordLength;
    const std::size_t fieldCount = m_plan->steps.size();
    const std::size_t count = recordLength ? records.size() / recordLength : 0;
    for (std::size_t r = 0; r < count; ++r) {
        const auto record = records.subspan(r * recordLength, recordLength);
        if (record[0] == '*')
            continue;
        for (std::size_t f = 0; f < fieldCount; ++f) {
            if (f)
                out.push_back('\t');
            appendDecoded(m_table, record, f, out, scratch);
        }
        out.push_back('\n');
        if (out.size() >= stopAt)
            return r + 1;
    }
    return count;
}

} // namespace dbase
