#include <cstdlib>

#include "app/Application.h"
#include "monitor/Main.h"

int main(int argc, char* argv[])
{
  TApplication application(argc, argv);
  Application->Initialize();
  Application->CreateForm(Form1, SLOTWATCH_PORT_NUMBER);
  Application->Run();
  // The port is never closed: its receive thread may be waiting for a hand-over that no loop
  // will run any more. Ending here, before any destructor runs, leaves the port and the thread
  // to the system.
  std::_Exit(EXIT_SUCCESS);
}
