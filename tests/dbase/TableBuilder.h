#pragma once
// Builds dBASE table and memo files as bytes in the test itself, so a test can corrupt one
// documented byte (see Offset) and show which rule catches it.
//
//   auto bytes = TableBuilder().field("NAME", 'C', 10).field("QTY", 'N', 5)
//                    .record({"Anna", "12"}).deleted({"Bob", "3"}).bytes();
//   bytes[Offset::kRecordLength] = 0xFF;
//   TempDir dir; dir.write("t.dbf", bytes);
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "TestPlatform.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"

namespace dbase::test {

using Bytes = std::vector<std::uint8_t>;

// Byte offsets in the table header and its field descriptors: the engine's.
namespace Offset = dbase::layout;

inline void putU16(Bytes& b, std::size_t at, std::uint16_t v) { storeLe16(b.data() + at, v); }
inline void putU32(Bytes& b, std::size_t at, std::uint32_t v) { storeLe32(b.data() + at, v); }

class TableBuilder {
public:
    struct FieldDef {
        std::string name;
        char type;
        std::uint8_t length;
        std::uint8_t decimals;
    };

    TableBuilder& version(std::uint8_t v)
    {
        m_version = v;
        return *this;
    }
    TableBuilder& languageDriver(std::uint8_t ld)
    {
        m_ldid = ld;
        return *this;
    }
    TableBuilder& lastUpdate(int year, int month, int day)
    {
        m_date[0] = std::uint8_t(year - 1900);
        m_date[1] = std::uint8_t(month);
        m_date[2] = std::uint8_t(day);
        return *this;
    }
    TableBuilder& field(std::string name, char type, std::uint8_t length, std::uint8_t decimals = 0)
    {
        m_fields.push_back({std::move(name), type, length, decimals});
        return *this;
    }
    // A live record: one text per field, laid out as other tools do (C, D, L, M left-aligned,
    // N and F right-aligned, space padded). Longer text is a bug in the test.
    TableBuilder& record(const std::vector<std::string>& cells) { return add(' ', cells); }
    TableBuilder& deleted(const std::vector<std::string>& cells) { return add('*', cells); }
    // A record given as its exact bytes, flag byte included.
    TableBuilder& rawRecord(std::string_view bytes)
    {
        m_records.emplace_back(bytes.begin(), bytes.end());
        return *this;
    }
    // Overrides the count written to the header (default: the records added).
    TableBuilder& headerCount(std::uint32_t n)
    {
        m_headerCount = n;
        m_countSet = true;
        return *this;
    }
    // Bytes between the field terminator and the first record (default none).
    TableBuilder& headerPadding(std::size_t n)
    {
        m_padding = n;
        return *this;
    }
    TableBuilder& terminator(std::uint8_t t)
    {
        m_terminator = t;
        return *this;
    }
    TableBuilder& endOfFile(bool on)
    {
        m_eof = on;
        return *this;
    }

    std::size_t headerLength() const { return 32 + 32 * m_fields.size() + 1 + m_padding; }
    std::size_t recordLength() const
    {
        std::size_t n = 1;
        for (const auto& f : m_fields)
            n += f.length;
        return n;
    }
    // Offset of a record's first byte (its flag).
    std::size_t recordOffset(std::size_t record) const { return headerLength() + record * recordLength(); }

    Bytes bytes() const
    {
        Bytes b(headerLength(), 0);
        b[Offset::kVersion] = m_version;
        std::memcpy(&b[Offset::kLastUpdate], m_date, 3);
        putU32(b, Offset::kRecordCount, m_countSet ? m_headerCount : std::uint32_t(m_records.size()));
        putU16(b, Offset::kHeaderLength, std::uint16_t(headerLength()));
        putU16(b, Offset::kRecordLength, std::uint16_t(recordLength()));
        b[Offset::kLanguageDriver] = m_ldid;
        std::size_t fieldOffset = 1;
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            const auto& f = m_fields[i];
            const std::size_t d = Offset::descriptor(i);
            assert(f.name.size() <= 11);
            std::memcpy(&b[d + Offset::kFieldName], f.name.data(), f.name.size());
            b[d + Offset::kFieldType] = std::uint8_t(f.type);
            putU32(b, d + Offset::kFieldDataOffset, std::uint32_t(fieldOffset)); // some tools store it
            b[d + Offset::kFieldLength] = f.length;
            b[d + Offset::kFieldDecimals] = f.decimals;
            fieldOffset += f.length;
        }
        b[Offset::descriptor(m_fields.size())] = m_terminator;
        for (const auto& r : m_records)
            b.insert(b.end(), r.begin(), r.end());
        if (m_eof)
            b.push_back(0x1A);
        return b;
    }

private:
    TableBuilder& add(char flag, const std::vector<std::string>& cells)
    {
        assert(cells.size() == m_fields.size());
        Bytes r{std::uint8_t(flag)};
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto& f = m_fields[i];
            const std::string& t = cells[i];
            assert(t.size() <= f.length);
            const std::size_t pad = f.length - t.size();
            const bool right = f.type == 'N' || f.type == 'F';
            if (right)
                r.insert(r.end(), pad, ' ');
            r.insert(r.end(), t.begin(), t.end());
            if (!right)
                r.insert(r.end(), pad, ' ');
        }
        m_records.push_back(std::move(r));
        return *this;
    }

    std::uint8_t m_version = 0x03;
    std::uint8_t m_ldid = 0x57; // cp1252
    std::uint8_t m_date[3] = {126, 1, 15};
    std::vector<FieldDef> m_fields;
    std::vector<Bytes> m_records;
    std::uint32_t m_headerCount = 0;
    bool m_countSet = false;
    std::size_t m_padding = 0;
    std::uint8_t m_terminator = 0x0D;
    bool m_eof = true;
};

// Memo files. Block numbers start at 1 (block 0 is the header).
class MemoBuilder {
public:
    // dBASE III: 512-byte blocks, each memo its text then 1A 1A.
    static MemoBuilder dbase3() { return MemoBuilder(false, 512); }
    // dBASE IV/5: block size at bytes 20-21, each memo FF FF 08 00 + length (incl. 8) + text.
    static MemoBuilder dbase4(std::uint16_t blockSize = 512) { return MemoBuilder(true, blockSize); }

    // Appends a memo; returns its first block number (for the record's 10-digit pointer).
    std::uint32_t add(std::string_view text)
    {
        const auto block = std::uint32_t(m_bytes.size() / m_blockSize);
        if (m_dbase4) {
            Bytes h{0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
            putU32(h, Offset::kMemoBlockLength, std::uint32_t(text.size() + Offset::kMemoBlockHeaderSize));
            m_bytes.insert(m_bytes.end(), h.begin(), h.end());
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        } else {
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
            m_bytes.push_back(0x1A);
            m_bytes.push_back(0x1A);
        }
        m_bytes.resize((m_bytes.size() + m_blockSize - 1) / m_blockSize * m_blockSize, 0);
        putU32(m_bytes, Offset::kMemoNextFree, std::uint32_t(m_bytes.size() / m_blockSize));
        return block;
    }
    // The 10-character pointer text a record holds for block.
    static std::string pointer(std::uint32_t block)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%10u", block);
        return buf;
    }
    std::size_t blockSize() const { return m_blockSize; }
    const Bytes& bytes() const { return m_bytes; }

private:
    MemoBuilder(bool dbase4, std::uint16_t blockSize)
        : m_dbase4(dbase4)
        , m_blockSize(blockSize)
    {
        // The header takes the first 512 bytes, rounded up to whole blocks.
        m_bytes.assign((512 + m_blockSize - 1) / m_blockSize * m_blockSize, 0);
        if (dbase4) {
            m_bytes[Offset::kMemoVersionMark] = 0x02;
            m_bytes[Offset::kMemoVersionMark + 1] = 0x01;
            putU16(m_bytes, Offset::kMemoBlockSize, blockSize);
        } else {
            m_bytes[Offset::kMemoVersion] = 0x03;
        }
        putU32(m_bytes, Offset::kMemoNextFree, std::uint32_t(m_bytes.size() / m_blockSize));
    }
    bool m_dbase4;
    std::size_t m_blockSize;
    Bytes m_bytes;
};

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
        : m_path(hv::test::makeTempDir("hv-test"))
    {
    }
    ~TempDir() { hv::test::removeTree(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }
    std::filesystem::path write(std::string_view name, const Bytes& bytes) const
    {
        auto p = m_path / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    static Bytes read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_path;
};

} // namespace dbase::test
