#pragma once

#include "shell/modulemenu.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class CoolMenuStyle;

// A colour given as the suite stores it, 0x00BBGGRR.
QColor colorFromBgr(quint32 bgr);

// The caption an entry shows, from a QAction text ("&&" is a plain "&").
QString plainCaption(const QString &actionText);

// The tray menu's look: each entry shows the picture whose tag matches its
// caption (iconIndexForCaption), its text in ForeColor and the selected entry
// filled with SelectColor. The rule is applied every time the menu opens, so
// captions and tags changed later are honoured; a picture that did not change
// is not set again.
class CoolMenu : public QObject
{
    Q_OBJECT
public:
    // images and pictures are the caller's image list: tags and pictures in
    // index order; images must outlive this object.
    CoolMenu(QMenu *menu, const QList<MenuImage> *images, QList<QPixmap> pictures,
             QObject *parent = nullptr);
    ~CoolMenu() override;

    void setForeColor(quint32 bgr); // 0: the system's menu text colour
    void setSelectColor(quint32 bgr);
    QColor foreColor() const;
    QColor selectColor() const;

    // Gives each entry of the menu its picture by the tag rule.
    void refreshIcons();

    // Hands the menu back to the application's style.
    void remove();

signals:
    // An entry was selected (hovered or reached by keyboard).
    void menuHelp(const QString &text, const QString &helpText, bool enabled);

private:
    QPointer<QMenu> m_menu;
    const QList<MenuImage> *m_images;
    QList<QPixmap> m_pictures;
    std::unique_ptr<CoolMenuStyle> m_style;
};
