#pragma once
// Where each value lies in a table file's header and field descriptors and in a memo file,
// named once for the reader, the writers and the tests.
#include <cstddef>
#include <cstdint>

namespace dbase::layout {

// The table header.
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kLastUpdate = 1;    // 3 bytes: year - 1900 (or mod 100), month, day
inline constexpr std::size_t kRecordCount = 4;   // uint32 LE
inline constexpr std::size_t kHeaderLength = 8;  // uint16 LE
inline constexpr std::size_t kRecordLength = 10; // uint16 LE
inline constexpr std::size_t kTransaction = 14;
inline constexpr std::size_t kEncryption = 15;
inline constexpr std::size_t kIndexFlag = 28; // production .mdx
inline constexpr std::size_t kLanguageDriver = 29;
inline constexpr std::size_t kHeaderSize = 32; // the fixed part, before the descriptors
inline constexpr std::size_t kFirstDescriptor = kHeaderSize;
inline constexpr std::size_t kMaxHeaderLength = 0xFFFF; // the header length is a uint16

// Inside a field descriptor.
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kFieldName = 0; // NUL padded
inline constexpr std::size_t kFieldNameSize = 11;
inline constexpr std::size_t kFieldType = 11;
inline constexpr std::size_t kFieldDataOffset = 12; // uint32 LE, where some tools keep the offset
inline constexpr std::size_t kFieldLength = 16;
inline constexpr std::size_t kFieldDecimals = 17;
inline constexpr std::uint64_t descriptor(std::uint64_t field) { return kFirstDescriptor + kDescriptorSize * field; }
// The smallest header that holds the descriptors of so many fields and the end mark.
inline constexpr std::uint64_t headerLengthFor(std::uint64_t fields) { return descriptor(fields) + 1; }

inline constexpr std::uint8_t kFieldListEnd = 0x0D;
inline constexpr std::uint8_t kFieldListEndAlternative = 0x0A; // written by some tools
inline constexpr std::uint8_t kEndOfFile = 0x1A;

// The memo file.
inline constexpr std::size_t kMemoHeaderSize = 512;
inline constexpr std::size_t kMemoNextFree = 0; // uint32 LE, in blocks
inline constexpr std::size_t kMemoBaseName = 8; // IV/5: the table's base name, 8 bytes at most
inline constexpr std::size_t kMemoBaseNameSize = 8;
inline constexpr std::size_t kMemoVersion = 16;     // III: 0x03
inline constexpr std::size_t kMemoVersionMark = 18; // IV/5: 0x02 0x01
inline constexpr std::size_t kMemoBlockSize = 20;   // uint16 LE, IV/5 only (III: zero)
inline constexpr std::size_t kDbase3MemoBlock = 512;
// A IV/5 memo block starts with FF FF 08 00, then the length counting those 8 bytes.
inline constexpr std::size_t kMemoBlockLength = 4; // uint32 LE
inline constexpr std::size_t kMemoBlockHeaderSize = 8;

} // namespace dbase::layout
