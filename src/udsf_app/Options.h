/*
 * Keeps the parsed command line in static members, so parse has to succeed before main reads the
 * log switches and the configuration path through the getters.
 */
#pragma once

#include <string>

// Command-line settings; static only, never instantiated.
class Options {
public:
  static bool parse(int argc, char **argv);
  static bool parseInputOptions(int argc, char **argv);
  static bool validateOptions();
  static void help();

  static const std::string &getlibconfigConfig() { return m_libconfigcfg; }
  static const bool &getlogStdout() { return m_log_stdout; }
  static const bool &getlogRotFilelog() { return m_log_rot_file_log; }

private:
  // One bit each, so a single int can hold several: 0x01 | 0x04 gives 0x05.
  enum OptionsSelected { libconfigcfg = 0x01, log_stdout = 0x02, log_rot_file_log = 0x04 };

  static int options;
  static std::string m_libconfigcfg;
  static bool m_log_stdout;
  static bool m_log_rot_file_log;
};
