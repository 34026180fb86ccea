#pragma once
// A PNG of black words on white, drawn with cairo, for the text-recognition
// tests and benchmarks.
#include <cairo.h>

#include <string>
#include <vector>

namespace quendaro::testing {

inline std::string text_picture_png(int width, int height, const std::vector<std::string>& lines, double font_px = 40,
                                    double margin = 30) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font_px);
  double y = margin + font_px;
  for (const std::string& line : lines) {
    cairo_move_to(cr, margin, y);
    cairo_show_text(cr, line.c_str());
    y += font_px * 1.6;
  }
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace quendaro::testing
