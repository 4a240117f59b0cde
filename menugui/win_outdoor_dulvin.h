// win_outdoor_dulvin (the sibling model's unit door station address) and
// win_equipment_attribute_setting (station kind and address in one window, opened by the
// console command set_equipment_attribute).
#pragma once

struct WINDOW_T;

extern const WINDOW_T win_outdoor_dulvin;
extern const WINDOW_T win_equipment_attribute_setting;
