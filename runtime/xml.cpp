// XML document object over libxml2, with GB2312 <-> UTF-8 conversion at the boundary.
#include "runtime/xml.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlstring.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/charset.h"
#include "runtime/file_helper.h"
#include "runtime/log.h"

namespace {

// Runs xmlInitParser once per process, however many threads create documents or nodes.
void xml_library_init() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// These deleters free XPath results and library strings on every return path.
struct XPathObjectFree {
  void operator()(xmlXPathObject* p) const { xmlXPathFreeObject(p); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

struct XmlCharFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

// These only cast between the library's unsigned characters and char; no charset conversion
// happens here.
const char* cstr(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xstr(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A NULL GB2312 text converts as an empty string. A nonzero return means the conversion failed.
int to_utf8(const char* gb2312, std::string& out) {
  return code_convert_string("gb2312", "utf-8", gb2312 ? gb2312 : "", out);
}

// Copies a text with its NUL into out, or leaves out empty when it does not fit.
int copy_out(const std::string& text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  // The text needs its length plus 1 for the NUL. A 5-byte text fits out_size 6; with out_size 5
  // it is refused and out holds an empty string.
  if (text.size() + 1 > out_size) {
    debug_printf("text of %zu bytes does not fit %zu bytes!\r\n", text.size(), out_size);
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// UTF-8 text from the document to GB2312 in out.
int utf8_out(const char* utf8, char* out, size_t out_size) {
  std::string gb;
  // A failed conversion empties out when there is room, so the caller never reads stale text.
  if (code_convert_string("utf-8", "gb2312", utf8, gb) != 0) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    return -1;
  }
  return copy_out(gb, out, out_size);
}

// Replaces a node's text without reading entity references into it: "&" in a setting is
// a character, not markup.
void set_node_text(xmlNodePtr node, const std::string& utf8) {
  // An attribute is set again through its owning element and namespace. An attribute without a
  // parent is left as it is.
  if (node->type == XML_ATTRIBUTE_NODE) {
    xmlAttrPtr attr = reinterpret_cast<xmlAttrPtr>(node);
    if (attr->parent != nullptr)
      xmlSetNsProp(attr->parent, attr->ns, attr->name, xstr(utf8.c_str()));
    return;
  }
  if (node->type == XML_ELEMENT_NODE) {
    // The old children are cleared first. The new text is then added without entity parsing, so
    // "a&b" stays the three characters a, &, b and is escaped when saved.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContentLen(node, xstr(utf8.data()), static_cast<int>(utf8.size()));
    return;
  }
  // Text, CDATA and comment nodes hold their text directly.
  xmlNodeSetContentLen(node, xstr(utf8.data()), static_cast<int>(utf8.size()));
}

// The one node a GB2312 XPath selects, or NULL after the failure print.
XPathResult select_unique(XML_DOC_T* doc, const char* xpath, xmlNodePtr* node) {
  *node = nullptr;
  // A NULL or unopened document or a NULL path selects nothing, and node stays NULL.
  if (doc == nullptr || doc->document == nullptr || xpath == nullptr) return nullptr;
  std::string path;
  if (to_utf8(xpath, path) != 0) return nullptr;
  XPathResult res(xml_xpath_eval(doc->document, path.c_str()));
  if (!res) {
    debug_printf("fail:result is empty!\r");
    return nullptr;
  }
  // An empty set never reaches this point, because xml_xpath_eval returns NULL for it. Two or more
  // matches are refused, so one set never changes several nodes.
  if (res->nodesetval->nodeNr != 1) {
    debug_printf("xpath sould lead to a unique node!\r");
    return nullptr;
  }
  *node = res->nodesetval->nodeTab[0];
  // The result goes back only as the success signal. node points into the document, not into the
  // result.
  return res;
}

// A node whose first child is not text holds a subtree, not a value.
bool holds_subtree(xmlNodePtr node) {
  // Non-elements, empty elements and elements whose first child is text count as values. For
  // example, <a>x<b/></a> is still a value.
  if (node->type != XML_ELEMENT_NODE || node->children == nullptr ||
      node->children->type == XML_TEXT_NODE)
    return false;
  int n = 0;
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next) ++n;
  debug_printf("%d:This node has child:\r\n", n);
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
    debug_printf("  %s\r\n", c->name ? cstr(c->name) : "");
  debug_printf("xpath sould lead to a node which has no child!\r");
  return true;
}

// Element names the path walk and the node object may create: a plain name without prefix,
// so that a predicate or axis in a path never turns into a malformed element on disk.
bool plain_name(const char* name) {
  // xmlValidateNCName returns 0 only for a plain name. Segments such as "item[2]", "x:y" or "@id"
  // are refused.
  return name != nullptr && name[0] != '\0' && xmlValidateNCName(xstr(name), 0) == 0;
}

// Writes the whole file next to the old one, flushes it to the disk and renames it over the
// old one, so that a power cut leaves either the old or the new document, never half.
int save_document(xmlDocPtr document, const std::string& file) {
  xmlChar* mem = nullptr;
  int size = 0;
  // The dump is indented and encoded as UTF-8; mem owns the bytes once it succeeds.
  xmlDocDumpFormatMemoryEnc(document, &mem, &size, "UTF-8", 1);
  if (mem == nullptr || size < 0) {
    debug_printf("xml dump failed:%s\r\n", file.c_str());
    return -1;
  }
  XmlText holder(mem);
  // The temporary file sits in the same directory as the target, so rename replaces the old file
  // in a single step. mkstemp rewrites the X's in place, which is why the template is a mutable
  // buffer.
  std::string tmpl = file + ".XXXXXX";
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    debug_printf("xml save:%s: %s\r\n", file.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st {};
  // The new file takes the old file's permission bits, or 0644 when there is no old file.
  fchmod(fd, stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  const char* p = cstr(mem);
  size_t left = static_cast<size_t>(size);
  bool ok = true;
  // Partial writes continue from where they stopped and EINTR retries. A zero or any other error
  // abandons the save.
  while (left > 0) {
    ssize_t n = file_helper_write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fsync runs before the rename, so the new name never points at data still in cache.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.data(), file.c_str()) != 0) ok = false;
  // On any failure the temporary file is removed and the old document stays untouched.
  if (!ok) {
    debug_printf("xml save:%s: %s\r\n", file.c_str(), std::strerror(errno));
    unlink(tmp.data());
    return -1;
  }
  return 0;
}

// Returns false only when the file cannot be opened or the stream goes bad. Reaching end of file
// is normal.
bool read_whole_file(const std::string& name, std::string& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int node_set_prop(XML_NODE_T* node, const char* name, const char* value) {
  // Node values must already be valid UTF-8; unlike the XPath calls, they are not converted from
  // GB2312.
  if (node == nullptr || !plain_name(name) || value == nullptr ||
      xmlCheckUTF8(xstr(value)) == 0)
    return -1;
  return xmlSetProp(node->element, xstr(name), xstr(value)) != nullptr ? 0 : -1;
}

int node_add_child(XML_NODE_T* node, const char* name, const char* value) {
  if (node == nullptr || !plain_name(name) || value == nullptr ||
      xmlCheckUTF8(xstr(value)) == 0)
    return -1;
  // At most kXmlChildTextMax characters, cut between characters.
  int bytes = xmlUTF8Strsize(xstr(value), static_cast<int>(kXmlChildTextMax));
  std::string text(value, static_cast<size_t>(bytes));
  // xmlNewTextChild escapes the text, so markup characters in a value stay characters.
  return xmlNewTextChild(node->element, nullptr, xstr(name), xstr(text.c_str())) != nullptr
             ? 0
             : -1;
}

int node_attach(XML_NODE_T* node, xmlNodePtr parent) {
  // A node attaches only once, so its element is never linked in two places.
  if (node == nullptr || parent == nullptr || node->attached) return -1;
  // From here on the document owns the element, and attached tells xml_node_delete not to free it.
  if (xmlAddChild(parent, node->element) == nullptr) return -1;
  node->parent = parent;
  node->attached = 1;
  return 0;
}

}  // namespace

// ---- document object -----------------------------------------------------------------------

XML_DOC_T* xml_new() {
  xml_library_init();
  XML_DOC_T* doc = new (std::nothrow) XML_DOC_T{};
  if (doc == nullptr) return nullptr;
  // Callers reach these operations through the object, for example doc->open(doc, ...).
  doc->open = xml_open;
  doc->close = xml_close;
  doc->get_content_by_xpath = get_content_by_xpath;
  doc->set_content_by_xpath = set_content_by_xpath;
  doc->xml_add_node_by_xpath = xml_add_node_by_xpath;
  doc->document = nullptr;
  doc->root = nullptr;
  return doc;
}

int xml_delete(XML_DOC_T* doc) {
  if (doc == nullptr) return -1;
  // Closing an open document saves it. The save result is returned, and the object is freed either
  // way.
  int ret = doc->document != nullptr ? doc->close(doc) : 0;
  delete doc;
  return ret;
}

int xml_open(XML_DOC_T* doc, const char* file, int create) {
  if (doc == nullptr) return -1;
  // A NULL file reopens the name kept from an earlier open; a first open needs a name.
  if (file == nullptr) {
    if (doc->file_name.empty()) {
      std::fprintf(stderr, "the file ptr is NULL!\n");
      return -1;
    }
  }
  std::string name = file != nullptr ? std::string(file) : doc->file_name;
  // The previous document is saved to its own file and freed before file_name changes.
  if (doc->document != nullptr) xml_close(doc);
  doc->file_name = name;
  // With create equal to 1, a missing file returns 0 with a name but no document. Every XPath call
  // then fails, and close or save returns -1.
  if (access(name.c_str(), F_OK) != 0) {
    if (create == 1) {
      debug_printf("create a xml file here");
      return 0;
    }
    debug_printf("cant find the file:'%s'!\r\n", name.c_str());
    // -ENOENT separates a missing file from one that fails to parse (-1).
    return -ENOENT;
  }
  debug_printf("find file:'%s', now opening!\r\n", name.c_str());
  // The file is read here and parsed from memory, so the library never decompresses or
  // fetches anything on its own; no network, no entity substitution: a layout is data.
  std::string text;
  xmlDocPtr document = nullptr;
  // The parser takes an int size, so larger files are not parsed.
  if (read_whole_file(name, text) && text.size() <= static_cast<size_t>(INT32_MAX))
    document = xmlReadMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                             XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  if (document == nullptr) {
    debug_printf("Failed to parse xml file:%s\n", name.c_str());
    return -1;
  }
  xmlNodePtr root = xmlDocGetRootElement(document);
  // A document without a root element is freed and the open fails.
  if (root == nullptr) {
    debug_printf("Root is empty.\n");
    xmlFreeDoc(document);
    return -1;
  }
  doc->document = document;
  doc->root = root;
  return 0;
}

int xml_close(XML_DOC_T* doc) {
  // The document is freed even when saving fails; the save status is what is returned.
  if (doc == nullptr || doc->file_name.empty() || doc->document == nullptr) return -1;
  debug_printf("xml_closing:%s(UTF-8)\r\n", doc->file_name.c_str());
  int ret = save_document(doc->document, doc->file_name);
  xmlFreeDoc(doc->document);
  doc->document = nullptr;
  doc->root = nullptr;
  return ret;
}

// Saves while keeping the document open.
int xml_save(XML_DOC_T* doc) {
  if (doc == nullptr || doc->file_name.empty() || doc->document == nullptr) return -1;
  return save_document(doc->document, doc->file_name);
}

xmlXPathObjectPtr xml_xpath_eval(xmlDocPtr document, const char* xpath) {
  if (document == nullptr || xpath == nullptr) return nullptr;
  xmlXPathContextPtr ctx = xmlXPathNewContext(document);
  if (ctx == nullptr) {
    debug_printf("Error in xmlXPathNewContent\n");
    return nullptr;
  }
  xmlXPathObjectPtr res = xmlXPathEvalExpression(xstr(xpath), ctx);
  // The result does not depend on the context, so the context is freed immediately.
  xmlXPathFreeContext(ctx);
  if (res == nullptr) {
    debug_printf("Error in xmlXPathEvalExpression\n");
    return nullptr;
  }
  // A number, string or boolean result selects no node either.
  if (res->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(res->nodesetval)) {
    xmlXPathFreeObject(res);
    debug_printf("No result\n");
    return nullptr;
  }
  // The caller owns the result, which always holds at least one node.
  return res;
}

int get_content_by_xpath(XML_DOC_T* doc, const char* xpath, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  xmlNodePtr node;
  XPathResult res = select_unique(doc, xpath, &node);
  // An element holding other elements is refused, so a value read never returns a whole subtree's
  // text.
  if (!res || holds_subtree(node)) return -1;
  XmlText content(xmlNodeGetContent(node));
  // A node with no content converts as an empty string.
  return utf8_out(content ? cstr(content.get()) : "", out, out_size);
}

int set_content_by_xpath(XML_DOC_T* doc, const char* xpath, const char* content) {
  if (content == nullptr) return -1;
  xmlNodePtr node;
  XPathResult res = select_unique(doc, xpath, &node);
  if (!res || holds_subtree(node)) return -1;
  std::string text;
  // The GB2312 content becomes UTF-8 before it is written.
  if (to_utf8(content, text) != 0) return -1;
  set_node_text(node, text);
  return 0;
}

int xml_add_node_by_xpath(XML_DOC_T* doc, const char* xpath, const char* content) {
  if (doc == nullptr || xpath == nullptr || content == nullptr) return -1;
  debug_printf("xpath=%s\r\n", xpath);
  if (doc->document == nullptr || doc->root == nullptr) return -1;
  std::string path;
  if (to_utf8(xpath, path) != 0) return -1;
  // An existing path is only set, and set_content_by_xpath applies its uniqueness and subtree
  // rules.
  if (XPathResult found{xml_xpath_eval(doc->document, path.c_str())}) {
    debug_printf(">path found.\r");
    found.reset();
    return set_content_by_xpath(doc, xpath, content);
  }
  debug_printf("no such xpath, you need manually add them...\r");

  // Segments split at "/", repeated slashes counting as one.
  std::vector<std::string> segments;
  // Example: "/config/net//ip" gives config, net, ip. A leading or doubled slash adds no empty
  // segment.
  for (size_t pos = 0; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) segments.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  // Check every name before the first element is made, so a bad path changes nothing.
  for (size_t i = 1; i < segments.size(); ++i) {
    if (!plain_name(segments[i].c_str())) {
      debug_printf("'%s' is not an element name!\r\n", segments[i].c_str());
      return -1;
    }
  }
  // The first segment stands for the root.
  xmlNodePtr cur = doc->root;
  for (size_t i = 1; i < segments.size(); ++i) {
    xmlNodePtr hit = nullptr;
    // The first element child with the segment's name is reused; text and comment children are
    // skipped.
    for (xmlNodePtr c = cur->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      debug_printf("[%s]<->[%s]", cstr(c->name), segments[i].c_str());
      if (xmlStrEqual(c->name, xstr(segments[i].c_str()))) {
        debug_printf("\t[hit!]\r");
        hit = c;
        break;
      }
      debug_printf("\tdismatch\r");
    }
    if (hit == nullptr) {
      // The element is created, attached, and then its wrapper is deleted. The element itself
      // stays in the tree because it is attached.
      XML_NODE_T* node = xml_node_new(segments[i].c_str());
      if (node == nullptr) return -1;
      if (node->attach(node, cur) != 0) {
        xml_node_delete(node);
        return -1;
      }
      debug_printf("now attach '%s' to '%s' \r\n", segments[i].c_str(), cstr(cur->name));
      hit = node->element;
      xml_node_delete(node);
    }
    cur = hit;
  }
  // The whole path is evaluated again, and the value is set through the same rules as an existing
  // path.
  if (XPathResult now{xml_xpath_eval(doc->document, path.c_str())}) {
    now.reset();
    return set_content_by_xpath(doc, xpath, content);
  }
  debug_printf("not result...\r");
  return -1;
}

// Only the property literally named "attribute" is read and replaced.
int xml_set_attribute_by_xpath(XML_DOC_T* doc, const char* xpath, const char* value) {
  if (value == nullptr) return -1;
  xmlNodePtr node;
  XPathResult res = select_unique(doc, xpath, &node);
  if (!res || node->type != XML_ELEMENT_NODE) return -1;
  std::string text;
  if (to_utf8(value, text) != 0) return -1;
  XmlText old(xmlGetProp(node, xstr("attribute")));
  debug_printf("  original attribute = %s\r\n", old ? cstr(old.get()) : "null");
  xmlSetProp(node, xstr("attribute"), xstr(text.c_str()));
  debug_printf("  new attribute = %s\r\n", text.c_str());
  return 0;
}

// flag is unused. Unlike select_unique, this returns the first node of any number of matches. The
// node belongs to the document, so it stays valid after res is freed.
xmlNodePtr xml_find_node_by_xpath(XML_DOC_T* doc, const char* xpath, int flag) {
  (void)flag;
  if (doc == nullptr || doc->document == nullptr || xpath == nullptr) {
    debug_printf("xpath sould lead to a node!\r\n");
    return nullptr;
  }
  std::string path;
  if (to_utf8(xpath, path) != 0) return nullptr;
  XPathResult res(xml_xpath_eval(doc->document, path.c_str()));
  if (!res) {
    debug_printf("fail:result is empty!\r");
    return nullptr;
  }
  return res->nodesetval->nodeTab[0];
}

// ---- nodes ------------------------------------------------------------------------------------

int xml_node_set_content(xmlNodePtr node, const char* text) {
  // Takes GB2312 text and replaces the node's text the same way set_content_by_xpath does.
  if (node == nullptr || text == nullptr) return -1;
  std::string utf8;
  if (to_utf8(text, utf8) != 0) return -1;
  set_node_text(node, utf8);
  return 0;
}

int xml_get_prop_gb2312(xmlNodePtr node, const char* name, char* out, size_t out_size) {
  if (node == nullptr || name == nullptr) return -1;
  XmlText prop(xmlGetProp(node, xstr(name)));
  // A missing property yields the literal text "null".
  if (!prop) return copy_out("null", out, out_size);
  return utf8_out(cstr(prop.get()), out, out_size);
}

int xml_get_lang_props(xmlNodePtr node, char* chinese_out, size_t chinese_size,
                       char* english_out, size_t english_size) {
  if (node == nullptr) return -1;
  // chinese is converted to GB2312, while english is copied unconverted. Both are attempted, and
  // either failure makes the result -1.
  int ret = xml_get_prop_gb2312(node, "chinese", chinese_out, chinese_size);
  XmlText english(xmlGetProp(node, xstr("english")));
  if (copy_out(english ? cstr(english.get()) : "null", english_out, english_size) != 0)
    ret = -1;
  return ret;
}

int xml_get_content_gb2312(xmlNodePtr node, char* out, size_t out_size) {
  if (node == nullptr) return -1;
  XmlText content(xmlNodeGetContent(node));
  // A node with no content returns 0 and leaves out untouched.
  if (!content) return 0;
  return utf8_out(cstr(content.get()), out, out_size);
}

XML_NODE_T* xml_node_new(const char* name) {
  xml_library_init();
  // Only a plain name gets an element, so a bad name fails here before any wrapper is allocated.
  xmlNodePtr element = plain_name(name) ? xmlNewNode(nullptr, xstr(name)) : nullptr;
  if (element == nullptr) {
    debug_printf("Failed to create new node.\n");
    return nullptr;
  }
  XML_NODE_T* node = new (std::nothrow) XML_NODE_T{};
  if (node == nullptr) {
    xmlFreeNode(element);
    return nullptr;
  }
  node->element = element;
  node->parent = nullptr;
  node->name = name;
  node->set_prop = node_set_prop;
  node->add_child = node_add_child;
  node->attach = node_attach;
  node->attached = 0;
  return node;
}

int xml_node_delete(XML_NODE_T* node) {
  if (node == nullptr) return -1;
  // An unattached element is freed with its children. An attached one belongs to the document and
  // survives the wrapper.
  if (!node->attached) {
    debug_printf("this node has not been attached. free it here\r");
    xmlFreeNode(node->element);
  } else {
    debug_printf("node '%s' has been attached to '%s'.\r\n", node->name.c_str(),
                 node->parent && node->parent->name ? cstr(node->parent->name) : "");
  }
  delete node;
  return 0;
}
