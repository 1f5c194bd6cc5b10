/*
 * Ties the names COM1 and COM2 to serial devices by writing a udev rules file and having udev run
 * it. Listing combines sysfs, which tells real ports from other ttys, with the properties and
 * links that udevadm reports. An assignment is first worked out from the device alone; then, under
 * a folder lock, the rules file is read, changed in memory, rewritten whole and synced, and only
 * then is udev told to reload and replay it. The rules file is the only state kept between runs,
 * so its reader and its writer must agree on the text. Failures travel as exceptions and become
 * exit statuses at the entry point.
 */
#include "ports/Ports.h"

#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The rules, the reader of the rules file and the search through a device's links all build the
// name here. A change to it would make rules already written go unrecognised.
std::string ComLink(unsigned com)
{
  return "slotwatch-com" + std::to_string(com);
}

// COM numbers start at 1 and ttyS numbers at 0, so COM1 is /dev/ttyS0. A com of 0 would wrap
// around, being unsigned.
std::string DefaultDevice(unsigned com)
{
  return "/dev/ttyS" + std::to_string(com - 1);
}

std::string FirstLine(const std::string& text)
{
  // Without a line break find gives npos, and substr then takes the whole text.
  return Printable(text.substr(0, text.find('\n')));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadSmallFile(const fs::path& path)
{
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

// ttyS2 before ttyS10: names compare by their stem, then by the number at their end.
bool NameOrder(const std::string& a, const std::string& b)
{
  // "ttyS10" splits into ("ttyS", 10), and "tty" into ("tty", -1), which puts it before "tty0".
  // For a name of digits alone find_last_not_of gives npos, and adding 1 wraps to 0, so the stem
  // is empty. Cutting the number to nine digits keeps std::stol in range even where long has 32
  // bits.
  const auto split = [](const std::string& name) {
    const auto digits = name.find_last_not_of("0123456789") + 1;
    const std::string number = name.substr(digits);
    return std::pair(name.substr(0, digits), number.empty() ? -1 : std::stol(number.substr(0, 9)));
  };
  return split(a) < split(b);
}

// The name becomes one part of a sysfs path and, in AssignmentFor, an unescaped KERNEL value.
// Refusing slashes and a leading dot keeps the path inside class/tty, and the characters let
// through have no special meaning in a udev pattern.
bool IsKernelName(const std::string& name)
{
  return !name.empty() && name.size() < 64 && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) {
           // The lambda takes unsigned char because isalnum is undefined for negative values,
           // which a plain char above 0x7f can have.
           return std::isalnum(c) || c == '_' || c == '-' || c == '.';
         });
}

// Since Linux 6.5 a port's device is the serial core's port (driver "port") under its
// controller ("ctrl"); the driver of the hardware is further up.
std::string DriverName(const fs::path& device)
{
  // The link has to be resolved first: parent_path only cuts text, so on the unresolved path it
  // would climb class/tty instead of the device tree. Three levels are enough for port, controller
  // and hardware. A level without a driver link sets error, which ends the climb with "?".
  std::error_code error;
  fs::path at = fs::canonical(device, error);
  for (int level = 0; !error && level < 3; ++level, at = at.parent_path()) {
    const std::string name = fs::read_symlink(at / "driver", error).filename().string();
    if (!error && name != "port" && name != "ctrl")
      return name;
  }
  return "?";
}

// SysState tests for these in this order and returns the first that fits. List shows only Serial,
// while AssignmentFor words its refusal by which of the others it got.
enum class TSysState { Missing, NoDriver, NoUart, Serial };

// Virtual consoles and pseudo-terminals have no device with a driver behind them; the 8250
// driver keeps a tty for each port it may have, and one whose UART it did not find has type 0.
TSysState SysState(const fs::path& sysRoot, const std::string& name, std::string* driver = nullptr)
{
  // The exists calls take an error code, so a path that cannot be examined counts as absent
  // instead of throwing.
  const fs::path tty = sysRoot / "class" / "tty" / name;
  std::error_code error;
  if (!IsKernelName(name) || !fs::exists(tty, error))
    return TSysState::Missing;
  const fs::path driverLink = tty / "device" / "driver";
  if (!fs::exists(driverLink, error))
    return TSysState::NoDriver;
  // A tty without a type file passes this test: only a file that reads "0" rules the port out.
  if (fs::exists(tty / "type", error) && ReadSmallFile(tty / "type") == "0")
    return TSysState::NoUart;
  // Written for Serial alone; with any other result the caller's string stays as it was.
  if (driver != nullptr)
    *driver = DriverName(tty / "device");
  return TSysState::Serial;
}

// Any run of white space separates words, so an empty property gives an empty list rather than one
// empty word.
std::vector<std::string> Words(const std::string& text)
{
  std::vector<std::string> words;
  std::istringstream stream(text);
  std::string word;
  while (stream >> word)
    words.push_back(word);
  return words;
}

// A missing key and an empty value look the same to callers, which test the result with empty().
std::string Get(const TProperties& properties, const std::string& key)
{
  const auto found = properties.find(key);
  return found == properties.end() ? std::string() : found->second;
}

bool IsUsb(const TProperties& properties)
{
  return Get(properties, "ID_BUS") == "usb";
}

// The name from udev's hardware database comes first, then the device's own model, then the bare
// ids. ID_MODEL carries underscores for spaces, so "USB_UART" is shown as "USB UART". Assign keeps
// this text in the rules file, from where List shows it while the device is unplugged.
std::string Describe(const TProperties& properties)
{
  if (!IsUsb(properties))
    return "serial port";
  std::string model = Get(properties, "ID_MODEL_FROM_DATABASE");
  if (model.empty()) {
    model = Get(properties, "ID_MODEL");
    std::replace(model.begin(), model.end(), '_', ' ');
  }
  if (model.empty())
    model = "USB adapter " + Get(properties, "ID_VENDOR_ID") + ":" + Get(properties, "ID_MODEL_ID");
  const std::string serial = Get(properties, "ID_SERIAL_SHORT");
  return Printable(model) +
         (serial.empty() ? ", no serial number" : ", serial number " + Printable(serial));
}

// The arguments come by value because the program's own path is put in front of them. A failing
// exit shows only in Status, which each caller has to test.
TProgramResult Udevadm(const TContext& context, std::vector<std::string> args)
{
  args.insert(args.begin(), context.Udevadm);
  return RunProgram(args);
}

// No value means that udevadm failed. FindSerialDevices carries on without properties then, while
// AssignmentFor refuses the device.
std::optional<TProperties> DeviceProperties(const TContext& context, const std::string& name)
{
  const TProgramResult info = Udevadm(context, {"info", "--query=property", "--name=" + name});
  if (info.Status != 0)
    return std::nullopt;
  return ParseProperties(info.Out);
}

// The device path as the user gave it: under /dev, with nothing that leads out of it.
bool IsDevicePath(const std::string& path)
{
  if (!path.starts_with("/dev/") || path.size() > 255 || path.find("//") != std::string::npos ||
      path.ends_with("/"))
    return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f)
      return false;
  // Whole parts are compared, so "/dev/../etc" is refused but "/dev/a..b" passes.
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "." || part == "..")
      return false;
  return true;
}

// The value goes between the quotes unescaped. AssignmentFor therefore passes each value read from
// a device through SysState, IsUsbId or IsLiteralRuleValue before it gets here.
std::string Key(const std::string& key, const std::string& value)
{
  return key + "==\"" + value + "\"";
}

// A rule without the name that it gives: which device it is for.
std::string MatchPart(const std::string& rule)
{
  // This relies on the SYMLINK key coming last, as AssignmentFor and DefaultRule write it. An
  // empty rule gives an empty string, since find returns npos and substr takes everything.
  return rule.substr(0, rule.find(", SYMLINK+="));
}

// The += adds a link to those that other rules give the device; a plain = would replace links such
// as those under /dev/serial.
std::string Symlink(unsigned com)
{
  return "SYMLINK+=\"" + ComLink(com) + "\"";
}

// A USB device's idVendor or idProduct: four hexadecimal digits.
bool IsUsbId(const std::string& id)
{
  return id.size() == 4 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
}

void WriteFileAtomically(const fs::path& path, const std::string& text)
{
  // The temporary file sits beside the target because rename is atomic only within one file
  // system. Its name does not end in .rules, so udev ignores it if a crash leaves it behind.
  std::string temporary = path.string() + ".XXXXXX";
  // The error number is passed in by value, so it is already saved when unlink gets a chance to
  // change errno.
  const auto fail = [&](int error) {
    unlink(temporary.c_str());
    return ESystemError("cannot write " + path.string() + ": " + std::strerror(error));
  };
  // mkstemp replaces the X's in the string itself, so later uses of temporary name the real file.
  // If it fails there is nothing to remove, which is why fail is not used here.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    const int error = errno;
    throw ESystemError("cannot write " + path.string() + ": " + std::strerror(error));
  }
  std::size_t done = 0;
  // write may take only part of the text or be interrupted by a signal; the loop goes on from the
  // bytes already written.
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote < 0) {
      const int error = errno;
      close(fd);
      throw fail(error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // mkstemp creates the file with mode 0600, but List reads it without root, so it needs 0644. The
  // fsync comes before the rename so that a crash cannot leave the final name on a file whose
  // contents never reached the disk.
  if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    throw fail(error);
  }
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0)
    throw fail(errno);
}

// The rename or removal itself reaches the disk only with its folder.
void SyncFolder(const fs::path& folder)
{
  // The rename or removal has already happened when this runs, so a failure here ends the command
  // with the new state in place but before ApplyRules.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0)
      close(fd);
    throw ESystemError("cannot write " + folder.string() + ": " + std::strerror(error));
  }
  close(fd);
}

// Holds the rules folder for one command's read, change and write of the rules file: two
// commands at once would each write the file as it was before the other's change.
class TRulesLock {
public:
  explicit TRulesLock(const fs::path& rulesPath)
  {
    const fs::path folder = rulesPath.parent_path();
    // The lock is on the folder, not on the rules file, because that file may not exist and each
    // write replaces it: a lock on the old file would not stop a command that opens the new one.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which could otherwise hold
    // the lock after this command ends.
    FFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0)
      throw ESystemError("cannot write " + rulesPath.string() + ": " + std::strerror(errno));
    // Another command holds it for as long as udev takes to apply its rules, 10 s at most.
    for (int waited = 0; flock(FFd, LOCK_EX | LOCK_NB) != 0; ++waited) {
      // Only a lock held elsewhere or an interrupting signal is worth another try.
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so the descriptor has to be
        // closed here.
        close(FFd);
        throw ESystemError("cannot lock " + folder.string() + ": " + std::strerror(error));
      }
      // 300 waits of 100 ms make the 30 s in the message.
      if (waited == 300) {
        close(FFd);
        throw ESystemError("another slotwatch-ports is changing " + rulesPath.string() +
                           " and has not finished within 30 s; try again");
      }
      usleep(100'000);
    }
  }
  // Closing the descriptor releases the lock. Assign and Unassign keep the object until they
  // return, so the lock covers ApplyRules too.
  ~TRulesLock() { close(FFd); }
  TRulesLock(const TRulesLock&) = delete;
  TRulesLock& operator=(const TRulesLock&) = delete;

private:
  int FFd = -1;
};

// Reloads the rules and lets udev run them again over every serial device, so the names move
// to the devices that the rules now give them to, and waits a while until it has.
void ApplyRules(const TContext& context, const fs::path& rulesPath)
{
  // The file is already written when udevadm runs, so its failures must tell the user that the
  // change stands and will take effect later.
  const std::string later = "; " + rulesPath.string() +
                            " is in place and takes effect when the device is plugged in again "
                            "or at the next start";
  // The reload has to come before the trigger, or udev could handle the events with the rules it
  // still has in memory.
  const TProgramResult reload = Udevadm(context, {"control", "--reload"});
  if (reload.Status != 0)
    throw ESystemError("udevadm could not reload the rules: " + FirstLine(reload.Err) + later);
  std::vector<std::string> trigger{"trigger", "--action=change"};
  for (const TSerialDevice& device : FindSerialDevices(context))
    trigger.push_back(device.Node);
  // Only the two fixed words are there, so no serial device was found. Without a device named,
  // udevadm trigger would replay events for every device on the machine.
  if (trigger.size() == 2)
    return;
  const TProgramResult triggered = Udevadm(context, trigger);
  if (triggered.Status != 0)
    throw ESystemError("udevadm could not apply the rules: " + FirstLine(triggered.Err) + later);
  // udev handles the events in a moment; a busy udev must not hold the command for long.
  if (Udevadm(context, {"settle", "--timeout=10"}).Status != 0)
    std::cerr << "slotwatch-ports: udev has not handled the change within 10 s; the names move "
                 "when it has\n";
}

void RequireRoot(const TContext& context, const std::string& command)
{
  if (context.Euid != 0)
    throw ESystemError(command + " changes udev's rules and needs root: sudo slotwatch-ports " +
                       command);
}

int List(const TContext& context)
{
  const std::vector<TSerialDevice> devices = FindSerialDevices(context);
  // The longest node sets the width of the first column, and the by-id and by-path lines are
  // indented to match.
  std::size_t width = 0;
  for (const TSerialDevice& device : devices)
    width = std::max(width, device.Node.size());
  // Indexed by COM number less one; a COM still false after the loop gets a line of its own below.
  bool present[2] = {false, false};
  if (devices.empty())
    std::cout << "No serial devices.\n";
  for (const TSerialDevice& device : devices) {
    std::string coms;
    for (unsigned com : device.Coms) {
      coms += (coms.empty() ? "COM" : ",COM") + std::to_string(com);
      present[com - 1] = true;
    }
    // The COM column is padded to six characters: "COM1" gets two spaces after it, while
    // "COM1,COM2" is already longer and gets one.
    const std::string comText = coms.empty() ? "-" : coms;
    std::cout << device.Node << std::string(width - device.Node.size() + 2, ' ') << comText
              << std::string(comText.size() < 6 ? 6 - comText.size() : 1, ' ')
              << Printable(device.Driver) << ": " << device.Description << '\n';
    for (const std::string& link : device.ById)
      std::cout << std::string(width + 2, ' ') << "by-id   " << Printable(link) << '\n';
    for (const std::string& link : device.ByPath)
      std::cout << std::string(width + 2, ' ') << "by-path " << Printable(link) << '\n';
  }
  // Read without the lock: the file is replaced by a rename, so a reader finds either the old text
  // or the new one, not a half-written one.
  const TRulesFile rules = ReadRulesFile(context.RulesDir / kRulesName);
  for (unsigned com = 1; com <= 2; ++com) {
    if (present[com - 1])
      continue;
    const TAssignment& assigned = rules.Coms[com - 1];
    std::cout << "COM" << com << ": no device; "
              << (assigned.Rule.empty() ? "by default " + DefaultDevice(com)
                                        : "assigned to " + assigned.Description)
              << '\n';
  }
  return 0;
}

int Assign(const TContext& context, unsigned com, const std::string& device)
{
  // The device is examined before the check for root and before the lock, so a wrong path is
  // reported to any user and udevadm's queries do not hold up other commands.
  const TAssignment assignment = AssignmentFor(context, com, device);
  RequireRoot(context, "assign " + std::to_string(com) + " " + device);
  const fs::path path = context.RulesDir / kRulesName;
  const TRulesLock lock(path);
  TRulesFile rules = ReadRulesFile(path);
  // Turns 1 into 2 and 2 into 1.
  const unsigned other = 3 - com;
  // Comparing the match parts finds the same device even when it was named by another path, since
  // the rule comes from its properties and not from the path given. A COM without an assignment
  // has an empty rule, which equals no match part.
  if (MatchPart(rules.Coms[other - 1].Rule) == MatchPart(assignment.Rule))
    throw EDeviceError(device + " is COM" + std::to_string(other) +
                       " already; 'slotwatch-ports unassign " + std::to_string(other) +
                       "' frees it");
  rules.Coms[com - 1] = assignment;
  WriteFileAtomically(path, RenderRulesFile(rules));
  SyncFolder(context.RulesDir);
  ApplyRules(context, path);
  std::cout << "COM" << com << " is now " << assignment.Node << " (" << assignment.Description
            << "), by the rule in " << path.string() << ".\n";
  if (!assignment.Note.empty())
    std::cout << assignment.Note << '\n';
  return 0;
}

int Unassign(const TContext& context, unsigned com)
{
  RequireRoot(context, "unassign " + std::to_string(com));
  const fs::path path = context.RulesDir / kRulesName;
  const TRulesLock lock(path);
  TRulesFile rules = ReadRulesFile(path);
  // DefaultRule lines come back from ReadRulesFile as empty, so a COM that the file lists by
  // default ends here too, with nothing written.
  if (rules.Coms[com - 1].Rule.empty()) {
    std::cout << "COM" << com << " has no assignment; it is " << DefaultDevice(com)
              << " by default.\n";
    return 0;
  }
  rules.Coms[com - 1] = {};
  // The file goes only when neither COM has an assignment left; otherwise it is rewritten, with
  // the default rule for the COM just freed.
  if (rules.Empty()) {
    // Without the file in /etc, the package's own rules apply again.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      throw ESystemError("cannot remove " + path.string() + ": " + std::strerror(errno));
  } else {
    WriteFileAtomically(path, RenderRulesFile(rules));
  }
  SyncFolder(context.RulesDir);
  ApplyRules(context, path);
  std::cout << "COM" << com << " is " << DefaultDevice(com) << " again, by default.\n";
  return 0;
}

} // namespace

std::vector<TSerialDevice> FindSerialDevices(const TContext& context)
{
  // If the folder cannot be opened the iterator is at its end at once and the result is an empty
  // list. The folder's own order is unspecified, hence the sort.
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(context.SysRoot / "class" / "tty", error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end(), NameOrder);

  std::vector<TSerialDevice> devices;
  for (const std::string& name : names) {
    TSerialDevice device;
    if (SysState(context.SysRoot, name, &device.Driver) != TSysState::Serial)
      continue;
    device.Node = "/dev/" + name;
    // A device that udev cannot describe still appears, as a plain "serial port" without links.
    const TProperties properties = DeviceProperties(context, device.Node).value_or(TProperties{});
    // The driver that udev names for a USB device takes the place of the one found through sysfs.
    if (const std::string usbDriver = Get(properties, "ID_USB_DRIVER"); !usbDriver.empty())
      device.Driver = usbDriver;
    device.Description = Describe(properties);
    // These are the links udev has recorded for the device, so Coms shows what is in force now and
    // not what the rules file asks for. A device can hold both COM names.
    for (const std::string& link : Words(Get(properties, "DEVLINKS"))) {
      if (link.starts_with("/dev/serial/by-id/"))
        device.ById.push_back(link);
      else if (link.starts_with("/dev/serial/by-path/"))
        device.ByPath.push_back(link);
      for (unsigned com = 1; com <= 2; ++com)
        if (link == "/dev/" + ComLink(com))
          device.Coms.push_back(com);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

// Builds the rule without changing anything. A port that is not USB is matched by kernel name, a
// USB adapter by its serial number if a rule can hold it, and otherwise by the USB port it is
// plugged into.
TAssignment AssignmentFor(const TContext& context, unsigned com, const std::string& devicePath)
{
  const std::string shown = Printable(devicePath);
  if (!IsDevicePath(devicePath))
    throw EDeviceError(shown + " is not a device path; give one under /dev, such as /dev/ttyUSB0");
  const std::optional<TProperties> properties = DeviceProperties(context, devicePath);
  if (!properties) {
    // The lstat only picks the message: the path exists but is no device udev knows, or there is
    // nothing there.
    struct stat status;
    if (lstat(devicePath.c_str(), &status) == 0)
      throw EDeviceError(shown + " is not a serial device");
    throw EDeviceError(shown + ": no such device");
  }
  // DEVNAME is the kernel's own node, so a link under /dev/serial leads to, say, /dev/ttyUSB0 and
  // the name "ttyUSB0". Without a node under /dev/ the name stays empty, which SysState answers
  // with Missing.
  const std::string node = Get(*properties, "DEVNAME");
  const std::string name = node.starts_with("/dev/") ? node.substr(5) : std::string();
  if (Get(*properties, "SUBSYSTEM") != "tty")
    throw EDeviceError(shown + " is not a serial device");
  switch (SysState(context.SysRoot, name)) {
  case TSysState::Missing:
  case TSysState::NoDriver: throw EDeviceError(shown + " is not a serial device");
  case TSysState::NoUart:
    throw EDeviceError(shown + " is a serial port with no UART behind it on this machine");
  case TSysState::Serial: break;
  }

  TAssignment assignment;
  assignment.Node = node;
  assignment.Description = Describe(*properties);
  const std::string comName = "COM" + std::to_string(com);
  if (!IsUsb(*properties)) {
    // A port on the board or on a card keeps its name, which its address gives it.
    assignment.Rule = Key("SUBSYSTEM", "tty") + ", " + Key("KERNEL", name) + ", " + Symlink(com);
    return assignment;
  }

  const TProgramResult walk = Udevadm(context, {"info", "--attribute-walk", "--name=" + node});
  if (walk.Status != 0)
    throw EDeviceError(shown + ": udevadm cannot show its attributes: " + FirstLine(walk.Err));
  // udevadm walks from the device up through its parents. Taking the first block with both ids
  // finds the adapter and not a hub above it, as long as the blocks keep that order.
  const std::vector<TAttributeBlock> blocks = ParseAttributeWalk(walk.Out);
  const auto usb = std::find_if(blocks.begin(), blocks.end(), [](const TAttributeBlock& block) {
    return block.contains("ATTRS{idVendor}") && block.contains("ATTRS{idProduct}");
  });
  if (usb == blocks.end() || !IsUsbId(usb->at("ATTRS{idVendor}")) ||
      !IsUsbId(usb->at("ATTRS{idProduct}")))
    throw EDeviceError(shown + ": udevadm shows no USB vendor and product for it");
  // udev wants all ATTRS keys of a rule to match on one and the same parent, so the ids and the
  // serial number have to come from this one block.
  const std::string ids = Key("ATTRS{idVendor}", usb->at("ATTRS{idVendor}")) + ", " +
                          Key("ATTRS{idProduct}", usb->at("ATTRS{idProduct}"));
  const auto serial = usb->find("ATTRS{serial}");

  if (serial != usb->end() && IsLiteralRuleValue(serial->second)) {
    // One serial number may serve several ports of one adapter (FT2232, FT4232): the interface
    // tells them apart.
    const std::string interface = Get(*properties, "ID_USB_INTERFACE_NUM");
    // For the second port of a two-port adapter the rule holds the adapter's ids and serial number
    // plus an interface such as "01", where the first port has "00". The interface key is left out
    // if its value cannot be written literally.
    assignment.Rule =
        Key("SUBSYSTEM", "tty") + ", " + ids + ", " + Key("ATTRS{serial}", serial->second) + ", " +
        (IsLiteralRuleValue(interface) ? Key("ENV{ID_USB_INTERFACE_NUM}", interface) + ", "
                                       : std::string()) +
        Symlink(com);
    assignment.Note = comName + " follows this adapter by its serial number, in any USB port.";
    return assignment;
  }

  const std::string path = Get(*properties, "ID_PATH");
  if (!IsLiteralRuleValue(path))
    throw EDeviceError(shown + " has neither a serial number nor a USB port path that a udev rule "
                               "can match");
  // The ids stay in the rule beside the port path, so an adapter of another model plugged into the
  // same port does not get the name.
  assignment.Rule =
      Key("SUBSYSTEM", "tty") + ", " + Key("ENV{ID_PATH}", path) + ", " + ids + ", " + Symlink(com);
  assignment.Note =
      (serial == usb->end() ? "The adapter has no serial number"
                            : "The adapter's serial number \"" + Printable(serial->second) +
                                  "\" holds characters that a udev rule cannot match as they are") +
      ", so " + comName + " follows the USB port it is plugged into (" + path +
      "); in another port it is " + comName + " no longer.";
  return assignment;
}

// For COM1 this gives SUBSYSTEM=="tty", KERNEL=="ttyS0", SYMLINK+="slotwatch-com1". ReadRulesFile
// compares whole lines with it, so a change in spacing or key order would make default lines in
// existing files count as assignments.
std::string DefaultRule(unsigned com)
{
  return Key("SUBSYSTEM", "tty") + ", " + Key("KERNEL", "ttyS" + std::to_string(com - 1)) + ", " +
         Symlink(com);
}

TRulesFile ReadRulesFile(const fs::path& path)
{
  TRulesFile rules;
  std::ifstream file(path);
  if (!file) {
    // A missing file means no assignments. One that exists but cannot be opened must not pass for
    // that, or the next write would drop the assignments in it.
    std::error_code error;
    if (fs::exists(path, error))
      throw ESystemError("cannot read " + path.string());
    return rules;
  }
  std::string line;
  std::string description;
  while (std::getline(file, line)) {
    std::optional<std::vector<TRuleKey>> keys;
    try {
      keys = ParseRuleLine(line);
    } catch (const std::invalid_argument& error) {
      // Commands rewrite the file whole, so a line that cannot be understood stops them here
      // instead of being lost.
      throw ESystemError(path.string() + " holds what slotwatch-ports did not write (" +
                         Printable(error.what()) + "); remove the file or mend it");
    }
    if (!keys) {
      // In "# COM1: text" the digit is at index 5, ": " at 6 and 7, and the description starts at
      // 8. The size test keeps both positions within the line.
      if (line.starts_with("# COM") && line.size() > 7 && line.compare(6, 2, ": ") == 0)
        description = line.substr(8);
      continue;
    }
    for (unsigned com = 1; com <= 2; ++com) {
      // Equality covers the operator too, so only a += of exactly this link marks the line as a
      // rule for this COM.
      const TRuleKey link{"SYMLINK", "", "+=", ComLink(com)};
      if (std::find(keys->begin(), keys->end(), link) != keys->end() && line != DefaultRule(com))
        rules.Coms[com - 1] = TAssignment{line, description, "", ""};
    }
    // A description belongs to the next rule only; a later rule without its own comment must not
    // inherit it.
    description.clear();
  }
  return rules;
}

std::string RenderRulesFile(const TRulesFile& rules)
{
  std::string text =
      "# Written by slotwatch-ports: the serial devices that the Slotwatch monitors open as COM1\n"
      "# (/dev/slotwatch-com1) and COM2 (/dev/slotwatch-com2). While this file exists it replaces\n"
      "# " +
      std::string(kPackageRules) +
      ". Change it with 'slotwatch-ports assign' and\n"
      "# 'unassign', which rewrite it whole. It runs after 60-serial.rules, which sets the "
      "ENV{ID_*}\n"
      "# values matched here.\n";
  // Both COMs are written each time, because the file replaces the package's rules and a COM left
  // out would have no link at all. The comment directly above each rule is what ReadRulesFile
  // takes the description from.
  for (unsigned com = 1; com <= 2; ++com) {
    const TAssignment& assigned = rules.Coms[com - 1];
    text += "\n# COM" + std::to_string(com) + ": " +
            (assigned.Rule.empty() ? "by default " + DefaultDevice(com)
                                   : Printable(assigned.Description)) +
            "\n" + (assigned.Rule.empty() ? DefaultRule(com) : assigned.Rule) + "\n";
  }
  return text;
}

int RunPorts(const TContext& context, int argc, const char* const* argv)
{
  CommandLine::TCommandLine app(
      "slotwatch-ports", "Lists the serial devices and which of them the Slotwatch monitors open "
                         "as COM1 and COM2; gives COM1 or COM2 to a device.");
  unsigned com = 0;
  std::string device;
  // Both commands share this check. Later code uses com - 1 as an index into arrays of two, so
  // nothing but 1 or 2 may get through.
  const auto comNumber = [&com](const std::string& text) {
    if (text != "1" && text != "2")
      CommandLine::Refuse("N: the COM number is 1 or 2, not " + text);
    com = static_cast<unsigned>(text[0] - '0');
  };
  CommandLine::TCommandLine& assign = app.Command(
      "assign", "Gives COM number N to DEVICE from now on, by a udev rule (needs root)");
  assign.Argument("N", "1 or 2", comNumber).Required();
  assign
      .Argument("DEVICE", "The device: /dev/ttyUSB0, a /dev/serial link, ...",
                [&device](const std::string& text) { device = text; })
      .Required();
  CommandLine::TCommandLine& unassign =
      app.Command("unassign", "Gives COM number N back to its default device (needs root)");
  unassign.Argument("N", "1 or 2", comNumber).Required();
  // A value here means that parsing has settled the run, and its status is returned before any
  // device or file is touched.
  if (const auto status = app.Parse(argc, argv))
    return *status;

  try {
    if (assign.Chosen())
      return Assign(context, com, device);
    if (unassign.Chosen())
      return Unassign(context, com);
    // With neither command chosen the program lists the devices, which needs no root.
    return List(context);
  } catch (const EDeviceError& error) {
    // A device that cannot be used counts as a mistake in the arguments and exits with the usage
    // status; a failure of the system exits with 1.
    CommandLine::ReportError(app.Program(), error.what());
    return CommandLine::kExitUsage;
  } catch (const ESystemError& error) {
    CommandLine::ReportError(app.Program(), error.what());
    return 1;
  }
}
