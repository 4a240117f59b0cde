// Developer tools around the XML document object: the reader of a node's "attribute"
// property, the two self-tests of the document and node operations, and the console browser
// of a menu file. Nothing of the station's own paths calls them; the console and the tests do.
#pragma once

#include <cstddef>
#include <cstdio>

#include "runtime/xml.h"

// The property "attribute" of the one node the GB2312 XPath selects, in GB2312 ("null" when
// the node has none). -1 when the XPath selects nothing or more than one node, or the text
// does not fit out.
int xml_get_attribute_by_xpath(XML_DOC_T* doc, const char* xpath, char* out, size_t out_size);

// Self-test on a telephone-book file (NULL: "phone.xml", which must exist with a root
// element): writes "/phone/number" through the path builder, reads it back, sets and reads
// back its attribute, and saves the file. 0 when every read-back matched, else -1.
int xml_test_phone(const char* file);

// Self-test of the node object on an existing file: a new element "item" with the attribute
// "1" and a child "name" holding "door" is attached under the root, found again by its path
// and read back, and the file saved. 0 when every read-back matched, else -1.
int xml_test_node(const char* file);

// Console browser of a menu file (NULL: "./Resources/xml/menu.xml"): prints "root name = %s"
// and then the elements of the current level, numbered from 1 with their "english" names;
// reads one line at a time from in: a number enters that element, "0" goes up a level (at the
// root it ends), "q" or the end of the input ends. 0; -1 when the file does not open.
int xml_menu_browse(const char* file, FILE* in);
