/*
 * Builds PNG files byte by byte: `encode` writes the signature, an IHDR chunk, the caller's extra
 * chunks, one IDAT holding the zlib-compressed scanlines, and an empty IEND. `chunk` frames every
 * chunk with its length and CRC, and `scanline` packs each row's samples big-endian after a filter
 * byte of 0. `png_forms` describes one 2x2 picture as sample lists in several colour types, depths
 * and chunk mixes, encodes each, and pairs it with the 8-bit RGBA that a correct decoder must
 * produce. `rgba8_png` reuses the same encoder for plain 8-bit RGBA pictures.
 */
#pragma once
// One small picture saved in the many forms a PNG file may take (bit depths,
// palettes, grey, transparency chunks, gamma and colour-profile chunks,
// interlacing), written by hand with zlib so the decoder under test is not
// also the encoder. Each form comes with the 8-bit RGBA pixels it holds.
// Header-only; link zlib.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quendaro::testing {

// `bytes` is the whole file. `rgba` has width * height * 4 bytes, so a decoder's output can be
// compared with it directly.
struct PngForm {
  std::string name;
  std::string bytes;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // what the picture's samples say, rows from the top
};

namespace png_forms_detail {

// Big-endian, as PNG requires: 13 is written as the bytes 00 00 00 0D.
inline void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length field counts only `data`, while the CRC covers the type and the data but not the
// length. IEND, for example, becomes 00 00 00 00, "IEND", then the CRC of "IEND".
inline std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return out;
}

// compress() writes a zlib stream with its header and checksum, which is the form IDAT and iCCP
// hold. compressBound gives the worst-case size, and the string is then cut to the size actually
// written.
inline std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// PNG colour types: 2 is RGB, 4 is grey with alpha, 6 is RGBA, and 0 (grey) and 3 (palette) have
// one sample each.
inline int channels_of(int colour) {
  switch (colour) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // grey, palette index
  }
}

// Packs the samples of the given pixels into one scanline with filter None.
inline std::string scanline(const std::vector<std::vector<std::uint16_t>>& pixels, int depth) {
  // The leading 0 byte is the filter type None, so no prediction has to be computed.
  std::string row(1, '\0');
  std::uint32_t bits = 0;
  int filled = 0;
  for (const auto& pixel : pixels) {
    for (std::uint16_t sample : pixel) {
      // Sixteen-bit samples are written high byte first.
      if (depth == 16) {
        row += static_cast<char>(sample >> 8);
        row += static_cast<char>(sample & 0xFF);
      } else if (depth == 8) {
        row += static_cast<char>(sample);
      } else {
        // Depths below 8 are packed from the most significant bit. At depth 2, indices 0 and 1
        // give bits 0b0001 with 4 bits filled.
        bits = (bits << depth) | sample;
        filled += depth;
        if (filled == 8) {
          row += static_cast<char>(bits);
          bits = 0;
          filled = 0;
        }
      }
    }
  }
  // Leftover bits are moved to the high end and the low bits are zero-padded: the 0b0001 above
  // becomes 0x10, and indices 2 and 3 give 0xB0.
  if (filled > 0) row += static_cast<char>(bits << (8 - filled));
  return row;
}

struct Layout {
  int depth = 8;
  int colour = 6;
  bool interlaced = false;
  std::vector<std::string> chunks_before_data;  // whole chunks, in file order
};

// `samples` holds width * height pixels, each with the colour type's channels.
inline std::string encode(std::uint32_t width, std::uint32_t height, const Layout& layout,
                          const std::vector<std::vector<std::uint16_t>>& samples) {
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // Depth and colour type are followed by compression 0 and filter 0, then the interlace byte,
  // where 1 means Adam7.
  header += static_cast<char>(layout.depth);
  header += static_cast<char>(layout.colour);
  header += '\0';
  header += '\0';
  header += static_cast<char>(layout.interlaced ? 1 : 0);

  std::string raw;
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  // The seven Adam7 passes as start x, start y, step x, step y. For a 2x2 picture, pass 1 takes
  // pixel (0,0), pass 6 takes (1,0), pass 7 takes row 1, and the other passes start outside the
  // picture.
  const std::vector<Pass> passes = layout.interlaced
                                       ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                       : std::vector<Pass>{{0, 0, 1, 1}};
  for (const Pass& pass : passes) {
    for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
      std::vector<std::vector<std::uint16_t>> row;
      for (std::uint32_t x = pass.x0; x < width; x += pass.dx) row.push_back(samples[y * width + x]);
      // A pass with no pixels in a row adds no scanline at all, not even a filter byte, as
      // interlaced PNG requires.
      if (!row.empty()) raw += scanline(row, layout.depth);
    }
  }

  std::string out = "\x89PNG\r\n\x1a\n";
  out += chunk("IHDR", header);
  // Extra chunks keep the caller's order, so a PLTE given before tRNS stays before it.
  for (const auto& extra : layout.chunks_before_data) out += extra;
  out += chunk("IDAT", deflate(raw));
  out += chunk("IEND", "");
  return out;
}

inline std::string u32_data(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (auto v : values) put_u32(out, v);
  return out;
}

inline std::string bytes_data(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A display profile header with no tags: well formed enough to be parsed,
// and what it says must still change nothing.
inline std::string icc_chunk() {
  std::string profile;
  put_u32(profile, 132);
  profile += std::string(4, '\0');   // CMM
  put_u32(profile, 0x02100000);      // version
  profile += "mntrRGB XYZ ";         // class, colour space, connection space
  profile += std::string(12, '\0');  // date
  profile += "acsp";
  profile += std::string(24, '\0');                           // platform, flags, manufacturer, model
  profile += std::string(8, '\0');                            // attributes
  put_u32(profile, 0);                                        // intent
  profile += u32_data({0x0000F6D6, 0x00010000, 0x0000D32D});  // D50
  profile += std::string(4, '\0');                            // creator
  profile += std::string(16, '\0');                           // id
  profile += std::string(28, '\0');                           // reserved
  put_u32(profile, 0);                                        // tag count
  // iCCP data is a profile name, a NUL terminator, compression method 0, and then the
  // zlib-compressed profile.
  return chunk("iCCP", std::string("flat") + '\0' + '\0' + deflate(profile));
}

}  // namespace png_forms_detail

// A 2x2 picture: (0x80,0x40,0xC0) opaque, a half-transparent green, a fully
// transparent white and opaque black, in every form below.
inline std::vector<PngForm> png_forms() {
  using namespace png_forms_detail;
  using Samples = std::vector<std::vector<std::uint16_t>>;
  const Samples rgba = {{0x80, 0x40, 0xC0, 0xFF}, {0x10, 0xE0, 0x33, 0x80}, {0xFF, 0xFF, 0xFF, 0x00}, {0, 0, 0, 0xFF}};
  // The grey value of each of the four pixels, in the same order as `rgba`.
  const std::vector<std::uint16_t> grey = {0x80, 0x40, 0xC0, 0x00};

  auto rgba_of = [](const Samples& pixels) {
    std::vector<std::uint8_t> out;
    for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Multiplying by 257 copies each 8-bit sample into both bytes, for example 0x80 becomes 0x8080.
  // The expected output therefore stays the 8-bit `rgba`.
  auto wide = [](Samples pixels) {
    for (auto& p : pixels)
      for (auto& s : p) s = static_cast<std::uint16_t>(s * 257);
    return pixels;
  };
  // With false, alpha is dropped to give RGB input. With true, all four channels are kept and
  // alpha is set to 0xFF, which is the expected result for colour types without alpha.
  auto opaque = [](Samples pixels, bool keep_alpha_channel) {
    for (auto& p : pixels) {
      if (keep_alpha_channel)
        p[3] = 0xFF;
      else
        p.resize(3);
    }
    return pixels;
  };
  // The grey inputs (alone, or with the alphas of `rgba`) and the RGBA each one should decode to,
  // with the grey value in all three colour channels.
  Samples grey_pixels, grey_alpha, grey_rgba, grey_alpha_rgba;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey_pixels.push_back({grey[i]});
    grey_alpha.push_back({grey[i], rgba[i][3]});
    grey_rgba.push_back({grey[i], grey[i], grey[i], 0xFF});
    grey_alpha_rgba.push_back({grey[i], grey[i], grey[i], rgba[i][3]});
  }
  const std::string gamma_sRGB = chunk("gAMA", u32_data({45455}));
  const std::string gamma_linear = chunk("gAMA", u32_data({100000}));
  const std::string srgb = chunk("sRGB", bytes_data({0}));
  const std::string chrm = chunk("cHRM", u32_data({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
  // The palette entries are the four colours of `rgba` in order. tRNS gives alphas for the first
  // three entries only, and entry 3, lacking one, decodes opaque.
  const std::string palette =
      chunk("PLTE", bytes_data({0x80, 0x40, 0xC0, 0x10, 0xE0, 0x33, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
  const std::string palette_alpha = chunk("tRNS", bytes_data({0xFF, 0x80, 0x00}));
  const Samples indices = {{0}, {1}, {2}, {3}};

  std::vector<PngForm> forms;
  auto add = [&](std::string name, const Layout& layout, const Samples& samples, const Samples& expected) {
    // Every form is 2x2, and `expected` is flattened into the byte layout of `PngForm::rgba`.
    forms.push_back({std::move(name), encode(2, 2, layout, samples), 2, 2, rgba_of(expected)});
  };
  add("8-bit RGBA", {8, 6, false, {}}, rgba, rgba);
  add("8-bit RGBA interlaced", {8, 6, true, {}}, rgba, rgba);
  add("16-bit RGBA", {16, 6, false, {}}, wide(rgba), rgba);
  add("16-bit RGBA with gAMA, sRGB and sBIT",
      {16, 6, false, {gamma_sRGB, srgb, chunk("sBIT", bytes_data({8, 8, 8, 8}))}}, wide(rgba), rgba);
  add("8-bit RGBA with linear gAMA and cHRM", {8, 6, false, {gamma_linear, chrm}}, rgba, rgba);
  add("8-bit RGB with iCCP", {8, 2, false, {icc_chunk()}}, opaque(rgba, false), opaque(rgba, true));
  add("16-bit RGB with gAMA", {16, 2, true, {gamma_linear}}, wide(opaque(rgba, false)), opaque(rgba, true));
  {
    // An RGB tRNS holds a 16-bit key per channel. Here it is 0x00FF three times, which is white,
    // so only pixel 2 becomes transparent.
    Samples keyed = opaque(rgba, true);
    keyed[2][3] = 0;  // the colour key
    add("8-bit RGB with tRNS", {8, 2, false, {chunk("tRNS", bytes_data({0, 0xFF, 0, 0xFF, 0, 0xFF}))}},
        opaque(rgba, false), keyed);
  }
  add("8-bit palette with tRNS", {8, 3, false, {gamma_linear, palette, palette_alpha}}, indices, rgba);
  add("2-bit palette with tRNS", {2, 3, false, {palette, palette_alpha}}, indices, rgba);
  add("8-bit grey", {8, 0, false, {}}, grey_pixels, grey_rgba);
  add("16-bit grey with gAMA", {16, 0, false, {gamma_linear}}, wide(grey_pixels), grey_rgba);
  {
    // A 4-bit grey value v widens to v * 17 in 8 bits, so 0x8 becomes 0x88.
    Samples four = {{0x8}, {0x4}, {0xC}, {0x0}};
    Samples expected = {{0x88, 0x88, 0x88, 0xFF}, {0x44, 0x44, 0x44, 0xFF}, {0xCC, 0xCC, 0xCC, 0xFF}, {0, 0, 0, 0xFF}};
    add("4-bit grey", {4, 0, false, {}}, four, expected);
  }
  {
    // The grey key 0x0040 matches pixel 1 only, so that pixel alone decodes transparent.
    Samples keyed = grey_rgba;
    keyed[1][3] = 0;
    add("8-bit grey with tRNS", {8, 0, false, {chunk("tRNS", bytes_data({0, 0x40}))}}, grey_pixels, keyed);
  }
  add("8-bit grey with alpha", {8, 4, false, {}}, grey_alpha, grey_alpha_rgba);
  add("16-bit grey with alpha and gAMA", {16, 4, true, {gamma_sRGB}}, wide(grey_alpha), grey_alpha_rgba);
  return forms;
}

// An ordinary 8-bit RGBA PNG of `rgba` (width * height pixels, rows from the top).
inline std::string rgba8_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::vector<std::uint16_t>> samples;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    samples.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
  return png_forms_detail::encode(width, height, {}, samples);
}

}  // namespace quendaro::testing
