/*
 * Runs the port-assignment code of ports/Ports.h against a made-up machine and checks what it
 * prints, what it writes and what it asks of udevadm. The fixture builds a sysfs and a rules
 * folder under /tmp, and Run calls RunPorts in this process with the output streams caught. The
 * rules text that results is not only compared as text: LinksByRules evaluates it as udev would on
 * recorded devices, and Named sums up which device gets which name. One test starts the built
 * programs as processes, and another runs a command on a second thread to check the lock on the
 * rules folder.
 */
#include "ports/Ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = SLOTWATCH_PORTS_FIXTURES;

// A file that is missing or cannot be opened reads as an empty string, with no error. UdevadmCalls
// relies on this when no log has been written.
std::string ReadFile(const fs::path& path)
{
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The newline that ends the text does not add an empty last line, and empty text gives no lines at
// all. Empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(line);
  return lines;
}

// What udev knows of a device, from the recordings of `udevadm info`.
struct TDeviceFacts {
  TProperties Properties;
  std::vector<TAttributeBlock> Blocks;
};

// Devices recorded without an .attributes file get no blocks, so a rule that has any parent key
// cannot match them.
TDeviceFacts Facts(const std::string& name)
{
  TDeviceFacts facts{ParseProperties(ReadFile(kFixtures / (name + ".properties"))), {}};
  if (fs::exists(kFixtures / (name + ".attributes")))
    facts.Blocks = ParseAttributeWalk(ReadFile(kFixtures / (name + ".attributes")));
  return facts;
}

// udev's match: a pattern of shell globs separated by '|'.
bool Matches(const std::string& pattern, const std::string& value)
{
  // For "a|b" the value is tried against "a" and then "b". An empty pattern yields no alternative,
  // so it matches nothing, not even an empty value.
  std::istringstream alternatives(pattern);
  std::string alternative;
  while (std::getline(alternatives, alternative, '|'))
    if (fnmatch(alternative.c_str(), value.c_str(), 0) == 0)
      return true;
  return false;
}

// The names that udev would give the device by these rules, as far as the keys that
// slotwatch-ports and the package use: KERNEL, SUBSYSTEM and ENV on the device; KERNELS,
// SUBSYSTEMS, DRIVERS and ATTRS all on one device of its chain.
std::vector<std::string> LinksByRules(const std::string& rulesText, const TDeviceFacts& device)
{
  // A property that the recording lacks reads as an empty string, so a missing value and an empty
  // one look the same to the match.
  const auto get = [](const auto& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
  };
  std::vector<std::string> links;
  for (const std::string& line : Lines(rulesText)) {
    // Comments and blank lines give no keys and are skipped; a malformed line throws and so fails
    // the test that evaluates it.
    const auto keys = ParseRuleLine(line);
    if (!keys)
      continue;
    bool match = true;
    std::vector<TRuleKey> parentKeys;
    std::vector<std::string> ruleLinks;
    for (const TRuleKey& key : *keys) {
      // The names are set aside until the whole line has been read, since a key after SYMLINK may
      // still fail the match.
      if (key.Key == "SYMLINK" && key.Operator == "+=") {
        ruleLinks.push_back(key.Value);
        continue;
      }
      // Apart from SYMLINK+=, a key has to be a comparison. Another operator is reported as a test
      // failure, but the evaluation goes on.
      EXPECT_EQ(key.Operator, "==") << line;
      // KERNEL is compared with the last part of this path: a DEVPATH ending in "/tty/ttyS0" gives
      // "ttyS0". Without a slash, rfind gives npos, npos + 1 wraps to 0, and the whole string is
      // used.
      const std::string devpath = get(device.Properties, "DEVPATH");
      if (key.Key == "SUBSYSTEM")
        match = match && Matches(key.Value, get(device.Properties, "SUBSYSTEM"));
      else if (key.Key == "KERNEL")
        match = match && Matches(key.Value, devpath.substr(devpath.rfind('/') + 1));
      else if (key.Key == "ENV")
        match = match && Matches(key.Value, get(device.Properties, key.Attribute));
      else if (key.Key == "ATTRS" || key.Key == "KERNELS" || key.Key == "SUBSYSTEMS" ||
               key.Key == "DRIVERS")
        parentKeys.push_back(key);
      else
        ADD_FAILURE() << "a key the tests do not know: " << key.Key << " in " << line;
    }
    // The parent keys have to hold together on a single block. If the vendor matched on the
    // adapter and the serial number only on the hub above it, the rule would not apply. This is
    // why they are collected first and tested after the line's other keys.
    if (!parentKeys.empty()) {
      bool onOne = false;
      for (const TAttributeBlock& block : device.Blocks) {
        bool all = true;
        for (const TRuleKey& key : parentKeys) {
          // Rebuilds the key as the blocks spell it: Key "ATTRS" with Attribute "serial" becomes
          // "ATTRS{serial}", while "DRIVERS" without an attribute stays as it is.
          const std::string name =
              key.Key + (key.Attribute.empty() ? "" : "{" + key.Attribute + "}");
          all = all && block.contains(name) && Matches(key.Value, block.at(name));
        }
        onOne = onOne || all;
      }
      match = match && onOne;
    }
    if (match)
      links.insert(links.end(), ruleLinks.begin(), ruleLinks.end());
  }
  return links;
}

// The order here fixes the order of the names in Named's result, so changing it changes the
// expected strings below. The console and the null device are included so that a rule that matches
// too widely shows up.
const std::vector<std::string> kRecorded = {"ttyS0",   "ttyS1",   "tty1",   "null",
                                            "ttyUSB0", "ttyUSB1", "ttyUSB2"};

// Who gets which name by these rules, among the recorded devices: "ttyUSB0:slotwatch-com1 ...".
std::string Named(const std::string& rulesText)
{
  // Goes by device first and by rule line second, so a device with two names appears twice in a
  // row, and a device with none does not appear.
  std::string named;
  for (const std::string& name : kRecorded)
    for (const std::string& link : LinksByRules(rulesText, Facts(name)))
      named += (named.empty() ? "" : " ") + name + ":" + link;
  return named;
}

// The outcome of one command. Status stays at -1, which no test expects, until a finished run
// replaces it.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A machine of the test's own: a sysfs with the serial devices it is given, a rules folder and a
// udevadm that answers from the recordings and notes what it was asked.
class TPortsTest : public testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/slotwatch-ports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
    Context.SysRoot = Root / "sys";
    Context.RulesDir = Root / "rules.d";
    Context.Udevadm = SLOTWATCH_FAKE_UDEVADM;
    // Lets the commands that need root go ahead whoever runs the tests; RefusesWhatItCannotDo sets
    // another value for its cases.
    Context.Euid = 0;
    fs::create_directories(Context.SysRoot / "class" / "tty");
    fs::create_directories(Context.RulesDir);
    // The environment belongs to the whole process and outlives a test, so each test sets its own
    // log path and clears the failure that an earlier test may have asked for.
    setenv("FAKE_UDEVADM_FIXTURES", kFixtures.c_str(), 1);
    setenv("FAKE_UDEVADM_LOG", (Root / "udevadm.log").c_str(), 1);
    unsetenv("FAKE_UDEVADM_FAIL");
  }

  void TearDown() override { fs::remove_all(Root); }

  // A tty with a device and driver behind it; type is the UART's type where the driver has one.
  void AddPort(const std::string& name, const std::string& driver, const char* type = nullptr)
  {
    const fs::path tty = Context.SysRoot / "class" / "tty" / name;
    const fs::path driverDir = Context.SysRoot / "bus" / "drivers" / driver;
    fs::create_directories(tty / "device");
    fs::create_directories(driverDir);
    // The driver's name is carried by the last part of the link's target, as in sysfs. Ports with
    // the same driver share one target folder, which create_directories accepts when it already
    // exists.
    fs::create_directory_symlink(driverDir, tty / "device" / "driver");
    if (type != nullptr)
      std::ofstream(tty / "type") << type << '\n';
  }

  // The machine of most tests: a real port, one with no UART, a virtual console, two adapters.
  void AddUsualDevices()
  {
    AddPort("ttyS0", "serial8250", "4");
    // Type 0 marks a port with no UART behind it: it is refused by assign and left out of the
    // listing and of udevadm's trigger.
    AddPort("ttyS1", "serial8250", "0");
    // No "device" entry here, which is what sets a virtual console apart from a serial port.
    fs::create_directories(Context.SysRoot / "class" / "tty" / "tty1");
    AddPort("ttyUSB0", "ftdi_sio");
    AddPort("ttyUSB1", "ch341-uart");
    AddPort("ttyUSB2", "ftdi_sio");
  }

  // Runs one command as main would, with the program's name put in front of the arguments. The
  // stream buffers are swapped for the whole process, not for one thread, so while a command runs
  // on another thread the test must not write to std::cout or std::cerr.
  TRun Run(std::vector<const char*> args)
  {
    args.insert(args.begin(), "slotwatch-ports");
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = RunPorts(Context, static_cast<int>(args.size()), args.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
  }

  fs::path RulesPath() const { return Context.RulesDir / kRulesName; }
  std::string Rules() const { return ReadFile(RulesPath()); }

  // Leaves out the "info" queries, which only read, so what remains are the calls that change
  // something. An empty list means that udev was left alone.
  std::vector<std::string> UdevadmCalls() const
  {
    std::vector<std::string> calls;
    for (const std::string& line : Lines(ReadFile(Root / "udevadm.log")))
      if (!line.starts_with("info "))
        calls.push_back(line);
    return calls;
  }

  fs::path Root;
  TContext Context;
};

TEST(PortsRules, PackageGivesTheNamesToTheFirstTwoPorts)
{
  const std::string rules = ReadFile(SLOTWATCH_PACKAGE_RULES);
  std::vector<std::string> ruleLines;
  for (const std::string& line : Lines(rules))
    if (ParseRuleLine(line))
      ruleLines.push_back(line);
  // Ties the package's file to the program's own defaults: the same two lines in the same order,
  // and no other rule. A change to one without the other fails here.
  EXPECT_EQ(ruleLines, (std::vector<std::string>{DefaultRule(1), DefaultRule(2)}));
  EXPECT_EQ(Named(rules), "ttyS0:slotwatch-com1 ttyS1:slotwatch-com2");
}

TEST(PortsRules, ParsesRuleLines)
{
  // Blanks before the first key and around a comma are allowed, and the name in braces is split
  // off into its own field.
  const auto keys = ParseRuleLine(R"(  SUBSYSTEM=="tty",ATTRS{serial}=="A1" , SYMLINK+="x")");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<TRuleKey>{{"SUBSYSTEM", "", "==", "tty"},
                                          {"ATTRS", "serial", "==", "A1"},
                                          {"SYMLINK", "", "+=", "x"}}));
  EXPECT_FALSE(ParseRuleLine("  # a comment"));
  EXPECT_FALSE(ParseRuleLine(""));
  // In turn: no comma between keys, a quote left open, a value without quotes, a comma with
  // nothing after it, and a brace left open.
  for (const char* broken : {R"(SUBSYSTEM=="tty" KERNEL=="ttyS0")", R"(SUBSYSTEM=="tty)",
                             R"(SUBSYSTEM=tty)", R"(SUBSYSTEM=="tty",)", R"(ATTRS{serial=="x")"})
    EXPECT_THROW(ParseRuleLine(broken), std::invalid_argument) << broken;
}

TEST_F(TPortsTest, AssignWritesARuleThatNamesThatDeviceOnly)
{
  struct TCase {
    const char* Com;
    const char* Device;
    const char* Rule;
    const char* Named; // who gets which name by the file written
    const char* Note;
  };
  const TCase cases[] = {
      {"2", "/dev/ttyS0", R"(SUBSYSTEM=="tty", KERNEL=="ttyS0", SYMLINK+="slotwatch-com2")",
       "ttyS0:slotwatch-com1 ttyS0:slotwatch-com2", ""},
      {"1", "/dev/ttyUSB0",
       R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A10KZP4Q", ENV{ID_USB_INTERFACE_NUM}=="00", SYMLINK+="slotwatch-com1")",
       "ttyS1:slotwatch-com2 ttyUSB0:slotwatch-com1", "by its serial number, in any USB port"},
      // By its by-id link: the CH340 has no serial number, so its USB port names it.
      {"1", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
       R"(SUBSYSTEM=="tty", ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:3:1.0", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", SYMLINK+="slotwatch-com1")",
       "ttyS1:slotwatch-com2 ttyUSB1:slotwatch-com1",
       "no serial number, so COM1 follows the USB port it is plugged into"},
      // Its serial number FT"X*9 would end the quoted value early and match as a pattern.
      {"2", "/dev/ttyUSB2",
       R"(SUBSYSTEM=="tty", ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:4:1.0", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", SYMLINK+="slotwatch-com2")",
       "ttyS0:slotwatch-com1 ttyUSB2:slotwatch-com2",
       R"(serial number "FT"X*9" holds characters that a udev rule cannot match)"},
  };
  AddUsualDevices();
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Device);
    // Each case starts without a rules file or a log. Otherwise the assignment of the case before
    // would still count in Named, and its udevadm calls would be listed too.
    fs::remove(RulesPath());
    fs::remove(Root / "udevadm.log");
    const TRun run = Run({"assign", test.Com, test.Device});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    // Checks for a /dev/tty name because the by-id case passes a link under /dev/serial, and the
    // message has to give the device that the link leads to.
    EXPECT_NE(run.Out.find(std::string("COM") + test.Com + " is now /dev/tty"), std::string::npos)
        << run.Out;
    // An empty note is found at position 0, so the check passes for the case that has nothing to
    // remark.
    EXPECT_NE(run.Out.find(test.Note), std::string::npos) << run.Out;

    const std::string rules = Rules();
    const std::vector<std::string> lines = Lines(rules);
    EXPECT_NE(std::find(lines.begin(), lines.end(), test.Rule), lines.end()) << rules;
    // The file also holds the default rule for the number that was not assigned. In the first case
    // ttyS0 is COM2 by assignment and still COM1 by default, so it gets both names.
    EXPECT_EQ(Named(rules), test.Named) << rules;
    // The mode is compared exactly, as 0644: all users can read the assignments, and only the
    // owner can change them.
    EXPECT_EQ(fs::status(RulesPath()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // The order matters: the rules are reloaded before the change events are triggered, so that
    // the events are handled by the new rules, and settle then waits for them. All usable serial
    // devices are triggered, not just the assigned one, because the old holder of a name has to
    // lose it. ttyS1 is absent as it has no UART.
    EXPECT_EQ(UdevadmCalls(),
              (std::vector<std::string>{
                  "control --reload",
                  "trigger --action=change /dev/ttyS0 /dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyUSB2",
                  "settle --timeout=10"}));
  }
}

TEST_F(TPortsTest, AssignmentsReplaceAndUnassignRestoresTheDefaults)
{
  AddUsualDevices();
  ASSERT_EQ(Run({"assign", "1", "/dev/ttyUSB1"}).Status, 0);
  ASSERT_EQ(Run({"assign", "2", "/dev/ttyUSB0"}).Status, 0);
  EXPECT_EQ(Named(Rules()), "ttyUSB0:slotwatch-com2 ttyUSB1:slotwatch-com1");
  // A new assignment of COM1 replaces the old one; one device is not both COM1 and COM2.
  ASSERT_EQ(Run({"assign", "1", "/dev/ttyUSB2"}).Status, 0);
  EXPECT_EQ(Named(Rules()), "ttyUSB0:slotwatch-com2 ttyUSB2:slotwatch-com1");
  // A wrong request, so the status is 2. At this point ttyUSB0 still holds COM2 from the second
  // assignment.
  const TRun both = Run({"assign", "1", "/dev/ttyUSB0"});
  EXPECT_EQ(both.Status, 2);
  EXPECT_EQ(both.Err, "slotwatch-ports: /dev/ttyUSB0 is COM2 already; 'slotwatch-ports unassign "
                      "2' frees it\n");

  const TRun first = Run({"unassign", "2"});
  EXPECT_EQ(first.Status, 0);
  EXPECT_EQ(first.Out, "COM2 is /dev/ttyS1 again, by default.\n");
  // COM1's assignment survives, and the file now gives COM2 by the default rule, since Named sees
  // nothing but this file.
  EXPECT_EQ(Named(Rules()), "ttyS1:slotwatch-com2 ttyUSB2:slotwatch-com1");
  ASSERT_EQ(Run({"unassign", "1"}).Status, 0);
  // With no assignment left the file goes, and the package's rules apply again.
  EXPECT_FALSE(fs::exists(RulesPath()));
  // Repeating the command is not an error: with nothing to remove it reports the default and
  // returns 0.
  const TRun again = Run({"unassign", "1"});
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(again.Out, "COM1 has no assignment; it is /dev/ttyS0 by default.\n");
}

TEST_F(TPortsTest, ListsSerialDevicesWithTheirIdentityAndCom)
{
  AddUsualDevices();
  fs::remove_all(Context.SysRoot / "class" / "tty" / "ttyUSB2");
  // Since Linux 6.5 a port's device is the serial core's, under its controller: the driver to
  // show is the hardware's, above both.
  const fs::path pnp = Context.SysRoot / "devices" / "pnp0" / "00:05";
  // Three nested devices, each with its own driver: "serial" on 00:05, "ctrl" on 00:05:0 and
  // "port" on 00:05:0.0. The listing has to show "serial", though the tty points at the innermost.
  const fs::path port = pnp / "00:05:0" / "00:05:0.0";
  fs::create_directories(port);
  for (const auto& [device, driver] :
       {std::pair(pnp, "serial"), std::pair(pnp / "00:05:0", "ctrl"), std::pair(port, "port")}) {
    fs::create_directories(Context.SysRoot / "bus" / "drivers" / driver);
    fs::create_directory_symlink(Context.SysRoot / "bus" / "drivers" / driver, device / "driver");
  }
  // The plain folder made by AddPort has to go first, as a link cannot be created over it. The
  // link matters because the way up to the hardware starts from its target.
  fs::remove_all(Context.SysRoot / "class" / "tty" / "ttyS0" / "device");
  fs::create_directory_symlink(port, Context.SysRoot / "class" / "tty" / "ttyS0" / "device");
  // No rules file exists in this test, yet ttyUSB1 is listed as COM2: that column comes from
  // udev's recorded answers, not from the assignments.
  const TRun run = Run({});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "/dev/ttyS0    COM1  serial: serial port\n"
            "/dev/ttyUSB0  -     ftdi_sio: FT232 Serial (UART) IC, serial number A10KZP4Q\n"
            "              by-id   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP4Q-if00-port0\n"
            "              by-path /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
            "/dev/ttyUSB1  COM2  ch341: CH340 serial converter, no serial number\n"
            "              by-id   /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n"
            "              by-path /dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0\n");
}

TEST_F(TPortsTest, ListSaysWhichComHasNoDevice)
{
  fs::create_directories(Context.SysRoot / "class" / "tty" / "tty1");
  EXPECT_EQ(Run({}).Out, "No serial devices.\n"
                         "COM1: no device; by default /dev/ttyS0\n"
                         "COM2: no device; by default /dev/ttyS1\n");
  // An adapter that was given COM1 and is not plugged in now.
  AddPort("ttyUSB0", "ftdi_sio");
  ASSERT_EQ(Run({"assign", "1", "/dev/ttyUSB0"}).Status, 0);
  // Taking the tty out of sysfs plays the unplugging. The rules file stays, so COM1 is reported as
  // assigned and not as a default.
  fs::remove_all(Context.SysRoot / "class" / "tty" / "ttyUSB0");
  EXPECT_EQ(Run({}).Out, "No serial devices.\n"
                         "COM1: no device; assigned to FT232 Serial (UART) IC, serial number "
                         "A10KZP4Q\n"
                         "COM2: no device; by default /dev/ttyS1\n");
}

TEST_F(TPortsTest, RefusesWhatItCannotDo)
{
  // One refused command and the user it runs as. Status 2 stands for a request that is wrong in
  // itself, 1 for a valid one that this user may not carry out. Message is only a part of the
  // error text.
  struct TCase {
    std::vector<const char*> Args;
    uid_t Euid;
    int Status;
    std::string Message;
  };
  const TCase cases[] = {
      {{"assign", "3", "/dev/ttyUSB0"}, 0, 2, "N: the COM number is 1 or 2, not 3"},
      {{"assign", "0", "/dev/ttyUSB0"}, 0, 2, "N: the COM number is 1 or 2, not 0"},
      {{"unassign", "COM1"}, 0, 2, "N: the COM number is 1 or 2, not COM1"},
      {{"assign", "1"}, 0, 2, "DEVICE is required"},
      {{"assign", "1", "/dev/ttyUSB7"}, 0, 2, "/dev/ttyUSB7: no such device"},
      {{"assign", "1", "/dev/null"}, 0, 2, "/dev/null is not a serial device"},
      {{"assign", "1", "/dev/tty1"}, 0, 2, "/dev/tty1 is not a serial device"},
      {{"assign", "1", "/dev/ttyS1"},
       0,
       2,
       "/dev/ttyS1 is a serial port with no UART behind it on this machine"},
      {{"assign", "1", "ttyUSB0"},
       0,
       2,
       "ttyUSB0 is not a device path; give one under /dev, such as /dev/ttyUSB0"},
      {{"assign", "1", "/dev/../dev/ttyUSB0"}, 0, 2, "/dev/../dev/ttyUSB0 is not a device path"},
      {{"assign", "1", "/dev/ttyUSB0"},
       1000,
       1,
       "assign 1 /dev/ttyUSB0 changes udev's rules and needs root: sudo slotwatch-ports assign "
       "1 /dev/ttyUSB0"},
      {{"unassign", "1"}, 1000, 1, "needs root: sudo slotwatch-ports unassign 1"},
  };
  AddUsualDevices();
  for (const TCase& test : cases) {
    // Reads the first two arguments, so each row needs at least two.
    SCOPED_TRACE(test.Args[0] + std::string(" ") + test.Args[1]);
    Context.Euid = test.Euid;
    const TRun run = Run(test.Args);
    EXPECT_EQ(run.Status, test.Status);
    EXPECT_TRUE(run.Err.starts_with("slotwatch-ports: ")) << run.Err;
    EXPECT_NE(run.Err.find(test.Message), std::string::npos) << run.Err;
    // A refusal leaves no trace: no normal output, no rules file and no udevadm call beyond
    // queries. As nothing is written, the cases need no cleaning up between them.
    EXPECT_EQ(run.Out, "");
    EXPECT_FALSE(fs::exists(RulesPath()));
    EXPECT_EQ(UdevadmCalls(), std::vector<std::string>{});
  }
}

TEST_F(TPortsTest, SaysWhenTheRuleCannotBeWrittenOrApplied)
{
  AddUsualDevices();
  // The steps fail one after another from here: writing the file, reloading, settling, and last
  // starting udevadm at all.
  Context.RulesDir = Root / "no-such-folder";
  TRun run = Run({"assign", "1", "/dev/ttyUSB0"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "slotwatch-ports: cannot write " + (Root / "no-such-folder").string() +
                         "/60-slotwatch.rules: No such file or directory\n");

  Context.RulesDir = Root / "rules.d";
  // Status 1 although the file has been written, so the message has to say that the rule is in
  // place and when it will take effect. The next runs assign the same device to COM1 again, which
  // is allowed.
  setenv("FAKE_UDEVADM_FAIL", "control", 1);
  run = Run({"assign", "1", "/dev/ttyUSB0"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "slotwatch-ports: udevadm could not reload the rules: Failed to send reload "
                     "request: Connection refused; " +
                         RulesPath().string() +
                         " is in place and takes effect when the device is plugged in again or "
                         "at the next start\n");

  // A udev that is slow to move the names: the rule is in place and applied all the same.
  setenv("FAKE_UDEVADM_FAIL", "settle", 1);
  // Only the wait failed, so this is a warning on the error stream and the status is still 0.
  run = Run({"assign", "1", "/dev/ttyUSB0"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "slotwatch-ports: udev has not handled the change within 10 s; the names "
                     "move when it has\n");

  Context.Udevadm = (Root / "no-udevadm").string();
  run = Run({"assign", "1", "/dev/ttyUSB0"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err,
            "slotwatch-ports: cannot run " + Context.Udevadm + ": No such file or directory\n");
}

TEST_F(TPortsTest, RefusesARulesFileItDidNotWrite)
{
  AddUsualDevices();
  // The comma between the two keys is missing, so the line does not parse as a rule. Even
  // unassign, which would only take something away, stops with status 1.
  std::ofstream(RulesPath()) << "SUBSYSTEM==\"tty\" KERNEL==\"ttyS0\"\n";
  const TRun run = Run({"unassign", "1"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("holds what slotwatch-ports did not write"), std::string::npos) << run.Err;
}

// The program itself, pointed at the test's machine through its environment: the tests' build
// reads it; the installed program, which root runs, does not.
TEST_F(TPortsTest, OnlyTheTestBuildReadsItsTestEnvironment)
{
  AddPort("ttyS0", "serial8250", "4");
  // Set in this process so that the programs started below inherit them.
  setenv("SLOTWATCH_PORTS_SYSFS", Context.SysRoot.c_str(), 1);
  setenv("SLOTWATCH_PORTS_RULES_DIR", Context.RulesDir.c_str(), 1);
  setenv("SLOTWATCH_PORTS_UDEVADM", Context.Udevadm.c_str(), 1);
  const std::string fixtureListing = "/dev/ttyS0  COM1  serial8250: serial port\n"
                                     "COM2: no device; by default /dev/ttyS1\n";
  const TProgramResult listed = RunProgram({SLOTWATCH_PORTS_TEST_PROGRAM});
  EXPECT_EQ(listed.Status, 0);
  EXPECT_EQ(listed.Out, fixtureListing);
  const TProgramResult wrong =
      RunProgram({SLOTWATCH_PORTS_TEST_PROGRAM, "assign", "5", "/dev/ttyS0"});
  EXPECT_EQ(wrong.Status, 2);
  // Compares only the first line of the error output, so further lines after it do not matter.
  EXPECT_EQ(Lines(wrong.Err).at(0), "slotwatch-ports: N: the COM number is 1 or 2, not 5");

  // Removes what the test build logged, so that a log found afterwards can only come from the
  // installed program.
  fs::remove(Root / "udevadm.log");
  const TProgramResult installed = RunProgram({SLOTWATCH_PORTS_PROGRAM});
  EXPECT_NE(installed.Out, fixtureListing);
  EXPECT_FALSE(fs::exists(Root / "udevadm.log")) << "the installed program ran the fake udevadm";
  // Cleared by hand, since the variables would otherwise stay set for later tests and point at a
  // folder that TearDown has removed.
  unsetenv("SLOTWATCH_PORTS_SYSFS");
  unsetenv("SLOTWATCH_PORTS_RULES_DIR");
  unsetenv("SLOTWATCH_PORTS_UDEVADM");
}

// Two commands at once: the second waits until the first has written its rules and reads them
// then, so neither assignment is lost. The test plays the first command by holding the folder.
TEST_F(TPortsTest, CommandsAtOnceKeepEachOthersAssignments)
{
  AddUsualDevices();
  // flock belongs to the open file description, not to the process, so this lock also holds back a
  // command on another thread that opens the folder itself. O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int folder = open(Context.RulesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  // Read under the lock and before the second command starts, so it holds no assignment yet.
  TRulesFile first = ReadRulesFile(RulesPath());

  // Atomic because both threads use it while the command runs; the result itself is read only
  // after join.
  std::atomic<bool> done = false;
  TRun second;
  std::thread command([&] {
    second = Run({"assign", "1", "/dev/ttyUSB0"});
    done = true;
  });
  // The second command must not write while the first one holds the rules.
  for (int i = 0; i < 30 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop gives the command up to 30 times 10 ms to break the rule. This has to be EXPECT: an
  // ASSERT would return while the thread is still joinable, and its destructor would end the whole
  // test program.
  EXPECT_FALSE(done);

  // The index is the COM number less one, so Coms[1] is COM2.
  first.Coms[1] = AssignmentFor(Context, 2, "/dev/ttyUSB1");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the lock is released on the next line.
  std::ofstream(RulesPath()) << RenderRulesFile(first);
  flock(folder, LOCK_UN);
  close(folder);
  command.join();

  EXPECT_EQ(second.Status, 0) << second.Err;
  // COM1 from the waiting command and COM2 from the lock holder are both there. Had the command
  // read the rules before it got the lock, it would have written the file without COM2's
  // assignment.
  EXPECT_EQ(Named(Rules()), "ttyUSB0:slotwatch-com1 ttyUSB1:slotwatch-com2");
}

} // namespace
