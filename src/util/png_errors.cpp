/*
 * Error and warning callbacks for libpng; a null error message is stored as "libpng error" before
 * the jump back.
 */
#include "util/png_errors.hpp"

#include <string>

namespace quendaro {

void png_error_to_text(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "libpng error";
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

}  // namespace quendaro
