/*
 * Switches a terminal to raw 8N1 at a numeric speed and proves that the change took. ConfigureLine
 * looks the speed up first, so an unsupported rate leaves the device untouched. It then edits the
 * device's current settings, applies them and reads them back for Transparent to judge. The edit
 * and the check share their masks, so a bit added to kInputOff or kLocalOff is both cleared and
 * verified.
 */
#include "serial/LineSettings.h"

#include <cerrno>
#include <termios.h>

namespace {

struct TRate {
  unsigned bitsPerSecond;
  speed_t code;
};

// termios takes a speed only as one of these constants.
constexpr TRate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kInputOff =
    BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | IXON | IXOFF | IXANY;
constexpr tcflag_t kLocalOff =
    ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG | IEXTEN;
// Transparent compares this with c_cflag cut down to a list of flags; a flag added here must join
// that list too, or the check fails.
constexpr tcflag_t kControlOn = CS8 | CREAD | CLOCAL;

// Matches exactly: 9600 yields B9600, while 9601 yields false and leaves code as it was.
bool FindRate(unsigned bitsPerSecond, speed_t& code)
{
  for (const TRate& rate : kRates) {
    if (rate.bitsPerSecond == bitsPerSecond) {
      code = rate.code;
      return true;
    }
  }
  return false;
}

bool GetAttributes(int fd, termios& settings)
{
  int result;
  do {
    result = tcgetattr(fd, &settings);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool Transparent(const termios& settings, speed_t speed)
{
  return cfgetispeed(&settings) == speed && cfgetospeed(&settings) == speed &&
         (settings.c_iflag & kInputOff) == 0 && (settings.c_oflag & OPOST) == 0 &&
         (settings.c_lflag & kLocalOff) == 0 &&
         (settings.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL)) == kControlOn &&
         settings.c_cc[VMIN] == 1 && settings.c_cc[VTIME] == 0;
}

} // namespace

bool ConfigureLine(int fd, unsigned baudRate)
{
  speed_t speed;
  if (!FindRate(baudRate, speed)) {
    errno = EINVAL;
    return false;
  }

  termios settings;
  if (!GetAttributes(fd, settings))
    return false;

  settings.c_iflag &= ~kInputOff;
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~kLocalOff;
  // The character size is a field rather than a single flag, so it is emptied before kControlOn
  // puts CS8 in.
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  settings.c_cflag |= kControlOn;
  // With VMIN 0 an empty queue would read as 0 bytes, which TPollPort::Read takes for a hang-up.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0)
    return false;

  int result;
  do {
    result = tcsetattr(fd, TCSANOW, &settings);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return false;

  // tcsetattr succeeds when any one of the changes took, so only reading back tells.
  termios applied;
  if (!GetAttributes(fd, applied))
    return false;
  if (!Transparent(applied, speed)) {
    // The calls succeeded, so errno holds no reason yet.
    errno = EINVAL;
    return false;
  }
  return true;
}
