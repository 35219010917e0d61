/*
 * Runs the program once per table row with a fixed argument vector and compares exit status,
 * standard output and the presence of error output. Each row gets its own temporary directory and
 * process, so rows share nothing but the expected texts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using udsf_test::Process;
using udsf_test::TempDir;

namespace {

// Compared whole, so every space and line break counts, the double ones too.
const std::string kUsage =
    "\n"
    "Usage:  UDSF  [OPTIONS]...\n"
    "  -h, --help                   Print help and exit\n"
    "  -c, --libconfigcfg filename  Read the application configuration from this file.\n"
    "  -o, --stdoutlog              Send the application logs to STDOUT fd.\n"
    "  -r, --rotatelog              Send the application logs to local file (in  current "
    "working directory).\n";

} // namespace

// Every argument vector here ends before the configuration is read.
TEST(CommandLine, MessagesAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    // Only whether stderr is empty is checked, not its wording.
    bool diagnostic_on_stderr;
  };
  const std::string failed = "Options::parse() failed\n";
  // Order matters: "--help -x" prints just the usage, while "-x -h" reports the bad option first
  // and still exits 0.
  const std::vector<Case> cases = {
      {{}, failed, 1, false},
      {{"-o", "-r"}, failed, 1, false},
      {{"-x", "-c", "never-read.conf"}, "Unrecognized option [63]\n" + failed, 1, true},
      {{"--nosuch", "-c", "never-read.conf"}, "Unrecognized option [63]\n" + failed, 1, true},
      {{"-c"}, "Option -l (libconfig config) requires an argument\n" + failed, 1, true},
      {{"--libconfigcfg"}, "Option -l (libconfig config) requires an argument\n" + failed, 1, true},
      {{"--stdoutlog=yes", "-c", "f.conf"},
       "Option -o do not requires an argument, can be also set with option -r.\n" + failed,
       1,
       true},
      {{"--rotatelog=yes", "-c", "f.conf"},
       "Option -r do not requires an argument, can be also set with option -o.\n" + failed,
       1,
       true},
      {{"-h"}, kUsage, 0, false},
      {{"--help", "-x"}, kUsage, 0, false},
      {{"-c", "never-read.conf", "-h"}, kUsage, 0, false},
      {{"-x", "-h"}, "Unrecognized option [63]\n" + kUsage, 0, true},
  };
  for (const Case &c : cases) {
    // Declared before the process, so it is destroyed after it.
    TempDir dir;
    Process p(c.args, dir.path());
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    // A wrong status ends the whole test, skipping later rows; the output checks below let it go
    // on.
    ASSERT_EQ(p.wait_exit(), c.status) << joined;
    EXPECT_EQ(p.out(), c.out) << joined;
    EXPECT_EQ(!p.err().empty(), c.diagnostic_on_stderr) << joined << p.err();
  }
}
