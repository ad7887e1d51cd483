/*
 * Checks the program's icons, Windows icon group, manifest, resource script and desktop entry for
 * what each platform will look for in them. The icon image tests go through the compiled-in Qt
 * resource and applicationIcon(). The others parse the files in the source tree, found by
 * sourceFile and loaded by readAll, so the Windows-only files are checked without a Windows build.
 * The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cstdint>
#include <set>

#include "resources/ApplicationIcon.h"

namespace {

QString sourceFile(const char* relative)
{
    // HV_SOURCE_DIR is joined to the folder by literal concatenation, so the build must define it
    // as a quoted string.
    return QStringLiteral(HV_SOURCE_DIR "/resources/") + QString::fromUtf8(relative);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty; callers notice through their own first checks,
    // not here.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class IconImage : public testing::TestWithParam<int> { };

TEST_P(IconImage, IsCompiledInAsA32BitImageOfItsSize)
{
    const int size = GetParam();
    const QImage image(QStringLiteral(":/icons/holdings-viewer-%1.png").arg(size));
    // Stops here, because a null image would also fail every check below and hide the real cause.
    ASSERT_FALSE(image.isNull()) << "not in the Qt resource";
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_TRUE(image.hasAlphaChannel());
    // Depth alone is not enough: a 32-bit format may leave its fourth byte unused, hence the alpha
    // check as well.
    EXPECT_EQ(image.depth(), 32);
}

// The lambda turns 256 into the test name Px256.
INSTANTIATE_TEST_SUITE_P(Sizes, IconImage, testing::Values(256, 48, 32, 24, 16),
                         [](const testing::TestParamInfo<int>& info) { return "Px" + std::to_string(info.param); });

TEST(ApplicationIcon, OffersEverySize)
{
    const QIcon icon = resources::applicationIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {256, 48, 32, 24, 16})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

// Reads a little-endian number of width bytes, at most 4, from the highest byte down: bytes 20 01
// (hex) give 0x01, then 0x0120. The cast keeps bytes above 0x7F from being sign-extended. Callers
// check the bounds first.
std::uint32_t le(const QByteArray& bytes, qsizetype at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// The Windows icon group: five 32-bit images of the five sizes, 256 as PNG, the rest as
// bitmaps with an alpha channel.
TEST(WindowsIcon, HoldsFive32BitImages)
{
    const QByteArray ico = readAll(sourceFile("icons/holdings-viewer.ico"));
    ASSERT_GE(ico.size(), 6);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u) << "not an icon";
    const std::uint32_t count = le(ico, 4, 2);
    ASSERT_EQ(count, 5u);
    // The header takes 6 bytes and each directory entry 16, so five entries need 86 bytes before
    // any image data.
    ASSERT_GE(ico.size(), 6 + 16 * static_cast<qsizetype>(count));

    std::set<int> sizes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * static_cast<qsizetype>(i);
        // The width is a single byte, which cannot hold 256; the format writes 0 for it.
        const int size = static_cast<std::uint8_t>(ico.at(entry)) == 0 ? 256 : static_cast<std::uint8_t>(ico.at(entry));
        SCOPED_TRACE(size);
        sizes.insert(size);
        EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "entry's bit count";
        const std::uint32_t length = le(ico, entry + 8, 4);
        const std::uint32_t offset = le(ico, entry + 12, 4);
        // Added in 64 bits, as two large 32-bit values could wrap round and pass. This also
        // ensures that mid() below returns the full length.
        ASSERT_LE(std::uint64_t(offset) + length, std::uint64_t(ico.size()));
        const QByteArray data = ico.mid(offset, length);
        if (data.startsWith("\x89PNG")) {
            const QImage image = QImage::fromData(data, "PNG");
            EXPECT_EQ(image.size(), QSize(size, size));
            EXPECT_TRUE(image.hasAlphaChannel());
        } else {
            // The fields read below lie within the 40-byte bitmap header.
            ASSERT_GE(data.size(), 40);
            EXPECT_EQ(le(data, 0, 4), 40u) << "bitmap header";
            EXPECT_EQ(le(data, 4, 4), std::uint32_t(size));
            EXPECT_EQ(le(data, 14, 2), 32u) << "bitmap's bit count";
        }
    }
    // With exactly five entries, equality with five distinct sizes also rules out duplicates.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 256}));
}

TEST(Manifest, AsksForCommonControls6AndTheUsersRights)
{
    QXmlStreamReader xml(readAll(sourceFile("holdings-viewer.manifest")));
    // The attribute checks run only when their element is met, so these flags make a missing
    // element fail.
    bool dependency = false;
    bool level = false;
    // atEnd() also becomes true on a parse error, so malformed XML ends the loop and is reported
    // by hasError() afterwards.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"assemblyIdentity" &&
            a.value(QLatin1StringView("name")) == u"Microsoft.Windows.Common-Controls") {
            dependency = true;
            EXPECT_EQ(a.value(QLatin1StringView("type")), u"win32");
            EXPECT_EQ(a.value(QLatin1StringView("version")), u"6.0.0.0");
            EXPECT_EQ(a.value(QLatin1StringView("processorArchitecture")), u"*");
            EXPECT_EQ(a.value(QLatin1StringView("language")), u"*");
            EXPECT_EQ(a.value(QLatin1StringView("publicKeyToken")), u"6595b64144ccf1df");
        }
        if (xml.name() == u"requestedExecutionLevel") {
            level = true;
            EXPECT_EQ(a.value(QLatin1StringView("level")), u"asInvoker");
            EXPECT_EQ(a.value(QLatin1StringView("uiAccess")), u"false");
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(dependency);
    EXPECT_TRUE(level);
}

// The resource script names files by relative path; a rename would only show on Windows.
TEST(ResourceScript, NamesFilesThatExist)
{
    const QString rc = QString::fromUtf8(readAll(sourceFile("holdings-viewer.rc")));
    // MultilineOption lets ^ and $ match at each line, so the statement must fill a line exactly.
    EXPECT_TRUE(rc.contains(QRegularExpression(QStringLiteral("^1 24 \"holdings-viewer\\.manifest\"$"),
                                               QRegularExpression::MultilineOption)));
    EXPECT_TRUE(rc.contains(QRegularExpression(QStringLiteral("^MAINICON ICON \"icons/holdings-viewer\\.ico\"$"),
                                               QRegularExpression::MultilineOption)));
    QRegularExpression quoted(QStringLiteral("^\\w+ \\w+ \"([^\"]+)\"$"), QRegularExpression::MultilineOption);
    // Captured paths are relative to the resources folder, which sourceFile puts in front. Without
    // any match this loop would check nothing; the two checks above guarantee at least two.
    for (const QRegularExpressionMatch& m : quoted.globalMatch(rc))
        EXPECT_TRUE(QFile::exists(sourceFile(m.captured(1).toUtf8().constData()))) << m.captured(1).toStdString();
}

TEST(DesktopEntry, StartsTheProgramWithItsIcon)
{
    const QString entry = QString::fromUtf8(readAll(sourceFile("holdings-viewer.desktop")));
    ASSERT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // Whole lines are compared, so a longer value such as Icon=holdings-viewer-old would not
    // count.
    for (const char* line : {"Type=Application", "Exec=holdings-viewer", "Icon=holdings-viewer"})
        EXPECT_TRUE(entry.split(u'\n').contains(QString::fromUtf8(line))) << line;
}

} // namespace
