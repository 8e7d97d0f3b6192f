// The controls of the support form, placed as the suite's design has them
// (in twips) and coloured as it writes its colours.
#include "info/sopinfo.h"

#include "base/translate.h"
#include "core/forms/formfont.h"
#include "core/forms/screenfit.h"
#include "core/forms/twips.h"
#include "info/infopictures.h"
#include "info/sopinfostyle.h"
#include "info/vendorcontact.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>

using sopinfostyle::setTextColour;

namespace {

// kLinkDesign and kDarkBlue take the same value, so they are one colour under two names.
const QColor kLinkDesign = sopinfostyle::vbColour(0x00800000); // navy
const QColor kDarkRed = sopinfostyle::vbColour(0x00000080);
const QColor kDarkBlue = sopinfostyle::vbColour(0x00800000);
const QColor kBlue = sopinfostyle::vbColour(0x00FF0000);

// Each of the four twips values is converted to pixels on its own.
QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}

// A null name suits captions that nothing looks up by name; the parent takes ownership of the
// label.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

} // namespace

void sopinfo::buildControls()
{
    setWindowTitle(Translate(QStringLiteral("Soporte Técnico")));
    // The size is fixed, so every twips position below stays where the design puts it.
    setFixedSize(twipsToPixels(13155), twipsToPixels(6855));
    setFont(formFont(QStringLiteral("Arial"), 8.25));
    setWindowIcon(QApplication::windowIcon());
    // Frame titles in blue; only the titles, not what the frames hold.
    setStyleSheet(QStringLiteral("QGroupBox#frmsup::title, QGroupBox#frmdb::title, "
                                 "QGroupBox#frmmod::title { color: #0000ff; }"));

    // Every frame must exist before the loop below installs the event filter on all children, or
    // its controls would miss key preview, hovering and link clicks.
    buildContactFrame();
    buildDatabaseFrame();
    buildEnvironmentFrame();
    buildModuleFrame();

    // Key preview: the form sees every key before its controls do.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    // Wider than a screen of 800 x 600: it scrolls there, its window whole.
    fitToScreen(this);
}

void sopinfo::buildContactFrame()
{
    frmsup = new QGroupBox(Translate(QStringLiteral("Soporte")), this);
    frmsup->setObjectName(QStringLiteral("frmsup"));
    // The frame sits at 120, 60 twips and is 5520 by 3660, covering the form's upper left.
    frmsup->setGeometry(twipsRect(120, 60, 5520, 3660));

    logo = makeLabel(frmsup, "logo", {}, twipsRect(120, 300, 1800, 900));
    // The logo is drawn at the label's size times the device pixel ratio and shrunk back by
    // setScaledContents, so it stays sharp on dense screens.
    logo->setPixmap(vendorLogo(logo->size() * devicePixelRatioF()));
    logo->setScaledContents(true);

    auto *address = new QFrame(frmsup);
    address->setFrameStyle(QFrame::NoFrame);
    address->setGeometry(twipsRect(2040, 240, 3360, 1260));
    // The address gets 420 twips and wraps over two lines; the other lines follow 210 twips apart,
    // from 420 to 1050.
    lbdir = makeLabel(address, "lbdir", {}, twipsRect(0, 0, 3360, 420));
    lbdir->setWordWrap(true);
    lbtelef = makeLabel(address, "lbtelef", {}, twipsRect(0, 420, 3360, 210));
    lbtelfax = makeLabel(address, "lbtelfax", {}, twipsRect(0, 630, 3360, 210));
    lbmov = makeLabel(address, "lbmov", {}, twipsRect(0, 840, 3360, 210));
    Label4 = makeLabel(address, "Label4", {}, twipsRect(0, 1050, 3360, 210));

    Panel1 = new QFrame(frmsup);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setGeometry(twipsRect(120, 1560, 5280, 1380));
    // Captions span 120 to 2100 twips and are right-aligned; links start at 2160, leaving a
    // 60-twip gap.
    const int captionWidth = 1980;
    const int linkLeft = 2160;
    const int linkWidth = 3060;
    // The lambda makes a right-aligned caption and an empty link label on one 240-twip row and
    // returns the link; fillContact sets its text later.
    const auto row = [&](const char *captionName, const char *caption, const char *linkName,
                         int top) {
        makeLabel(Panel1, captionName, Translate(QString::fromUtf8(caption)),
                  twipsRect(120, top, captionWidth, 240))
            ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return makeLabel(Panel1, linkName, {}, twipsRect(linkLeft, top, linkWidth, 240));
    };
    lbwww = row("Label2", "Visítenos en:", "lbwww", 120);
    lbventas = row("Label3", "Informacion y Ventas:", "lbventas", 420);
    lbsup = row("Label5", "Soporte Tecnico:", "lbsup", 720);
    // lbsup2 takes its text here rather than in fillContact and has no caption; it sits on the
    // fourth row, since the rows fall at 120, 420, 720 and 1020 twips.
    lbsup2 = makeLabel(Panel1, "lbsup2", QString::fromLatin1(vendor::portal),
                       twipsRect(linkLeft, 1020, linkWidth, 240));
    lbsup2->setToolTip(Translate(QString::fromUtf8(vendor::portalSignIn)));
    // m_links is what the event filter and hover code treat as text links; the badges are left
    // out, so they get no hover colour but still open through linkTarget.
    m_links = {lbwww, lbventas, lbsup, lbsup2};
    // Mouse tracking delivers moves with no button held; without it on the panel and links, the
    // hover colouring never runs.
    Panel1->setMouseTracking(true);
    const QFont linkFont = formFont(QStringLiteral("Arial"), 8.25, true);
    for (QLabel *link : std::as_const(m_links)) {
        link->setFont(linkFont);
        link->setMouseTracking(true);
        link->setCursor(Qt::PointingHandCursor);
        // kLinkDesign is the resting colour; since m_linksBlack starts false, the first move over
        // the panel turns every link black.
        setTextColour(link, QPalette::WindowText, kLinkDesign);
    }

    struct Badge
    {
        // Each entry points at the member that must receive its label, so the loop can store the
        // badges it creates.
        QLabel **control;
        const char *name;
        const char *tip;
        const char *text;
        QColor colour;
    };
    const Badge badges[] = {
        {&yt, "yt", "Youtube", "YT", QColor(0xcc, 0x20, 0x20)},
        {&ins, "ins", "Instagram", "IG", QColor(0xc1, 0x35, 0x84)},
        {&tw, "tw", "Twitter", "TW", QColor(0x1d, 0x9b, 0xf0)},
        {&fb, "fb", "Facebook", "FB", QColor(0x18, 0x77, 0xf2)},
    };
    int left = 120;
    for (const Badge &badge : badges) {
        QLabel *image = makeLabel(frmsup, badge.name, {}, twipsRect(left, 3060, 450, 450));
        image->setPixmap(serviceBadge(QString::fromLatin1(badge.text), badge.colour,
                                      image->size() * devicePixelRatioF()));
        image->setScaledContents(true);
        image->setToolTip(QString::fromLatin1(badge.tip));
        image->setCursor(Qt::PointingHandCursor);
        *badge.control = image;
        // Badges are 450 twips wide and start every 570 twips, at 120, 690, 1260 and 1830, with
        // 120 twips between them.
        left += 570;
    }
}

void sopinfo::buildDatabaseFrame()
{
    frmdb = new QGroupBox(Translate(QStringLiteral("Base de Datos")), this);
    frmdb->setObjectName(QStringLiteral("frmdb"));
    frmdb->setGeometry(twipsRect(5760, 60, 7260, 2460));

    dblogo = makeLabel(frmdb, "dblogo", {}, twipsRect(120, 360, 1200, 1200));
    // As with the vendor logo, the picture is drawn at device pixel size and scaled down to the
    // label.
    dblogo->setPixmap(databaseLogo(dblogo->size() * devicePixelRatioF()));
    dblogo->setScaledContents(true);

    frminf1 = new QFrame(frmdb);
    frminf1->setObjectName(QStringLiteral("frminf1"));
    frminf1->setFrameStyle(QFrame::NoFrame);
    frminf1->setGeometry(twipsRect(1440, 300, 5700, 1260));
    const QFont bold = formFont(QStringLiteral("Tahoma"), 8.25, true);
    // Pointers to the member pointers let one loop create and store the four server labels, 270
    // twips high and 300 apart.
    QLabel **serverLabels[] = {&lbdbver, &lbdbos, &lbdbtipo, &lbdbssl};
    const char *serverNames[] = {"lbdbver", "lbdbos", "lbdbtipo", "lbdbssl"};
    for (int i = 0; i < 4; ++i) {
        *serverLabels[i] = makeLabel(frminf1, serverNames[i], {}, twipsRect(0, i * 300, 5700, 270));
        (*serverLabels[i])->setFont(bold);
    }

    frminf2 = new QFrame(frmdb);
    frminf2->setObjectName(QStringLiteral("frminf2"));
    frminf2->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // This framed box of system version and company count sits below frminf1, and load hides both
    // in install mode 1.
    frminf2->setGeometry(twipsRect(1440, 1620, 5700, 720));
    lbdbsis = makeLabel(frminf2, "lbdbsis", {}, twipsRect(60, 60, 5580, 300));
    lbdbemp = makeLabel(frminf2, "lbdbemp", {}, twipsRect(60, 360, 5580, 300));
    for (QLabel *label : {lbdbsis, lbdbemp}) {
        label->setAlignment(Qt::AlignCenter);
        label->setFont(bold);
        setTextColour(label, QPalette::WindowText, kDarkRed);
    }
}

void sopinfo::buildEnvironmentFrame()
{
    frmenv = new QFrame(this);
    frmenv->setObjectName(QStringLiteral("frmenv"));
    frmenv->setFrameStyle(QFrame::NoFrame);
    frmenv->setGeometry(twipsRect(120, 3780, 5520, 2640));

    // The lambda makes a read-only grey box and links its caption to it; it is shared by all five
    // rows.
    const auto box = [this](const char *name, const QRect &geometry, QLabel *caption) {
        auto *edit = new QLineEdit(frmenv);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setReadOnly(true);
        // The frame is disabled in spirit: its boxes show, but never take the focus.
        edit->setFocusPolicy(Qt::NoFocus);
        edit->setGeometry(geometry);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, QColor(0xe0, 0xe0, 0xe0));
        edit->setPalette(palette);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A screen reader names the box by its caption.
        caption->setBuddy(edit);
        return edit;
    };

    // The row tops are offsets from each group box's top, but captions and boxes are children of
    // frmenv, not of the group boxes, so they are placed over the boxes; being created later, they
    // stack above them.
    constexpr int systemTop = 0;
    constexpr int userTop = 1500;
    auto *system = new QGroupBox(Translate(QStringLiteral("Sistema Operativo")), frmenv);
    system->setGeometry(twipsRect(0, systemTop, 5520, 1440));
    auto *user = new QGroupBox(Translate(QStringLiteral("Usuario Actual:")), frmenv);
    user->setGeometry(twipsRect(0, userTop, 5520, 1080));

    const auto row = [&](const char *name, const char *caption, int top) {
        QLabel *label = makeLabel(frmenv, nullptr, Translate(QString::fromUtf8(caption)),
                                  twipsRect(120, top, 1080, 300));
        // Captions are 1080 twips wide from 120, and boxes start at 1260 and are 4140 wide; within
        // a group the rows fall 360 twips apart.
        return box(name, twipsRect(1260, top, 4140, 300), label);
    };
    txsoplat = row("txsoplat", "Plataforma:", systemTop + 300);
    txsover = row("txsover", "Versión:", systemTop + 660);
    txsobl = row("txsobl", "ID:", systemTop + 1020);
    txmach = row("txmach", "Máquina:", userTop + 300);
    txuser = row("txuser", "Usuario:", userTop + 660);

    const QFont bold = formFont(QStringLiteral("Arial"), 8.25, true);
    // The operating system fields are bold dark blue, and the workstation fields are plain blue.
    for (QLineEdit *edit : {txsoplat, txsover, txsobl}) {
        edit->setFont(bold);
        setTextColour(edit, QPalette::Text, kDarkBlue);
    }
    for (QLineEdit *edit : {txmach, txuser})
        setTextColour(edit, QPalette::Text, kBlue);
}

void sopinfo::buildModuleFrame()
{
    frmmod = new QGroupBox(Translate(QStringLiteral("Modulos")), this);
    frmmod->setObjectName(QStringLiteral("frmmod"));
    frmmod->setGeometry(twipsRect(5760, 2580, 7260, 3840));

    VSmod = new QTableWidget(0, 2, frmmod);
    VSmod->setObjectName(QStringLiteral("VSmod"));
    VSmod->setGeometry(twipsRect(120, 300, 4740, 3420));
    VSmod->horizontalHeader()->hide();
    VSmod->verticalHeader()->hide();
    // After these widths are set, the stretched last section takes whatever width the table has
    // left.
    VSmod->setColumnWidth(0, twipsToPixels(495));
    VSmod->setColumnWidth(1, twipsToPixels(1995));
    VSmod->horizontalHeader()->setStretchLastSection(true);
    // Clicking selects a whole row, one at a time, and no cell can be edited, since the form only
    // reads.
    VSmod->setSelectionBehavior(QAbstractItemView::SelectRows);
    VSmod->setSelectionMode(QAbstractItemView::SingleSelection);
    VSmod->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each row is 255 twips high.
    VSmod->verticalHeader()->setDefaultSectionSize(twipsToPixels(255));

    // The logo box is a 2040-twip square with a frame; showModulePicture scales into its contents
    // rectangle, inside that frame.
    modlogo = makeLabel(frmmod, "modlogo", {}, twipsRect(5040, 300, 2040, 2040));
    modlogo->setAlignment(Qt::AlignCenter);
    modlogo->setFrameShape(QFrame::Box);
}
