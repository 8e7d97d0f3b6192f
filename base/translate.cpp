/*
 * Keeps two process-wide translators installed in QCoreApplication, one for the program's
 * catalogue under context "Talmeno" and one for Qt's own texts, plus the locale for dates.
 * LoadLanguage removes both before loading, so a second call switches language. Translate returns
 * the Spanish source text when no catalogue is loaded or a text has no entry.
 */
#include "base/translate.h"

#include "base/baselog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {
std::unique_ptr<QTranslator> g_translator;
std::unique_ptr<QTranslator> g_qtTranslator; // Qt's own texts: "Sí"/"No" on message boxes
constexpr char kContext[] = "Talmeno";
// Stays Spanish until a program catalogue loads.
QLocale g_textLocale(QLocale::Spanish);

void loadQtTexts(const QString &code)
{
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator.get());
        g_qtTranslator.reset();
    }
    // For "en" no Qt catalogue is installed, and the previous one has already been removed.
    if (code == u"en")
        return; // Qt's texts are English already
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + code,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCInfo(lcBase) << "Qt's own texts are not available in" << code
                       << "(Debian package qt6-translations-l10n)";
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    g_qtTranslator = std::move(translator);
}

} // namespace

bool LoadLanguage(const QString &langCode)
{
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
    // A blank code becomes "es", and case is folded, so "ES" needs no catalogue.
    const QString code =
        langCode.trimmed().isEmpty() ? QStringLiteral("es") : langCode.trimmed().toLower();
    loadQtTexts(code);
    // Reset before the attempt, so a failed load keeps Spanish dates, though Qt's texts may
    // already be in the requested language.
    g_textLocale = QLocale(QLocale::Spanish);
    if (code.isEmpty() || code == u"es")
        return true;
    auto translator = std::make_unique<QTranslator>();
    // Read from Qt resources. For example, "fr" gives ":/i18n/talmeno_fr.qm".
    if (!translator->load(QStringLiteral(":/i18n/talmeno_%1.qm").arg(code))) {
        qCWarning(lcBase) << "no translation catalogue for language" << langCode;
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    g_translator = std::move(translator);
    g_textLocale = QLocale(code);
    return true;
}

QString Translate(const QString &spanish)
{
    if (!g_translator)
        return spanish;
    // A missing entry comes back empty, hence the fallback below.
    const QString text = g_translator->translate(kContext, spanish.toUtf8().constData());
    return text.isEmpty() ? spanish : text;
}

QLocale TextLocale()
{
    return g_textLocale;
}
