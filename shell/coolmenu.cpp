/*
 * CoolMenu puts a Fusion-based proxy style on a QMenu so its entries draw in a chosen text and
 * highlight colour at the menu-bar row height. Each time the menu is about to show, it gives every
 * action the picture whose tag matches its caption, and it relays each hovered entry as menuHelp.
 * The CoolMenu owns the style and installs it on the menu. remove() takes the style off the menu
 * and drops the connections, and the destructor calls it first, so the menu is never left pointing
 * at a freed style.
 */
#include "shell/coolmenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace {

// The image index whose picture an entry shows (-1: none).
constexpr const char *kShownPicture = "coolMenuPicture";

// The system menu-bar height the entries are measured against.
int menuRowHeight(const QFontMetrics &metrics)
{
    // The row is never below 19 pixels: a font height of 13 gives max(19, 17) = 19, and a height
    // of 18 gives 22.
    return std::max(19, metrics.height() + 4);
}

} // namespace

QColor colorFromBgr(quint32 bgr)
{
    // The low byte is red: 0x000000FF gives QColor(255, 0, 0), and 0x00FF0000 gives blue.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QString plainCaption(const QString &actionText)
{
    QString caption;
    caption.reserve(actionText.size());
    for (qsizetype i = 0; i < actionText.size(); ++i) {
        // A single & is a mnemonic marker and is dropped, while && yields one literal &, so
        // "Sa&lir && fin" becomes "Salir & fin"; a trailing lone & is dropped too.
        if (actionText.at(i) == u'&') {
            if (i + 1 < actionText.size() && actionText.at(i + 1) == u'&') {
                caption += u'&';
                ++i;
            }
            continue;
        }
        caption += actionText.at(i);
    }
    return caption;
}

// Draws the entries with Fusion (which honours the palette it is given) in
// the colours of the menu's look.
class CoolMenuStyle : public QProxyStyle
{
public:
    CoolMenuStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    QColor foreColor; // invalid: the system's menu text colour
    QColor selectColor = QApplication::palette().color(QPalette::Highlight);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_MenuItem) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                QStyleOptionMenuItem styled(*item);
                // Disabled entries keep Fusion's greyed text; only enabled ones take foreColor,
                // across all three text roles Fusion may read.
                if (foreColor.isValid() && (item->state & State_Enabled)) {
                    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                        styled.palette.setColor(role, foreColor);
                }
                // The highlight is set whether or not foreColor is valid, so selectColor always
                // fills the selected entry.
                styled.palette.setColor(QPalette::Highlight, selectColor);
                QProxyStyle::drawControl(element, &styled, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type != CT_MenuItem)
            return result;
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            return result;
        const int row = menuRowHeight(item->fontMetrics);
        // A separator takes half a row, so a 19-pixel row gives a 9-pixel separator.
        if (item->menuItemType == QStyleOptionMenuItem::Separator)
            result.setHeight(row / 2);
        else
            result.setHeight(std::max(row, item->fontMetrics.height()));
        return result;
    }
};

CoolMenu::CoolMenu(QMenu *menu, const QList<MenuImage> *images, QList<QPixmap> pictures,
                   QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_images(images)
    , m_pictures(std::move(pictures))
    , m_style(std::make_unique<CoolMenuStyle>())
{
    // m_style outlives this call; remove() clears it from the menu before the unique_ptr frees it.
    m_menu->setStyle(m_style.get());
    connect(m_menu, &QMenu::aboutToShow, this, &CoolMenu::refreshIcons);
    connect(m_menu, &QMenu::hovered, this, [this](QAction *action) {
        emit menuHelp(plainCaption(action->text()), action->statusTip(), action->isEnabled());
    });
    // The first refresh gives the entries their pictures before any showing, for example before
    // the menu is exported.
    refreshIcons();
}

CoolMenu::~CoolMenu()
{
    remove();
}

void CoolMenu::setForeColor(quint32 bgr)
{
    // A value of 0 stores an invalid colour, which drawControl reads as leaving the palette's own
    // text colour.
    m_style->foreColor = bgr == 0 ? QColor() : colorFromBgr(bgr);
    if (m_menu)
        m_menu->update();
}

void CoolMenu::setSelectColor(quint32 bgr)
{
    m_style->selectColor = colorFromBgr(bgr);
    if (m_menu)
        m_menu->update();
}

QColor CoolMenu::foreColor() const
{
    // When no colour is set, the application palette's Text colour is reported.
    return m_style->foreColor.isValid() ? m_style->foreColor
                                        : QApplication::palette().color(QPalette::Text);
}

QColor CoolMenu::selectColor() const
{
    return m_style->selectColor;
}

void CoolMenu::refreshIcons()
{
    if (!m_menu || !m_images)
        return;
    const QList<QAction *> actions = m_menu->actions();
    for (QAction *action : actions) {
        if (action->isSeparator())
            continue;
        int index = iconIndexForCaption(plainCaption(action->text()), *m_images);
        // An index past the pictures list counts as no picture, so the icon is cleared.
        if (index >= m_pictures.size())
            index = -1;
        // Every picture set is a change the exported menu sends to the host
        // with the icon data, and a host asks before each showing: only a
        // picture that differs is set.
        const QVariant shown = action->property(kShownPicture);
        // The property is unset at first, so each entry gets its icon once; after that, it is set
        // again only when its index changes.
        if (shown.isValid() && shown.toInt() == index)
            continue;
        action->setProperty(kShownPicture, index);
        action->setIcon(index >= 0 ? QIcon(m_pictures.at(index)) : QIcon());
    }
}

void CoolMenu::remove()
{
    if (!m_menu)
        return;
    // m_menu is a QPointer, so a menu already deleted reads as null. Nulling it here makes later
    // calls, including the destructor's, do nothing.
    disconnect(m_menu, nullptr, this, nullptr);
    m_menu->setStyle(nullptr);
    m_menu = nullptr;
}
