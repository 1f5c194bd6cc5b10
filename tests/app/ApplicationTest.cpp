// The application object: its title, what Qt is handed, and no scaling.
#include <QLabel>
#include <QStyle>

#include "GuiTest.h"

class ApplicationTest : public QObject {
  Q_OBJECT

private slots:
  void derivesTitleFromExecutableName_data();
  void derivesTitleFromExecutableName();
  void handsQtTheProgramNameOnly();
  void keepsPixelSizesWhateverTheScaleFactor();
};

void ApplicationTest::derivesTitleFromExecutableName_data()
{
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::newRow("plain") << "slotwatch-com1"
                         << "slotwatch-com1";
  QTest::newRow("directory and extension") << "/usr/bin/SLOTWATCH-COM1.EXE"
                                           << "Slotwatch-com1";
  QTest::newRow("first dot ends it") << "./Slot.Watch.x"
                                     << "Slot";
  QTest::newRow("dot in a directory only") << "build.d/Com2"
                                           << "Com2";
  QTest::newRow("first keeps lower case") << "sLOTWATCH"
                                          << "slotwatch";
  QTest::newRow("Cyrillic") << "/opt/МОНИТОР"
                            << "Монитор";
  QTest::newRow("leading dot") << "/tmp/.hidden"
                               << "";
  QTest::newRow("empty") << ""
                         << "";
}

void ApplicationTest::derivesTitleFromExecutableName()
{
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(ApplicationTitle(path), title);
}

void ApplicationTest::handsQtTheProgramNameOnly()
{
  QCOMPARE(QCoreApplication::arguments().size(), 1);
  QCOMPARE(Application->Title(), QStringLiteral("Applicationtest"));
}

// CTest runs this test with scale factors of 2 and 3 and 192 dots per inch asked for.
void ApplicationTest::keepsPixelSizesWhateverTheScaleFactor()
{
  QLabel label(QStringLiteral("ПР"));
  QFont font = label.font();
  font.setPixelSize(13);
  label.setFont(font);
  label.resize(25, 19);
  label.show();
  QVERIFY(QTest::qWaitForWindowExposed(&label));
  QCOMPARE(label.devicePixelRatioF(), 1.0);
  QCOMPARE(QFontInfo(label.font()).pixelSize(), 13);
  // The radio buttons' indicator as the style draws it at 96 dots per inch: it must fit the
  // rows of the radio groups.
  QCOMPARE(QApplication::style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight), 14);
  QCOMPARE(label.grab().size(), QSize(25, 19));
}

SLOTWATCH_GUI_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
