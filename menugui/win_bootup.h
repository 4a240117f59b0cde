// win_bootup, the older first-start screen, which counts starts in "system.xml".
#pragma once

struct WINDOW_T;

extern const WINDOW_T win_bootup;

constexpr const char* kBootupSystemXml = "./Resources/xml/system.xml";
// The factory's settings menu in the data partition's "default" folder, and the working one;
// relative to the working directory ("working" in the same partition).
constexpr const char* kBootupDefaultMenuXml = "../default/menu.xml";
constexpr const char* kBootupMenuXml = "./Resources/xml/menu.xml";

// Raises "/SYSTEM/BOOT_COUNTER" of "system.xml" by one and saves it: the count before (0 on
// the first start), or -1 when the file or the element cannot be had.
long bootup_counter_raise();
// Copies the factory's settings menu over the working one. 0, or -1.
int bootup_restore_menu();
