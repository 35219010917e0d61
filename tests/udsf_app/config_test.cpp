/*
 * Feeds small configuration texts to config::udsf_config and checks the fields, the return code,
 * the failure text and the lines that display() prints. load_text puts a text in a temporary file,
 * runs load() with both standard streams captured, and returns the object with its result and
 * output. The tests then compare fields and captured text, or pass the same object to display_of
 * for a second, separate capture. The logger is shared by the whole process and has to be set up
 * before the first load, since the loader's log lines are looked for in the captured standard
 * output.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Logger.h"
#include "test_support.h"
#include "udsf_config.h"

using udsf_test::TempDir;

namespace {

// Loads a configuration text and keeps what the loader logged and printed.
struct Loaded {
  config::udsf_config cfg;
  int result = 0;
  std::string out;
  std::string err;
};

// An empty text stands for a missing file: the path points into a new directory where nothing was
// written, so load() fails on opening it. An existing but empty file therefore cannot be tested
// through this helper. The name matters where a test looks for it in the loader's message.
Loaded load_text(const std::string &text, const std::string &name = "udsf.conf") {
  // The static initialiser runs on the first call and is skipped later, so the logger is
  // initialised once however many texts are loaded.
  static const bool logger_ready = [] {
    Logger::init("UDSF", true, false);
    return true;
  }();
  (void)logger_ready;
  TempDir dir;
  const std::string path = text.empty() ? dir.path() + "/missing.conf" : dir.write(name, text);
  Loaded l;
  // GoogleTest allows one capture per stream at a time, so both must be ended before the function
  // returns; otherwise a later display_of or load_text would abort the run.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  l.result = l.cfg.load(path);
  l.out = testing::internal::GetCapturedStdout();
  l.err = testing::internal::GetCapturedStderr();
  return l;
}

// Has its own capture, so the returned text holds what display() printed and nothing from the load
// before it.
std::string display_of(config::udsf_config &cfg) {
  testing::internal::CaptureStdout();
  cfg.display();
  return testing::internal::GetCapturedStdout();
}

// The instance, the port and the MYSQL values all differ from the defaults checked further down,
// so a key that the loader skips shows up as a failed comparison.
const char *kFull = R"(UDSF = {
  INSTANCE_ID = 7;
  PID_DIRECTORY = "/var/run";
  INTERFACES = {
    SBI = {
      INTERFACE_NAME = "eth9";
      IPV4_ADDRESS = "10.1.2.3";
      PORT = 8080;
    };
  };
  MYSQL = {
    MYSQL_SERVER = "db.example";
    MYSQL_USER = "u";
    MYSQL_PASS = "s3cret-pass";
    MYSQL_DB = "d";
    MYSQL_PORT = 3307;
  };
};
)";

} // namespace

TEST(Config, FullFileFillsEveryField) {
  Loaded l = load_text(kFull);
  ASSERT_EQ(l.result, 0) << l.out;
  EXPECT_EQ(l.cfg.instance, 7u);
  EXPECT_EQ(l.cfg.pid_dir, "/var/run");
  EXPECT_EQ(l.cfg.sbi.if_name, "eth9");
  EXPECT_EQ(l.cfg.sbi.ipv4, "10.1.2.3");
  EXPECT_EQ(l.cfg.sbi.port, 8080u);
  EXPECT_EQ(l.cfg.mysql.server, "db.example");
  EXPECT_EQ(l.cfg.mysql.user, "u");
  EXPECT_EQ(l.cfg.mysql.password, "s3cret-pass");
  EXPECT_EQ(l.cfg.mysql.db, "d");
  EXPECT_EQ(l.cfg.mysql.port, 3307u);
  EXPECT_NE(l.out.find("Load UDR system configuration file("), std::string::npos);
  // An empty reason goes with result 0; the failing cases below expect -1 and a reason that is not
  // empty.
  EXPECT_EQ(l.cfg.failure(), "");
}

TEST(Config, FailuresAreReportedWithTheirReason) {
  struct Case {
    const char *name;
    std::string text;
    const char *reason; // how the error line, and the reason kept, begin
  };
  // Groups that are not at fault are present but empty, so the reason cannot come from another
  // group. For example, the text without INTERFACES still has MYSQL, and its reason must name
  // UDSF.INTERFACES.
  const Case cases[] = {
      {"missing file", "", "I/O error while reading file "},
      {"syntax error on line 7", "UDSF = {\n\n\n\n\n\n  INSTANCE_ID = ;\n};\n", "Parse error at "},
      // The library's path of a missing root child starts with a dot.
      {"no UDSF group", "OTHER = {};\n", "SettingNotFoundException : .UDSF"},
      {"no INTERFACES group", "UDSF = { MYSQL = {}; };\n",
       "SettingNotFoundException : UDSF.INTERFACES"},
      {"no SBI group", "UDSF = { INTERFACES = {}; MYSQL = {}; };\n",
       "SettingNotFoundException : UDSF.INTERFACES.SBI"},
      {"no MYSQL group", "UDSF = { INTERFACES = { SBI = {}; }; };\n",
       "SettingNotFoundException : UDSF.MYSQL"},
      // A group written as another kind fails like a missing one.
      {"UDSF a list", "UDSF = (1);\n", "SettingTypeException : UDSF"},
      {"UDSF a number", "UDSF = 5;\n", "SettingTypeException : UDSF"},
      {"INTERFACES a string", "UDSF = { INTERFACES = \"eth0\"; MYSQL = {}; };\n",
       "SettingTypeException : UDSF.INTERFACES"},
      {"INTERFACES a list", "UDSF = { INTERFACES = ( { SBI = {}; } ); MYSQL = {}; };\n",
       "SettingTypeException : UDSF.INTERFACES"},
      {"SBI a number", "UDSF = { INTERFACES = { SBI = 8080; }; MYSQL = {}; };\n",
       "SettingTypeException : UDSF.INTERFACES.SBI"},
      {"SBI an array", "UDSF = { INTERFACES = { SBI = [\"lo\"]; }; MYSQL = {}; };\n",
       "SettingTypeException : UDSF.INTERFACES.SBI"},
      {"MYSQL a string", "UDSF = { INTERFACES = { SBI = {}; }; MYSQL = \"db\"; };\n",
       "SettingTypeException : UDSF.MYSQL"},
      {"MYSQL an empty list", "UDSF = { INTERFACES = { SBI = {}; }; MYSQL = (); };\n",
       "SettingTypeException : UDSF.MYSQL"},
  };
  for (const Case &c : cases) {
    Loaded l = load_text(c.text);
    EXPECT_EQ(l.result, -1) << c.name;
    const std::string reason = l.cfg.failure();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The tail
    // is left open because the I/O and parse reasons go on with text that varies, such as the
    // temporary path.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
    // The kept reason is exactly what the error line says, for standard error when
    // the log goes nowhere.
    EXPECT_NE(l.out.find("[udsf_app] [error] " + reason + "\n"), std::string::npos)
        << c.name << "\n"
        << l.out;
  }
  // Exact texts where nothing varies.
  EXPECT_EQ(load_text("UDSF = 5;\n").cfg.failure(), "SettingTypeException : UDSF");
  EXPECT_EQ(load_text("OTHER = {};\n").cfg.failure(), "SettingNotFoundException : .UDSF");
}

TEST(Config, AGroupOfAnotherKindKeepsWhatWasReadBeforeIt) {
  // Loading is not all or nothing. INSTANCE_ID and SBI are read before MYSQL turns out to be a
  // number, so the object keeps 4 and 81 although load() returns -1. A caller must go by the
  // result, not by fields that look filled in.
  Loaded l = load_text(
      "UDSF = { INSTANCE_ID = 4; INTERFACES = { SBI = { PORT = 81; }; }; MYSQL = 1; };\n");
  EXPECT_EQ(l.result, -1);
  EXPECT_EQ(l.cfg.instance, 4u);
  EXPECT_EQ(l.cfg.sbi.port, 81u);
}

TEST(Config, ParseErrorNamesTheLine) {
  Loaded l = load_text("UDSF = {\n\n\n\n\n\n  INSTANCE_ID = ;\n};\n", "seven.conf");
  EXPECT_EQ(l.result, -1);
  EXPECT_NE(l.out.find("seven.conf:7 - "), std::string::npos) << l.out;
  EXPECT_NE(l.cfg.failure().find("seven.conf:7 - "), std::string::npos) << l.cfg.failure();
}

TEST(Config, InstanceIdIsShownAsTheSignedDecimalOfItsLow32Bits) {
  struct Case {
    const char *value; // nullptr: the key is missing
    uint32_t instance;
    const char *shown;
  };
  // The field is unsigned but shown as signed: 4294967295 has all 32 bits set and reads as -1,
  // while 2147483648 has just the top bit and reads as -2147483648. 4294967297 is 2^32 + 1, so its
  // low 32 bits leave 1. A string, a fraction, a boolean or a missing key leaves 0, and the load
  // still succeeds.
  const Case cases[] = {
      {"7", 7u, "7"},
      {"0", 0u, "0"},
      {"2147483647", 2147483647u, "2147483647"},
      {"4294967295", 4294967295u, "-1"},
      {"0xFFFFFFFF", 4294967295u, "-1"},
      {"2147483648", 2147483648u, "-2147483648"},
      // The library keeps a plain integer in 32 bits, so -1 has the bits of 4294967295.
      {"-1", 4294967295u, "-1"},
      // A 64-bit integer setting gives its low 32 bits.
      {"5L", 5u, "5"},
      {"4294967295L", 4294967295u, "-1"},
      {"4294967297L", 1u, "1"},
      {"\"3\"", 0u, "0"},
      {"2.5", 0u, "0"},
      {"true", 0u, "0"},
      {nullptr, 0u, "0"},
  };
  for (const Case &c : cases) {
    const std::string key = c.value ? std::string("INSTANCE_ID = ") + c.value + "; " : "";
    Loaded l = load_text("UDSF = { " + key + "INTERFACES = { SBI = {}; }; MYSQL = {}; };\n");
    ASSERT_EQ(l.result, 0) << key << l.out;
    EXPECT_EQ(l.cfg.instance, c.instance) << key;
    // The label fixes where the value starts and the newline where it ends, so an expected 5
    // cannot match a printed 50, nor 1 a printed -1.
    const std::string shown =
        std::string("- Instance .........................................: ") + c.shown + "\n";
    EXPECT_NE(display_of(l.cfg).find(shown), std::string::npos) << key;
  }
}

TEST(Config, EmptyGroupsKeepDefaultsAndTheDisplayMasksThePassword) {
  // The groups must exist, but the keys inside them are optional: empty groups load with result 0.
  Loaded l = load_text("UDSF = { INTERFACES = { SBI = {}; }; MYSQL = {}; };\n");
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.cfg.mysql.server, "127.0.0.1");
  EXPECT_EQ(l.cfg.mysql.user, "root");
  EXPECT_EQ(l.cfg.mysql.password, "");
  EXPECT_EQ(l.cfg.mysql.db, "kalwen");
  EXPECT_EQ(l.cfg.mysql.port, 0u);
  EXPECT_EQ(l.cfg.sbi.port, 0u);

  const std::string empty_pass = display_of(l.cfg);
  Loaded full = load_text(kFull);
  const std::string with_pass = display_of(full.cfg);
  EXPECT_EQ(with_pass.find("s3cret-pass"), std::string::npos);

  // Cuts out the password line without its newline. If the label were missing, substr would throw
  // on npos and fail the test, rather than let two empty strings compare equal.
  auto pass_line = [](const std::string &d) {
    const auto at = d.find("- MYSQL Pass ");
    return d.substr(at, d.find('\n', at) - at);
  };
  // The line must be the same for an empty and a set password, so the mask gives away neither the
  // length nor whether there is one.
  EXPECT_EQ(pass_line(empty_pass), pass_line(with_pass));
  EXPECT_NE(empty_pass.find("- MYSQL Server Addr.................................: 127.0.0.1"),
            std::string::npos);
  EXPECT_NE(empty_pass.find("- MYSQL DB .........................................: kalwen"),
            std::string::npos);
}

TEST(Config, DisplayHasEighteenLinesOnTheConfigurationsLogger) {
  Loaded l = load_text(kFull);
  const std::string d = display_of(l.cfg);
  int lines = 0;
  // Counts the tag of the configurations logger, restarting one character after each hit. A line
  // added to or removed from display() changes the expected 18.
  for (std::size_t at = d.find("[configurations] [info ] "); at != std::string::npos;
       at = d.find("[configurations] [info ] ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 18);
  EXPECT_NE(d.find("- Instance .........................................: 7\n"), std::string::npos);
  EXPECT_NE(d.find("    port .................: 8080\n"), std::string::npos);
  EXPECT_NE(d.find("- MYSQL Port .......................................: 3307\n"),
            std::string::npos);
}

TEST(Config, ValuesOfAnotherKindLeaveTheDefault) {
  // Unlike a group of another kind, a value of another kind is not an error. The quoted "80" is
  // not converted, so the port stays 0, and the number 1 does not replace the user root.
  Loaded l = load_text(
      R"(UDSF = { INSTANCE_ID = "3"; INTERFACES = { SBI = { PORT = "80"; IPV4_ADDRESS = 5; }; };
    MYSQL = { MYSQL_PORT = "3306"; MYSQL_USER = 1; }; };
)");
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.cfg.instance, 0u);
  EXPECT_EQ(l.cfg.sbi.port, 0u);
  EXPECT_EQ(l.cfg.sbi.ipv4, "");
  EXPECT_EQ(l.cfg.mysql.port, 0u);
  EXPECT_EQ(l.cfg.mysql.user, "root");
}

TEST(Config, ReadTakesTheInterfaceAddress) {
  struct Case {
    const char *ipv4;
    const char *ifname;
    int result;
    const char *address;
  };
  // The exact lower-case word read asks for a lookup; READ and the form with a leading space are
  // kept as plain text. Those two name lo, so a lookup made by mistake would show as 127.0.0.1.
  const Case cases[] = {
      {"read", "lo", 0, "127.0.0.1"},
      {"read", "nosuchif0", -1, "read"},
      // Only the first 15 characters name the interface.
      {"read", "nosuchinterface-but-much-longer", -1, "read"},
      {"READ", "lo", 0, "READ"},
      {" read", "lo", 0, " read"},
  };
  for (const Case &c : cases) {
    Loaded l =
        load_text(std::string("UDSF = { INTERFACES = { SBI = { INTERFACE_NAME = \"") + c.ifname +
                  "\"; IPV4_ADDRESS = \"" + c.ipv4 + "\"; PORT = 9; }; }; MYSQL = {}; };\n");
    EXPECT_EQ(l.result, c.result) << c.ipv4 << " " << c.ifname;
    EXPECT_EQ(l.cfg.sbi.ipv4, c.address) << c.ipv4 << " " << c.ifname;
    if (c.result == 0 && std::string(c.ipv4) == "read") {
      EXPECT_NE(l.out.find("ip = 127.0.0.1"), std::string::npos);
      EXPECT_EQ(l.cfg.sbi.port, 9u);
    }
    if (c.result == -1) {
      EXPECT_EQ(l.err.rfind("ioctl: ", 0), 0u) << l.err;
      // The reason carries the name as configured, even when it is longer than the 15 characters
      // used for the lookup.
      EXPECT_EQ(l.cfg.failure(),
                std::string("the IPv4 address of interface ") + c.ifname + " cannot be read");
      EXPECT_EQ(l.out.find("[error]"), std::string::npos) << "the system's message is the report";
      EXPECT_EQ(l.cfg.sbi.port, 0u) << "PORT must not be read after a failed lookup";
    }
  }
}
