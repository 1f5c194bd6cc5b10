// The trace's --board: the line's board (trace/Board.h) drawn full-screen with ncurses, redrawn
// at most four times a second and at once on a new size; keys quit, pause, filter the channels
// and scroll. The terminal is given back as it was on every way out.
#pragma once

#include "Run.h"
#include "serial/Descriptor.h"
#include "trace/Board.h"

#include <bitset>
#include <optional>
#include <string>

class TBoardScreen : public Trace::TScreen {
public:
  TBoardScreen() = default;
  // The channels shown at first: those of --timeslot, or all.
  explicit TBoardScreen(const std::optional<std::bitset<32>>& timeslots) : FFilter(timeslots) {}
  ~TBoardScreen() override;
  TBoardScreen(const TBoardScreen&) = delete;
  TBoardScreen& operator=(const TBoardScreen&) = delete;

  // Throws std::runtime_error when the terminal cannot be used.
  void Open(Trace::TEngine& engine, const std::string& source) override;
  void Message(const std::string& text) override;
  std::vector<int> Descriptors() const override;
  void Input(TClock::time_point now) override;
  bool QuitAsked() const override { return FQuit; }
  TClock::time_point NextDraw() const override;
  void Draw(TClock::time_point now) override;
  void SourceEnded(const std::string& why) override;
  void Close() override;

private:
  void Key(int key);
  void DrawChannels(const Trace::TBoard& board, int top, int rows, int width);
  void DrawAnomalies(const Trace::TBoard& board, int top, int rows, int width);
  void DrawFooter(int row, int width, TClock::time_point now);
  // The speech channels shown, in order: all, or those of the filter.
  std::vector<unsigned> Shown() const;

  Trace::TBoard FBoard;
  Trace::TBoard FFrozen; // what the board showed when it was paused
  std::string FSource;
  bool FOpen = false;
  bool FQuit = false;
  bool FPaused = false;
  std::string FEnded; // why the source ended, once it has
  std::optional<std::bitset<32>> FFilter;
  std::optional<std::string> FPrompt; // the filter being typed
  std::string FMessage;
  TClock::time_point FMessageAt;
  int FScroll = 0;      // the first channel row shown
  int FChannelRows = 0; // rows of channels that the last drawing had room for
  bool FDirty = true;   // a key or a new size asks for a drawing at once
  std::uint64_t FDrawnChanges = ~std::uint64_t{0};
  TClock::time_point FLastDraw;
  TClock::time_point FNextDraw;
  TDescriptor FResize; // SIGWINCH, through a signalfd
};
