// The program's resource script (resources/holdings-viewer.rc) as it builds into an
// executable: the side-by-side manifest under its resource number, and MAINICON with every
// size of the icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// A null module means the running executable, so the script must be linked into this test program.
// A resource that is not found gives an empty string; the bytes are copied out, and the loaded
// resource needs no freeing.
std::string resourceBytes(LPCWSTR name, LPCWSTR type)
{
    HRSRC found = ::FindResourceW(nullptr, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    return bytes ? std::string(bytes, ::SizeofResource(nullptr, found)) : std::string();
}

TEST(ResourceScript, EmbedsTheManifestAsTheProcessManifest)
{
    const std::string manifest = resourceBytes(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
    // Binary mode keeps CR LF as stored, since the comparison below is byte for byte.
    std::ifstream source(HV_SOURCE_DIR "/resources/holdings-viewer.manifest", std::ios::binary);
    ASSERT_TRUE(source) << "the manifest's source is not readable";
    EXPECT_EQ(manifest, std::string(std::istreambuf_iterator<char>(source), {}));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
}

// The icon group: a header of three 16-bit words, then one 14-byte entry per image.
#pragma pack(push, 2)
struct GroupEntry {
    std::uint8_t width, height, colours, reserved;
    std::uint16_t planes, bitCount;
    std::uint32_t bytes;
    std::uint16_t id;
};
#pragma pack(pop)
// The fields take 4 + 4 + 4 + 2 = 14 bytes; default alignment would pad the struct to 16 and
// misplace every entry after the first.
static_assert(sizeof(GroupEntry) == 14);

TEST(ResourceScript, EmbedsMainIconWithEverySize)
{
    const std::string group = resourceBytes(L"MAINICON", RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u) << "no icon group MAINICON";
    // Low byte first: 05 00 reads as 5. The inner casts stop bytes above 7F from being
    // sign-extended.
    const auto word = [&](std::size_t at) {
        return std::uint16_t(std::uint8_t(group[at]) | std::uint8_t(group[at + 1]) << 8);
    };
    EXPECT_EQ(word(2), 1) << "not an icon group";
    const std::uint16_t count = word(4);
    // Five images need 6 + 5 * 14 = 76 bytes; a wrong count stops here, before the loop could read
    // past the end.
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    std::set<int> sizes;
    for (std::uint16_t i = 0; i < count; ++i) {
        GroupEntry e;
        std::memcpy(&e, group.data() + 6 + i * sizeof(GroupEntry), sizeof e);
        // A width of 256 does not fit in one byte and is stored as 0.
        sizes.insert(e.width == 0 ? 256 : e.width);
        EXPECT_EQ(e.bitCount, 32);
        // The entry only points to its image, a separate RT_ICON resource; a missing one has size
        // 0 here.
        EXPECT_EQ(resourceBytes(MAKEINTRESOURCEW(e.id), RT_ICON).size(), e.bytes) << "image " << e.id;
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 256}));
    for (int size : {16, 32, 48}) {
        // Loaded without LR_SHARED, so each icon must be destroyed below.
        HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            ::DestroyIcon(static_cast<HICON>(icon));
    }
}

} // namespace
