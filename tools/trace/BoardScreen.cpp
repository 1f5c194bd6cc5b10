/*
 * Shows the channels of a line as a full-screen ncurses board and takes its keys. Open ties FBoard
 * to the engine and takes over the terminal; until then, and after Close, Input and Draw leave the
 * terminal alone. Input, Message and SourceEnded only change state, set FDirty and bring FNextDraw
 * forward; the painting is left to Draw, which the caller is to run when NextDraw comes. Draw
 * shows FBoard, or the copy in FFrozen while paused, and lays out the rows for DrawChannels,
 * DrawAnomalies and DrawFooter. Key moves FScroll freely, and DrawChannels brings it back into
 * range.
 */
#include "BoardScreen.h"

#include "trace/Filter.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <curses.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Analysis::TLineState;

// At most four drawings a second; the times in state move once a second.
constexpr auto kDrawPeriod = 250ms;
constexpr auto kTick = 1s;
// A message of the run stays in the footer this long.
constexpr auto kMessageShown = 15s;
// The channels' rows: timeslot, channel, receive and transmit codes, state, time in it, call.
constexpr const char* kRowFormat = "%-2s %2s %-4s %-4s %-20s %-7s %s";
// These follow from the widths in kRowFormat and must change with it: 2+1+2+1+4+1+4+1 is 16, and
// 20 for the state and a space more make 37.
constexpr int kStateColumn = 16;
constexpr int kForColumn = 37;
constexpr int kRowWidth = 60;

// Colour pairs count from 1, as ncurses keeps pair 0 for the terminal's default colours.
enum TColour : short { kGreen = 1, kYellow, kCyan, kMagenta, kRed };

// 0 means no colour of its own; the callers then draw the text with A_NORMAL.
short StateColour(TLineState state)
{
  switch (state) {
  case TLineState::Idle: return kGreen;
  case TLineState::Seized:
  case TLineState::Acknowledged: return kYellow;
  case TLineState::Answered: return kCyan;
  case TLineState::ClearBack:
  case TLineState::ClearForward:
  case TLineState::ReleaseGuard: return kMagenta;
  case TLineState::Blocked: return kRed;
  case TLineState::Unknown: return 0;
  }
  return 0;
}

// The low four bits, highest first: 9 gives "1001". Four dashes stand for a code not yet known and
// keep the column's width.
std::string Code(const std::optional<std::uint8_t>& code)
{
  if (!code)
    return "----";
  std::string bits;
  for (int bit = 3; bit >= 0; --bit)
    bits += (*code >> bit) & 1 ? '1' : '0';
  return bits;
}

// Takes microseconds since the Unix epoch and shows them in the local time zone, with the fraction
// of a second cut off.
std::string WallTime(std::int64_t unixUs)
{
  const std::time_t seconds = static_cast<std::time_t>(unixUs / 1'000'000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Writes text at row, column, cut to width; with attributes when given.
void Put(int row, int column, const std::string& text, int width, attr_t attributes = A_NORMAL)
{
  // Besides saving work, this keeps a negative width from mvaddnstr, which takes -1 as "the whole
  // string". Callers can thus pass what is left of a row without checking it.
  if (width <= 0)
    return;
  attron(attributes);
  mvaddnstr(row, column, text.c_str(), width);
  attroff(attributes);
}

} // namespace

TBoardScreen::~TBoardScreen()
{
  Close();
}

void TBoardScreen::Open(Trace::TEngine& engine, const std::string& source)
{
  FSource = source;
  FBoard.Observe(engine);
  // A new size comes as SIGWINCH, read here rather than in ncurses's own handler, so that it
  // wakes the main loop like a key.
  sigset_t resize;
  // The signal must be blocked for the signalfd to receive it; otherwise it would be delivered in
  // the ordinary way.
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  ::pthread_sigmask(SIG_BLOCK, &resize, nullptr);
  FResize = TDescriptor(::signalfd(-1, &resize, SFD_NONBLOCK | SFD_CLOEXEC));
  if (initscr() == nullptr)
    throw std::runtime_error("cannot use the terminal for --board");
  FOpen = true;
  cbreak();
  noecho();
  // With nonl the Enter key arrives as a carriage return, which is why Key accepts both that and a
  // newline.
  nonl();
  // getch then returns ERR when no key waits, which ends the loop in Input instead of blocking it.
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    // Allows -1 as the background in the pairs below, so that the terminal's own background stays.
    use_default_colors();
    init_pair(kGreen, COLOR_GREEN, -1);
    init_pair(kYellow, COLOR_YELLOW, -1);
    init_pair(kCyan, COLOR_CYAN, -1);
    init_pair(kMagenta, COLOR_MAGENTA, -1);
    init_pair(kRed, COLOR_RED, -1);
  }
  FNextDraw = TClock::now();
}

void TBoardScreen::Close()
{
  if (!FOpen)
    return;
  // Cleared first, so that the destructor after an explicit Close does not call endwin again.
  FOpen = false;
  // The terminal as it was: its modes, the cursor, the screen the shell had.
  endwin();
}

void TBoardScreen::Message(const std::string& text)
{
  FMessage = text;
  FMessageAt = TClock::now();
  FDirty = true;
  // Never later than already planned: a drawing that is due sooner keeps its time.
  FNextDraw = std::min(FNextDraw, FMessageAt);
}

// What the main loop should wait on before calling Input: the keyboard, and the resize signal when
// its descriptor could be made.
std::vector<int> TBoardScreen::Descriptors() const
{
  if (FResize.Valid())
    return {STDIN_FILENO, FResize.Get()};
  return {STDIN_FILENO};
}

void TBoardScreen::Input(TClock::time_point now)
{
  if (!FOpen)
    return;
  signalfd_siginfo info{};
  bool resized = false;
  // Empties the descriptor, or it would stay readable and wake the loop again at once. However
  // many signals were waiting, one resize is enough.
  while (FResize.Valid() && ::read(FResize.Get(), &info, sizeof info) == sizeof info)
    resized = true;
  if (resized) {
    winsize size{};
    // ncurses does not learn the new size by itself here, as its own handler is not used. A size
    // of zero is not passed on.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
      resizeterm(size.ws_row, size.ws_col);
    FDirty = true;
  }
  for (int key = getch(); key != ERR; key = getch())
    Key(key);
  // A terminal that went away (the ssh session ended) reads as nothing, ready for ever.
  pollfd terminal{STDIN_FILENO, POLLIN, 0};
  if (::poll(&terminal, 1, 0) == 1 && (terminal.revents & (POLLHUP | POLLERR)) != 0)
    FQuit = true;
  if (FDirty)
    FNextDraw = now;
}

void TBoardScreen::Key(int key)
{
  FDirty = true;
  // While the prompt is open every key belongs to it, so q is typed as a letter and does not quit.
  if (FPrompt) {
    if (key == '\r' || key == '\n' || key == KEY_ENTER) {
      // An empty entry removes the filter. One that can't be parsed leaves the former filter in
      // place and says so in the footer.
      if (FPrompt->empty()) {
        FFilter.reset();
      } else if (const auto timeslots = Trace::ParseTimeslots(*FPrompt)) {
        FFilter = timeslots;
      } else {
        Message("not a list of timeslots: " + *FPrompt + " (such as 01-0F,11)");
      }
      FPrompt.reset();
      FScroll = 0;
    } else if (key == 27) {
      FPrompt.reset();
    } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      // Only printable ASCII is taken, up to 60 characters; ncurses's codes for arrows and the
      // like lie above 127 and are ignored.
      if (!FPrompt->empty())
        FPrompt->pop_back();
    } else if (key >= ' ' && key < 127 && FPrompt->size() < 60) {
      FPrompt->push_back(static_cast<char>(key));
    }
    return;
  }
  // One row less than is visible, so that a row of the old page remains in view. FChannelRows
  // comes from the last drawing.
  const int page = std::max(1, FChannelRows - 1);
  switch (key) {
  case 'q':
  case 'Q': FQuit = true; break;
  case 'p':
  case 'P':
  case ' ':
    FPaused = !FPaused;
    // The copy stands still while FBoard goes on following the engine, so leaving the pause shows
    // the present state at once.
    if (FPaused)
      FFrozen = FBoard;
    break;
  case 'f':
  case 'F':
  case '/': FPrompt = std::string(); break;
  case KEY_UP: --FScroll; break;
  case KEY_DOWN: ++FScroll; break;
  case KEY_PPAGE: FScroll -= page; break;
  case KEY_NPAGE: FScroll += page; break;
  case KEY_HOME: FScroll = 0; break;
  // Far beyond the last row; DrawChannels cuts it to the real end.
  case KEY_END: FScroll = 1 << 20; break;
  default: break;
  }
}

// The board stays open with its last state, and the reason stands in the heading from now on.
void TBoardScreen::SourceEnded(const std::string& why)
{
  FEnded = why;
  FDirty = true;
  FNextDraw = TClock::now();
}

TBoardScreen::TClock::time_point TBoardScreen::NextDraw() const
{
  return FNextDraw;
}

// Timeslots 0 and 16 are left out, as Draw shows them on the link's row. Without a filter this
// gives 30 timeslots.
std::vector<unsigned> TBoardScreen::Shown() const
{
  std::vector<unsigned> timeslots;
  for (unsigned timeslot = 1; timeslot < 32; ++timeslot)
    if (timeslot != 16 && (!FFilter || FFilter->test(timeslot)))
      timeslots.push_back(timeslot);
  return timeslots;
}

void TBoardScreen::Draw(TClock::time_point now)
{
  // Set before the early returns, so that NextDraw moves on even when nothing is drawn and a loop
  // waiting for it does not spin.
  FNextDraw = now + kDrawPeriod;
  if (!FOpen)
    return;
  const Trace::TBoard& board = FPaused ? FFrozen : FBoard;
  // Without a key, message or change on the board there is still a drawing each second, for the
  // times that count up.
  if (!FDirty && board.Changes() == FDrawnChanges && now - FLastDraw < kTick)
    return;
  FDirty = false;
  FDrawnChanges = board.Changes();
  FLastDraw = now;

  int height = 0;
  int width = 0;
  getmaxyx(stdscr, height, width);
  erase();
  if (height < 8 || width < 40) {
    Put(0, 0, "the terminal is too small for the board (40x8 at least); q quits", width);
    refresh();
    return;
  }
  const bool colour = has_colors();
  const auto paint = [colour](short pair) -> attr_t {
    return colour && pair != 0 ? COLOR_PAIR(pair) : A_NORMAL;
  };

  // The heading: the source, the line's time, and whether the view moves.
  std::string title = " slotwatch-trace  " + FSource;
  std::string right = board.Sessions() > 0
                          ? WallTime(board.SessionStartUnixUs() + board.NowUs()) + " "
                          : std::string("waiting for the line ");
  if (FPaused)
    right = "PAUSED  " + right;
  if (!FEnded.empty())
    right = FEnded + "  " + right;
  // Filled with spaces to the full width so that the reversed bar spans the row. The right part
  // overwrites the title where they meet, and is dropped if it does not fit: 9 characters at width
  // 80 start at column 71.
  std::string heading(static_cast<std::size_t>(width), ' ');
  heading.replace(0, std::min(title.size(), heading.size()), title.substr(0, heading.size()));
  if (right.size() < heading.size())
    heading.replace(heading.size() - right.size(), right.size(), right);
  Put(0, 0, heading, width, A_REVERSE);

  // The link, frame 0 and timeslot 16.
  const auto& ts0 = board.Channels()[0];
  const auto& ts16 = board.Channels()[16];
  int column = 0;
  // Places the texts one after another with two spaces between: after "link up" the next starts at
  // column 9. What goes past the edge is cut by Put.
  const auto field = [&](const std::string& text, attr_t attributes) {
    Put(1, column, text, width - column, attributes);
    column += static_cast<int>(text.size()) + 2;
  };
  switch (board.Link()) {
  case Trace::TBoardLink::Unknown: field("link ?", A_NORMAL); break;
  case Trace::TBoardLink::Up: field("link up", paint(kGreen) | A_BOLD); break;
  case Trace::TBoardLink::Lost: field("LINK LOST", paint(kRed) | A_BOLD); break;
  case Trace::TBoardLink::PortFailed: field("PORT FAILED", paint(kRed) | A_BOLD); break;
  }
  field("TS0 " + Code(ts0.Receive) + "/" + Code(ts0.Transmit), A_NORMAL);
  field("TS16 " + Code(ts16.Receive) + "/" + Code(ts16.Transmit), A_NORMAL);
  field(board.AlignmentLost() ? "ALIGNMENT LOST" : "aligned",
        board.AlignmentLost() ? paint(kRed) | A_BOLD : paint(kGreen));
  field(board.DistantAlarm() ? "DISTANT ALARM" : "no distant alarm",
        board.DistantAlarm() ? paint(kRed) | A_BOLD : paint(kGreen));

  // Counts since the start.
  char asr[16] = "-";
  if (const std::optional<double> ratio = board.Asr())
    std::snprintf(asr, sizeof asr, "%.1f%%", *ratio);
  Put(2, 0,
      "calls " + std::to_string(board.Calls()) + "  answered " + std::to_string(board.Answered()) +
          "  failed " + std::to_string(board.Failed()) + "  ASR " + asr + "  anomalies " +
          std::to_string(board.AnomalyCount()),
      width);

  // The rows between: channels first, the anomalies below with what room is left.
  const int columns = width >= 2 * kRowWidth + 2 ? 2 : 1;
  const int shown = static_cast<int>(Shown().size());
  const int needed = (shown + columns - 1) / columns;
  const int room = height - 5; // heading, link, counts, column titles, footer
  // The anomalies get what the channels leave over, but ask for at least 3 rows; the 1 is their
  // title. kAnomaliesKept must not be below 3, which std::clamp requires. At 80x24, room is 19 and
  // 30 channels are needed: 3 anomalies and 15 channel rows.
  int anomalies = std::clamp(room - 1 - needed, 3, static_cast<int>(Trace::TBoard::kAnomaliesKept));
  // On a low terminal the channels come first: at height 8, room is 3, which leaves no anomalies
  // and 2 channel rows.
  anomalies = std::min(anomalies, std::max(0, room - 3));
  FChannelRows = std::max(1, room - 1 - anomalies);
  DrawChannels(board, 3, FChannelRows, width);
  DrawAnomalies(board, 4 + FChannelRows, anomalies + 1, width);
  DrawFooter(height - 1, width, now);
  refresh();
}

void TBoardScreen::DrawChannels(const Trace::TBoard& board, int top, int rows, int width)
{
  const std::vector<unsigned> timeslots = Shown();
  const int columns = width >= 2 * kRowWidth + 2 ? 2 : 1;
  const int needed = (static_cast<int>(timeslots.size()) + columns - 1) / columns;
  // Clamped here, as only now are the filter and the number of rows both known. The result is
  // kept, so the next arrow key starts from what is seen.
  FScroll = std::clamp(FScroll, 0, std::max(0, needed - rows));
  const bool colour = has_colors();
  for (int c = 0; c < columns; ++c) {
    const int left = c * (kRowWidth + 2);
    const int span = std::min(kRowWidth, width - left);
    char titles[96];
    std::snprintf(titles, sizeof titles, kRowFormat, "TS", "CH", "RX", "TX", "STATE", "FOR",
                  "CALL");
    Put(top, left, titles, span, A_UNDERLINE);
    for (int row = 0; row < rows; ++row) {
      // The list runs down the first column and on into the second, and both scroll together. With
      // 30 timeslots in two columns needed is 15; scrolled by 5, the second column starts at index
      // 20, timeslot 22.
      const int index = c * needed + FScroll + row;
      // The second test stops the first column before it repeats what the second one shows.
      if (index >= static_cast<int>(timeslots.size()) || FScroll + row >= needed)
        break;
      const unsigned timeslot = timeslots[static_cast<std::size_t>(index)];
      const Trace::TBoardChannel& channel = board.Channels()[timeslot];
      char text[96];
      const bool known = channel.State != TLineState::Unknown;
      std::snprintf(text, sizeof text, "%s %2u %s %s ", Trace::TimeslotName(timeslot).c_str(),
                    Trace::ChannelOf(timeslot), Code(channel.Receive).c_str(),
                    Code(channel.Transmit).c_str());
      const int y = top + 1 + row;
      Put(y, left, text, span);
      const short pair = StateColour(channel.State);
      // The row is written in pieces so that the colour covers the state alone. The temporary
      // string lives until snprintf has returned.
      std::snprintf(text, sizeof text, "%-20s ",
                    known ? std::string(Analysis::StateName(channel.State)).c_str() : "-");
      Put(y, left + kStateColumn, text, span - kStateColumn,
          (colour && pair != 0 ? COLOR_PAIR(pair) : A_NORMAL) |
              (channel.State == TLineState::Blocked ? A_BOLD : A_NORMAL));
      // Measured against the board's own clock, so the times stand still during a pause. Resizing
      // to 8 fills the FOR column, and a call's text then starts under CALL.
      std::string rest = known ? Trace::ShortDuration(board.NowUs() - channel.StateSinceUs) : "";
      rest.resize(8, ' ');
      if (channel.Call)
        rest += std::string(channel.Call == Analysis::TCallDirection::Outgoing ? "out " : "in  ") +
                Trace::ShortDuration(board.NowUs() - channel.CallSinceUs);
      Put(y, left + kForColumn, rest, span - kForColumn);
    }
  }
}

// rows includes the title, so one less remains for the anomalies; they appear in the order the
// board gives them.
void TBoardScreen::DrawAnomalies(const Trace::TBoard& board, int top, int rows, int width)
{
  if (rows <= 0)
    return;
  Put(top, 0, "Last anomalies", width, A_UNDERLINE);
  int row = 1;
  for (const Trace::TBoardAnomaly& anomaly : board.Anomalies()) {
    if (row >= rows)
      break;
    Put(top + row, 0,
        WallTime(anomaly.UnixUs) + " " + Trace::TimeslotName(anomaly.Timeslot) + " " + anomaly.Text,
        width);
    ++row;
  }
  if (board.Anomalies().empty())
    Put(top + 1, 0, "none", width);
}

// The prompt goes before a message, and a message before the help on the keys. Nothing clears an
// old message: it stops being shown at the first drawing after its time.
void TBoardScreen::DrawFooter(int row, int width, TClock::time_point now)
{
  if (FPrompt) {
    Put(row, 0, "timeslots (01-0F,11; empty: all; Esc: back): " + *FPrompt, width, A_BOLD);
    return;
  }
  if (!FMessage.empty() && now - FMessageAt < kMessageShown) {
    Put(row, 0, FMessage, width, A_BOLD);
    return;
  }
  std::string keys = "q quit  p pause  f filter  arrows/PgUp/PgDn scroll";
  if (FFilter)
    keys += "  [filtered]";
  Put(row, 0, keys, width, A_DIM);
}
