// The meta and title scan of a 1 MiB page (target: under 20 ms), on an
// ordinary page and on pages built to make a backtracking matcher stall.
#include <benchmark/benchmark.h>

#include <string>

#include "enrich/link_preview.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::size_t kPage = 1048576;

std::string repeated_to_page(std::string head, const std::string& unit, std::string tail = "") {
  while (head.size() + unit.size() + tail.size() <= kPage) head += unit;
  head += tail;
  head.resize(kPage, ' ');
  return head;
}

// Many ordinary tags, the preview's meta tags and title at the very end.
std::string ordinary_page() {
  return repeated_to_page("<html><head>",
                          "<meta name=\"viewport\" content=\"width=device-width\"><link rel=\"x\" href=\"/a.css\">"
                          "<div class=\"row\"><a href=\"/p?a=1&amp;b=2\">Some text &amp; more</a></div>\n",
                          "<meta property=\"og:image\" content=\"/i.png\"><title>The end</title></head></html>");
}

const std::string& page_for(int kind) {
  static const std::string pages[] = {
      ordinary_page(),
      // One meta tag of a megabyte holding tens of thousands of attributes.
      repeated_to_page("<meta ", "a=\"x\" b='y' ", ">"),
      // Opened tags and attributes that never close.
      repeated_to_page("", "<meta a=\"<title>x='"),
      // A title that is never closed, after a megabyte of almost-tags.
      repeated_to_page("<title>", "<meta <title </titl"),
      // Invalid UTF-8 everywhere (decoded to U+FFFD first).
      repeated_to_page("<title>", "\xff\xfe<meta \xc3"),
  };
  return pages[kind];
}

void BM_ScanPage1MiB(benchmark::State& state) {
  const std::string& page = page_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto meta = quendaro::scan_page(quendaro::utf8_lossy(page));
    benchmark::DoNotOptimize(meta);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

}  // namespace

BENCHMARK(BM_ScanPage1MiB)
    ->ArgName("page")  // 0 ordinary, 1 giant meta, 2 unclosed, 3 unclosed title, 4 invalid UTF-8
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
