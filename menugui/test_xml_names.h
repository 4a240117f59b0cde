// What the settings menu keeps beside its window: the conversion of element names into one
// shared name buffer before they are compared (and four conversions of the same shape into
// other character sets, which nothing uses), and a test routine that posts a call-control
// event to the window queue.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kXmlNameBufSize = 50;

// Each converts a terminated name into the shared buffer and returns it; a name that does
// not convert (or does not fit) leaves the buffer empty. Window thread only.
const char* xml_name_utf8_to_gb2312(const char* name);
const char* xml_name_gb2312_to_utf16(const char* name);
const char* xml_name_gbk_to_ucs2be(const char* name);
const char* xml_name_gb2312_to_ucs2be(const char* name);
const char* xml_name_gb2312_to_utf8(const char* name);

// Posts a MSG_BG2UI window message built from payload, whose second byte is its length:
// that many bytes are copied into a message of length + 8 bytes (the rest zero). 0; -1 when
// no message object can be had ("bg2ui_msg NULL") or the window queue refuses it.
int test_xml_post_bg2ui(const uint8_t* payload);
