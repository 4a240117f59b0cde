// Form layout loader.
#include "gui/form_xml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/textbox.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/xml.h"

namespace {

constexpr const char* kLayoutFile = "./Resources/xml/form.xml";
constexpr size_t kParamTextMax = 131;

// The cached copy, opened once and kept for the run (window thread only).
XML_DOC_T* g_doc = nullptr;
bool g_open = false;

// Everything one <textbox> element can say; zeroed before reading.
struct TEXTBOX_XML_T {
  int id;
  int visible;
  int style;
  int alpha;
  int align;
  int color;
  int anchor;
  int position[2];
  int size[2];
  bool location_ok;
  int text_id;
  int text_color;
  int font;
};

bool named(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

bool has_element_children(xmlNodePtr node) {
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return true;
  return false;
}

// The element's text in GB2312 ("" when it has none or it does not convert).
std::string text_of(xmlNodePtr node) {
  char buf[256] = "";
  if (xml_get_content_gb2312(node, buf, sizeof buf) != 0) buf[0] = 0;
  return buf;
}

int number_of(xmlNodePtr node) { return std::atoi(text_of(node).c_str()); }

// A position or size must hold exactly two numbers.
bool read_pair(xmlNodePtr node, int out[2]) {
  int values[2] = {0, 0};
  int count = 0;
  get_param_from_string(text_of(node).c_str(), 2, values, &count);
  if (count != 2) {
    debug_printf("WARNING!%s:%d\r\n", "load_control_location", __LINE__);
    return false;
  }
  out[0] = values[0];
  out[1] = values[1];
  return true;
}

void read_location(xmlNodePtr location, TEXTBOX_XML_T* rec) {
  bool pos_ok = false, size_ok = false;
  for (xmlNodePtr c = location->children; c; c = c->next) {
    if (named(c, "anchor")) {
      const std::string a = text_of(c);
      rec->anchor = a == "center" ? 1 : 0;
    } else if (named(c, "position")) {
      pos_ok = read_pair(c, rec->position);
    } else if (named(c, "size")) {
      size_ok = read_pair(c, rec->size);
    }
  }
  rec->location_ok = pos_ok && size_ok;
}

void read_attribute(xmlNodePtr attr, TEXTBOX_XML_T* rec) {
  for (xmlNodePtr c = attr->children; c; c = c->next) {
    if (named(c, "visible")) {
      rec->visible = text_of(c) == "true" ? 1 : 0;
    } else if (named(c, "style")) {
      rec->style = number_of(c);
    } else if (named(c, "alpha")) {
      rec->alpha = number_of(c);
    } else if (named(c, "align")) {
      const std::string a = text_of(c);
      rec->align = a == "center" ? 1 : 0;
      debug_printf("align = %s\r\n", a.c_str());
    } else if (named(c, "color")) {
      rec->color = number_of(c);
    } else if (named(c, "location")) {
      read_location(c, rec);
    }
  }
}

void read_text(xmlNodePtr text, TEXTBOX_XML_T* rec) {
  for (xmlNodePtr c = text->children; c; c = c->next) {
    if (named(c, "id")) {
      rec->text_id = number_of(c);
    } else if (named(c, "str")) {
      debug_printf("str = %s\r\n", text_of(c).c_str());
    } else if (named(c, "color")) {
      rec->text_color = number_of(c);
    } else if (named(c, "font")) {
      rec->font = number_of(c);
    }
  }
}

// Sums are taken wide: the numbers come from a file and may be anything atoi gives.
int clamp0(int64_t v) { return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }

void apply(const TEXTBOX_XML_T& rec, TEXTBOX_T* box) {
  box->alpha = rec.alpha;
  box->visible = rec.visible;
  box->color = rgb888_to_rgb565(static_cast<uint32_t>(rec.color));
  box->style = rec.style;
  box->label->style.fg = rgb888_to_rgb565(static_cast<uint32_t>(rec.text_color));
  if (rec.location_ok) {
    const int64_t x = rec.position[0], y = rec.position[1];
    const int64_t w = rec.size[0], h = rec.size[1];
    if (rec.anchor == 0) {
      box->top = clamp0(y);
      box->left = clamp0(x);
      box->bottom = clamp0(y + h);
      box->right = clamp0(x + w);
    } else if (rec.anchor == 1) {
      box->top = clamp0(y - h / 2);
      box->left = clamp0(x - w / 2);
      box->bottom = clamp0(y + h / 2);
      box->right = clamp0(x + w / 2);
    }
  }
  int size = rec.font;
  // These two phrases are too long for the 24-pixel font in some languages.
  const int language = localcfg_get(&LocalCfg_T::Language);
  if ((rec.text_id == 287 && (language == 8 || language == 9)) ||
      (rec.text_id == 286 && language == 9))
    size = 16;
  box->label->style.font = size == 24 ? FONT_PHRASE_24 : FONT_PHRASE_16;
  char id[16];
  box->set_text(box, text_id_string(rec.text_id, id));
}

// Adds the window's textboxes from an open document. The number added.
int load_window_from(XML_DOC_T* doc, const char* window_name, FORM_T* form) {
  if (!window_name || !form) return 0;
  debug_printf("root name = %s\r\n", doc->root ? reinterpret_cast<const char*>(doc->root->name) : "");
  const std::string xpath = std::string("/root/") + window_name;
  xmlNodePtr window = xml_find_node_by_xpath(doc, xpath.c_str(), 0);
  if (!window || !has_element_children(window)) return 0;
  int added = 0;
  for (xmlNodePtr c = window->children; c; c = c->next) {
    if (!named(c, "textbox")) continue;
    TEXTBOX_T* box = textbox_new(0, 0, 10, 10);
    if (!box) continue;
    if (load_textbox_from_xml(c, box) == 0 && form->add_res(form, box) == 0) {
      ++added;
    } else {
      textbox_delete(box);
    }
  }
  return added;
}

}  // namespace

int get_param_from_string(const char* text, int n, int values[], int* count) {
  int stored = 0;
  if (n >= 1 && text && values) {
    char copy[kParamTextMax + 1];
    std::strncpy(copy, text, kParamTextMax);
    copy[kParamTextMax] = 0;
    debug_printf(">get_param_from_string(%s)\r\n", copy);
    // Empty pieces between commas do not count, as a tokenizer skips them.
    char* save = nullptr;
    for (char* piece = strtok_r(copy, ",", &save); piece && stored < n;
         piece = strtok_r(nullptr, ",", &save)) {
      values[stored] = std::atoi(piece);
      debug_printf("param[%d]=%d\r\n", stored, values[stored]);
      ++stored;
    }
  }
  if (count) *count = stored;
  return stored;
}

int load_textbox_from_xml(xmlNodePtr element, TEXTBOX_T* box) {
  if (!element || !box) return 0;
  if (!has_element_children(element)) return 0;
  TEXTBOX_XML_T rec{};
  for (xmlNodePtr c = element->children; c; c = c->next) {
    if (named(c, "id")) {
      rec.id = number_of(c);
      debug_printf("textbox id = %d\r\n", rec.id);
    } else if (named(c, "type")) {
      debug_printf("textbox type = %s\r\n", text_of(c).c_str());
    } else if (named(c, "attribute")) {
      read_attribute(c, &rec);
    } else if (named(c, "text")) {
      read_text(c, &rec);
    }
  }
  apply(rec, box);
  return 0;
}

int form_xml_load() {
  // The station works from a copy in /tmp; the resource file itself is only ever read.
  std::error_code ec;
  const std::string copy = board_path("/tmp/form.xml");
  std::filesystem::copy_file(kLayoutFile, copy, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) debug_printf("copy %s: %s\r\n", kLayoutFile, ec.message().c_str());
  if (!g_doc) {
    g_doc = xml_new();
    if (!g_doc) return -1;
  }
  // A document still open would be written back by a new open: keep the one we have.
  if (g_open) return 0;
  const int rc = g_doc->open(g_doc, copy.c_str(), 0);
  g_open = rc == 0 && g_doc->document != nullptr;
  return g_open ? 0 : (rc != 0 ? rc : -1);
}

int form_load_window(const char* window_name, FORM_T* form) {
  if (!g_open && (form_xml_load() != 0 || !g_open)) return -1;
  return load_window_from(g_doc, window_name, form);
}

int form_load_window_direct(const char* window_name, FORM_T* form) {
  XML_DOC_T* doc = xml_new();
  if (!doc) return -1;
  if (doc->open(doc, kLayoutFile, 0) != 0 || !doc->document) {
    xml_delete(doc);
    return -1;
  }
  const int added = load_window_from(doc, window_name, form);
  xml_delete(doc);  // closing saves the document, as every document object does
  return added;
}

void form_xml_reset() {
  if (g_doc) {
    // The copy is never written back: drop the parsed document without saving it.
    if (g_doc->document) xmlFreeDoc(g_doc->document);
    g_doc->document = nullptr;
    g_doc->root = nullptr;
    xml_delete(g_doc);
  }
  g_doc = nullptr;
  g_open = false;
}
