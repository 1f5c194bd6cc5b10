#include <cstdlib>
#include <memory>

#include "app/Application.h"
#include "monitor/Main.h"
#include "serial/ComPort.h"

int main(int argc, char* argv[])
{
  TApplication application(argc, argv);
  Application->Initialize();
  Application->CreateForm(Form1, SLOTWATCH_PORT_NUMBER);
  // The window never frees its port. The program does, once the event loop has ended, so that
  // the receive thread is released and joined before the process ends.
  const std::unique_ptr<TComPort> port(Form1->Port);
  Application->Run();
  return EXIT_SUCCESS;
}
