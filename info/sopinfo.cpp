// What the support form shows and how it behaves; its controls are built
// in sopinfoform.cpp, the data read in supportdata.cpp.
#include "info/sopinfo.h"

#include "base/translate.h"
#include "core/forms/storedpicture.h"
#include "core/forms/topmost.h"
#include "core/session.h"
#include "info/infolog.h"
#include "info/sopinfostyle.h"
#include "info/supportdata.h"
#include "info/vendorcontact.h"
#include "platform/osinfo.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTableWidget>

namespace {

// prefix + value, or nothing when the value could not be read.
QString prefixedOrEmpty(const QString &prefix, const std::optional<QString> &value)
{
    return value ? prefix + *value : QString();
}

} // namespace

// The flags leave a title bar with only a close button and keep the form above other windows.
sopinfo::sopinfo(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("sopinfo"));
    buildControls();
    // The controls must exist before load, because load writes straight into them.
    load();
}

void sopinfo::load()
{
    // This arms the one-time activation: activate does its work only while the tag holds "S".
    m_tag = QStringLiteral("S");
    // In install mode 1 both database server frames are hidden, though fillDatabase still writes
    // to their labels.
    if (SysInfo.InstallMode == 1) {
        frminf1->hide();
        frminf2->hide();
    }
    fillContact();
    fillEnvironment();
    fillDatabase();
    fillModules();
}

void sopinfo::fillContact()
{
    lbdir->setText(QString::fromUtf8(vendor::address));
    lbtelef->setText(QString::fromUtf8(vendor::telephone));
    lbtelfax->setText(QString::fromUtf8(vendor::fax));
    lbmov->setText(QString::fromUtf8(vendor::mobile));
    Label4->setText(QString::fromUtf8(vendor::city));
    lbwww->setText(QString::fromLatin1(vendor::website));
    lbventas->setText(QString::fromLatin1(vendor::salesMail));
    lbsup->setText(QString::fromLatin1(vendor::supportMail));
}

void sopinfo::fillEnvironment()
{
    const platform::OsVersionInfo os = platform::operatingSystemInfo();
    txsoplat->setText(os.platform);
    txsover->setText(os.version);
    txsobl->setText(os.productId);
    txuser->setText(SysInfo.WinUser);
    txmach->setText(machineText(SysInfo.Computer, SysInfo.IPOrig));
}

void sopinfo::fillDatabase()
{
    // When the server variables cannot be read, a default-constructed set stands in, so the labels
    // still get their prefixes.
    const ServerVariables vars = serverVariables().value_or(ServerVariables {});

    lbdbsis->setText(prefixedOrEmpty(Translate(QStringLiteral("Base de Datos TALMENO: Version ")),
                                     suiteDatabaseVersion()));
    lbdbsis->setToolTip(databaseTip(SysInfo));

    // "N/A" stays only in install mode 1, where the company count and server version are not read;
    // every other mode overwrites it, and in mode 1 lbdbemp is never set.
    lbdbver->setText(QStringLiteral("Version: N/A"));
    lbdbos->setText(QStringLiteral("OS Implement: N/A"));
    if (SysInfo.InstallMode != 1) {
        // A company count that cannot be read leaves lbdbemp empty rather than showing a bare
        // prefix.
        const std::optional<qint64> companies = companyCount();
        lbdbemp->setText(
            prefixedOrEmpty(Translate(QStringLiteral("Empresas Registradas en Sistema: ")),
                            companies ? std::optional(QString::number(*companies)) : std::nullopt));
        lbdbver->setText(QStringLiteral("Version: ") + vars.version);
        lbdbos->setText(QStringLiteral("OS Implement: ") + vars.compileOs);
    }
    lbdbtipo->setText(QStringLiteral("Type: ") + vars.compileMachine);
    lbdbssl->setText(QStringLiteral("SSL Implement: ") + vars.haveSsl
                     + connectionCipherText(connectionCipher()));
}

void sopinfo::fillModules()
{
    const QList<SupportModule> modules = supportModules(SysInfo.InstallMode);
    VSmod->setRowCount(int(modules.size()));
    for (int i = 0; i < modules.size(); ++i) {
        VSmod->setItem(i, 0, new QTableWidgetItem(modules.at(i).codigo));
        VSmod->setItem(i, 1, new QTableWidgetItem(modules.at(i).nombre));
    }
    // Selecting the first row gives activate a picture to show; with no modules currentRow stays
    // -1 and showModulePicture clears the logo.
    if (!modules.isEmpty())
        VSmod->setCurrentCell(0, 0);
    // The signal is connected after the rows and first cell are set, so filling loads no picture;
    // only a change of row, not a change of column within a row, reloads it.
    connect(VSmod, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous) {
        if (row != previous)
            showModulePicture();
    });
}

bool sopinfo::event(QEvent *event)
{
    // Every activation calls activate, but only the first one after load does anything.
    if (event->type() == QEvent::WindowActivate)
        activate();
    return QDialog::event(event);
}

void sopinfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Not every window system activates a new window; the picture must come anyway.
    activate();
}

void sopinfo::activate()
{
    // The tag is cleared here, so whichever of showEvent and WindowActivate arrives first does the
    // work and the other returns.
    if (m_tag != u"S")
        return;
    m_tag.clear();
    SetTopmost(this);
    showModulePicture();
}

void sopinfo::showModulePicture()
{
    // With no current row, currentRow is -1 and item returns null.
    const QTableWidgetItem *item = VSmod->item(VSmod->currentRow(), 0);
    if (!item) {
        modlogo->clear();
        return;
    }
    // There are three outcomes: no stored picture clears silently, stored bytes that cannot be
    // decoded are logged and cleared, and a readable picture is scaled into the box.
    const std::optional<QByteArray> bytes = modulePicture(item->text());
    const QPixmap picture = bytes ? storedPicture(*bytes) : QPixmap();
    if (bytes && picture.isNull())
        qCWarning(lcInfo) << "the picture of module" << item->text() << "cannot be read";
    if (picture.isNull()) {
        modlogo->clear();
        return;
    }
    // Small icons grow with sharp pixels; large pictures shrink smoothly.
    const QSize box = modlogo->contentsRect().size();
    // The picture grows only when both of its sides are smaller than the box: in a 136x136 box a
    // 32x32 icon scales with sharp pixels, while a 200x50 picture shrinks smoothly to 136x34.
    const bool grows = picture.width() < box.width() && picture.height() < box.height();
    modlogo->setPixmap(picture.scaled(box, Qt::KeepAspectRatio,
                                      grows ? Qt::FastTransformation : Qt::SmoothTransformation));
}

QUrl sopinfo::linkTarget(QObject *control) const
{
    const auto mail = [](const QLabel *label) {
        return QUrl(QStringLiteral("mailto:") + label->text());
    };
    // For lbwww and lbsup2 the label's own text is used as the URL; for lbventas and lbsup it
    // becomes a mailto link; the badges open fixed vendor pages.
    if (control == lbwww || control == lbsup2)
        return QUrl(static_cast<QLabel *>(control)->text());
    if (control == lbventas || control == lbsup)
        return mail(static_cast<QLabel *>(control));
    if (control == yt)
        return QUrl(QString::fromLatin1(vendor::youtube));
    if (control == ins)
        return QUrl(QString::fromLatin1(vendor::instagram));
    if (control == tw)
        return QUrl(QString::fromLatin1(vendor::twitter));
    if (control == fb)
        return QUrl(QString::fromLatin1(vendor::facebook));
    // Any other control gets an empty, invalid URL, which is how the event filter tells a link
    // from anything else.
    return {};
}

void sopinfo::openLink(QObject *control)
{
    const QUrl url = linkTarget(control);
    if (!url.isValid())
        return;
    // A failure is only logged, and the form stays as it is.
    if (!QDesktopServices::openUrl(url))
        qCWarning(lcInfo) << "the desktop could not open" << url.toString();
}

void sopinfo::panelMouseMove()
{
    // m_linksBlack records that every link is already black, so repeated moves over the panel
    // repaint the links only once.
    if (m_linksBlack)
        return;
    for (QLabel *link : std::as_const(m_links))
        sopinfostyle::setTextColour(link, QPalette::WindowText, Qt::black);
    m_linksBlack = true;
}

void sopinfo::linkMouseMove(QLabel *link)
{
    // Only the link under the mouse is recoloured, and the flag is cleared so the next move over
    // the panel turns the links black again.
    if (!m_linksBlack)
        return;
    sopinfostyle::setTextColour(link, QPalette::WindowText, sopinfostyle::kLinkHover);
    m_linksBlack = false;
}

bool sopinfo::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // The filter sits on every child, so Escape closes the form whichever control has the
        // focus; returning true keeps the key from that control.
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (auto *link = qobject_cast<QLabel *>(watched); link && m_links.contains(link)) {
            // Returning true keeps the move from reaching Panel1, whose handling would turn the
            // link black again at once.
            linkMouseMove(link);
            return true;
        }
        if (watched == Panel1)
            panelMouseMove();
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        // A link opens only on a left release that ends inside the widget that was pressed, so
        // dragging off it cancels; widgets with no link target pass through.
        if (mouse->button() == Qt::LeftButton && widget
            && widget->rect().contains(mouse->position().toPoint())
            && linkTarget(watched).isValid()) {
            openLink(watched);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
