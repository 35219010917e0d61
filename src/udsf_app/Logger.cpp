/*
 * Turns printf-style log calls into spdlog records that go to a shared set of sinks. Logger owns
 * the sinks and creates three component loggers, which _init must do before the accessors return
 * anything but null. A call is formatted into a fixed buffer, mapped to a library level and
 * printed with a five-letter word chosen from that level. The mapping and the word table depend on
 * each other and must be changed together.
 */
#include "Logger.h"

#include <cstdio>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace {

constexpr std::size_t kLineBuffer = 2048;
// 5 * 1024 * 1024 bytes, the size at which the file sink starts a new file.
constexpr std::size_t kRotateSize = 5242880;
constexpr std::size_t kRotateFiles = 3;

// The installed spdlog is a compiled library, so its level names cannot be
// replaced at build time; this flag formatter stands in for "%l" instead.
class level_word_formatter : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg &msg, const std::tm &,
              spdlog::memory_buf_t &dest) override {
    // Indexed by the library's level number. Each word must have at least five characters, as
    // exactly five are copied below; the padding keeps the columns aligned.
    static const char *const words[] = {"trace", "debug", "info ", "start",
                                        "warn ", "error", "off  "};
    const auto index = static_cast<std::size_t>(msg.level);
    const char *word = index < std::size(words) ? words[index] : "off  ";
    dest.append(word, word + 5);
  }
  // spdlog clones the formatter for its sinks. This one has no state, so a new object is
  // equivalent.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<level_word_formatter>();
  }
};

// The library has no startup level, so startup takes warn and the levels above it move up by one.
// _warn becomes err, number 4, which the word table prints as "warn ".
spdlog::level::level_enum library_level(_Logger::_LogType lt) {
  switch (lt) {
  case _Logger::_trace:
    return spdlog::level::trace;
  case _Logger::_debug:
    return spdlog::level::debug;
  case _Logger::_info:
    return spdlog::level::info;
  case _Logger::_startup:
    return spdlog::level::warn;
  case _Logger::_warn:
    return spdlog::level::err;
  case _Logger::_error:
    return spdlog::level::critical;
  }
  return spdlog::level::critical;
}

} // namespace

Logger *Logger::m_singleton = nullptr;

// Created on first use without a lock, so the first call must finish before other threads use the
// logger.
Logger *Logger::singleton() {
  if (m_singleton == nullptr) m_singleton = new Logger();
  return m_singleton;
}

// The sinks must be in place before the loggers are built, because a logger copies the list in its
// constructor. With both switches off, the loggers exist but write nowhere. app becomes part of
// the pattern, so it must not contain a percent sign.
void Logger::_init(const char *app, const bool log_stdout, const bool log_rot_file) {
  if (log_stdout) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    sink->set_level(spdlog::level::trace);
    m_sinks.push_back(sink);
  }
  if (log_rot_file) {
    m_sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        fmt::format("./{}.log", app), kRotateSize, kRotateFiles));
  }

  const std::string pattern = std::string("[%Y-%m-%dT%H:%M:%S.%f] [") + app + "] [%n] [%l] %v";
  m_udsf_app = new _Logger("udsf_app", m_sinks, pattern.c_str());
  m_config = new _Logger("configurations", m_sinks, pattern.c_str());
  m_udsf_server = new _Logger("udsf_server", m_sinks, pattern.c_str());
}

void Logger::flush() {
  // Reads the pointer directly, since singleton() would create an object merely to flush it.
  Logger *l = m_singleton;
  if (l == nullptr) return;
  for (_Logger *c : {l->m_udsf_app, l->m_config, l->m_udsf_server})
    if (c != nullptr) c->flush();
}

_Logger::_Logger(const char *category, std::vector<std::shared_ptr<spdlog::sinks::sink>> &sinks,
                 const char *pattern)
    : m_log(category, sinks.begin(), sinks.end()) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
  // The flag has to be registered before set_pattern, which compiles the pattern and would
  // otherwise bind "%l" to the built-in level name.
  formatter->add_flag<level_word_formatter>('l').set_pattern(pattern);
  m_log.set_formatter(std::move(formatter));
  // The library's default level is info, which would drop trace and debug lines.
  m_log.set_level(spdlog::level::trace);
}

void _Logger::flush() { m_log.flush(); }

// Uses up args, so the caller must not read them again and just ends the list. Longer text is cut
// off rather than refused.
void _Logger::log(_LogType lt, const char *format, va_list &args) {
  char buffer[kLineBuffer];
  // The limit of one less than the buffer leaves at most 2046 characters of text.
  if (std::vsnprintf(buffer, kLineBuffer - 1, format, args) < 0) buffer[0] = '\0';
  // Passed as a plain string so braces in the text are never formatted again.
  m_log.log(library_level(lt), spdlog::string_view_t(buffer));
}

// A variadic function cannot pass its arguments on directly, so each generated method opens a
// va_list and hands it to log.
#define UDSF_LOGGER_METHOD(name, type)                                                             \
  void _Logger::name(const char *format, ...) {                                                    \
    va_list args;                                                                                  \
    va_start(args, format);                                                                        \
    log(type, format, args);                                                                       \
    va_end(args);                                                                                  \
  }

UDSF_LOGGER_METHOD(trace, _trace)
UDSF_LOGGER_METHOD(debug, _debug)
UDSF_LOGGER_METHOD(info, _info)
UDSF_LOGGER_METHOD(startup, _startup)
UDSF_LOGGER_METHOD(warn, _warn)
UDSF_LOGGER_METHOD(error, _error)
