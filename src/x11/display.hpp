#pragma once
#include <xcb/xcb.h>

namespace quendaro {

// Opens a connection to $DISPLAY; `screen_number` receives the default
// screen. Every X connection of the program goes through here (the test
// peers are programs of their own and call xcb_connect): the X authority
// file is named before main() runs, so connections opened from several threads never race in libXau (which otherwise
// builds the default file name in one static buffer). Check the result with xcb_connection_has_error; it is never null.
xcb_connection_t* x11_open_display(int* screen_number);

}  // namespace quendaro
