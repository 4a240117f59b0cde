// Character-set conversion between the sets the station meets: its own texts are GB2312,
// XML files are UTF-8, information messages from the management centre are UCS-2BE, and
// some peers send GBK or UTF-16.
//
// Every conversion is all or nothing: a text that cannot be converted completely (bad input
// bytes, a truncated multi-byte character, a character the target set cannot hold, such as
// Persian or Cyrillic text going to GB2312, or an output buffer that is too small) gives -1
// and a cleared output buffer, never a partly converted or substituted text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Converts in_len bytes of in from the set named `from` to the set named `to` (iconv names)
// into out. The whole output buffer (out_len bytes) is cleared first; the result is always
// followed by at least one zero unit of the target set (two zero bytes for UTF-16 and
// UCS-2 targets, one for the others), so it can be read as a terminated text.
// 0 on success; -1 when the converter cannot be opened ("iconv_open") or the conversion
// fails ("iconv", "iconv failed!"), with out cleared.
int code_convert(const char* from, const char* to, const char* in, size_t in_len, char* out,
                 size_t out_len);

// "gb2312" to "utf-16" (the converter's byte-order mark first).
int gb2312_to_utf16(const char* in, size_t in_len, char* out, size_t out_len);
// "GBK" to "UCS-2BE".
int gbk_to_ucs2be(const char* in, size_t in_len, char* out, size_t out_len);
// "gb2312" to "UCS-2BE".
int gb2312_to_ucs2be(const char* in, size_t in_len, char* out, size_t out_len);
// "gb2312" to "utf-8".
int gb2312_to_utf8(const char* in, size_t in_len, char* out, size_t out_len);
// "utf-8" to "gb2312".
int utf8_to_gb2312(const char* in, size_t in_len, char* out, size_t out_len);

// Like code_convert, but a character the target set has no place for is left out rather
// than failing the whole text: in is read in steps of `unit` bytes (2 for UCS-2), and every
// unit that cannot be converted is skipped and counted in *skipped. Conversion stops at an
// output buffer that is full or an incomplete last unit. 0, or -1 when the converter cannot
// be opened, with out cleared.
int code_convert_skipping(const char* from, const char* to, const char* in, size_t in_len,
                          size_t unit, char* out, size_t out_len, size_t* skipped);

// The same conversion into a string of whatever length the result needs (the XML document
// object converts its paths and texts with it). 0, or -1 with out emptied.
int code_convert_string(const char* from, const char* to, std::string_view in,
                        std::string& out);
