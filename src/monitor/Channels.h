// The controls of each channel index, reached by index through the one main window.
#pragma once

#include <array>

#include "monitor/Main.h"

inline constexpr std::array<TLabel * TForm1::*, 32> NumberLabels = {
    &TForm1::L_00, &TForm1::L_01, &TForm1::L_02, &TForm1::L_03, &TForm1::L_04, &TForm1::L_05,
    &TForm1::L_06, &TForm1::L_07, &TForm1::L_08, &TForm1::L_09, &TForm1::L_0A, &TForm1::L_0B,
    &TForm1::L_0C, &TForm1::L_0D, &TForm1::L_0E, &TForm1::L_0F, &TForm1::L_10, &TForm1::L_11,
    &TForm1::L_12, &TForm1::L_13, &TForm1::L_14, &TForm1::L_15, &TForm1::L_16, &TForm1::L_17,
    &TForm1::L_18, &TForm1::L_19, &TForm1::L_1A, &TForm1::L_1B, &TForm1::L_1C, &TForm1::L_1D,
    &TForm1::L_1E, &TForm1::L_1F,
};

inline constexpr std::array<TEdit * TForm1::*, 32> InCells = {
    &TForm1::E_In_00, &TForm1::E_In_01, &TForm1::E_In_02, &TForm1::E_In_03, &TForm1::E_In_04,
    &TForm1::E_In_05, &TForm1::E_In_06, &TForm1::E_In_07, &TForm1::E_In_08, &TForm1::E_In_09,
    &TForm1::E_In_0A, &TForm1::E_In_0B, &TForm1::E_In_0C, &TForm1::E_In_0D, &TForm1::E_In_0E,
    &TForm1::E_In_0F, &TForm1::E_In_10, &TForm1::E_In_11, &TForm1::E_In_12, &TForm1::E_In_13,
    &TForm1::E_In_14, &TForm1::E_In_15, &TForm1::E_In_16, &TForm1::E_In_17, &TForm1::E_In_18,
    &TForm1::E_In_19, &TForm1::E_In_1A, &TForm1::E_In_1B, &TForm1::E_In_1C, &TForm1::E_In_1D,
    &TForm1::E_In_1E, &TForm1::E_In_1F,
};

inline constexpr std::array<TEdit * TForm1::*, 32> OutCells = {
    &TForm1::E_Out_00, &TForm1::E_Out_01, &TForm1::E_Out_02, &TForm1::E_Out_03, &TForm1::E_Out_04,
    &TForm1::E_Out_05, &TForm1::E_Out_06, &TForm1::E_Out_07, &TForm1::E_Out_08, &TForm1::E_Out_09,
    &TForm1::E_Out_0A, &TForm1::E_Out_0B, &TForm1::E_Out_0C, &TForm1::E_Out_0D, &TForm1::E_Out_0E,
    &TForm1::E_Out_0F, &TForm1::E_Out_10, &TForm1::E_Out_11, &TForm1::E_Out_12, &TForm1::E_Out_13,
    &TForm1::E_Out_14, &TForm1::E_Out_15, &TForm1::E_Out_16, &TForm1::E_Out_17, &TForm1::E_Out_18,
    &TForm1::E_Out_19, &TForm1::E_Out_1A, &TForm1::E_Out_1B, &TForm1::E_Out_1C, &TForm1::E_Out_1D,
    &TForm1::E_Out_1E, &TForm1::E_Out_1F,
};
// A channel index as control names carry it, two uppercase hexadecimal digits.
QString TwoHexDigits(unsigned index);

// The text of the number label of a channel index: the timeslot as two hexadecimal digits in
// the unit's numbering, the speech channel 1 to 30 in the exchange's. Indexes 0 and 16 carry
// no speech channel and stay blank in both.
QString ChannelNumber(unsigned index, bool exchangeNumbering);
