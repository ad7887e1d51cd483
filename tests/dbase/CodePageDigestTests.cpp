// Every page converts the same on every platform: the digest of what each page does with
// every single byte, every pair of bytes from 80 up (each lead and trail byte of the
// double-byte pages) and the encoding of each clean text (CodePageDump.h) is fixed here, and
// the Linux and the Windows builds are held to the same values. The values were taken from
// the engine when it converted with ICU itself; the tables it uses now are checked against
// ICU on Linux (CodePageData.MatchesIcu).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "CodePageDump.h"

namespace dbase::test {
namespace {

struct PageDigest {
    const char* page;
    std::uint64_t digest;
};
void PrintTo(const PageDigest& d, std::ostream* os) { *os << d.page; }

class CodePageDigest : public ::testing::TestWithParam<PageDigest> { };

TEST_P(CodePageDigest, EveryByteAndPairConvertsAsOnEveryPlatform)
{
    const auto page = CodePage::byName(GetParam().page);
    ASSERT_TRUE(page) << page.error().message;
    char digest[32];
    std::snprintf(digest, sizeof digest, "0x%016llX", static_cast<unsigned long long>(codePageDigest(*page, true)));
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%016llX", static_cast<unsigned long long>(GetParam().digest));
    EXPECT_EQ(std::string(digest), std::string(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageDigest,
    ::testing::Values(PageDigest{"cp437", 0xD528CDCF5D0B3A64ull}, PageDigest{"cp620", 0xF5426938F09406B6ull},
                      PageDigest{"cp737", 0x515B146795520813ull}, PageDigest{"cp850", 0x4BCF804616F58658ull},
                      PageDigest{"cp852", 0x8775B2B636D9126Aull}, PageDigest{"cp857", 0x968926EC57FCC997ull},
                      PageDigest{"cp860", 0x8ECF15B0CE44B49Bull}, PageDigest{"cp861", 0x1CAF9B4E46040466ull},
                      PageDigest{"cp862", 0x44AFEB479CA34455ull}, PageDigest{"cp863", 0x6B6460416AC7505Eull},
                      PageDigest{"cp864", 0x3570B9A48BC91359ull}, PageDigest{"cp865", 0xBD6835A4AE63924Full},
                      PageDigest{"cp866", 0xF03ED1B74FF1301Dull}, PageDigest{"cp869", 0x8544E767451CA0F6ull},
                      PageDigest{"cp874", 0x259AA499D1241693ull}, PageDigest{"cp895", 0xC67CF77F592182D6ull},
                      PageDigest{"cp932", 0x71AECE91AF7E3332ull}, PageDigest{"cp936", 0x373C1994692EBCFDull},
                      PageDigest{"cp949", 0xB5E8B0F9D3655BFFull}, PageDigest{"cp950", 0xCBED6B7FF014D023ull},
                      PageDigest{"cp1250", 0x465B5E442C2B62ECull}, PageDigest{"cp1251", 0x993FD2577AFA8DE7ull},
                      PageDigest{"cp1252", 0xF0BF76DB74C22706ull}, PageDigest{"cp1253", 0x75F4234E1FAE3007ull},
                      PageDigest{"cp1254", 0x914CFFE4809908EAull}, PageDigest{"cp1255", 0x1A24D4F04576DB14ull},
                      PageDigest{"cp1256", 0x2B2E65877E1760F9ull}, PageDigest{"cp1257", 0x8C83DF8D05999F5Bull},
                      PageDigest{"cp1258", 0xA34DF03B294C4B7Eull}, PageDigest{"mac-roman", 0xE207E0CB51435F86ull},
                      PageDigest{"mac-greek", 0xD0E63336FB914DDAull}, PageDigest{"mac-cyrillic", 0xFD01EBD709FEDF9Dull},
                      PageDigest{"mac-centraleurope", 0xC989DDC76E34D962ull},
                      PageDigest{"iso-8859-1", 0xDCCC28873AC13A29ull}, PageDigest{"iso-8859-2", 0x78F7BF70EF4BD24Eull},
                      PageDigest{"iso-8859-5", 0x1DBACC4EDDF7F960ull}, PageDigest{"iso-8859-7", 0x415EB82AE55889C7ull},
                      PageDigest{"iso-8859-9", 0x8503C929ECAE448Dull}, PageDigest{"iso-8859-15", 0xEFE5EAE006EE187Aull},
                      PageDigest{"utf-8", 0x3DFF21DD7B91D7C5ull}),
    [](const auto& info) {
        std::string n = info.param.page;
        std::erase(n, '-');
        return n;
    });

} // namespace
} // namespace dbase::test
