/*
 * Tests the support form (sopinfo) on the fixture's demo database. It covers which frames each
 * install mode shows, the database frame against the server's own variables, the workstation and
 * OS fields against system files, the module grid and its pictures, missing data and closed
 * connections, the links, their colours and the TLS cipher line. The SupportFormTest helpers find
 * controls by object name and build expected values from separate queries, so the form is checked
 * against an independent path. Shown pictures are scaled, so they are matched by mean colour.
 * UrlSink takes over the desktop's URL handlers, so clicking a link records the address instead of
 * opening it.
 */
#include "core/session.h"
#include "info/sopinfo.h"
#include "base/connections.h"
#include "base/textcodec.h"
#include "tests/info/infotest.h"
#include "tests/support/tlsserver.h"

#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>

namespace {

using namespace infotest;

class SupportFormTest : public InfoFixture
{
protected:
    // A missing child is reported as a non-fatal failure that names it, and null is returned, so
    // callers must check before use.
    template<typename T = QLabel> static T *control(const sopinfo &form, const char *name)
    {
        T *found = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Tries a QLineEdit first, then a QLabel. A missing control gives an empty string, plus the
    // failure reported by control.
    static QString text(const sopinfo &form, const char *name)
    {
        if (auto *edit = form.findChild<QLineEdit *>(QString::fromLatin1(name)))
            return edit->text();
        const QLabel *label = control(form, name);
        return label ? label->text() : QString();
    }
    static QStringList gridRows(const sopinfo &form)
    {
        QStringList rows;
        // Each row is "code name" from columns 0 and 1; a missing grid gives an empty list.
        const auto *grid = control<QTableWidget>(form, "VSmod");
        for (int row = 0; grid && row < grid->rowCount(); ++row)
            rows << grid->item(row, 0)->text() + QLatin1Char(' ') + grid->item(row, 1)->text();
        return rows;
    }
    QStringList expectedRows(const QString &where) const
    {
        QStringList rows;
        // The condition is appended to the SQL text. Rows are ordered by posicion, the order the
        // grid must follow.
        QSqlQuery query = db.exec(QStringLiteral("select codigo, nombre from modules where ")
                                  + where + QStringLiteral(" order by posicion"));
        while (query.next())
            rows << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
        return rows;
    }
    QImage storedPicture(const QString &codigo) const
    {
        QImage image;
        // A null or undecodable value leaves a null image, which shows() never matches.
        image.loadFromData(
            db.scalar(QStringLiteral("select image from modules where codigo = ?"), {codigo})
                .toByteArray());
        return image;
    }
    static QImage shownPicture(const sopinfo &form)
    {
        const QLabel *logo = control(form, "modlogo");
        return logo ? logo->pixmap().toImage() : QImage();
    }
    // The shown picture is the stored one at another size: the same mean
    // colour (the demo's module pictures each have a colour of their own).
    static bool shows(const sopinfo &form, const QImage &stored)
    {
        const QImage shown = shownPicture(form);
        if (shown.isNull() || stored.isNull())
            return false;
        const QColor a = meanColour(shown);
        const QColor b = meanColour(stored);
        // Worked: mean colours (120,60,30) and (122,58,33) differ by 2+2+3 = 7, above the limit of
        // 6, so they do not match.
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue())
            <= 6;
    }
    static QColor meanColour(const QImage &image)
    {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        qint64 r = 0, g = 0, b = 0;
        for (int y = 0; y < rgb.height(); ++y) {
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb pixel = rgb.pixel(x, y);
                r += qRed(pixel);
                g += qGreen(pixel);
                b += qBlue(pixel);
            }
        }
        // qMax with 1 keeps an empty image from dividing by zero; the mean is then black.
        const qint64 n = qMax<qint64>(1, qint64(rgb.width()) * rgb.height());
        return QColor(int(r / n), int(g / n), int(b / n));
    }
    QString serverVariable(const char *name) const
    {
        // Reads a server system variable with select @@name, a different query from the form's.
        return db.scalar(QStringLiteral("select @@") + QString::fromLatin1(name)).toString();
    }
};

// Returns an empty string when the file cannot be opened; otherwise the first line, trimmed of its
// newline.
QString firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

QString prettyNameFromOsRelease()
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // With MultilineOption, ^ and $ match at each line. Optional quotes are dropped, so
        // PRETTY_NAME="A B" and PRETTY_NAME=A B both give A B. The first file that opens is used
        // even if it lacks the key, which gives an empty string.
        static const QRegularExpression line(QStringLiteral("^PRETTY_NAME=\"?([^\"\\n]*)\"?$"),
                                             QRegularExpression::MultilineOption);
        return line.match(QString::fromUtf8(file.readAll())).captured(1);
    }
    return {};
}

void moveOver(QWidget *widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // A move with no buttons at the widget's centre, sent synchronously to that widget, so no real
    // pointer is needed.
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

// Records the addresses the desktop would have opened.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    UrlSink()
    {
        // QDesktopServices calls the handler method by name, which is why open is a slot and the
        // file includes its moc output. The destructor unsets both schemes, so later tests never
        // reach a destroyed sink.
        for (const char *scheme : {"https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlSink() override
    {
        for (const char *scheme : {"https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

} // namespace

TEST_F(SupportFormTest, InstallModeOneShowsTheReducedForm)
{
    const QString companies = QStringLiteral("Empresas Registradas en Sistema: ")
        + db.scalar(QStringLiteral("select count(*) from empresa")).toString();
    struct Case
    {
        qint16 mode;
        bool full;
    };
    // Only InstallMode 1 gives the reduced form; modes 2 to 5 give the full one. The demo data has
    // 19 enabled modules, 6 of them basic.
    const Case cases[] = {{1, false}, {2, true}, {3, true}, {4, true}, {5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        SysInfo.InstallMode = c.mode;
        sopinfo form;
        // The form is shown because isVisible is false for children of a hidden window.
        form.show();
        EXPECT_EQ(control<QFrame>(form, "frminf1")->isVisible(), c.full);
        EXPECT_EQ(control<QFrame>(form, "frminf2")->isVisible(), c.full);
        EXPECT_TRUE(control(form, "dblogo")->isVisible());
        // In reduced mode the company label stays empty and the version reads N/A, so neither
        // comes from the database.
        EXPECT_EQ(text(form, "lbdbemp"), c.full ? companies : QString());
        EXPECT_EQ(text(form, "lbdbver"),
                  c.full ? QStringLiteral("Version: ") + serverVariable("version")
                         : QStringLiteral("Version: N/A"));
        EXPECT_EQ(gridRows(form),
                  expectedRows(c.full ? QStringLiteral("estado = 1")
                                      : QStringLiteral("estado = 1 and basico = 1")));
        EXPECT_EQ(gridRows(form).size(), c.full ? 19 : 6);
    }
}

TEST_F(SupportFormTest, DatabaseFrameShowsWhatTheServerReports)
{
    sopinfo form;
    // The server's own answers, asked another way than the form asks.
    EXPECT_EQ(text(form, "lbdbver"), QStringLiteral("Version: ") + serverVariable("version"));
    EXPECT_TRUE(text(form, "lbdbver").contains(QStringLiteral("MariaDB")));
    EXPECT_EQ(text(form, "lbdbos"),
              QStringLiteral("OS Implement: ") + serverVariable("version_compile_os"));
    EXPECT_EQ(text(form, "lbdbtipo"),
              QStringLiteral("Type: ") + serverVariable("version_compile_machine"));
    // The shared test server offers no TLS.
    EXPECT_EQ(text(form, "lbdbssl"),
              QStringLiteral("SSL Implement: ") + serverVariable("have_ssl")
                  + QStringLiteral(", connection: not encrypted"));
    EXPECT_EQ(text(form, "lbdbsis"), QStringLiteral("Base de Datos TALMENO: Version 7.01.05"));
}

TEST_F(SupportFormTest, DatabaseTipNamesTheConnectionButNeverThePassword)
{
    // An encoded password is put in the install record so the tip can be checked for leaving it
    // out.
    SysInfo.install.dbPasswordEncoded = QStringLiteral("c2VjcmV0"); // never shown
    sopinfo form;
    const QString tip = control(form, "lbdbsis")->toolTip();
    // The tip's format is host:port/database:user.
    EXPECT_EQ(tip, QStringLiteral("127.0.0.1:%1/%2:root").arg(TestDatabase::port()).arg(db.name()));
    EXPECT_FALSE(tip.contains(QStringLiteral("c2VjcmV0")));
}

TEST_F(SupportFormTest, WorkstationAndOperatingSystem)
{
    sopinfo form;
    EXPECT_EQ(text(form, "txmach"), QStringLiteral("CAJA01 (192.168.1.20)"));
    EXPECT_EQ(text(form, "txuser"), QStringLiteral("marta"));
    // On Linux: the distribution's name, the kernel release and the machine id.
    EXPECT_EQ(text(form, "txsoplat"), prettyNameFromOsRelease());
    // The expected values come from the Linux files listed here. The machine id falls back to the
    // D-Bus copy when /etc/machine-id is missing or empty.
    EXPECT_EQ(text(form, "txsover"), firstLine(QStringLiteral("/proc/sys/kernel/osrelease")));
    QString machineId = firstLine(QStringLiteral("/etc/machine-id"));
    if (machineId.isEmpty())
        machineId = firstLine(QStringLiteral("/var/lib/dbus/machine-id"));
    EXPECT_EQ(text(form, "txsobl"), machineId);
    for (const char *box : {"txsoplat", "txsover", "txsobl", "txmach", "txuser"}) {
        auto *edit = control<QLineEdit>(form, box);
        EXPECT_TRUE(edit->isReadOnly()) << box;
        EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus) << box;
    }
}

TEST_F(SupportFormTest, GridListsActiveModulesByPosicion)
{
    // Positions backwards, one module switched off and one with no state.
    db.exec(QStringLiteral("update modules set posicion = 100 - cast(codigo as unsigned)"));
    db.exec(QStringLiteral("update modules set estado = 0 where codigo = '03'"));
    db.exec(QStringLiteral("update modules set estado = null where codigo = '07'"));
    sopinfo form;
    const QStringList rows = gridRows(form);
    ASSERT_EQ(rows.size(), 17);
    EXPECT_EQ(rows.first(), QStringLiteral("18 Gestión de Laboratorio Químico"));
    EXPECT_EQ(rows.last(), QStringLiteral("00 Administración del Sistema"));
    EXPECT_FALSE(rows.join(u'|').contains(QStringLiteral("03 ")));
    EXPECT_FALSE(rows.join(u'|').contains(QStringLiteral("07 ")));
    EXPECT_EQ(rows, expectedRows(QStringLiteral("estado = 1")));
}

TEST_F(SupportFormTest, CurrentRowShowsItsModulesPicture)
{
    sopinfo form;
    form.show();
    auto *grid = control<QTableWidget>(form, "VSmod");
    ASSERT_GT(grid->rowCount(), 3);
    // The first activation shows the first row's picture.
    EXPECT_EQ(grid->currentRow(), 0);
    EXPECT_TRUE(shows(form, storedPicture(QStringLiteral("00"))));

    // Moving with the keyboard and choosing with the mouse.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->item(grid->currentRow(), 0)->text(), QStringLiteral("01"));
    EXPECT_TRUE(shows(form, storedPicture(QStringLiteral("01"))));
    // Because matching is by mean colour, the picture for 00 must stop matching once row 01 is
    // current.
    EXPECT_FALSE(shows(form, storedPicture(QStringLiteral("00"))));

    const QRect third = grid->visualItemRect(grid->item(3, 1));
    // A click at the centre of row 3's name cell makes that row current.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(grid->item(grid->currentRow(), 0)->text(), QStringLiteral("03"));
    EXPECT_TRUE(shows(form, storedPicture(QStringLiteral("03"))));
}

TEST_F(SupportFormTest, OnlyTheFirstActivationLoadsThePicture)
{
    const QImage first = storedPicture(QStringLiteral("00"));
    sopinfo form;
    form.show();
    ASSERT_TRUE(shows(form, first));
    // Another picture for the shown module; coming back to the form (after a
    // message box elsewhere, say) must not read it again.
    db.exec(QStringLiteral("update modules set image = (select image from (select image from "
                           "modules where codigo = '05') as m) where codigo = '00'"));
    QEvent activate(QEvent::WindowActivate);
    // A WindowActivate event imitates the form coming back to the front. The picture must stay the
    // one read on the first activation.
    QCoreApplication::sendEvent(&form, &activate);
    EXPECT_TRUE(shows(form, first));
    EXPECT_FALSE(shows(form, storedPicture(QStringLiteral("05"))));
}

TEST_F(SupportFormTest, AModuleWithoutAReadablePictureLeavesThePictureEmpty)
{
    struct Case
    {
        const char *name;
        QVariant image;
        bool logged;
    };
    // Bytes that start like a PNG but do not decode log "cannot be read"; a NULL value and an
    // empty value log nothing. All three leave the picture empty.
    const Case cases[] = {
        {"garbage bytes", QByteArray("\x89PNG but not really a picture"), true},
        {"no picture", QVariant(QMetaType(QMetaType::QByteArray)), false},
        {"empty picture", QByteArray(""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec(QStringLiteral("update modules set image = ? where codigo = '01'"), {c.image});
        sopinfo form;
        form.show();
        auto *grid = control<QTableWidget>(form, "VSmod");
        // Row 00 shows a picture first, so an empty picture after the move to row 1 proves it was
        // cleared, not just never set.
        ASSERT_FALSE(shownPicture(form).isNull()); // row 00 has its picture
        // The capture starts after the form is built, so only messages from changing rows are
        // counted.
        LogCapture log("talmeno.info");
        grid->setCurrentCell(1, 0);
        EXPECT_TRUE(shownPicture(form).isNull());
        EXPECT_EQ(!log.messages().filter(QStringLiteral("cannot be read")).isEmpty(), c.logged);
        // The form goes on: the next module's picture still shows.
        grid->setCurrentCell(2, 0);
        EXPECT_TRUE(shows(form, storedPicture(QStringLiteral("02"))));
        EXPECT_TRUE(form.isVisible());
    }
}

TEST_F(SupportFormTest, MissingDataLeavesItsFieldEmptyAndTheFormUsable)
{
    struct Case
    {
        const char *name;
        std::function<void(const TestDatabase &)> damage;
        std::map<const char *, QString> fields;
        int rows;
    };
    // In "connections gone", DbConn1 and DbConn2 are closed, so no query succeeds. Only the
    // Version and SSL prefixes remain and the grid is empty.
    const Case cases[] = {
        {"no database row",
         [](const TestDatabase &db) {
             db.exec(QStringLiteral("delete from gblpar where nompar = 'database'"));
         },
         {{"lbdbsis", QString()}},
         19},
        {"no module enabled",
         [](const TestDatabase &db) { db.exec(QStringLiteral("update modules set estado = 0")); },
         {},
         0},
        {"no company table",
         [](const TestDatabase &db) { db.exec(QStringLiteral("drop table empresa")); },
         {{"lbdbemp", QString()}},
         19},
        {"connections gone",
         [](const TestDatabase &) {
             for (const char *name : {"DbConn1", "DbConn2"})
                 QSqlDatabase::database(QString::fromLatin1(name), false).close();
         },
         {{"lbdbsis", QString()},
          {"lbdbemp", QString()},
          {"lbdbver", QStringLiteral("Version: ")},
          {"lbdbssl", QStringLiteral("SSL Implement: ")}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a demo database and session connections of its own, so the dropped
        // table and deleted rows never reach the fixture's database.
        TestDatabase own(QStringLiteral("infodamage"), TestDatabase::WithDemoData);
        ASSERT_TRUE(own.isReady());
        closeSessionConnections();
        own.openSessionConnections();
        SysInfo.InstallMode = 3;
        SysInfo.Computer = QStringLiteral("CAJA01");
        SysInfo.IPOrig = QStringLiteral("192.168.1.20");
        c.damage(own);
        LogCapture log("talmeno.info");
        sopinfo form;
        form.show();
        for (const auto &[field, expected] : c.fields)
            EXPECT_EQ(text(form, field), expected) << field;
        EXPECT_EQ(gridRows(form).size(), c.rows);
        // With no rows there is no current module, so no picture; otherwise the first row's
        // picture is shown.
        EXPECT_EQ(shownPicture(form).isNull(), c.rows == 0);
        // Every kind of damage must leave at least one log message.
        EXPECT_FALSE(log.messages().isEmpty());
        // What needs no database is still there.
        EXPECT_EQ(text(form, "txmach"), QStringLiteral("CAJA01 (192.168.1.20)"));
        EXPECT_FALSE(text(form, "lbwww").isEmpty());
        // Esc on the grid still closes the form after any of the failures.
        QTest::keyClick(control<QTableWidget>(form, "VSmod"), Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(SupportFormTest, LinksOpenWithTheDesktopsHandler)
{
    UrlSink sink;
    sopinfo form;
    form.show();
    const QString www = text(form, "lbwww");
    const QString portal = text(form, "lbsup2");
    const std::pair<const char *, QString> links[] = {
        {"lbwww", www},
        {"lbsup2", portal},
        {"lbventas", QStringLiteral("mailto:") + text(form, "lbventas")},
        {"lbsup", QStringLiteral("mailto:") + text(form, "lbsup")},
    };
    // The web labels open their shown text unchanged, the mail labels open it with mailto: in
    // front, and each click opens exactly one address.
    for (const auto &[name, url] : links) {
        sink.opened.clear();
        QTest::mouseClick(control(form, name), Qt::LeftButton);
        EXPECT_EQ(sink.opened, QStringList {url}) << name;
    }
    EXPECT_TRUE(www.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(portal.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(text(form, "lbventas").contains(u'@'));

    QStringList pages;
    for (const char *name : {"yt", "ins", "tw", "fb"}) {
        sink.opened.clear();
        QTest::mouseClick(control(form, name), Qt::LeftButton);
        ASSERT_EQ(sink.opened.size(), 1) << name;
        EXPECT_TRUE(sink.opened.first().startsWith(QStringLiteral("https://"))) << name;
        pages << sink.opened.first();
    }
    pages.removeDuplicates();
    // removeDuplicates followed by a count of 4 requires four different addresses for the four
    // icons.
    EXPECT_EQ(pages.size(), 4);

    // Plain labels open nothing.
    sink.opened.clear();
    QTest::mouseClick(control(form, "lbdir"), Qt::LeftButton);
    EXPECT_TRUE(sink.opened.isEmpty());
}

TEST_F(SupportFormTest, LinkColoursFollowThePointer)
{
    // Where the pointer goes, and the colour each link label has afterwards:
    // d design, k black, b blue; order lbwww lbventas lbsup lbsup2.
    struct Case
    {
        QStringList path;
        const char *colours;
    };
    // Worked: Panel1 then lbventas turns all four black on the panel, then lbventas blue, giving
    // "kbkk". A link entered without first passing Panel1 keeps the design colour. Going back to
    // Panel1 turns every link black again.
    const Case cases[] = {
        {{}, "dddd"},
        {{"lbwww"}, "dddd"},
        {{"Panel1"}, "kkkk"},
        {{"Panel1", "lbventas"}, "kbkk"},
        {{"Panel1", "lbwww", "lbventas"}, "bkkk"},
        {{"Panel1", "lbwww", "Panel1"}, "kkkk"},
        {{"Panel1", "Panel1", "lbsup2", "lbsup2"}, "kkkb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.join(u' ').toStdString());
        sopinfo form;
        form.show();
        const QList<QLabel *> links = {control(form, "lbwww"), control(form, "lbventas"),
                                       control(form, "lbsup"), control(form, "lbsup2")};
        const QColor design = links.first()->palette().color(QPalette::WindowText);
        // The design colour must differ from black and blue, or the letters d, k and b could not
        // be told apart.
        ASSERT_NE(design, QColor(Qt::black));
        ASSERT_NE(design, QColor(Qt::blue));
        for (const QString &step : c.path)
            moveOver(form.findChild<QWidget *>(step));
        QString colours;
        for (const QLabel *link : links) {
            const QColor colour = link->palette().color(QPalette::WindowText);
            // Any other colour gives '?', so an unexpected palette fails the comparison.
            colours += colour == design       ? u'd'
                : colour == QColor(Qt::black) ? u'k'
                : colour == QColor(Qt::blue)  ? u'b'
                                              : u'?';
        }
        EXPECT_EQ(colours, QString::fromLatin1(c.colours));
    }
}

#include "tst_supportform.moc"

// This test uses no fixture. It opens its own session connections to the TLS test server, trusting
// that server's CA file.
TEST(SupportFormOverTls, DatabaseLineShowsTheConnectionsCipher)
{
    TlsTestServer tls;
    ASSERT_TRUE(tls.isRunning());
    TestDatabase db(QStringLiteral("infotls"), TestDatabase::WithDemoData);
    ASSERT_TRUE(db.isReady());
    SysInfoRecord sys;
    sys.install.dbHost = QStringLiteral("127.0.0.1");
    sys.install.dbPort = TestDatabase::port();
    sys.install.dbName = db.name();
    sys.install.dbUser = QStringLiteral("root");
    sys.install.dbPasswordEncoded = EncodeText(QString());
    sys.install.dbTlsCa = tls.cert(QStringLiteral("ca.pem"));
    ErrInfoRecord err;
    // A result of 0 means the connections opened; otherwise err.ErrDesc is printed with the
    // failure.
    ASSERT_EQ(OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                              QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4), sys, err),
              0)
        << qPrintable(err.ErrDesc);
    SysInfo.InstallMode = 3;
    {
        sopinfo form;
        const QString line = form.findChild<QLabel *>(QStringLiteral("lbdbssl"))->text();
        // The cipher name must be made of uppercase letters, digits, underscores and hyphens, and
        // nothing may follow it.
        const QRegularExpression cipher(
            QStringLiteral("^SSL Implement: YES, connection: ([A-Z0-9_-]+)$"));
        const QRegularExpressionMatch match = cipher.match(line);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
        // The server's view of the session: the form names the same cipher.
        QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(DbConn2)));
        // The server is asked, through DbConn2, for the SSL_CIPHER of its own session; the form
        // must name the same cipher.
        ASSERT_TRUE(query.exec(QStringLiteral("select variable_value from "
                                              "information_schema.session_status where "
                                              "variable_name = 'SSL_CIPHER'"))
                    && query.next());
        EXPECT_EQ(match.captured(1), query.value(0).toString());
    }
    // The TLS connections are closed so later tests do not run on them.
    closeSessionConnections();
}
