// win_test_xml: the settings menu whose tree comes from "./Resources/xml/menu.xml". Each
// level is one listview; an item with sub-items opens the next level, and an item's
// "action" lines run through the console interpreter (usmart_proc), so entries can open
// windows or change settings by name.
#pragma once

struct WINDOW_T;
struct LISTVIEW_T;

extern const WINDOW_T win_test_xml;

// Menu modes: 0 plain, 1 deeper level or a window opened by a console command (the level is
// kept), 2 back to the parent level (the kept level is taken back), 3 leaving the menu.
void set_menu_mode(int mode);
int get_menu_mode();

// Opens the menu file, resets the menu state and shows or hides the unit-dialing-digit and
// lift-control items by station kind.
void load_menu_xml();
void on_item_click(LISTVIEW_T* lv);
void on_radio_checked();
void talk_selection(char sel);
void vol_selection(char sel);
void refresh_menu_item_labels();

// Console commands that open the test windows (each sets the next window, leaves this one
// and keeps the menu level).
void key_test();
void led_test();
void aging_test();
void ring_test();
void do_video_testing();
void do_keypad_testing();
void do_display_testing();
void do_ringtone_testing();
void do_talktone_testing();
void do_led_testing();

// Links the menu's commands and the window openers into the console table.
void test_xml_console_bind();

// Closes (and so saves) the menu document when one is open (the factory reset). Any thread.
void test_xml_close_menu();

// What the menu shows (tests, after the window thread has handled its queue).
struct TEST_XML_VIEW_T {
  int open;       // a document is open
  int rows;       // listview rows
  char title[50];
  char row[12][64];
  char selected[64];  // label of the selected item, "" when none
  int depth;      // kept levels
};
TEST_XML_VIEW_T test_xml_view();
