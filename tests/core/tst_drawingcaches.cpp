#include "core/forms/drawingcaches.h"
#include "core/forms/formfont.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// The font files the process has mapped, from the kernel's own list.
QStringList mappedFontFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        for (const char *suffix : {".ttf", ".otf", ".pfb", ".ttc"}) {
            if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive) && !files.contains(path))
                files.append(path);
        }
    }
    return files;
}

// A form in the fonts the login form uses, with text in a field: a field
// keeps its laid-out text, and with it the fonts that text was shaped in.
std::unique_ptr<QWidget> formWithText()
{
    auto form = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(form.get());
    const QFont fonts[] = {formFont(QStringLiteral("Tahoma"), 8.25, true),
                           formFont(QStringLiteral("Arial"), 9, true),
                           formFont(QStringLiteral("Courier New"), 8.25, true),
                           formFont(QStringLiteral("Times New Roman"), 20, true, true)};
    for (const QFont &font : fonts) {
        auto *label = new QLabel(QStringLiteral("Contraseña ÁÉÍÓÚ ñ 0123"), form.get());
        label->setFont(font);
        layout->addWidget(label);
    }
    auto *field = new QLineEdit(QStringLiteral("Usuario áé"), form.get());
    field->setFont(fonts[2]);
    layout->addWidget(field);
    form->resize(320, 200);
    return form;
}

} // namespace

// What was drawn before the caches went draws the same after, whether the
// window lived through the release or is made afterwards, and the tray
// menu still lays out its entries.
TEST(DrawingCaches, TextDrawsTheSameAfterTheRelease)
{
    auto kept = formWithText();
    const QImage before = kept->grab().toImage();
    QMenu menu;
    for (int i = 1; i <= 24; ++i)
        menu.addAction(QStringLiteral("Módulo %1").arg(i));
    const QSize menuBefore = menu.sizeHint();

    releaseDrawingCaches();

    EXPECT_EQ(kept->grab().toImage(), before);
    EXPECT_EQ(formWithText()->grab().toImage(), before);
    EXPECT_EQ(menu.sizeHint(), menuBefore);
    releaseDrawingCaches();
    EXPECT_EQ(kept->grab().toImage(), before);
}

// The point of the release: once no window is left, no font file stays
// mapped into the program.
TEST(DrawingCaches, FontFilesAreLetGoOnceNothingShowsText)
{
    {
        auto form = formWithText();
        form->grab();
    }
    if (mappedFontFiles().isEmpty())
        GTEST_SKIP() << "this platform's fonts are not mapped files";
    releaseDrawingCaches();
    const QStringList left = mappedFontFiles();
    EXPECT_TRUE(left.isEmpty()) << "still mapped: " << qPrintable(left.join(u' '));
}
