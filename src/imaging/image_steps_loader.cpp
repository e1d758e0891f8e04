// The programs' side of the image steps module (see image_steps_module.h):
// the module loaded once at the first image step, and the functions of
// image_library.h, image_decoder.h and OnnxMaskRunner calling through its
// table. Only the programs are built from this file; tests link the image
// code itself.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common/system_log.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/image_steps_module.h"
#include "imaging/mask_runner.h"
#include "platform/paths.h"

namespace lumora::imaging {
namespace {

// Exactly one member is filled: the table after a successful load, otherwise the error text for
// the user.
struct LoadedSteps {
  const ImageStepsTable* table = nullptr;
  std::string error;
};

std::string refusal(const std::filesystem::path& file) {
  return "图片处理组件无法载入（" + file.string() + " 缺失、损坏或与本程序版本不符），请重新安装本程序后重试";
}

// Reads exactly `size` bytes at `offset`.
bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  // pread may return less than asked, so the rest is asked for again: 40 of 64 bytes first, then
  // 24 from offset + 40. End of file (0) counts as failure, like an error.
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Whether the file holds every byte its loadable segments name. The loader
// maps segments past the end of a cut file (an interrupted copy, a full
// disk) without complaint, and the first touch of such a page ends the
// process with SIGBUS instead of a refusal.
bool holds_its_segments(int fd) {
  struct stat facts {};
  // The file was opened without blocking, so a FIFO reaches this test and is refused instead of
  // being waited on.
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(facts.st_size);
  Elf64_Ehdr header{};
  if (size < sizeof header || !read_at(fd, &header, sizeof header, 0)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr)) {
    return false;
  }
  // e_phnum has 16 bits, so the product stays below 4 MB and cannot overflow. The next test
  // compares with what is left after e_phoff, not with a sum, as an offset from a damaged header
  // could wrap the sum round.
  const std::uint64_t table_bytes = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > size || table_bytes > size - header.e_phoff) return false;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), table_bytes, header.e_phoff)) return false;
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    // p_filesz counts, not p_memsz: memory past the file part is filled with zeros, not read from
    // the file. In a 10000-byte file a segment of 4096 bytes at 8192 has only 1808 left and is
    // refused.
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) return false;
  }
  return true;
}

LoadedSteps load_steps() {
  const std::vector<std::filesystem::path> candidates =
      image_steps_module_candidates(platform::current_executable_dir());
  if (candidates.empty()) return {nullptr, refusal(std::string(kImageStepsModuleFile))};
  // If no candidate exists, the first stays chosen, its open fails and the refusal names it. The
  // first that exists is final: when it turns out damaged, the next is not tried.
  std::filesystem::path file = candidates.front();
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) {
      file = candidate;
      break;
    }
  }
  // The file checked is the file loaded: it is loaded through the
  // descriptor the check read, so a file put in its place meanwhile is not.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || !holds_its_segments(fd)) {
    if (fd >= 0) ::close(fd);
    log_system_text("dlopen", file.string() + " is missing or cut short");
    return {nullptr, refusal(file)};
  }
  // Never closed: its functions and the pictures it made live as long as
  // the process.
  void* module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (module == nullptr) {
    const char* cause = dlerror();
    log_system_text("dlopen", cause != nullptr ? cause : file.string());
    return {nullptr, refusal(file)};
  }
  auto entry = reinterpret_cast<ImageStepsEntry>(dlsym(module, std::string(kImageStepsEntry).c_str()));
  const ImageStepsTable* table = entry != nullptr ? entry() : nullptr;
  // The size comes before the version: only when the sizes agree is `version` read as a string. A
  // module of another build stops here, before any function of its table is called.
  if (table == nullptr || table->table_size != sizeof(ImageStepsTable) ||
      std::strcmp(table->version, LUMORA_VERSION) != 0) {
    log_system_text("dlopen", file.string() + " is not this build's image steps module");
    return {nullptr, refusal(file)};
  }
  // The module's own function is called, so a log that is on in the program is turned on there as
  // well. This runs once, at load: a log enabled later is not passed on from here.
  if (system_log_enabled()) table->enable_system_log();
  return {table, {}};
}

const LoadedSteps& loaded() {
  // Initialised once even when several threads arrive together; the others wait. A failure is kept
  // too, so after a reinstall the program has to be started again.
  static const LoadedSteps steps = load_steps();
  return steps;
}

// The table, or the refusal as a failed result of type R.
template <class R>
const ImageStepsTable* table_or(R& refused) {
  const LoadedSteps& steps = loaded();
  if (steps.table == nullptr) refused = fail(steps.error);
  return steps.table;
}

// `call` is pasted behind `steps->`, so it starts with a table field's name, and its arguments are
// evaluated only once the table is there. An argument named `steps` or `refused` would mean the
// macro's own variable, and a Type with a bare comma would split into two macro arguments. The
// empty failure is just a start value that table_or replaces before it is returned.
#define LUMORA_STEPS_CALL(Type, call)                        \
  do {                                                       \
    Type refused = fail(std::string());                      \
    const ImageStepsTable* steps = table_or(refused);        \
    if (steps == nullptr) return refused;                    \
    return steps->call;                                      \
  } while (false)

}  // namespace

// Null when the load failed; callers must test it unless they hold something the module made.
const ImageStepsTable* image_steps() { return loaded().table; }

std::string image_steps_load_error() { return loaded().error; }

// The executable's own folder comes before the installed layout: /opt/x/bin gives /opt/x/bin
// first, then /opt/x/bin/../lib/lumora/modules. An unknown folder gives an empty list, which
// load_steps refuses.
std::vector<std::filesystem::path> image_steps_module_candidates(const std::filesystem::path& executable_dir) {
  if (executable_dir.empty()) return {};
  return {executable_dir / kImageStepsModuleFile,
          executable_dir / ".." / "lib" / "lumora" / "modules" / kImageStepsModuleFile};
}

// Handles are only ever made by the module, so it is loaded when one ends.
void VipsObjectUnref::operator()(void* object) const { image_steps()->unref_object(object); }

void GFree::operator()(void* memory) const { image_steps()->free_memory(memory); }

// This and the next three use the table untested: a handle can only have come from the module, so
// the table is there. A call without a good load behind it would dereference null.
int image_width(VipsImage* image) { return image_steps()->image_width(image); }

int image_height(VipsImage* image) { return image_steps()->image_height(image); }

bool image_has_alpha(VipsImage* image) { return image_steps()->image_has_alpha(image); }

std::string image_loader_name(VipsImage* image) { return image_steps()->image_loader_name(image); }

bool start_image_library() {
  const ImageStepsTable* steps = image_steps();
  // False stands for both a module that did not load and a library that did not start;
  // image_library_error() gives the cause.
  return steps != nullptr && steps->start_image_library();
}

std::string image_library_error() {
  const ImageStepsTable* steps = image_steps();
  return steps != nullptr ? steps->image_library_error() : image_steps_load_error();
}

// Overloads go to separate table fields: RGBA to vips_from_rgba, grey to vips_from_grey. The blurs
// and PNG encoders below do the same.
Result<VipsImagePtr> vips_image_from(const RgbaImage& image) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, vips_from_rgba(image));
}

Result<VipsImagePtr> vips_image_from(const GreyImage& image) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, vips_from_grey(image));
}

Result<RgbaImage> rgba_from_vips(VipsImage* image) { LUMORA_STEPS_CALL(Result<RgbaImage>, rgba_from_vips(image)); }

Result<GreyImage> grey_from_vips(VipsImage* image) { LUMORA_STEPS_CALL(Result<GreyImage>, grey_from_vips(image)); }

Result<VipsImagePtr> resize_to(VipsImage* image, int width, int height, ResizeFilter filter) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, resize_to(image, width, height, filter));
}

Result<RgbaImage> resize_rgba(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                              ResizeFilter filter) {
  LUMORA_STEPS_CALL(Result<RgbaImage>, resize_rgba(image, width, height, filter));
}

Result<RgbaImage> gaussian_blur(const RgbaImage& image, double sigma) {
  LUMORA_STEPS_CALL(Result<RgbaImage>, blur_rgba(image, sigma));
}

Result<GreyImage> gaussian_blur(const GreyImage& image, double sigma) {
  LUMORA_STEPS_CALL(Result<GreyImage>, blur_grey(image, sigma));
}

Result<std::string> encode_png(const RgbaImage& image) { LUMORA_STEPS_CALL(Result<std::string>, png_of_rgba(image)); }

Result<std::string> encode_png(const GreyImage& image) { LUMORA_STEPS_CALL(Result<std::string>, png_of_grey(image)); }

Result<std::string> encode_png(VipsImage* image) { LUMORA_STEPS_CALL(Result<std::string>, png_of_vips(image)); }

Result<std::string> encode_png_fast(VipsImage* image) { LUMORA_STEPS_CALL(Result<std::string>, png_fast(image)); }

Result<std::string> encode_png_default(VipsImage* image) {
  LUMORA_STEPS_CALL(Result<std::string>, png_default(image));
}

Result<std::string> encode_jpeg(VipsImage* image) { LUMORA_STEPS_CALL(Result<std::string>, jpeg_of_vips(image)); }

Result<VipsImagePtr> resample_linear(VipsImage* image, int width, int height) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, resample_linear(image, width, height));
}

Result<VipsImagePtr> shrink_by_box(VipsImage* image, int width, int height) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, shrink_by_box(image, width, height));
}

Result<RgbaImage> cover_fit_rgba(VipsImage* image, std::uint32_t width, std::uint32_t height) {
  LUMORA_STEPS_CALL(Result<RgbaImage>, cover_fit_rgba(image, width, height));
}

Result<ImageFileSize> read_image_file_size(const std::filesystem::path& file) {
  LUMORA_STEPS_CALL(Result<ImageFileSize>, read_image_file_size(file));
}

// A void function has no way to refuse, so without a module it does nothing. The load outcome
// never changes, so a begin and its end either both reach the module or neither does.
void begin_image_concurrency(int threads) {
  if (const ImageStepsTable* steps = image_steps()) steps->concurrency_begin(threads);
}

void end_image_concurrency() {
  if (const ImageStepsTable* steps = image_steps()) steps->concurrency_end();
}

ScopedImageConcurrency::ScopedImageConcurrency(int threads) { begin_image_concurrency(threads); }

ScopedImageConcurrency::~ScopedImageConcurrency() { end_image_concurrency(); }

Result<VipsImagePtr> decode_image_file(const std::filesystem::path& file) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, decode_image_file(file));
}

Result<VipsImagePtr> decode_image_bytes(std::string bytes) {
  LUMORA_STEPS_CALL(Result<VipsImagePtr>, decode_image_bytes(std::move(bytes)));
}

Result<RgbaImage> decode_rgba_file(const std::filesystem::path& file) {
  LUMORA_STEPS_CALL(Result<RgbaImage>, decode_rgba_file(file));
}

Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
  LUMORA_STEPS_CALL(Status, check_decoded_size(width, height, pixel_bytes));
}

Status check_photo_file(const std::filesystem::path& file, std::uint64_t max_file_bytes) {
  LUMORA_STEPS_CALL(Status, check_photo_file(file, max_file_bytes));
}

Result<std::optional<UprightPhoto>> upright_photo_copy(const std::filesystem::path& file) {
  LUMORA_STEPS_CALL(Result<std::optional<UprightPhoto>>, upright_photo_copy(file));
}

// Uses no member of this object: the module makes a runner of its own for the call.
Result<GreyImage> OnnxMaskRunner::run(const MaskRunnerSettings& settings, const RgbaImage& photo) {
  LUMORA_STEPS_CALL(Result<GreyImage>, run_mask(settings, photo));
}

}  // namespace lumora::imaging
