// INI-style settings files: reader, and the writer kept for tools.
#include "runtime/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace {

// Holds the file for the length of one scan; every path closes it.
struct IniFile {
  FILE* f;
  explicit IniFile(const char* path) : f(path ? fopen(path, "rb") : nullptr) {}
  ~IniFile() {
    if (f) fclose(f);
  }
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;
};

// One line, trimmed at both ends: its length, -1 at end of file, -ENOMEM on a read error.
int next_line(FILE* f, char* buf) {
  int n = ini_read_line(f, buf, kIniLineMax);
  if (n == -1) return -1;
  if (n < 0) return -ENOMEM;
  char* start = ini_trim_left(buf);
  if (start != buf) memmove(buf, start, strlen(start) + 1);
  ini_trim_right(buf);
  return static_cast<int>(strlen(buf));
}

bool is_skipped(const char* line) { return line[0] == '\0' || line[0] == kIniComment; }

// A header line "[name]": the name, or -EFAULT for a longer line without its closing
// bracket. Lines of one or two characters ("[", "[]", "[x") are taken as they come.
int header_name(char* line, std::string& name) {
  size_t len = strlen(line);
  bool closed = len >= 2 && line[len - 1] == kIniSectionClose;
  if (len > 2 && !closed) return -EFAULT;
  name.assign(line + 1, closed ? len - 2 : len - 1);
  return 0;
}

// Reads up to the header of section; 0 when found, else -1 (no such section), -EFAULT or
// -ENOMEM. lineno counts the lines read.
int find_section(FILE* f, const char* section, int& lineno) {
  char line[kIniLineMax + 1];
  std::string name;
  for (;;) {
    int n = next_line(f, line);
    if (n == -1) return -1;
    if (n < 0) return n;
    ++lineno;
    if (is_skipped(line) || line[0] != kIniSectionOpen) continue;
    int rc = header_name(line, name);
    if (rc != 0) return rc;
    if (name == section) return 0;
  }
}

// Appends continuation lines while the joined line ends in "+". 0, -EINVAL when it grows
// past the line limit, -ENOMEM on a read error. lines counts the extra lines consumed.
int join_continuations(FILE* f, char* line, int& lines) {
  char next[kIniLineMax + 1];
  for (;;) {
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '+') return 0;
    line[len - 1] = '\0';
    int n = next_line(f, next);
    if (n == -1) return 0;  // the file ends inside the chain: keep what was joined
    if (n < 0) return n;
    ++lines;
    if (len - 1 + static_cast<size_t>(n) > static_cast<size_t>(kIniLineMax)) return -EINVAL;
    memcpy(line + len - 1, next, static_cast<size_t>(n) + 1);
  }
}

// Splits at the first sep; shared by the "=" and ":" splitters.
int split_at(char* line, char sep, char** key_out, char** value_out) {
  if (line == nullptr || line[0] == '\0') return 0;
  if (line[0] == sep) return -1;
  char* at = strchr(line, sep);
  if (at == nullptr) return -ENOENT;
  *at = '\0';
  char* key = line;
  while (*key == ' ' || *key == '\t') ++key;
  ini_trim_right(key);  // blanks, not tabs, before the separator
  char* value = at + 1;
  while (*value == ' ' || *value == '\t') ++value;
  if (key_out) *key_out = key;
  if (value_out) *value_out = value;
  return 1;
}

// Walks the lines of the current section, calling on_pair(key, value) for each pair; stops
// when on_pair returns true (result 0). -ENOENT at the section's end.
template <typename F>
int scan_section(FILE* f, F on_pair) {
  char line[kIniLineMax + 1];
  for (;;) {
    int n = next_line(f, line);
    if (n == -1) return -ENOENT;
    if (n < 0) return n;
    if (is_skipped(line)) continue;
    if (line[0] == kIniSectionOpen) return -ENOENT;
    int extra = 0;
    int rc = join_continuations(f, line, extra);
    if (rc != 0) return rc;
    char* key = nullptr;
    char* value = nullptr;
    rc = ini_split_key_value(line, &key, &value);
    if (rc != 1) return -EFAULT;
    if (on_pair(key, value)) return 0;
  }
}

bool has_line_break(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

}  // namespace

int ini_read_line(FILE* file, char* buffer, int max) {
  if (file == nullptr || buffer == nullptr || max < 0) return -ENOENT;
  int len = 0;
  bool any = false;
  while (len < max) {
    int c = getc(file);
    if (c == EOF) {
      if (ferror(file)) {
        buffer[len] = '\0';
        return -ENOENT;
      }
      break;
    }
    any = true;
    if (c == '\n' || c == '\0') break;
    if (c == '\r') continue;
    buffer[len++] = static_cast<char>(c);
    if (c == 0x1a || c == 0x0c) break;  // Ctrl-Z and form feed end the line and stay in it
  }
  buffer[len] = '\0';
  if (!any) return -1;
  return len;
}

char* ini_trim_left(char* text) {
  if (text == nullptr) return nullptr;
  char* p = text;
  while (*p == ' ') ++p;
  if (p != text) memmove(text, p, strlen(p) + 1);
  return text;
}

char* ini_trim_right(char* text) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
  return text;
}

int ini_split_key_value(char* line, char** key_out, char** value_out) {
  return split_at(line, '=', key_out, value_out);
}

int ini_split_colon(char* line, char** key_out, char** value_out) {
  return split_at(line, kIniSeparator2, key_out, value_out);
}

int ini_join_key_value(const char* key, const char* value, char* out, int size) {
  if (key == nullptr || value == nullptr || out == nullptr || size <= 0) return -1;
  int n = snprintf(out, static_cast<size_t>(size), "%s=%s", key, value);
  if (n < 0 || n >= size) return -1;
  return n;
}

int ini_get_value(const char* file, const char* section, const char* key, char* value_out) {
  if (section == nullptr || key == nullptr || value_out == nullptr) return -EINVAL;
  IniFile in(file);
  if (in.f == nullptr) return -ECHILD;
  int lineno = 0;
  int rc = find_section(in.f, section, lineno);
  if (rc != 0) return rc;
  return scan_section(in.f, [&](const char* k, const char* v) {
    if (strcmp(k, key) != 0) return false;
    size_t len = strnlen(v, kIniLineMax);
    memcpy(value_out, v, len);
    value_out[len] = '\0';
    return true;
  });
}

int ini_get_sections(const char* file, char (*names_out)[kIniValueSize], int max) {
  IniFile in(file);
  if (in.f == nullptr) return -ECHILD;
  char line[kIniLineMax + 1];
  std::string name;
  int count = 0;
  for (;;) {
    int n = next_line(in.f, line);
    if (n == -1) return count;
    if (n < 0) return n;
    if (is_skipped(line) || line[0] != kIniSectionOpen) continue;
    int rc = header_name(line, name);
    if (rc != 0) return rc;
    if (names_out && count < max) {
      size_t len = std::min(name.size(), static_cast<size_t>(kIniLineMax));
      memcpy(names_out[count], name.data(), len);
      names_out[count][len] = '\0';
    }
    ++count;
  }
}

int ini_get_section_values(const char* file, const char* section,
                           char (*values_out)[kIniValueSize], int max) {
  if (section == nullptr) return -EINVAL;
  IniFile in(file);
  if (in.f == nullptr) return -ECHILD;
  int lineno = 0;
  int rc = find_section(in.f, section, lineno);
  if (rc != 0) return rc;
  int count = 0;
  rc = scan_section(in.f, [&](const char*, const char* v) {
    if (values_out && count < max) {
      size_t len = strnlen(v, kIniLineMax);
      memcpy(values_out[count], v, len);
      values_out[count][len] = '\0';
    }
    ++count;
    return false;
  });
  return rc == -ENOENT ? count : rc;
}

namespace {

constexpr size_t kIniWriteMaxFile = 4u << 20;  // settings files are a few KiB

// The reader's view of one raw line: line end and CR dropped, blanks trimmed.
std::string normalised(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') s.push_back(c);
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool header_of(const std::string& line, std::string& name) {
  if (line.size() < 2 || line.front() != kIniSectionOpen || line.back() != kIniSectionClose)
    return false;
  name = line.substr(1, line.size() - 2);
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int ini_set_value(const char* file, const char* section, const char* key, const char* value) {
  if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) return -EINVAL;
  // A line break in any part would write lines the reader takes for others.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return -EINVAL;

  std::string content;
  {
    IniFile in(file);
    if (in.f == nullptr) return -ECHILD;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in.f)) > 0) {
      content.append(chunk, n);
      if (content.size() > kIniWriteMaxFile) return -ENOMEM;
    }
    if (ferror(in.f)) return -ENOMEM;
  }

  // Raw lines, each with its line end, so untouched lines are copied byte for byte.
  std::vector<std::string_view> raw;
  for (size_t pos = 0; pos < content.size();) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string::npos ? content.size() : nl + 1;
    raw.emplace_back(content.data() + pos, end - pos);
    pos = end;
  }

  std::string name;
  size_t header = raw.size();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (header_of(normalised(raw[i]), name) && name == section) {
      header = i;
      break;
    }
  }

  std::string pair = std::string(key) + "=" + value + "\n";
  if (header == raw.size()) {
    FILE* out = fopen(file, "ab");
    if (out == nullptr) return -EACCES;
    std::string add;
    if (!content.empty() && content.back() != '\n') add.push_back('\n');
    add += std::string(1, kIniSectionOpen) + section + std::string(1, kIniSectionClose) + "\n";
    add += pair;
    bool ok = fwrite(add.data(), 1, add.size(), out) == add.size();
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : -EACCES;
  }

  // The key's line and its continuation lines, when the key is there.
  size_t first = raw.size(), last = raw.size();
  for (size_t i = header + 1; i < raw.size(); ++i) {
    std::string line = normalised(raw[i]);
    if (line.empty() || line[0] == kIniComment) continue;
    if (line[0] == kIniSectionOpen) break;
    size_t j = i;
    while (!line.empty() && line.back() == '+' && j + 1 < raw.size()) {
      line.pop_back();
      line += normalised(raw[++j]);
    }
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char* k = nullptr;
    if (ini_split_key_value(buf.data(), &k, nullptr) == 1 && strcmp(k, key) == 0) {
      first = i;
      last = j;
      break;
    }
    i = j;
  }

  std::string out;
  out.reserve(content.size() + pair.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (first != raw.size() && i >= first && i <= last) {
      if (i == first) out += pair;
      continue;
    }
    out.append(raw[i]);
    if (i == header && first == raw.size()) {
      if (out.back() != '\n') out.push_back('\n');
      out += pair;
    }
  }

  std::string tmp = std::string(file) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return -EAGAIN;
  struct stat st {};
  if (stat(file, &st) == 0) fchmod(fd, st.st_mode & 07777);
  bool ok = write_all(fd, out);
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), file) != 0) {
    unlink(tmp.c_str());
    return -EACCES;
  }
  return 0;
}

int ini_self_test(const char* file, const char* password) {
  if (file == nullptr) file = "./Customization.dat";
  if (password == nullptr) return -1;
  int rc = ini_set_value(file, "config.ini", "project_pwd", password);
  if (rc != 0) {
    debug_printf("ini_self_test: write failed %d\r\n", rc);
    return rc;
  }
  char value[kIniValueSize];
  rc = ini_get_value(file, "config.ini", "project_pwd", value);
  if (rc != 0) {
    debug_printf("ini_self_test: read failed %d\r\n", rc);
    return rc;
  }
  rc = std::strcmp(value, password) == 0 ? 0 : -1;
  debug_printf("ini_self_test: %s\r\n", rc == 0 ? "ok" : "value differs");
  return rc;
}
