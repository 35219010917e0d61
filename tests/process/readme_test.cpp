// The README's Galera set-up is meant to be copied as written: its HAProxy block
// must be the configuration that scripts/galera.sh runs (and the cluster test
// proves), and it must name every node setting that the script uses.
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> lines_of(const std::string &relative) {
  std::ifstream in(std::string(UDSF_SOURCE_DIR) + "/" + relative);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The README's text from `heading` to the next heading of the same or a higher level.
std::vector<std::string> readme_section(const std::string &heading) {
  const auto lines = lines_of("README.md");
  std::vector<std::string> out;
  bool in = false, fenced = false;
  for (const auto &line : lines) {
    if (!in) {
      in = line == heading;
      continue;
    }
    // A comment line of a code block is no heading.
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (!fenced && line.rfind("#", 0) == 0 && line.find(' ') <= heading.find(' ')) break;
    out.push_back(line);
  }
  return out;
}

// The fenced block of the section whose first line is `first`.
std::vector<std::string> fenced_block(const std::vector<std::string> &section,
                                      const std::string &first) {
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i].rfind("```", 0) != 0 || i + 1 >= section.size() ||
        trimmed(section[i + 1]) != first)
      continue;
    std::vector<std::string> block;
    for (std::size_t j = i + 1; j < section.size() && section[j].rfind("```", 0) != 0; ++j)
      block.push_back(section[j]);
    return block;
  }
  return {};
}

// The lines of the script's heredoc that writes `file`.
std::vector<std::string> heredoc(const std::vector<std::string> &script, const std::string &file) {
  std::vector<std::string> out;
  std::string end;
  for (const auto &line : script) {
    if (end.empty()) {
      const auto at = line.find(file + "\" <<");
      if (at != std::string::npos) end = trimmed(line.substr(at + file.size() + 4));
      continue;
    }
    if (line == end) return out;
    out.push_back(line);
  }
  return {};
}

// What a site changes (addresses, ports, the check's and the socket's paths) and
// what HAProxy ignores (comments, blank lines, indentation) are left out.
std::string normalised(const std::vector<std::string> &config) {
  static const std::regex address(R"(\b\d{1,3}(\.\d{1,3}){3}:(\d+|\$\w+|\$\{\w+(\[\w+\])?\}))");
  static const std::regex check_command(R"(^(external-check command) .*)");
  static const std::regex unix_socket(R"(\bunix@\S+)");
  static const std::regex spaces(R"([ \t]+)");
  std::string out;
  for (const auto &raw : config) {
    std::string line = trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    line = std::regex_replace(line, spaces, " ");
    line = std::regex_replace(line, address, "ADDRESS:PORT");
    line = std::regex_replace(line, check_command, "$1 CHECK");
    line = std::regex_replace(line, unix_socket, "unix@SOCKET");
    out += line + "\n";
  }
  return out;
}

TEST(Readme, HaproxyBlockIsTheOneTheClusterScriptRuns) {
  const auto readme = fenced_block(readme_section("### On a Galera cluster"), "global");
  const auto script = heredoc(lines_of("scripts/galera.sh"), "/haproxy.cfg");
  ASSERT_FALSE(readme.empty()) << "no fenced block starting with 'global' in the Galera section";
  ASSERT_FALSE(script.empty()) << "no heredoc writing haproxy.cfg in scripts/galera.sh";
  const std::string from_readme = normalised(readme);
  ASSERT_NE(from_readme.find("listen galera\n"), std::string::npos) << from_readme;
  EXPECT_EQ(from_readme, normalised(script));
}

TEST(Readme, GaleraSectionNamesEveryNodeSettingOfTheClusterScript) {
  const auto script = lines_of("scripts/galera.sh");
  std::string args;
  bool in = false;
  for (const auto &line : script) {
    if (line.rfind("node_args()", 0) == 0)
      in = true;
    else if (in && line == "}")
      break;
    else if (in)
      args += line.substr(0, line.find('#')) + "\n";
  }
  std::set<std::string> options;
  static const std::regex option(R"(--[a-z][a-z0-9-]*)");
  for (auto it = std::sregex_iterator(args.begin(), args.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  ASSERT_GT(options.size(), 10u) << "node_args() not found in scripts/galera.sh";

  std::string section;
  for (const auto &line : readme_section("### On a Galera cluster")) section += line + "\n";
  for (const auto &name : options) {
    // An option name that is the start of a longer one does not count for it.
    const std::regex named(name + R"((?![a-z0-9-]))");
    EXPECT_TRUE(std::regex_search(section, named)) << name << " is not named in the README";
  }
}

} // namespace
