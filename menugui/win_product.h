// win_product: the screen of the production-test connection on port 10000. The service
// switches to it when a test tool connects and back to the idle window when the tool
// disconnects; it shows the number of every card presented.
#pragma once

struct WINDOW_T;

extern const WINDOW_T win_product;
