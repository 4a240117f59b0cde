// XML document object: one libxml2 document (UTF-8 on disk) with a small set of operations
// addressed by XPath. The station's own texts are GB2312, so XPaths, contents and the
// properties read for display are converted between GB2312 and UTF-8 here, at the boundary.
//
// Reading drops blank text nodes; closing a document writes it back to its file, indented,
// in "UTF-8", through a temporary file in the same folder that replaces the old file only
// once it is completely on the disk.
//
// Every text handed out is copied into a caller's buffer of a given size; a text that does
// not fit, or that GB2312 cannot hold, is refused (-1, the buffer left empty) rather than
// cut. A document object carries no lock: one thread at a time per document.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <string>

struct XML_DOC_T {
  int (*open)(XML_DOC_T* doc, const char* file, int create);
  int (*close)(XML_DOC_T* doc);
  int (*get_content_by_xpath)(XML_DOC_T* doc, const char* xpath, char* out, size_t out_size);
  int (*set_content_by_xpath)(XML_DOC_T* doc, const char* xpath, const char* content);
  int (*xml_add_node_by_xpath)(XML_DOC_T* doc, const char* xpath, const char* content);
  std::string file_name;       // "" while none was given
  xmlDocPtr document;          // NULL while closed
  xmlNodePtr root;             // the root element of `document`
};

struct XML_NODE_T {
  xmlNodePtr element;  // the new element
  xmlNodePtr parent;   // where it was attached (NULL before)
  std::string name;
  int (*set_prop)(XML_NODE_T* node, const char* name, const char* value);
  int (*add_child)(XML_NODE_T* node, const char* name, const char* value);
  int (*attach)(XML_NODE_T* node, xmlNodePtr parent);
  int attached;
};

// Longest text of a child element made by `add_child`, in characters.
constexpr size_t kXmlChildTextMax = 49;

// ---- document object -------------------------------------------------------------------

// A closed document object with its slots; NULL when memory is short.
XML_DOC_T* xml_new();
// Closes (and so saves) the document, then frees the object. -1 for NULL, else the result
// of the close when a document was open, else 0.
int xml_delete(XML_DOC_T* doc);

// file NULL: the stored name. An existing file is parsed (0, or -1 when it does not parse or
// has no root). A missing file gives -ENOENT, or 0 with create 1 (no document is made then,
// so later operations fail until a file exists). A document still open in the object is
// closed (saved) first.
int xml_open(XML_DOC_T* doc, const char* file, int create);
// Saves the document to its file ("UTF-8", indented) and frees it. -1 without a file name
// or document, or when the file could not be written (the old file is then left as it was;
// the document is freed all the same).
int xml_close(XML_DOC_T* doc);

// Saves the document to its file as closing does, and keeps it open. 0, or -1 (the old file
// is then left as it was).
int xml_save(XML_DOC_T* doc);

// The GB2312 text of the one node the XPath selects. -1 when the XPath selects nothing or
// more than one node, when the node's first child is not text, or when the text does not
// fit out (out_size bytes with the NUL) or cannot be written in GB2312.
int get_content_by_xpath(XML_DOC_T* doc, const char* xpath, char* out, size_t out_size);
// Replaces the text of the one node the XPath selects with the GB2312 content. The same
// selection rules as the reader; a node with child elements is refused (its subtree is
// never replaced by a text), and so is content that is not valid GB2312.
int set_content_by_xpath(XML_DOC_T* doc, const char* xpath, const char* content);
// Sets the content at the XPath, first creating the elements of the path that are missing.
// The path is a plain "/a/b/c" path; its first segment stands for the root whatever its
// name. -1 when a segment is not a plain element name or the path still selects nothing.
int xml_add_node_by_xpath(XML_DOC_T* doc, const char* xpath, const char* content);
// Sets the property "attribute" of the one node the XPath selects (an element) to the
// GB2312 value.
int xml_set_attribute_by_xpath(XML_DOC_T* doc, const char* xpath, const char* value);
// The first node the GB2312 XPath selects, or NULL. flag has no effect.
xmlNodePtr xml_find_node_by_xpath(XML_DOC_T* doc, const char* xpath, int flag);

// Evaluates a UTF-8 XPath: a node set with at least one node, which the caller frees with
// xmlXPathFreeObject, or NULL.
xmlXPathObjectPtr xml_xpath_eval(xmlDocPtr document, const char* xpath);

// ---- nodes ---------------------------------------------------------------------------------

// Sets a node's text from GB2312. 0, or -1 (node unchanged).
int xml_node_set_content(xmlNodePtr node, const char* text);
// The named property in GB2312, or "null" when the node has none. -1 for a NULL node, or
// when the text does not fit or cannot be written in GB2312 (out left empty).
int xml_get_prop_gb2312(xmlNodePtr node, const char* name, char* out, size_t out_size);
// The properties "chinese" (in GB2312) and "english" (as stored, UTF-8), each "null" when
// missing. -1 for a NULL node or when either does not fit or convert.
int xml_get_lang_props(xmlNodePtr node, char* chinese_out, size_t chinese_size,
                       char* english_out, size_t english_size);
// The node's text content in GB2312; out untouched when it has none. -1 for a NULL node,
// or when the text does not fit or convert (out left empty).
int xml_get_content_gb2312(xmlNodePtr node, char* out, size_t out_size);

// A node object around a new element (names and values are UTF-8, as in the document);
// NULL when the name is not a plain element name or the element cannot be made.
XML_NODE_T* xml_node_new(const char* name);
// Frees the object and, when it was never attached, its element. -1 for NULL.
int xml_node_delete(XML_NODE_T* node);
