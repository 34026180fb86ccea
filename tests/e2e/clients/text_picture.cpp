// Writes a PNG of black words on white for the end-to-end tests:
//   text_picture OUT.png WIDTH HEIGHT FONT_PX LINE...
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/text_picture.hpp"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: text_picture OUT.png WIDTH HEIGHT FONT_PX LINE...\n");
    return 2;
  }
  std::vector<std::string> lines(argv + 5, argv + argc);
  const std::string png =
      quendaro::testing::text_picture_png(std::atoi(argv[2]), std::atoi(argv[3]), lines, std::atof(argv[4]));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return out ? 0 : 1;
}
