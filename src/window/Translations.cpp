#include "window/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

TTranslations::TTranslations(const QLocale& locale)
{
  // Built into the program from the .ts sources.
  FInstalled = FWindow.load(locale, QStringLiteral("slotwatch"), QStringLiteral("_"),
                            QStringLiteral(":/i18n"));
  if (FInstalled)
    QCoreApplication::installTranslator(&FWindow);
  if (FQt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&FQt);
}
