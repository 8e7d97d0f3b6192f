#pragma once

#include <QLocale>
#include <QString>

// Loads the catalogue for a language code ("ES" needs none). False when
// the language has no catalogue; texts then show as they are.
bool LoadLanguage(const QString &langCode);

// A Spanish text of the system in the loaded language.
QString Translate(const QString &spanish);

// How the loaded language writes dates among the system's texts: Spanish
// unless another language's catalogue is loaded.
QLocale TextLocale();
