// The card windows' console commands (rows 3 to 5 and 7 to 10 of the console table). Each
// opens its window as the settings menu's window openers do: the next window set, the
// current window told to leave, and the menu level kept (menu mode 1). The argument of the
// commands that take one is not read.
#pragma once

void list_user_card(int val);        // win_list_user_card
void register_user_card(int val);    // win_user_card_manage
void delete_user_card(int val);      // win_delete_user_card
void list_patrol_card(int val);      // win_list_patrol_card
void register_patrol_card(int val);  // win_patrol_card_manage
void delete_patrol_card(int val);    // win_delete_patrol_card
void copy_card_data();               // win_xfer_card_data

// Links them into the console table.
void card_console_bind();
