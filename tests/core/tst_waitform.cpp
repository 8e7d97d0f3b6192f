// The wait form as start-up and the launcher show it.
#include "core/forms/frmwait.h"
#include "core/forms/twips.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSet>

TEST(WaitForm, LooksAsDesigned)
{
    frmwait wait;
    EXPECT_EQ(wait.size(), QSize(twipsToPixels(2220), twipsToPixels(495)));
    EXPECT_TRUE(wait.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(wait.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(wait.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(wait.info(), QStringLiteral("Cargando...."));
    const auto *lbinfo = wait.findChild<QLabel *>(QStringLiteral("lbinfo"));
    ASSERT_NE(lbinfo, nullptr);
    EXPECT_TRUE(lbinfo->font().bold());

    // The picture on the left: drawn, in more than one colour, inside the form.
    const QLabel *picture = nullptr;
    for (const QLabel *label : wait.findChildren<QLabel *>()) {
        if (label != lbinfo)
            picture = label;
    }
    ASSERT_NE(picture, nullptr);
    const QImage image = picture->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 2);
    wait.show();
    EXPECT_LT(picture->geometry().right(), lbinfo->geometry().left());

    wait.setInfo(QStringLiteral("Conectando.."));
    EXPECT_EQ(wait.info(), QStringLiteral("Conectando.."));
    if (const QByteArray dir = qgetenv("TALMENO_SHOT_DIR"); !dir.isEmpty())
        wait.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("wait.png")));
}
