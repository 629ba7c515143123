// Decoding a text roster's bytes (importers::decode) beside its floor, one
// strict conversion of the same bytes to UTF-8, at three sizes (1, 8 and
// 64 MB) so that growth shows: UTF-8 rosters of Chinese names, of Cyrillic
// ones, "001,张三,男" a line, and of Korean ones without genders, all short
// words beyond ASCII and no ideograph, weighed as the reading of short GBK
// names could be; GBK and Big5 rosters of Chinese names; an English roster,
// ASCII alone; and an English list filling half the size above GBK names,
// whose text beyond ASCII starts far into the file.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/text_encoding.hpp"
#include "velkor/core/importers.hpp"

namespace {

using namespace velkor::testing;

enum Kind { UTF8_CHINESE, UTF8_CYRILLIC, GBK, BIG5, UTF8_KOREAN, ENGLISH, ENGLISH_THEN_GBK };
const char* const ENCODING[] = {"UTF-8", "UTF-8", "GBK", "BIG5", "UTF-8", "UTF-8", "GBK"};

// A roster of about `megabytes` MB in the kind's encoding, made once.
const std::string& roster_bytes(Kind kind, int megabytes) {
  static std::map<std::pair<Kind, int>, std::string> made;
  std::string& bytes = made[{kind, megabytes}];
  if (!bytes.empty()) return bytes;
  const size_t size = static_cast<size_t>(megabytes) << 20;
  const char* const cyrillic[] = {"Иванов", "Петрова", "Сергей", "Александр", "Наталья", "Әлия", "Қайрат"};
  const char* const korean[] = {"김민준", "이서연", "박지훈", "최수아", "정우진", "강하은", "조현우"};
  NameDrawer draw(kind == BIG5 ? Script::TRADITIONAL : Script::SIMPLIFIED, 5);
  std::string text;
  const char* const english[] = {"Alice Smith", "Bob Jones", "Carol White", "David Brown", "Emma Davis"};
  for (size_t i = 0; text.size() < size; ++i) {
    text += "001,";
    if (kind == ENGLISH || (kind == ENGLISH_THEN_GBK && text.size() < size / 2)) {
      text += english[i % 5];
      text += i % 2 ? ",F\r\n" : ",M\r\n";
      continue;
    }
    if (kind == UTF8_CYRILLIC) text += std::string(cyrillic[i % 7]) + " " + cyrillic[(i * 3 + 1) % 7];
    else if (kind == UTF8_KOREAN) text += korean[i % 7];
    else text += draw();
    if (kind == UTF8_KOREAN) text += "\r\n";
    else text += i % 2 ? ",女\r\n" : ",男\r\n";
  }
  bytes = std::string_view(ENCODING[kind]) == "UTF-8" ? text : encoded(text, ENCODING[kind]);
  return bytes;
}

void BM_decode(benchmark::State& state) {
  const std::string& bytes = roster_bytes(static_cast<Kind>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(velkor::importers::decode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The floor: the same bytes through one strict conversion to UTF-8.
void BM_decode_floor(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const std::string& bytes = roster_bytes(kind, static_cast<int>(state.range(1)));
  iconv_t cd = iconv_open("UTF-8", ENCODING[kind]);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(ENCODING[kind]);
  std::string out(bytes.size() * 2, '\0');
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    char* dst = out.data();
    size_t in_left = bytes.size(), out_left = out.size();
    if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int kind : {UTF8_CHINESE, UTF8_CYRILLIC, GBK, BIG5, UTF8_KOREAN, ENGLISH, ENGLISH_THEN_GBK})
    for (int megabytes : {1, 8, 64}) b->Args({kind, megabytes});
  b->ArgNames({"kind", "MB"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_decode)->Apply(sizes);
BENCHMARK(BM_decode_floor)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
