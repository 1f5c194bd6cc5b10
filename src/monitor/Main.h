// The monitor's main window and the signalling display: the two code tables, their decoding
// and the texts of the cells, the number labels and the link indicator.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/Controls.h"
#include "app/Forms.h"

class QTimer;
class TComPort;
class TReadThread;

class TForm1 : public TForm {
public:
  // portNumber is the build's serial port, 1 or 2; its label is the one shown.
  explicit TForm1(unsigned portNumber);

  TLabel* Label1;
  TLabel* Label3;
  TLabel* Fyf;
  TLabel* L_Connect;
  TGroupBox* GroupBox1;
  TGroupBox* GroupBox2;
  TGroupBox* GroupBox3;
  TGroupBox* GroupBox4;
  TGroupBox* GroupBox5;
  QTimer* Timer1;

  TLabel* L_00;
  TLabel* L_01;
  TLabel* L_02;
  TLabel* L_03;
  TLabel* L_04;
  TLabel* L_05;
  TLabel* L_06;
  TLabel* L_07;
  TEdit* E_In_00;
  TEdit* E_In_01;
  TEdit* E_In_02;
  TEdit* E_In_03;
  TEdit* E_In_04;
  TEdit* E_In_05;
  TEdit* E_In_06;
  TEdit* E_In_07;
  TEdit* E_Out_00;
  TEdit* E_Out_01;
  TEdit* E_Out_02;
  TEdit* E_Out_03;
  TEdit* E_Out_04;
  TEdit* E_Out_05;
  TEdit* E_Out_06;
  TEdit* E_Out_07;
  TLabel* I;
  TLabel* Label2;

  TLabel* L_08;
  TLabel* L_09;
  TLabel* L_0A;
  TLabel* L_0B;
  TLabel* L_0C;
  TLabel* L_0D;
  TLabel* L_0E;
  TLabel* L_0F;
  TEdit* E_In_08;
  TEdit* E_In_09;
  TEdit* E_In_0A;
  TEdit* E_In_0B;
  TEdit* E_In_0C;
  TEdit* E_In_0D;
  TEdit* E_In_0E;
  TEdit* E_In_0F;
  TEdit* E_Out_08;
  TEdit* E_Out_09;
  TEdit* E_Out_0A;
  TEdit* E_Out_0B;
  TEdit* E_Out_0C;
  TEdit* E_Out_0D;
  TEdit* E_Out_0E;
  TEdit* E_Out_0F;
  TLabel* Label6;
  TLabel* Label7;

  TLabel* L_10;
  TLabel* L_11;
  TLabel* L_12;
  TLabel* L_13;
  TLabel* L_14;
  TLabel* L_15;
  TLabel* L_16;
  TLabel* L_17;
  TEdit* E_In_10;
  TEdit* E_In_11;
  TEdit* E_In_12;
  TEdit* E_In_13;
  TEdit* E_In_14;
  TEdit* E_In_15;
  TEdit* E_In_16;
  TEdit* E_In_17;
  TEdit* E_Out_10;
  TEdit* E_Out_11;
  TEdit* E_Out_12;
  TEdit* E_Out_13;
  TEdit* E_Out_14;
  TEdit* E_Out_15;
  TEdit* E_Out_16;
  TEdit* E_Out_17;
  TLabel* Label10;
  TLabel* Label13;

  TLabel* L_18;
  TLabel* L_19;
  TLabel* L_1A;
  TLabel* L_1B;
  TLabel* L_1C;
  TLabel* L_1D;
  TLabel* L_1E;
  TLabel* L_1F;
  TEdit* E_In_18;
  TEdit* E_In_19;
  TEdit* E_In_1A;
  TEdit* E_In_1B;
  TEdit* E_In_1C;
  TEdit* E_In_1D;
  TEdit* E_In_1E;
  TEdit* E_In_1F;
  TEdit* E_Out_18;
  TEdit* E_Out_19;
  TEdit* E_Out_1A;
  TEdit* E_Out_1B;
  TEdit* E_Out_1C;
  TEdit* E_Out_1D;
  TEdit* E_Out_1E;
  TEdit* E_Out_1F;
  TLabel* Label22;
  TLabel* Label23;

  TLabel* Label4;
  TRadioGroup* G_View;
  TLabel* Label5;
  TRadioGroup* G_Num;
  TLabel* Label8;
  TLabel* L_COM1;
  TLabel* L_COM2;

  const unsigned PortNumber;
  // Set by FormCreate; never freed by the window.
  TComPort* Port = nullptr;

  void FormCreate(QObject* sender);
  void G_Num_Click(QObject* sender);
  void Timer1_Timer(QObject* sender);
  void OnRead(TReadThread* sender, const std::uint8_t* data, int last);
};

// The one main window; set before its controls are created.
extern TForm1* Form1;

// Signalling code (bits a b c d in bits 3 to 0) of each channel index, received and sent.
extern std::array<std::uint8_t, 32> InCodes;
extern std::array<std::uint8_t, 32> OutCodes;

void ClearCodes();
// Stores the 16 codes of one reply. blockOffset is the last byte of the request it answers:
// 0x00 and 0x08 fill InCodes, 0x10 and 0x18 OutCodes; any other offset changes nothing.
void DecodeBlock(std::uint8_t blockOffset, std::span<const std::uint8_t, 8> bytes);
// Bits a and b as "0"/"1" characters.
QString CodeToBin(std::uint8_t code);
// The code as one uppercase hexadecimal digit.
QString CodeToHex(std::uint8_t code);
// Put a code into a cell in the view selected now; an index above 31 changes nothing.
void ShowInCode(std::uint8_t index, std::uint8_t code);
void ShowOutCode(std::uint8_t index, std::uint8_t code);
// Rewrites all 64 cells from the code tables.
void ShowCodes();
void ShowLink(bool connected);

// The exchange with the unit. Request is the request last built (EE 03 71 and a block offset),
// Reply the first 8 bytes received since it, ReplyCount all bytes received since it (wrapping
// at 256), PollStep the state of the cycle (0 to 7: even steps send, odd steps wait for the
// reply), IdleTicks the ticks of Timer1 since the last byte arrived.
extern std::vector<std::uint8_t> Request;
extern std::vector<std::uint8_t> Reply;
extern std::uint8_t ReplyCount;
extern std::uint8_t PollStep;
extern std::uint8_t IdleTicks;

// Builds the request for one block and starts writing it.
void SendRequest(std::uint8_t blockOffset);
// Carries out the step in PollStep: an odd step decodes the reply and shows it, then goes on
// with the next step, which writes the next request.
void Poll();
