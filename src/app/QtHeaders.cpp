// Nothing of its own: the target that precompiles the Qt headers that the windows' code shares.
#include <QApplication>
