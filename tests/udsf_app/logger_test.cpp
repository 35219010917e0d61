/*
 * Drives _Logger through an in-memory spdlog sink and checks the text that comes out. Each test
 * logs into a fresh CapturedLogger, then reads its stream back through level_of, which demands an
 * exact line shape, or message_of, which strips the prefix. The cases cover level words, the
 * length limit and printf-style arguments.
 */
#include <cctype>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "Logger.h"

namespace {

const char *kPattern = "[%Y-%m-%dT%H:%M:%S.%f] [UDSF] [%n] [%l] %v";

// Member order matters: the sink keeps a reference to out, so out must be built first and
// destroyed last.
struct CapturedLogger {
  std::ostringstream out;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks{
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out)};
  _Logger log{"udsf_server", sinks, kPattern};
};

// The level word of a line shaped "[YYYY-MM-DDTHH:MM:SS.ffffff] [UDSF] [udsf_server] [word] x\n",
// or nothing when the line has another shape.
std::string level_of(const std::string &line) {
  const std::string stamp = "[####-##-##T##:##:##.######] [UDSF] [udsf_server] [";
  // The 9 extra characters are the five-character level word plus "] x" and the newline, so only
  // the message "x" fits.
  if (line.size() != stamp.size() + 9) return "";
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool ok = stamp[i] == '#' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == stamp[i];
    if (!ok) return "";
  }
  if (line.compare(stamp.size() + 5, 4, "] x\n") != 0) return "";
  return line.substr(stamp.size(), 5);
}

std::string message_of(const std::string &line) {
  // Everything after the fourth "] " is the text.
  std::size_t pos = 0;
  // Each pass steps over one separator: time, UDSF, logger name, level. The line must contain all
  // four; a later "] " stays in the text.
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
  for (const Case &c : cases) {
    CapturedLogger cl;
    c.emit(cl.log);
    EXPECT_EQ(level_of(cl.out.str()), c.word) << cl.out.str();
  }
}

TEST(Logger, FormatsPrintfStyleAndCutsAt2046Characters) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  // Lengths straddle the limit: 2046 passes whole, while 2047 loses one character.
  for (const Case c : {Case{2045, 2045}, Case{2046, 2046}, Case{2047, 2046}, Case{5000, 2046}}) {
    CapturedLogger cl;
    const std::string text(c.length, 'a');
    cl.log.info("%s", text.c_str());
    EXPECT_EQ(message_of(cl.out.str()).size(), c.kept) << "length " << c.length;
  }
}

TEST(Logger, ArgumentsAreNeverFormattedAgain) {
  CapturedLogger cl;
  // The arguments hold both fmt and printf placeholders, so a second formatting pass over the
  // expanded text would alter it.
  cl.log.info("--GET!--/%s/%s/records/%s", "{}", "%s", "{0}%d");
  EXPECT_EQ(message_of(cl.out.str()), "--GET!--/{}/%s/records/{0}%d");
}

TEST(Logger, StringFormTakesTheSameArguments) {
  CapturedLogger cl;
  const std::string format = "value %d of %s";
  cl.log.debug(format, 7, "seven");
  EXPECT_EQ(message_of(cl.out.str()), "value 7 of seven");
}
