// Student photos: the photo folder, the look-ups that find a student's file,
// the converters that turn an imported picture into a stored photo, and the
// bulk import that matches a folder of pictures to a class's students.
//
// A student's `photo` field holds the bare name of its file inside the photo
// folder, DATA_DIR/photos: the student's id followed by ".png".  The folder is
// found anew from DATA_DIR on every call and nothing is cached, so stored
// references stay valid when the data folder moves.  A stored name that is
// not a bare file name (one holding a separator, "." or "..") counts as no
// photo and is never joined into a path.
//
// A picture becomes a photo through a converter: the GDI+ one (a Windows
// library; where it cannot be loaded, as on this platform, it reports itself
// unusable and answers false), else GraphicsMagick, which lives in a module
// of its own (libvelkor_magick.so beside the executable).  A picture that a
// converter cannot read is no photo.  Only where neither converter can be
// loaded at all are .png and .gif sources that are PNG or GIF stored by a
// plain copy, their size read from their headers by the program itself.
// The result is written to a hidden temporary file beside the destination
// and renamed into place, so a failed import never leaves a half-written
// photo and keeps the older one; the temporaries that a killed run left
// behind are removed by the next bulk import.
//
// Everything runs on the caller's thread (the Tk event thread).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/photos_size.hpp"
#include "velkor/core/value.hpp"

namespace velkor {
class Database;
}

namespace velkor::photos {

// Name of the photo folder inside DATA_DIR.
inline constexpr const char* PHOTO_SUBDIR = "photos";
// Height in pixels of a converted photo.
inline constexpr int TARGET_HEIGHT = 240;
// The most pixels a picture may declare.  A larger one is refused without
// being decoded: decoding it would hold the window for many seconds and
// gigabytes, and no portrait needs it.
inline constexpr uint64_t MAX_PIXELS = 100'000'000;
// File-name suffixes the bulk import accepts, compared after lower-casing.
inline constexpr std::array<std::string_view, 8> SUPPORTED_EXTS = {".jpg", ".jpeg", ".png",  ".gif",
                                                                   ".bmp", ".tif",  ".tiff", ".webp"};

// ---- the store ----------------------------------------------------------------

// DATA_DIR/photos, created with any missing parent when it does not exist.
// Throws std::filesystem::filesystem_error when it cannot be created (no
// permission, a file in the way).
std::string photo_dir();

// The path of the file that a student's `photo` field names, or nothing.
// The name is trimmed; a blank name gives nothing without touching the photo
// folder, and so does a name that is not a bare file name.  Otherwise the
// photo folder is created when missing (errors as for photo_dir) and the path
// is returned when something of that name exists in it.
std::optional<std::string> photo_path(std::string_view filename);

// photo_path of the record's `photo` field (null counts as blank); nothing for
// a record without that field, such as an empty one, and nothing when the
// photo folder cannot be created: this look-up never throws for it.
std::optional<std::string> student_photo(const Row& student);
std::optional<std::string> student_photo(const std::optional<Row>& student);

// ---- the GDI+ converter -----------------------------------------------------
//
// The converter reaches the GDI+ flat API only through the entry points of a
// library loaded at run time, declared here in the platform's layout.  On
// Windows the loader would open the system library "gdiplus"; this platform
// has none, so its loader loads nothing and the converter reports itself
// unusable.  Tests hand the converter a library of their own.

#if defined(_WIN32) && !defined(_WIN64)
#define VELKOR_GDIP_CALL __stdcall
#else
#define VELKOR_GDIP_CALL
#endif

// An identifier in the platform's GUID layout.
struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};

// What GdiplusStartup is given: always (1, null, 0, 0).
struct StartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  int32_t SuppressBackgroundThread = 0;
  int32_t SuppressExternalCodecs = 0;
};

// One entry of the platform's encoder list.  Texts are null-terminated UTF-16.
struct ImageCodecInfo {
  Guid Clsid;
  Guid FormatID;
  const char16_t* CodecName;
  const char16_t* DllName;
  const char16_t* FormatDescription;
  const char16_t* FilenameExtension;
  const char16_t* MimeType;
  uint32_t Flags;
  uint32_t Version;
  uint32_t SigCount;
  uint32_t SigSize;
  const uint8_t* SigPattern;
  const uint8_t* SigMask;
};

// A library loaded at run time.
class SystemLibrary {
 public:
  using Proc = void (*)();
  virtual ~SystemLibrary() = default;
  // The entry point of that name, or null when the library has none.
  virtual Proc symbol(const char* name) const = 0;
};

// Loads a library by name; nothing when it cannot be loaded.
using LibraryLoader = std::function<std::unique_ptr<SystemLibrary>(std::string_view name)>;

// The platform's loader.  GDI+ is part of Windows; this platform has no such
// library, so nothing is loaded.
std::unique_ptr<SystemLibrary> load_system_library(std::string_view name);

// Decodes a picture with GDI+, scales it to a fixed height keeping its
// proportions, draws it on opaque white and saves it as PNG.  Constructing it
// loads and starts GDI+ once; any failure there leaves ok() false and every
// conversion answers false at once.  GDI+ is never shut down.
class GdiPlus {
 public:
  using Status = int32_t;  // 0 is success
  using Handle = void*;
  using StartupFn = Status(VELKOR_GDIP_CALL*)(uintptr_t* token, const StartupInput* input, void* output);
  using CreateBitmapFromFileFn = Status(VELKOR_GDIP_CALL*)(const char16_t* filename, Handle* bitmap);
  using GetImageSizeFn = Status(VELKOR_GDIP_CALL*)(Handle image, uint32_t* value);
  using CreateBitmapFromScan0Fn = Status(VELKOR_GDIP_CALL*)(int32_t width, int32_t height, int32_t stride,
                                                            int32_t format, uint8_t* scan0, Handle* bitmap);
  using GetImageGraphicsContextFn = Status(VELKOR_GDIP_CALL*)(Handle image, Handle* graphics);
  using GraphicsClearFn = Status(VELKOR_GDIP_CALL*)(Handle graphics, uint32_t color);
  using SetInterpolationModeFn = Status(VELKOR_GDIP_CALL*)(Handle graphics, int32_t mode);
  using DrawImageRectIFn = Status(VELKOR_GDIP_CALL*)(Handle graphics, Handle image, int32_t x, int32_t y, int32_t width,
                                                     int32_t height);
  using DeleteGraphicsFn = Status(VELKOR_GDIP_CALL*)(Handle graphics);
  using DisposeImageFn = Status(VELKOR_GDIP_CALL*)(Handle image);
  using GetImageEncodersSizeFn = Status(VELKOR_GDIP_CALL*)(uint32_t* count, uint32_t* size);
  using GetImageEncodersFn = Status(VELKOR_GDIP_CALL*)(uint32_t count, uint32_t size, ImageCodecInfo* encoders);
  using SaveImageToFileFn = Status(VELKOR_GDIP_CALL*)(Handle image, const char16_t* filename, const Guid* clsid,
                                                      const void* params);

  static constexpr int32_t PIXEL_FORMAT_32BPP_ARGB = 0x26200A;
  static constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFF;
  static constexpr int32_t INTERPOLATION_HIGH_QUALITY_BICUBIC = 7;

  // The loaded library and its thirteen conversion operations.
  struct Lib {
    std::unique_ptr<SystemLibrary> library;
    CreateBitmapFromFileFn create_bitmap_from_file = nullptr;
    GetImageSizeFn get_image_width = nullptr;
    GetImageSizeFn get_image_height = nullptr;
    CreateBitmapFromScan0Fn create_bitmap_from_scan0 = nullptr;
    GetImageGraphicsContextFn get_image_graphics_context = nullptr;
    GraphicsClearFn graphics_clear = nullptr;
    SetInterpolationModeFn set_interpolation_mode = nullptr;
    DrawImageRectIFn draw_image_rect_i = nullptr;
    DeleteGraphicsFn delete_graphics = nullptr;
    DisposeImageFn dispose_image = nullptr;
    GetImageEncodersSizeFn get_image_encoders_size = nullptr;
    GetImageEncodersFn get_image_encoders = nullptr;
    SaveImageToFileFn save_image_to_file = nullptr;
  };

  // Loads "gdiplus" through `load` and starts GDI+.  Never throws.
  explicit GdiPlus(const LibraryLoader& load = load_system_library);
  GdiPlus(const GdiPlus&) = delete;
  GdiPlus& operator=(const GdiPlus&) = delete;

  // True only when the library was loaded, GDI+ started and every conversion
  // operation was bound.
  bool ok() const { return ok_; }
  // True once GDI+ has started (even when binding failed afterwards).
  bool started() const { return lib_ != nullptr; }

  // Writes `src` scaled to `max_height` pixels high as a PNG at `dst`.  True
  // when the file was written and is not empty.  Neither creates the folder of
  // `dst` nor removes anything there after a failure.  An error while `dst` is
  // examined afterwards is thrown.
  bool convert(const std::filesystem::path& src, const std::filesystem::path& dst, int max_height = TARGET_HEIGHT);

  // The PNG encoder's identifier, asked of the platform until it is found.
  std::optional<Guid> _png_encoder();

  // Binds the thirteen conversion operations of `lib.library`; throws
  // std::runtime_error naming an entry point the library lacks.
  static void _configure(Lib& lib);

 private:
  bool ok_ = false;
  std::unique_ptr<Lib> lib_;
  uintptr_t token_ = 0;  // kept for the run; GDI+ is never shut down
  std::optional<Guid> png_clsid_;
};

// The converter of the run, constructed on the first call.
GdiPlus& _gdi();

// ---- normalisation -------------------------------------------------------------

// Why a picture did not become a photo.
struct Refusal {
  enum Kind {
    UNREADABLE,    // no picture that a converter reads: another kind of file, or a damaged one
    OVER_CAP,      // it declares more than MAX_PIXELS pixels
    TOO_LARGE,     // converting it would take more memory than a conversion may
    NO_CONVERTER,  // no converter could be loaded, and it is no PNG or GIF that can be copied
    NOT_SAVED,     // the photo could not be written
  };
  Kind kind = UNREADABLE;
  PictureSize size;  // as the picture's header declares it; 0 × 0 when unknown
  bool operator==(const Refusal&) const = default;
};

// Turns the picture `src` into a photo at `dst`: GDI+, then GraphicsMagick;
// only when neither can be loaded, a copy of a .png or .gif source whose
// header could be read.  Creates the folder of `dst` first (an error there is
// thrown).  True when a way wrote the photo; false leaves `dst` as it was and
// says why in `why` when given.  A picture that declares more than
// MAX_PIXELS pixels is refused before any way decodes it.
bool normalize_photo(const std::filesystem::path& src, const std::filesystem::path& dst,
                     int max_height = TARGET_HEIGHT, Refusal* why = nullptr);

// Whether a converter is there: GDI+ or the GraphicsMagick module could be
// loaded.  Without one only the plain copy stores photos.
bool converter_available();

// The second way, through the GraphicsMagick module: decodes a JPEG, PNG,
// GIF, BMP, TIFF or WebP file (the format is recognised from the content; the
// first frame of several), turns it as its orientation says (a JPEG's Exif
// data, a TIFF's tag), lays transparent parts on white, resizes it to
// `max_height` as it then stands with the Lanczos filter and writes an RGB
// PNG at maximal compression.  False on any failure, and when the module
// cannot be loaded; `why`, when given, then says which: UNREADABLE (also
// without the module), TOO_LARGE or NOT_SAVED.
bool _library_convert(const std::filesystem::path& src, const std::filesystem::path& dst, int max_height,
                      Refusal::Kind* why = nullptr);

// The last way: copies the bytes of a .png or .gif source (any letter case)
// whose content starts with the PNG or GIF signature to `dst`.  False for any
// other suffix or content (a text file named .png is no photo) or when the
// copy fails.
bool _copy_ready(const std::filesystem::path& src, const std::filesystem::path& dst);

// ---- matching and bulk import --------------------------------------------------

struct MatchResult {
  std::vector<std::pair<std::filesystem::path, size_t>> matches;  // (file, student position), in file order
  std::vector<std::filesystem::path> unmatched;                   // in file order
};

// Matches files to students by file name: a student number held by exactly
// one student, else a name held by exactly one student, else the single
// student not yet served whose name occurs in the file's stem.  A student
// takes at most one file, the first that reaches it.  Reads `student_no` and
// `name` of each student (missing counts as empty) and nothing of the files
// but their names.
MatchResult match_students(const std::vector<std::filesystem::path>& files, const std::vector<Row>& students);

// A picture that was not imported because every student it names had
// already been given a photo by an earlier picture of the same import.
struct ServedFile {
  std::string file;                      // its bare name
  std::vector<std::string> photos_from;  // the bare names of the pictures those photos came from
  bool operator==(const ServedFile&) const = default;
};

// What an import did with each picture it found: imported + unmatched +
// failed + served is total.
struct ImportResult {
  int64_t imported = 0;
  std::vector<std::string> unmatched;  // bare names of pictures that name no student (or several alike)
  std::vector<std::string> failed;     // pictures that cannot become photos, in file order
  int64_t total = 0;                   // image files found
  std::vector<Refusal> refusals;       // why each of `failed` failed, in its order
  std::vector<ServedFile> served;      // in file order
};

// What a long import reports after each matched picture it has handled:
// how many of them are done, of how many.
using ImportProgress = std::function<void(int64_t done, int64_t all)>;

// Imports the pictures directly inside `folder` (suffix in SUPPORTED_EXTS, in
// file-name order) into the photo folder for the students of `class_id`, and
// records each photo on its student.  The pictures are matched as
// match_students matches them, except that a student whose picture cannot
// be converted is left to the next picture that names it.  A picture that no
// student takes and that the converter module finds to be no readable
// picture is counted as failed (unreadable) whatever its name.  First
// removes from the photo folder the temporary files of runs that ended
// before renaming them.  Errors of listing the folder, of the photo folder
// and of the database are thrown; photos imported before stay, and a photo
// file whose record could not be written is removed again unless the
// student's record already named it.  `progress`, when given, counts as the
// call goes and tells the caller what was imported before an error;
// `on_progress` hears after each matched picture how many are done, of how
// many there are as far as it can tell (a picture that cannot be converted
// may change how many later pictures a student takes).
ImportResult import_photos(Database& db, int64_t class_id, const std::filesystem::path& folder,
                           ImportResult* progress = nullptr, const ImportProgress& on_progress = {});

// What the import summary says of the pictures that failed, in plain words:
// the first `at_most` of `result.failed`, and after them the first picture of
// each reason that none of those failed for, grouped by why they failed (the
// groups in the order their first picture comes), each group a text of two
// lines: "图片读取失败：" with its names, a picture that is too large with
// its size, then "原因：" with the reason and what to do about it.  So every
// reason that a picture failed for is said once.
std::vector<std::string> failure_texts(const ImportResult& result, size_t at_most);

}  // namespace velkor::photos
