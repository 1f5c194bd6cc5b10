// Shows the error box that a monitor is expected to show, built from Qt alone, so that a
// screenshot of the monitor's own box can be compared with it pixel for pixel.
// Usage: ReferenceBox CAPTION TEXT
#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <cstdlib>

int main(int argc, char* argv[])
{
  if (argc != 3)
    return EXIT_FAILURE;
  const QString caption = QString::fromUtf8(argv[1]);
  const QString text = QString::fromUtf8(argv[2]);

  // The monitors draw at 96 pixels per inch in the Fusion style, whatever the desktop asks for.
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
