/*
 * Builds the raised title panel, placed on a form in twips, and centres forms on their own screen
 * through placeWithin.
 */
#include "core/forms/titlepanel.h"

#include "core/forms/formfont.h"
#include "core/forms/screenfit.h"
#include "core/forms/twips.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>

QFrame *makeTitlePanel(QWidget *form, int widthTwips, int heightTwips)
{
    auto *panel = new QFrame(form);
    panel->setObjectName(QStringLiteral("SSP1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);
    // Centring uses the form's current width, so the form needs its final size first. Example: a
    // 4500-twip panel (300 px) on a 600 px form starts at x=150.
    panel->setGeometry((form->width() - twipsToPixels(widthTwips)) / 2, twipsToPixels(120),
                       twipsToPixels(widthTwips), twipsToPixels(heightTwips));
    auto *title = new QLabel(QStringLiteral("TALMENO"), panel);
    title->setFont(formFont(QStringLiteral("Times New Roman"), 36.75, true, true));
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(panel->rect());
    return panel;
}

void centreOnScreen(QWidget *form)
{
    // A form with no screen is left where it is.
    if (const QScreen *screen = form->screen())
        form->move(placeWithin(screen->availableGeometry(), form->size()));
}
