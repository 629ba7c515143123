// Large pictures turned into photos: each kind of WebP (lossy, lossy with an
// alpha channel, lossless, and an animation of two lossy frames) beside a PNG
// of the same pixels, at 12, 25 and 100 million pixels.  Every conversion runs in a process of its own (the
// photo_convert tool beside this program), so that its peak memory is its
// own: the time is the wall time of that process, and the counters say
// whether it made a photo (converted), its peak memory (peak_MB) and its time
// as a multiple of the PNG's of the same size in this run (vs_png).
//
// The pictures are made once, photo-like (smooth shading with fine grain, so
// that lossless files are as large as a camera's), and kept in the temporary
// folder for later runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Size {
  int megapixels, width, height;
};
// 4:3, the largest at the program's pixel cap.
constexpr Size SIZES[] = {{12, 4000, 3000}, {25, 5772, 4329}, {100, 11544, 8658}};

enum class Kind { PNG, LOSSY, LOSSY_ALPHA, LOSSLESS, ANIMATED };
constexpr Kind KINDS[] = {Kind::PNG, Kind::LOSSY, Kind::LOSSY_ALPHA, Kind::LOSSLESS, Kind::ANIMATED};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::PNG: return "png";
    case Kind::LOSSY: return "webp_lossy";
    case Kind::LOSSY_ALPHA: return "webp_lossy_alpha";
    case Kind::LOSSLESS: return "webp_lossless";
    case Kind::ANIMATED: return "webp_animated";
  }
  return "";
}

fs::path folder() { return fs::temp_directory_path() / "velkor_bench_photos_3"; }

fs::path picture_path(const Size& s, Kind k) {
  return folder() / (std::to_string(s.megapixels) + "mp_" + kind_name(k) + (k == Kind::PNG ? ".png" : ".webp"));
}

// ---- the pixels ------------------------------------------------------------------------

// Sensor-like grain: 32 levels, each channel its own.
uint32_t grain(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ h >> 13;
}

uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One row of the picture as RGBA: shading that changes across the picture,
// grain of a few levels, and an alpha channel that is opaque in an ellipse
// with a soft edge and transparent around it.
void row_of(const Size& s, int y, std::vector<uint8_t>& rgba) {
  rgba.resize(static_cast<size_t>(s.width) * 4);
  const double fy = static_cast<double>(y) / s.height;
  for (int x = 0; x < s.width; ++x) {
    const double fx = static_cast<double>(x) / s.width;
    const uint32_t g = grain(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    auto n = [g](int shift) { return static_cast<int>(g >> shift & 31) - 16; };
    uint8_t* p = rgba.data() + static_cast<size_t>(x) * 4;
    p[0] = clamp8(static_cast<int>(128 + 90 * std::sin(6.0 * fx + 2.0 * fy)) + n(0));
    p[1] = clamp8(static_cast<int>(120 + 80 * std::cos(5.0 * fy - 3.0 * fx)) + n(5));
    p[2] = clamp8(static_cast<int>(100 + 70 * std::sin(9.0 * fx * fy)) + n(10));
    const double dx = (fx - 0.5) / 0.42, dy = (fy - 0.5) / 0.46, d = std::sqrt(dx * dx + dy * dy);
    p[3] = clamp8(static_cast<int>((1.05 - d) * 2550));
  }
}

// ---- writing them ------------------------------------------------------------------------

void put_be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void write_chunk(std::ofstream& out, const char* type, const std::string& data) {
  std::string chunk;
  put_be32(chunk, static_cast<uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  put_be32(chunk, static_cast<uint32_t>(crc));
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// An 8-bit RGB PNG of the picture's colours, written row by row.
void write_png(const Size& s, const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("\x89PNG\r\n\x1A\n", 8);
  std::string ihdr;
  put_be32(ihdr, static_cast<uint32_t>(s.width));
  put_be32(ihdr, static_cast<uint32_t>(s.height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  write_chunk(out, "IHDR", ihdr);
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) throw std::runtime_error("deflateInit");
  std::vector<uint8_t> rgba, raw(static_cast<size_t>(s.width) * 3 + 1);
  std::string compressed(1 << 20, '\0');
  auto drain = [&](int flush) {
    do {
      z.next_out = reinterpret_cast<Bytef*>(compressed.data());
      z.avail_out = static_cast<uInt>(compressed.size());
      deflate(&z, flush);
      size_t have = compressed.size() - z.avail_out;
      if (have > 0) write_chunk(out, "IDAT", compressed.substr(0, have));
    } while (z.avail_out == 0);
  };
  for (int y = 0; y < s.height; ++y) {
    row_of(s, y, rgba);
    raw[0] = 0;  // no filter
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c) raw[1 + static_cast<size_t>(x) * 3 + c] = rgba[static_cast<size_t>(x) * 4 + c];
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  deflateEnd(&z);
  write_chunk(out, "IEND", "");
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int write_to(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::ofstream*>(picture->custom_ptr);
  out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return out->good() ? 1 : 0;
}

void write_webp(const Size& s, Kind kind, const fs::path& path) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw std::runtime_error("WebPConfigInit");
  if (kind == Kind::LOSSLESS) {
    WebPConfigLosslessPreset(&config, 0);  // the fastest: the file is what counts here
  } else {
    config.quality = 95;
    config.method = 2;
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw std::runtime_error("WebPPictureInit");
  picture.width = s.width;
  picture.height = s.height;
  picture.use_argb = 1;
  if (!WebPPictureAlloc(&picture)) throw std::runtime_error("WebPPictureAlloc");
  std::vector<uint8_t> rgba;
  for (int y = 0; y < s.height; ++y) {
    row_of(s, y, rgba);
    uint32_t* argb = picture.argb + static_cast<size_t>(y) * static_cast<size_t>(picture.argb_stride);
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = rgba.data() + static_cast<size_t>(x) * 4;
      const uint32_t a = kind == Kind::LOSSY_ALPHA ? p[3] : 255u;
      argb[x] = a << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  picture.writer = write_to;
  picture.custom_ptr = &out;
  const bool ok = WebPEncode(&config, &picture) && out.good();
  WebPPictureFree(&picture);
  if (!ok) throw std::runtime_error("cannot encode " + path.string());
}

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string riff_chunk(const char* name, const std::string& data) {
  std::string chunk = name;
  put_le(chunk, static_cast<uint32_t>(data.size()), 4);
  return chunk + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// An animation of two frames that both hold the lossy picture, whole.
void write_animation(const Size& s, const fs::path& path) {
  fs::path still = path;
  still += ".still";
  write_webp(s, Kind::LOSSY, still);
  std::ifstream in(still, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 20 || bytes.compare(12, 4, "VP8 ") != 0) throw std::runtime_error("unexpected " + still.string());
  const std::string vp8 = bytes.substr(12);
  std::string canvas, frame;
  put_le(canvas, 0x02, 4);  // the animation flag
  put_le(canvas, static_cast<uint32_t>(s.width - 1), 3);
  put_le(canvas, static_cast<uint32_t>(s.height - 1), 3);
  put_le(frame, 0, 3);  // at the top left
  put_le(frame, 0, 3);
  put_le(frame, static_cast<uint32_t>(s.width - 1), 3);
  put_le(frame, static_cast<uint32_t>(s.height - 1), 3);
  put_le(frame, 500, 3);  // milliseconds
  frame.push_back('\0');
  const std::string chunks = riff_chunk("VP8X", canvas) + riff_chunk("ANIM", std::string(6, '\0')) +
                             riff_chunk("ANMF", frame + vp8) + riff_chunk("ANMF", frame + vp8);
  std::string file = "RIFF";
  put_le(file, static_cast<uint32_t>(4 + chunks.size()), 4);
  file += "WEBP" + chunks;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  fs::remove(still);
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The picture of that size and kind, made when it is not there yet.
fs::path picture(const Size& s, Kind kind) {
  fs::path path = picture_path(s, kind);
  if (fs::exists(path)) return path;
  fs::create_directories(folder());
  fs::path part = path;
  part += ".part";
  if (kind == Kind::PNG)
    write_png(s, part);
  else if (kind == Kind::ANIMATED)
    write_animation(s, part);
  else
    write_webp(s, kind, part);
  fs::rename(part, path);
  return path;
}

// ---- converting them ------------------------------------------------------------------------

struct Run {
  bool converted = false;
  double seconds = 0, peak_mb = 0;
};

fs::path tool() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "photo_convert";
}

// photo_convert of `src` in a process of its own.
Run convert(const fs::path& src) {
  const fs::path dst = folder() / ("out-" + std::to_string(::getpid()) + ".png");
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string program = tool().string(), in = src.string(), out = dst.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                  nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + program);
  }
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("photo_convert failed: " + said);
  run.converted = said.rfind("converted", 0) == 0;
  size_t at = said.find("peak_kb=");
  if (at != std::string::npos) run.peak_mb = std::strtod(said.c_str() + at + 8, nullptr) / 1024.0;
  std::error_code ec;
  fs::remove(dst, ec);
  return run;
}

// The PNG's seconds per conversion, by size, for the ratios.
std::map<int, double>& png_seconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_Convert(benchmark::State& state, Size size, Kind kind) {
  fs::path src;
  try {
    src = picture(size, kind);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  double total = 0, peak = 0;
  bool converted = true;
  for (auto _ : state) {
    Run run = convert(src);
    state.SetIterationTime(run.seconds);
    total += run.seconds;
    peak = std::max(peak, run.peak_mb);
    converted = converted && run.converted;
  }
  const double per = total / static_cast<double>(state.iterations());
  if (kind == Kind::PNG) png_seconds()[size.megapixels] = per;
  state.counters["converted"] = converted ? 1 : 0;
  state.counters["peak_MB"] = peak;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(src)) / (1 << 20);
  auto png = png_seconds().find(size.megapixels);
  if (kind != Kind::PNG && png != png_seconds().end() && png->second > 0) state.counters["vs_png"] = per / png->second;
}

}  // namespace

int main(int argc, char** argv) {
  for (const Size& size : SIZES)
    for (Kind kind : KINDS)
      benchmark::RegisterBenchmark(
          ("convert/" + std::to_string(size.megapixels) + "MP/" + kind_name(kind)).c_str(),
          [size, kind](benchmark::State& state) { BM_Convert(state, size, kind); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(size.megapixels >= 100 ? 1 : 2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
