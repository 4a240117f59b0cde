// The station's display: one 480x272 RGB565 back buffer that every screen draws into, the
// framebuffer "/dev/fb0" it is copied to in one piece, the display refresh device, raw
// full-screen pictures, screenshots, the boot progress bar and the drawing primitives.
//
// Coordinates are row (y) before column (x); rectangles given by corners are
// (top, left, bottom, right) with bottom and right exclusive. Pixel (row, col) of a screen
// buffer is element row * LCD_WIDTH + col.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int LCD_WIDTH = 480;
constexpr int LCD_HEIGHT = 272;
constexpr int LCD_PIXELS = LCD_WIDTH * LCD_HEIGHT;        // 130560
constexpr size_t LCD_FRAME_BYTES = LCD_PIXELS * 2;        // 261120

// A key or background colour of this value means "transparent".
constexpr uint16_t LCD_COLOR_KEY = 0x9999;

// Requests of the panel's LCD driver on "/dev/fb0".
constexpr unsigned long LCD_IOC_BEGIN_UPDATE = 0x761D;   // before a full-screen copy
constexpr unsigned long LCD_IOC_END_UPDATE = 0x761C;     // after it
constexpr unsigned long LCD_IOC_INPUT_FORMAT = 0x40047632;
constexpr unsigned long LCD_INPUT_RGB565 = 1;
constexpr unsigned long LCD_INPUT_YUV422 = 5;
// Request of "/dev/vpost_refresh": re-synchronise the display controller.
constexpr unsigned long VPOST_IOC_REFRESH = 0x40047607;

// Pixel formats of lcd_set_pixel_format.
constexpr int LCD_FORMAT_565 = 565;
constexpr int LCD_FORMAT_422 = 422;

// The display context.
struct VPOST_T {
  uint16_t* buffered_bitmap;  // the back buffer: every primitive draws here
  uint16_t* bitmap;           // a second screen buffer, cleared at start, not drawn into
  void (*refresh)(void);      // copies the back buffer to the screen (vpost_refresh)
};
extern VPOST_T vpost;

// The lock of the back buffer and its refresh. The window thread owns the screen, but the
// audio loop test draws its view from its own threads while the window thread may still
// show a message box: both take this lock around a frame (drawing and refresh). Recursive,
// since a form shown from inside a locked frame takes it again. Never held across a wait.
std::recursive_mutex& lcd_draw_lock();
// Installs the back-buffer primitives as the display operations of the audio test view.
void lcd_spectrum_install();
// The back buffer itself (also reachable as vpost.buffered_bitmap). Static, so drawing works
// before and without bsp_vpost_init (tests, tools).
uint16_t* lcd_back_buffer();

// ---- device layer ----------------------------------------------------------------------

// Opens and maps "/dev/fb0" for RGB565. 0; on failure logs, kicks the watchdog, exit(1).
int hw_lcm_init();
// Opens "/dev/vpost_refresh", clears both buffers, fills vpost and shows
// "./Resources/img/wait.bin". 0; exit(1) when the refresh device does not open.
int bsp_vpost_init();
// The refresh hook: lcd_flush(back buffer).
void vpost_refresh();
// Copies a whole screen (framebuffer size) to the framebuffer between the begin and end
// update requests. 0, or -1 when the framebuffer is not open.
int lcd_flush(const uint16_t* buffer);
// 565: input format RGB565; 422: YUV 4:2:2 (camera picture); others: only the bracket.
int lcd_set_pixel_format(int format);
// Asks the refresh device to re-synchronise the display controller.
void vpost_refresher();
// Reads a raw full-screen picture into buffer (LCD_FRAME_BYTES); a file that cannot be
// opened shows "./Resources/img/404.bin" instead. 0, or -1 (404 missing too, short file).
int load_image_file(const char* path, uint16_t* buffer);
// Saves the framebuffer as "./screenshot/<name>.bin". 0 or -1.
int api_screen_shot(const char* name);
// The same as "./screenshot/<name>.jpg", a baseline JPEG of the framebuffer. 0 or -1.
int api_screen_shot_jpg(const char* name);
// Reads a raw full-screen picture straight into the framebuffer. 0 or -1.
int lcd_show_image_file(const char* path);

// The framebuffer's size in bytes as the driver reports it (0 while not open).
size_t lcd_framebuffer_size();
// The mapped framebuffer (nullptr while not open).
uint16_t* lcd_framebuffer();
// Tools and tests: unmaps the framebuffer and closes both devices (the station itself never
// closes the display).
void lcd_device_close();

// ---- drawing primitives (into the back buffer; none refreshes unless stated) -------------

void lcd_fill_screen(uint16_t colour);
void lcd_draw_pixel(int row, int col, uint16_t colour);
uint16_t lcd_get_pixel(int row, int col);
void lcd_draw_line(int row0, int col0, int row1, int col1, uint16_t colour);
void lcd_draw_line_v2(int row0, int col0, int row1, int col1, uint16_t colour);
void lcd_draw_rect(int top, int left, int bottom, int right, uint16_t colour);
void lcd_draw_rect_size(int row, int col, int width, int height, uint16_t colour);
void lcd_fill_rect(int top, int left, int bottom, int right, uint16_t colour);
void lcd_fill_rect_alpha(int top, int left, int bottom, int right, uint16_t colour, int alpha);
// corners: bit 0 rounds the two top corners, bit 1 the two bottom corners.
void lcd_fill_round_rect_alpha(int row, int col, int height, int width, uint16_t colour,
                               int alpha, int corners);
void lcd_darken_rect(int row, int col, int height, int width);
// Copies height rows of width pixels. Clipped to the screen.
void lcd_draw_bitmap(int row, int col, int height, int width, const uint16_t* pixels);
// The same, skipping source pixels equal to key.
void lcd_draw_bitmap_key(int row, int col, int height, int width, const uint16_t* pixels,
                         uint16_t key);
void lcd_draw_bitmap_clip(int row, int col, int height, int width, const uint16_t* pixels);
// The top-left part of a height x width picture that fits in the box, clipped.
void lcd_draw_bitmap_area(int top, int left, int bottom, int right, int height, int width,
                          const uint16_t* pixels);
// 4-byte pixels R, G, B, A: alpha 0 skipped, 255 copied, others blended. Clipped.
void lcd_draw_rgba(int row, int col, int height, int width, const uint8_t* pixels);
// The same, placed so that its last row is bottom-1 and its last column right-1.
void lcd_draw_rgba_end(int bottom, int right, int height, int width, const uint8_t* pixels);
// Copies leaving out the rounded corners (the second also darkens). Clipped.
void lcd_draw_bitmap_round(int row, int col, int height, int width, const uint16_t* pixels);
void lcd_draw_bitmap_round_dark(int row, int col, int height, int width,
                                const uint16_t* pixels);
void lcd_draw_polyline(const int* rows, const int* cols, int n, uint16_t colour);
void lcd_draw_circle(int row, int col, int radius, uint16_t colour);
void lcd_draw_curve(int row, int col, const uint8_t* offsets, int n, uint16_t colour,
                    int refresh);

// destination := destination + alpha * (source - destination) / 32 per field.
void rgb565_blend(uint16_t source, uint16_t* destination, int alpha);
uint16_t rgb888_to_rgb565(uint32_t rgb);
// RGB565 of the first three bytes; *alpha receives the fourth.
uint16_t rgba_to_rgb565(const uint8_t* rgba, uint8_t* alpha);

// Boot progress bar under the boot picture, then the refresh hook. The first argument is
// not used.
void lcd_draw_progress(int unused, int percent);
