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
  // The window speaks Russian unless translated: the timeline's drawing and Qt's own dialogs
  // then speak it too, whatever the locale.
  const QLocale shown = FInstalled ? locale : QLocale(QLocale::Russian, QLocale::Russia);
  if (!FInstalled && FTimeline.load(QStringLiteral(":/i18n/slotwatch_timeline_ru.qm")))
    QCoreApplication::installTranslator(&FTimeline);
  if (FQt.load(shown, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&FQt);
}
