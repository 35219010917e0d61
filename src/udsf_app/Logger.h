#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

// One component logger: printf-style calls, every line at a fixed level word.
class _Logger {
public:
  enum _LogType { _trace, _debug, _info, _startup, _warn, _error };

private:
  // The string form; a template so a literal always picks the character-pointer form.
  template <typename S> using if_string = std::enable_if_t<std::is_same_v<S, std::string>>;

public:
  _Logger(const char *category, std::vector<std::shared_ptr<spdlog::sinks::sink>> &sinks,
          const char *pattern);

  void trace(const char *format, ...) __attribute__((format(printf, 2, 3)));
  template <typename S, typename... Args, typename = if_string<S>>
  void trace(const S &format, Args... args) {
    trace(format.c_str(), args...);
  }
  void debug(const char *format, ...) __attribute__((format(printf, 2, 3)));
  template <typename S, typename... Args, typename = if_string<S>>
  void debug(const S &format, Args... args) {
    debug(format.c_str(), args...);
  }
  void info(const char *format, ...) __attribute__((format(printf, 2, 3)));
  template <typename S, typename... Args, typename = if_string<S>>
  void info(const S &format, Args... args) {
    info(format.c_str(), args...);
  }
  void startup(const char *format, ...) __attribute__((format(printf, 2, 3)));
  template <typename S, typename... Args, typename = if_string<S>>
  void startup(const S &format, Args... args) {
    startup(format.c_str(), args...);
  }
  void warn(const char *format, ...) __attribute__((format(printf, 2, 3)));
  template <typename S, typename... Args, typename = if_string<S>>
  void warn(const S &format, Args... args) {
    warn(format.c_str(), args...);
  }
  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  template <typename S, typename... Args, typename = if_string<S>>
  void error(const S &format, Args... args) {
    error(format.c_str(), args...);
  }

  void flush();

private:
  void log(_LogType lt, const char *format, va_list &args);

  spdlog::logger m_log;
};

// Process-wide facade: the shared sinks and the three component loggers.
class Logger {
public:
  // Throws spdlog::spdlog_ex when the log file cannot be opened.
  static void init(const char *app, const bool log_stdout, const bool log_rot_file) {
    singleton()->_init(app, log_stdout, log_rot_file);
  }

  static _Logger *udsf_app() { return singleton()->m_udsf_app; }
  static _Logger *config() { return singleton()->m_config; }
  static _Logger *udsf_server() { return singleton()->m_udsf_server; }

  // Writes out what the file sink still buffers; safe while other threads log.
  static void flush();

  static Logger *singleton();

private:
  Logger() = default;
  void _init(const char *app, const bool log_stdout, const bool log_rot_file);

  static Logger *m_singleton;

  std::vector<std::shared_ptr<spdlog::sinks::sink>> m_sinks;
  _Logger *m_udsf_app = nullptr;
  _Logger *m_config = nullptr;
  _Logger *m_udsf_server = nullptr;
};
