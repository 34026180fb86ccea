#pragma once
#include <png.h>

namespace quendaro {

// libpng reports an error by calling back and long-jumping out. Passed to
// png_create_*_struct with a std::string* as the error pointer, this keeps
// the message in that string before the jump; warnings are dropped.
[[noreturn]] void png_error_to_text(png_structp png, png_const_charp message);
void png_ignore_warning(png_structp png, png_const_charp message);

}  // namespace quendaro
