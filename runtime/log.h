// Console and log-file output of the station.
//
// Two channels, each switched by a magic word kept in the configuration record, so that a
// station says nothing until someone with access switches it on and the choice survives
// reboots:
//   debug_printf  - text to standard output while the debug switch holds 56153;
//   syslog_printf - a time-stamped line to standard output and appended to "syslog_1.log"
//                   in the working directory while the log switch holds 4185; the file is
//                   rotated to "syslog_2.log" once it reaches 512001 bytes.
// The configuration code owns the record; it copies the two words here with
// log_set_dbg_switch / log_set_log_switch whenever it loads or changes them.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr uint32_t kDbgSwitchOn = 56153;  // Dbg_Switch value that enables debug_printf
constexpr uint32_t kLogSwitchOn = 4185;   // Log_Switch value that enables syslog_printf

// Formatted text is cut to this many bytes (2047 characters plus the NUL).
constexpr size_t kLogBufSize = 2048;

// Rotation threshold: a write that leaves "syslog_1.log" at this size or more rotates it.
constexpr long kSyslogRotateSize = 512001;

// The two switch words as the configuration record holds them. Both start at 0, so lines
// written before the configuration is loaded are dropped.
extern std::atomic<uint32_t> g_dbg_switch;
extern std::atomic<uint32_t> g_log_switch;

void log_set_dbg_switch(uint32_t value);
void log_set_log_switch(uint32_t value);
uint32_t log_get_dbg_switch();
uint32_t log_get_log_switch();

// Console text while the debug switch is on. NULL or empty formats print nothing. Each call
// writes its text in one piece, so concurrent callers never mix their lines.
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One time-stamped log line while the log switch is on ("%s %s.%s %s": date, time,
// milliseconds, message), on the console and appended to "syslog_1.log".
void syslog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The body of syslog_printf; the caller holds the log mutex (syslog_printf takes it).
void syslog_write(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Writes the start-up banner through syslog_printf. Returns 0.
int log_init();

// Console colours through debug_printf: fg or bg 0 resets, else ESC "[1;<bg+39>;<fg+29>m".
void console_color(int fg, int bg);

// Hex (decimal 0) or decimal dump of n bytes (n up to 65535) after a label, through
// debug_printf. The label is printed as text, never used as a format.
void dump_hex_color(const char* label, const void* data, int decimal, int n);
void dump_hex(const char* label, const void* data, int decimal, int n);
// Same, but the bytes go to standard output whatever the debug switch says (only the label
// and the colours go through debug_printf).
void dump_hex_stdout(const char* label, const void* data, int decimal, int n);

// ">%s\t: t=%d.%03d(%03d)\r\n": label, seconds, milliseconds, microseconds, in colour 7 on 1.
void print_timestamp(const char* label);

// Tests: where "syslog_1.log"/"syslog_2.log" are written ("" = the working directory).
void log_set_dir(const char* dir);
