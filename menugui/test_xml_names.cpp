// Element names in the settings menu's character set, and the call-event test post.
#include "menugui/test_xml_names.h"

#include <cstring>

#include "runtime/charset.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

// One buffer for every conversion, so each call overwrites the text returned by the one before.
char g_name[kXmlNameBufSize];

// The converter gets the name's length without its terminator. A null name or a nonzero return
// zeroes the buffer, so the caller gets an empty string instead of partial output.
const char* convert(int (*fn)(const char*, size_t, char*, size_t), const char* name) {
  if (name == nullptr || fn(name, std::strlen(name), g_name, sizeof g_name) != 0)
    std::memset(g_name, 0, sizeof g_name);
  return g_name;
}

}  // namespace

const char* xml_name_utf8_to_gb2312(const char* name) { return convert(utf8_to_gb2312, name); }
const char* xml_name_gb2312_to_utf16(const char* name) { return convert(gb2312_to_utf16, name); }
const char* xml_name_gbk_to_ucs2be(const char* name) { return convert(gbk_to_ucs2be, name); }
const char* xml_name_gb2312_to_ucs2be(const char* name) {
  return convert(gb2312_to_ucs2be, name);
}
const char* xml_name_gb2312_to_utf8(const char* name) { return convert(gb2312_to_utf8, name); }

int test_xml_post_bg2ui(const uint8_t* payload) {
  if (payload == nullptr) return -1;
  qv_msg* m = qv_msg_init(0, nullptr, 0);
  if (m == nullptr) {
    debug_printf("bg2ui_msg NULL\r\n");
    return -1;
  }
  // The length counts from the start of payload, so bytes 0 and 1 are copied too: payload[1] of 5
  // gives a 13-byte buffer with bytes 0 to 4 from payload and 5 to 12 zero.
  const uint32_t len = payload[1];
  int rc = -1;
  if (auto* buf = static_cast<uint8_t*>(m->alloc_buf(m, len + 8))) {
    std::memset(buf, 0, len + 8);
    std::memcpy(buf, payload, len);
    m->type = MSG_BG2UI;
    rc = win_msg_post(m);
    // The buffer is freed here only when the post fails; a posted buffer is left in place.
    if (rc != 0) m->free_buf(m);
  }
  // The message object is deleted whether or not the post succeeded.
  qv_msg_delete(m);
  return rc;
}
