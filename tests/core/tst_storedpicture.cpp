#include "core/forms/storedpicture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLibraryInfo>

#include <dlfcn.h>

namespace {

// Whether Qt has loaded the image plugin of that name into this process.
bool pluginLoaded(const char *name)
{
    const QString path = QLibraryInfo::path(QLibraryInfo::PluginsPath)
        + QStringLiteral("/imageformats/lib") + QLatin1String(name) + QStringLiteral(".so");
    return dlopen(qPrintable(path), RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

QImage twoColours()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(200, 30, 40));
    return image;
}

// The same picture as file bytes, written out here: Qt's own writer would
// load every image plugin to ask which can write.
const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000000030000000208020000001216f14d0000001249444154789c6338"
    "21a7f11f0c18fec30000913210009639c91b0000000049454e44ae426082");
const QByteArray kBmp = QByteArray::fromHex(
    "424d4e0000000000000036000000280000000300000002000000010018000000000018000000130b0000130b"
    "00000000000000000000ffffffffffffffffff000000281ec8ffffffffffff000000");

// The smallest GIF: one transparent pixel.
const QByteArray kGif = QByteArray::fromHex(
    "474946383961010001008000000000000000ff21f90401000000002c00000000010001000002024401003b");

} // namespace

// One test, in this order: what a decoder plugin loads stays loaded.
TEST(StoredPictureTest, OnlyTheAnnouncedFormatsDecoderIsLoaded)
{
    for (const char *plugin : {"qgif", "qjpeg", "qico"})
        ASSERT_FALSE(pluginLoaded(plugin)) << plugin << " loaded before the test";

    // Pictures Qt decodes itself load no plugin at all.
    for (const auto &[format, bytes] : {std::pair {"png", kPng}, {"bmp", kBmp}}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(announcedPictureFormat(bytes), QByteArray(format));
        const QPixmap picture = storedPicture(bytes);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.toImage().convertToFormat(QImage::Format_RGB32), twoColours());
    }
    for (const char *plugin : {"qgif", "qjpeg", "qico"})
        EXPECT_FALSE(pluginLoaded(plugin)) << plugin;

    // A GIF loads the GIF decoder and no other.
    EXPECT_EQ(announcedPictureFormat(kGif), QByteArray("gif"));
    EXPECT_EQ(storedPicture(kGif).size(), QSize(1, 1));
    EXPECT_TRUE(pluginLoaded("qgif"));
    EXPECT_FALSE(pluginLoaded("qjpeg"));
    EXPECT_FALSE(pluginLoaded("qico"));
}

TEST(StoredPictureTest, BytesThatAreNoPictureGiveNone)
{
    const QByteArray png = kPng;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QByteArray announced;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"text", "not a picture", {}},
        {"a PNG signature before other bytes", png.left(8) + QByteArray(64, 'x'), "png"},
        {"a PNG cut short", png.left(png.size() / 2), "png"},
        {"a JPEG start and nothing else", QByteArray("\xff\xd8\xff", 3), "jpeg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(announcedPictureFormat(c.bytes), c.announced);
        EXPECT_TRUE(storedPicture(c.bytes).isNull());
    }
}
