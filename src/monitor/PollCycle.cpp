#include "monitor/Main.h"

void TForm1::FormCreate(QObject*)
{
  ClearCodes();
}

void TForm1::Timer1_Timer(QObject*)
{}

void TForm1::OnRead(TReadThread*, const std::uint8_t*, int)
{}
