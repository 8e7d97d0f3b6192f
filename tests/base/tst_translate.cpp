/*
 * Tests for LoadLanguage and Translate. Loading a code switches both the system's own texts and
 * Qt's standard button texts. An empty code means Spanish, lower-case codes are accepted, and an
 * unknown code returns false and keeps the Spanish texts.
 */
#include "base/translate.h"
#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

namespace {
// Builds a Yes/No box and removes the "&" mnemonic marker, so the plain translated word can be
// compared.
QString buttonText(QMessageBox::StandardButton which)
{
    QMessageBox box(QMessageBox::Question, QString(), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(which)->text().remove(u'&');
}
} // namespace

TEST(Translate, LanguageSelectsTheSystemsAndQtsTexts)
{
    struct Case
    {
        const char *code;
        const char *exitCaption;
        const char *yes;
    };
    // The order matters: going to EN and then back to "es" checks that loading a language replaces
    // the earlier translation rather than adding to it.
    const Case cases[] = {
        {"ES", "Salida del Sistema", "Sí"},
        {"", "Salida del Sistema", "Sí"}, // no language: Spanish
        {"EN", "System Exit", "Yes"},
        {"es", "Salida del Sistema", "Sí"}, // and back again
    };
    for (const Case &c : cases) {
        LoadLanguage(QString::fromLatin1(c.code));
        EXPECT_EQ(Translate(QStringLiteral("Salida del Sistema")), QString::fromUtf8(c.exitCaption))
            << c.code;
        EXPECT_EQ(buttonText(QMessageBox::Yes), QString::fromUtf8(c.yes)) << c.code;
        // A text without a translation shows as it is.
        EXPECT_EQ(Translate(QStringLiteral("Texto sin traducción")),
                  QStringLiteral("Texto sin traducción"))
            << c.code;
    }
}

TEST(Translate, UnknownLanguageKeepsTheSpanishTexts)
{
    // An unknown code reports failure, and Translate still returns the Spanish source text.
    EXPECT_FALSE(LoadLanguage(QStringLiteral("XX")));
    EXPECT_EQ(Translate(QStringLiteral("Salida del Sistema")),
              QStringLiteral("Salida del Sistema"));
}
