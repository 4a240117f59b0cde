// Developer tools around the XML document object (see the header).
#include "runtime/xml_tools.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/charset.h"
#include "runtime/log.h"

namespace {

// The deleter hands the object to xml_delete, which saves a document still open; so an early
// return after open_existing still writes the file back, while after xml_close it finds nothing
// open.
struct DocClose {
  void operator()(XML_DOC_T* doc) const { xml_delete(doc); }
};
using Doc = std::unique_ptr<XML_DOC_T, DocClose>;

// An open document of an existing file, or null.
Doc open_existing(const char* file) {
  // With create 0 a missing file is an error, and the document check guarantees callers a parsed
  // root to dereference.
  Doc doc(xml_new());
  if (!doc || xml_open(doc.get(), file, 0) != 0 || doc->document == nullptr) return nullptr;
  return doc;
}

std::string root_path(const XML_DOC_T* doc) {
  // The readers evaluate an XPath as written, so the real root name is used: a root "phone" gives
  // "/phone", and "/phone/number" then suits both the path builder and the readers.
  return std::string("/") + reinterpret_cast<const char*>(doc->root->name);
}

// The element children of a node.
std::vector<xmlNodePtr> elements_of(xmlNodePtr node) {
  std::vector<xmlNodePtr> out;
  // Only element nodes count, so the menu numbers skip text and comment children; a null node
  // yields an empty list.
  for (xmlNodePtr c = node ? node->children : nullptr; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

void print_level(xmlNodePtr node) {
  int i = 0;
  for (xmlNodePtr c : elements_of(node)) {
    char english[256] = "";
    char chinese[256] = "";
    xml_get_lang_props(c, chinese, sizeof chinese, english, sizeof english);
    debug_printf("%d.%s(%s)\r\n", ++i, reinterpret_cast<const char*>(c->name), english);
  }
  debug_printf("0.back\r\n\r\n");
}

}  // namespace

int xml_get_attribute_by_xpath(XML_DOC_T* doc, const char* xpath, char* out, size_t out_size) {
  if (doc == nullptr || doc->document == nullptr || xpath == nullptr) return -1;
  std::string path;
  // libxml2 evaluates UTF-8, so the GB2312 XPath is converted first; a failed conversion refuses
  // the call.
  if (code_convert_string("gb2312", "utf-8", xpath, path) != 0) return -1;
  xmlXPathObjectPtr res = xml_xpath_eval(doc->document, path.c_str());
  if (res == nullptr) {
    debug_printf("fail:result is empty!\r");
    return -1;
  }
  // xml_xpath_eval never returns an empty set, so more than one node is the case refused here; the
  // node belongs to the document and stays valid after the result is freed.
  xmlNodePtr node = res->nodesetval->nodeNr == 1 ? res->nodesetval->nodeTab[0] : nullptr;
  xmlXPathFreeObject(res);
  // Only elements carry properties, so a selected text or attribute node is refused.
  if (node == nullptr || node->type != XML_ELEMENT_NODE) {
    debug_printf("xpath sould lead to a unique node!\r");
    return -1;
  }
  return xml_get_prop_gb2312(node, "attribute", out, out_size);
}

int xml_test_phone(const char* file) {
  Doc doc = open_existing(file ? file : "phone.xml");
  if (!doc) return -1;
  const std::string number = root_path(doc.get()) + "/number";
  char text[64];
  char attr[64];
  int rc = 0;
  if (xml_add_node_by_xpath(doc.get(), number.c_str(), "12345") != 0 ||
      get_content_by_xpath(doc.get(), number.c_str(), text, sizeof text) != 0 ||
      std::strcmp(text, "12345") != 0)
    rc = -1;
  if (rc == 0 && (xml_set_attribute_by_xpath(doc.get(), number.c_str(), "home") != 0 ||
                  xml_get_attribute_by_xpath(doc.get(), number.c_str(), attr, sizeof attr) != 0 ||
                  std::strcmp(attr, "home") != 0))
    rc = -1;
  // The file is saved whatever the outcome, and a failed save fails the test.
  if (xml_close(doc.get()) != 0) rc = -1;
  debug_printf("xml_test_phone: %s\r\n", rc == 0 ? "ok" : "failed");
  return rc;
}

int xml_test_node(const char* file) {
  Doc doc = open_existing(file);
  if (!doc) return -1;
  XML_NODE_T* node = xml_node_new("item");
  if (node == nullptr) return -1;
  int rc = 0;
  if (node->set_prop(node, "attribute", "1") != 0 || node->add_child(node, "name", "door") != 0 ||
      node->attach(node, doc->root) != 0)
    rc = -1;
  // Once attached, the element belongs to the document and only the object is freed; if attaching
  // failed, the element goes with it.
  xml_node_delete(node);
  // [last()] narrows the selection to one item when the file already holds some, as the readers
  // accept exactly one node.
  const std::string item = root_path(doc.get()) + "/item[last()]";
  char text[64];
  char attr[64];
  if (rc == 0 && (get_content_by_xpath(doc.get(), (item + "/name").c_str(), text, sizeof text) != 0 ||
                  std::strcmp(text, "door") != 0 ||
                  xml_get_attribute_by_xpath(doc.get(), item.c_str(), attr, sizeof attr) != 0 ||
                  std::strcmp(attr, "1") != 0))
    rc = -1;
  if (xml_close(doc.get()) != 0) rc = -1;
  debug_printf("xml_test_node: %s\r\n", rc == 0 ? "ok" : "failed");
  return rc;
}

int xml_menu_browse(const char* file, FILE* in) {
  Doc doc = open_existing(file ? file : "./Resources/xml/menu.xml");
  if (!doc || in == nullptr) return -1;
  debug_printf("root name = %s\r\n\r\n", reinterpret_cast<const char*>(doc->root->name));
  xmlNodePtr level = doc->root;
  print_level(level);
  char line[64];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (line[0] == 'q') break;
    char* end = nullptr;
    const long choice = std::strtol(line, &end, 10);
    const std::vector<xmlNodePtr> items = elements_of(level);
    // No digits leaves end at line; accepted choices run from 0 to the element count, e.g. 0 to 3
    // for three children.
    if (end == line || choice < 0 || choice > static_cast<long>(items.size())) {
      debug_printf("input error...\r\n");
      continue;
    }
    if (choice == 0) {
      // 0 at the root ends the browser instead of climbing to the document node.
      if (level == doc->root) break;
      level = level->parent;
    } else {
      level = items[static_cast<size_t>(choice - 1)];
    }
    debug_printf("[%s]\r\n", reinterpret_cast<const char*>(level->name));
    print_level(level);
  }
  // Browsing changes nothing: the document is freed without the save of a close.
  xmlFreeDoc(doc->document);
  // Cleared fields make the deleter's xml_delete see a closed document, so the unchanged file is
  // not saved.
  doc->document = nullptr;
  doc->root = nullptr;
  return 0;
}
