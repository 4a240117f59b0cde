// Form layout loader: the fixed captions of the screens (titles, field names, hints) come
// from the layout file "./Resources/xml/form.xml", which lists for each window name the
// textboxes to add to its form.
//
//   <root>
//     <win_home>                         one element per window, named like the window
//       <textbox>                        in drawing order
//         <id>1</id>                     read and logged only
//         <type>caption</type>           read and logged only
//         <attribute>
//           <visible>true</visible>      "true" 1, anything else 0
//           <style>1</style>             frame style
//           <alpha>32</alpha>
//           <align>center</align>        read and logged only
//           <color>16777215</color>      0xRRGGBB written in decimal
//           <location>
//             <anchor>left</anchor>      "left" 0, "center" 1
//             <position>100,50</position>  x,y
//             <size>200,40</size>          width,height
//           </location>
//         </attribute>
//         <text>
//           <id>94</id>                  text id
//           <str>Call</str>              read and logged only
//           <color>16777215</color>
//           <font>24</font>              24: phrase font 24, else phrase font 16
//         </text>
//       </textbox>
//     </win_home>
//   </root>
// Missing values are 0.
#pragma once

#include <libxml/tree.h>

struct FORM_T;
struct TEXTBOX_T;

// Copies the layout file to "/tmp/form.xml" and opens that copy as the cached document.
// 0 when it is open; -1 when no document object can be had; else the open's result.
int form_xml_load();
// Adds the textboxes the layout file lists for the window to the form. The number added,
// or -1 when the layout document cannot be opened.
int form_load_window(const char* window_name, FORM_T* form);
// The same from "./Resources/xml/form.xml" itself, opened and closed on each call.
int form_load_window_direct(const char* window_name, FORM_T* form);
// Applies one <textbox> element to a textbox. 0.
int load_textbox_from_xml(xmlNodePtr element, TEXTBOX_T* textbox);
// Splits text (at most 131 characters) at commas into at most n numbers. The count stored,
// which is also returned (0 when n < 1).
int get_param_from_string(const char* text, int n, int values[], int* count);

// Tests: closes and forgets the cached document (it is opened again on the next use).
void form_xml_reset();
