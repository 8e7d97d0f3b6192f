#include "base/translate.h"

#include "base/baselog.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

namespace {
std::unique_ptr<QTranslator> g_translator;
constexpr char kContext[] = "Talmeno";
} // namespace

bool LoadLanguage(const QString &langCode)
{
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
    const QString code = langCode.trimmed().toLower();
    if (code.isEmpty() || code == u"es")
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/talmeno_%1.qm").arg(code))) {
        qCWarning(lcBase) << "no translation catalogue for language" << langCode;
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    g_translator = std::move(translator);
    return true;
}

QString Translate(const QString &spanish)
{
    if (!g_translator)
        return spanish;
    const QString text = g_translator->translate(kContext, spanish.toUtf8().constData());
    return text.isEmpty() ? spanish : text;
}
