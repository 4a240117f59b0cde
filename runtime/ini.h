// Reader (and writer) of the station's INI-style settings files: customisation.dat,
// fm1188.ini. Every read opens and scans the file anew, so a changed file takes effect at
// the next read.
//
// Format: lines of at most 512 bytes ending at LF or NUL; CR dropped anywhere; leading and
// trailing blanks removed; "#" at the start makes a comment; "[name]" opens a section;
// key "=" value inside it; a value ending in "+" continues on the next line.
#pragma once

#include <cstdio>

constexpr int kIniLineMax = 512;           // longest line and longest joined value
constexpr int kIniValueSize = kIniLineMax + 1;  // callers' value buffers

// Syntax characters: section open, section close, second separator, comment.
constexpr char kIniSectionOpen = '[';
constexpr char kIniSectionClose = ']';
constexpr char kIniSeparator2 = ':';
constexpr char kIniComment = '#';

// 0 found; -ECHILD no file; -1 no section; -ENOENT no key; -EFAULT malformed line;
// -EINVAL continued value longer than 512 bytes; -ENOMEM read error.
// value_out must hold kIniValueSize bytes.
int ini_get_value(const char* file, const char* section, const char* key, char* value_out);

// One line (at most max bytes and the NUL): its length, -1 at end of file with nothing read,
// -ENOENT on a read error.
int ini_read_line(FILE* file, char* buffer, int max);
char* ini_trim_left(char* text);
char* ini_trim_right(char* text);
// 1 split (the "=" becomes NUL; key_out/value_out point into line), 0 empty line, -1 line
// begins with "=", -ENOENT no "=".
int ini_split_key_value(char* line, char** key_out, char** value_out);
// The same at the second separator ":".
int ini_split_colon(char* line, char** key_out, char** value_out);
// Builds key "=" value into out (size bytes); its length, or -1 when it does not fit.
int ini_join_key_value(const char* key, const char* value, char* out, int size);

// Section names in file order into names_out[max][kIniValueSize]: their count, or an error
// code as ini_get_value.
int ini_get_sections(const char* file, char (*names_out)[kIniValueSize], int max);
// Values of a section in file order: their count, or an error code as ini_get_value.
int ini_get_section_values(const char* file, const char* section,
                           char (*values_out)[kIniValueSize], int max);

// Writes key=value into the section (replacing the key's line and its continuations, or
// right after the header); appends the section when missing. 0, -EAGAIN (no temporary
// file), -ECHILD, -ENOMEM, -EACCES (a write failed).
int ini_set_value(const char* file, const char* section, const char* key, const char* value);

// Self-test of the writer: writes the project password (key "project_pwd" of section
// "config.ini") into file (NULL: "./Customization.dat") and reads it back. 0 when the value
// read back is the one written, -1 when it differs, else the writer's or reader's error
// code. The value is never printed.
int ini_self_test(const char* file, const char* password);
