// The window's texts are Russian; another language comes from its translation, chosen by the
// locale (English for an English locale). The timeline's drawing, English for the trace's
// pictures, is translated to Russian when the window is.
#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>

// Installs the window's translation for locale and Qt's own, where there are ones; the
// translators stay installed while the returned object lives.
class TTranslations {
public:
  explicit TTranslations(const QLocale& locale);

  // Whether the window's texts are translated (not shown in Russian).
  bool Translated() const { return FInstalled; }

private:
  QTranslator FWindow;
  QTranslator FTimeline;
  QTranslator FQt;
  bool FInstalled = false;
};
