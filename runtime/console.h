// "Console-Lite": a command interpreter that runs a typed function call such as
// "set_device_para(36)" against a fixed table of 30 functions and prints the result. The
// XML settings menu runs its items' actions through it (usmart_proc); no serial port feeds
// it in this build.
//
// The table rows carry the prototype texts; the functions of the screens and services are
// linked into their rows at start-up by the folders that own them (console_bind_function),
// since the runtime library sits below them. A row that nothing linked is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

constexpr int kConsoleFuncCount = 30;
constexpr int kConsoleMaxParams = 10;
constexpr size_t kConsoleLineSize = 200;  // line buffer: at most 199 characters and the NUL
constexpr uint16_t kConsoleLineDone = 0x8000;  // status word: a complete line is pending

// console_parse results.
enum {
  USMART_OK = 0,
  USMART_FUNCERR = 1,     // the line is not a call
  USMART_PARMERR = 2,     // arguments do not match the prototype
  USMART_PARMOVER = 3,    // more than 10 arguments
  USMART_NOFUNCFIND = 4,  // no function of that name
};

// One parsed argument: a number, or a text (in double quotes) passed as a pointer.
struct console_arg {
  int is_text;
  unsigned long number;
  char* text;
};

// Runs a row's function with the parsed arguments; stores its return value (0 for void).
// 0, or -1 when the call was refused.
using console_invoke_fn = int (*)(const console_arg* args, int count, unsigned long* result);

struct CONSOLE_FUNC_T {
  const void* func;          // function address ("id"), NULL until linked
  const char* name;          // prototype text
  console_invoke_fn invoke;  // NULL until linked
};

struct CONSOLE_DEV_T {
  CONSOLE_FUNC_T* funs;
  void (*init)();
  int (*parse)(const char* line);
  int (*exec)();
  int (*scan)();
  uint8_t fnum;     // table rows
  uint8_t pnum;     // arguments of the last parsed call
  uint8_t id;       // row of the last parsed call
  uint8_t sptype;   // display: 0 decimal, 1 hexadecimal
  uint16_t parmtype;                     // bit i set: argument i is a text
  uint8_t plentbl[kConsoleMaxParams];    // argument lengths (texts: with the NUL)
  char parm[kConsoleLineSize];           // texts of the parsed call
  unsigned long parmnum[kConsoleMaxParams];
  uint8_t runeflag;
};

extern CONSOLE_DEV_T console_dev;

// Start-up hook: run flag on, decimal display.
void console_init();
// Feeds up to 200 characters of text and a carriage return to the line editor, then runs
// usmart_scan; returns its result.
int usmart_proc(const char* text);
// The same without the 200-character cut: the whole text is the line. A text that does not
// fit the line buffer (200 characters or more) is refused (-1, "line too long"): the line
// editor would start such a line again and run only its tail.
int usmart_proc_nolimit(const char* text);
// Line editor: one received character. 0 when taken, -1 when refused (a line is pending).
int console_rx_char(char c);
// Runs the pending line: a call (its result), a system command (0), else -1.
int usmart_scan();
// Parses a call line; one of the USMART_* results. On USMART_OK the row and the arguments
// are stored in console_dev.
int console_parse(const char* line);
// Runs the parsed call and prints it with its result. 0, or -1 when refused.
int console_exec();
// System commands ("?", "help", "list", "id", "hex", "dec", "exit", "time", "ls", "pwd",
// "v"): 0 done, -1 done with an error (a bad number), 1 not a system command.
int console_sys_cmd(const char* line);

// Number text: decimal, or hexadecimal after "0X" with digits A to F. 0 ok, 1 bad
// character, 2 too short, 3 bad prefix, 4 empty.
int console_str2num(const char* str, unsigned long* res);
// The same, also taking lower-case "0x" and digits a to f.
int console_str2num_nocase(const char* str, unsigned long* res);
unsigned long console_pow(unsigned long m, unsigned int n);

// The status word of the line editor (bit 15: line complete; low bits: length) and the line.
uint16_t console_rx_status();
const char* console_rx_line();

// Links a function into the row whose prototype names it. -1 when no row names it or its
// parameter count differs from the prototype's.
int console_bind(const char* name, const void* address, console_invoke_fn invoke, int params);

namespace console_detail {

template <typename T>
constexpr bool kArgType = std::is_integral_v<T> ||
                          (std::is_pointer_v<T> &&
                           std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>);

template <typename T>
T arg_as(const console_arg& a) {
  if constexpr (std::is_pointer_v<T>)
    return a.text;
  else
    return static_cast<T>(a.number);
}

template <auto Fn>
struct thunk;

template <typename R, typename... A, R (*Fn)(A...)>
struct thunk<Fn> {
  static_assert((kArgType<A> && ...), "console functions take numbers and char texts only");
  static_assert(std::is_void_v<R> || std::is_integral_v<R>, "console functions return a number");

  static constexpr int kParams = static_cast<int>(sizeof...(A));

  static int invoke(const console_arg* args, int count, unsigned long* result) {
    if (count != static_cast<int>(sizeof...(A))) return -1;
    return call(args, result, std::index_sequence_for<A...>{});
  }

  template <size_t... I>
  static int call(const console_arg* args, unsigned long* result, std::index_sequence<I...>) {
    // A number never stands in for a text, nor a text for a number.
    if (((args[I].is_text != static_cast<int>(std::is_pointer_v<A>)) || ...)) return -1;
    if constexpr (std::is_void_v<R>) {
      Fn(arg_as<A>(args[I])...);
      *result = 0;
    } else {
      *result = static_cast<unsigned long>(Fn(arg_as<A>(args[I])...));
    }
    return 0;
  }
};

}  // namespace console_detail

// console_bind_function<&set_device_para>("set_device_para")
template <auto Fn>
int console_bind_function(const char* name) {
  using T = console_detail::thunk<Fn>;
  return console_bind(name, reinterpret_cast<const void*>(Fn), &T::invoke, T::kParams);
}
