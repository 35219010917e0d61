/*
 * Reads the command line into static settings and a bit mask that records which options were
 * given. parse runs the getopt loop first and then validates the mask, because the check depends
 * on the bits set by the loop. The settings stay in place for the rest of the process.
 */
#include "Options.h"

#include <getopt.h>

#include <cstdlib>
#include <iostream>

int Options::options = 0;
std::string Options::m_libconfigcfg;
bool Options::m_log_stdout = false;
bool Options::m_log_rot_file_log = false;

void Options::help() {
  std::cout << std::endl
            << "Usage:  UDSF  [OPTIONS]..." << std::endl
            << "  -h, --help                   Print help and exit" << std::endl
            << "  -c, --libconfigcfg filename  Read the application configuration from this file."
            << std::endl
            << "  -o, --stdoutlog              Send the application logs to STDOUT fd." << std::endl
            << "  -r, --rotatelog              Send the application logs to local file (in  "
               "current working directory)."
            << std::endl;
}

// Validation runs even after a parsing error, and both must succeed.
bool Options::parse(int argc, char **argv) {
  const bool parsed = parseInputOptions(argc, argv);
  const bool valid = validateOptions();
  return parsed && valid;
}

// Only the configuration file is mandatory; the two log switches may be absent.
bool Options::validateOptions() { return (options & libconfigcfg) == libconfigcfg; }

bool Options::parseInputOptions(int argc, char **argv) {
  static const struct option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"libconfigcfg", required_argument, nullptr, 'c'},
      {"stdoutlog", no_argument, nullptr, 'o'},
      {"rotatelog", no_argument, nullptr, 'r'},
      {nullptr, 0, nullptr, 0},
  };

  bool result = true;
  int c;
  int option_index = 0;
  // Only c is followed by a colon and so takes an argument. Long names return the same letters, so
  // one switch serves both forms.
  while ((c = getopt_long(argc, argv, "horc:", long_options, &option_index)) != -1) {
    switch (c) {
    case 'h':
      help();
      // Help ends the process here, so options after it are not read and validation is never
      // reached.
      exit(0);
    case 'c':
      // Copied into a string; if the option is repeated, the last file name wins.
      m_libconfigcfg = optarg;
      options |= libconfigcfg;
      break;
    case 'o':
      m_log_stdout = true;
      options |= log_stdout;
      break;
    case 'r':
      m_log_rot_file_log = true;
      options |= log_rot_file_log;
      break;
    case '?':
      // getopt_long returns a question mark for a bad option and leaves its letter in optopt: c
      // when the file name is missing, o for "--stdoutlog=x".
      switch (optopt) {
      case 'o':
        std::cout << "Option -o do not requires an argument, can be also set with option -r."
                  << std::endl;
        break;
      case 'r':
        std::cout << "Option -r do not requires an argument, can be also set with option -o."
                  << std::endl;
        break;
      case 'c':
        std::cout << "Option -l (libconfig config) requires an argument" << std::endl;
        break;
      default:
        std::cout << "Unrecognized option [" << c << "]" << std::endl;
        break;
      }
      // The loop goes on after an error, so one run reports further bad options too.
      result = false;
      break;
    default:
      std::cout << "Unrecognized option [" << c << "]" << std::endl;
      result = false;
      break;
    }
  }
  return result;
}
