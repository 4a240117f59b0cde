// Character-set conversion over glibc iconv.
#include "runtime/charset.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/log.h"

namespace {

// One converter for one call; closed on every path.
class Converter {
 public:
  Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of in and flushes the converter's state (a pending shift sequence or
  // byte-order mark) into [*out, *out + *left). false when anything is left unconverted.
  bool run(const char* in, size_t in_len, char** out, size_t* left) {
    char* src = const_cast<char*>(in);  // iconv's prototype is not const; it only reads
    size_t src_left = in_len;
    if (iconv(cd_, in_len ? &src : nullptr, in_len ? &src_left : nullptr, out, left) ==
        static_cast<size_t>(-1))
      return false;
    if (iconv(cd_, nullptr, nullptr, out, left) == static_cast<size_t>(-1)) return false;
    return src_left == 0;
  }

 private:
  iconv_t cd_;
};

// Width of the zero unit that ends a text in the target set.
size_t terminator_size(const char* to) {
  if (strcasestr(to, "16") != nullptr || strcasestr(to, "UCS-2") != nullptr ||
      strcasestr(to, "UCS2") != nullptr)
    return 2;
  if (strcasestr(to, "32") != nullptr || strcasestr(to, "UCS-4") != nullptr ||
      strcasestr(to, "UCS4") != nullptr)
    return 4;
  return 1;
}

void report_open_failure(const char* from, const char* to) {
  std::fprintf(stderr, "iconv_open: %s -> %s: %s\n", from, to, std::strerror(errno));
}

void report_convert_failure() {
  std::fprintf(stderr, "iconv: %s\n", std::strerror(errno));
  debug_printf("iconv failed!\r");
}

}  // namespace

int code_convert(const char* from, const char* to, const char* in, size_t in_len, char* out,
                 size_t out_len) {
  if (out == nullptr || out_len == 0 || from == nullptr || to == nullptr ||
      (in == nullptr && in_len != 0))
    return -1;
  std::memset(out, 0, out_len);
  Converter cv(from, to);
  if (!cv.ok()) {
    report_open_failure(from, to);
    return -1;
  }
  size_t term = terminator_size(to);
  if (out_len <= term) {
    if (in_len == 0) return 0;
    errno = E2BIG;
    report_convert_failure();
    return -1;
  }
  char* dst = out;
  size_t left = out_len - term;
  if (!cv.run(in, in_len, &dst, &left)) {
    report_convert_failure();
    std::memset(out, 0, out_len);
    return -1;
  }
  return 0;
}

int code_convert_skipping(const char* from, const char* to, const char* in, size_t in_len,
                          size_t unit, char* out, size_t out_len, size_t* skipped) {
  if (skipped) *skipped = 0;
  if (out == nullptr || out_len == 0 || from == nullptr || to == nullptr || unit == 0 ||
      (in == nullptr && in_len != 0))
    return -1;
  std::memset(out, 0, out_len);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    report_open_failure(from, to);
    return -1;
  }
  const size_t term = terminator_size(to);
  char* dst = out;
  size_t left = out_len > term ? out_len - term : 0;
  char* src = const_cast<char*>(in);  // iconv's prototype is not const; it only reads
  size_t src_left = in_len;
  while (src_left > 0 && left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ || src_left < unit) break;  // output full, or a cut last unit
    src += unit;
    src_left -= unit;
    if (skipped) ++*skipped;
  }
  // A stateless target such as GB2312 has nothing to flush; a stateful one ends its shift.
  iconv(cd, nullptr, nullptr, &dst, &left);
  iconv_close(cd);
  return 0;
}

int gb2312_to_utf16(const char* in, size_t in_len, char* out, size_t out_len) {
  return code_convert("gb2312", "utf-16", in, in_len, out, out_len);
}

int gbk_to_ucs2be(const char* in, size_t in_len, char* out, size_t out_len) {
  return code_convert("GBK", "UCS-2BE", in, in_len, out, out_len);
}

int gb2312_to_ucs2be(const char* in, size_t in_len, char* out, size_t out_len) {
  return code_convert("gb2312", "UCS-2BE", in, in_len, out, out_len);
}

int gb2312_to_utf8(const char* in, size_t in_len, char* out, size_t out_len) {
  return code_convert("gb2312", "utf-8", in, in_len, out, out_len);
}

int utf8_to_gb2312(const char* in, size_t in_len, char* out, size_t out_len) {
  return code_convert("utf-8", "gb2312", in, in_len, out, out_len);
}

int code_convert_string(const char* from, const char* to, std::string_view in,
                        std::string& out) {
  out.clear();
  Converter cv(from, to);
  if (!cv.ok()) {
    report_open_failure(from, to);
    return -1;
  }
  // Four output bytes per input byte cover every pair of these sets (a UTF-16 target needs
  // at most a byte-order mark plus two bytes per input byte); 16 more for the mark.
  std::vector<char> buf(in.size() * 4 + 16);
  char* dst = buf.data();
  size_t left = buf.size();
  if (!cv.run(in.data(), in.size(), &dst, &left)) {
    report_convert_failure();
    return -1;
  }
  out.assign(buf.data(), buf.size() - left);
  return 0;
}
