// Fuzz target: an XML file as the station reads it (layouts, menus, settings), then the
// reads, writes and path creation the screens do, and the write-back on close.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/xml.h"

namespace {

// One scratch folder per process, removed at exit.
struct Scratch {
  std::string dir;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xml-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (scratch.dir.empty()) return 0;
  std::string file = scratch.dir + "/doc.xml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  XML_DOC_T* doc = xml_new();
  if (doc == nullptr) return 0;
  if (doc->open(doc, file.c_str(), 0) == 0) {
    char out[64];
    doc->get_content_by_xpath(doc, "/SYSTEM/BOOT_COUNTER", out, sizeof out);
    doc->get_content_by_xpath(doc, "//*", out, sizeof out);
    doc->get_content_by_xpath(doc, "/*/*[1]", out, sizeof out);
    doc->set_content_by_xpath(doc, "/*/*[1]", "\xD6\xD0&<x>");
    doc->xml_add_node_by_xpath(doc, "/root/menu/item", "1");
    xml_set_attribute_by_xpath(doc, "/*/*[last()]", "menu");
    if (xmlNodePtr node = xml_find_node_by_xpath(doc, "/*/*", 0)) {
      char cn[32], en[32];
      xml_get_lang_props(node, cn, sizeof cn, en, sizeof en);
      xml_get_content_gb2312(node, out, sizeof out);
    }
    doc->close(doc);
    // What was written must read back.
    if (doc->open(doc, nullptr, 0) != 0) abort();
  }
  xml_delete(doc);
  return 0;
}
