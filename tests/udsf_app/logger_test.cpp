#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "Logger.h"

namespace {

const char *kPattern = "[%Y-%m-%dT%H:%M:%S.%f] [UDSF] [%n] [%l] %v";

struct CapturedLogger {
  std::ostringstream out;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks{
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out)};
  _Logger log{"udsf_server", sinks, kPattern};
};

std::string message_of(const std::string &line) {
  // Everything after the fourth "] " is the text.
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) pos = line.find("] ", pos) + 2;
  std::string text = line.substr(pos);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

} // namespace

TEST(Logger, LineCarriesTimeAppNameAndFiveCharacterLevelWord) {
  struct Case {
    void (*emit)(_Logger &);
    const char *word;
  };
  const Case cases[] = {
      {[](_Logger &l) { l.trace("x"); }, "trace"}, {[](_Logger &l) { l.debug("x"); }, "debug"},
      {[](_Logger &l) { l.info("x"); }, "info "},  {[](_Logger &l) { l.startup("x"); }, "start"},
      {[](_Logger &l) { l.warn("x"); }, "warn "},  {[](_Logger &l) { l.error("x"); }, "error"},
  };
  const std::regex line(
      R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\] \[UDSF\] \[udsf_server\] \[(.{5})\] x\n$)");
  for (const Case &c : cases) {
    CapturedLogger cl;
    c.emit(cl.log);
    std::smatch m;
    const std::string text = cl.out.str();
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(m[1].str(), c.word);
  }
}

TEST(Logger, FormatsPrintfStyleAndCutsAt2046Characters) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  for (const Case c : {Case{2045, 2045}, Case{2046, 2046}, Case{2047, 2046}, Case{5000, 2046}}) {
    CapturedLogger cl;
    const std::string text(c.length, 'a');
    cl.log.info("%s", text.c_str());
    EXPECT_EQ(message_of(cl.out.str()).size(), c.kept) << "length " << c.length;
  }
}

TEST(Logger, ArgumentsAreNeverFormattedAgain) {
  CapturedLogger cl;
  cl.log.info("--GET!--/%s/%s/records/%s", "{}", "%s", "{0}%d");
  EXPECT_EQ(message_of(cl.out.str()), "--GET!--/{}/%s/records/{0}%d");
}

TEST(Logger, StringFormTakesTheSameArguments) {
  CapturedLogger cl;
  const std::string format = "value %d of %s";
  cl.log.debug(format, 7, "seven");
  EXPECT_EQ(message_of(cl.out.str()), "value 7 of seven");
}
