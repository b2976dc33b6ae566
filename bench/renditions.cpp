// Renditions through the picture web object, in process: the page's
// loadScaledImage for every photo at once, timed until the last answer.
//   bench_renditions make DIR COUNT WIDTH HEIGHT   writes COUNT photos
//   bench_renditions render DIR SIZE [SIZE...]     renders every photo in DIR
//     at each size in turn (cache kept between sizes) and prints
//     "size <n> seconds <s> ... cpu <s>" per size (cpu: the process's time).
//   bench_renditions stages FILE SIZE              what one rendition of SIZE
//     made from FILE costs per step on one thread: decode, lanczos3, encode.
#include "bridge/message_handler.h"
#include "core/main_queue.h"
#include "images/file_system_image.h"
#include "images/file_system_image_source.h"
#include "images/image.h"
#include "images/image_library.h"
#include "images/image_metadata.h"
#include "images/picture_web_object.h"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace atelier;

namespace {

// Smooth shapes with a little grain: compresses like a photo does.
int makePhotos(const fs::path& folder, int count, int width, int height) {
  ensureVipsStarted();
  fs::create_directories(folder);
  VipsImage *coarse = nullptr, *smooth = nullptr, *grain = nullptr, *sum = nullptr, *photo = nullptr;
  // The coarse noise is a sixteenth of the size (250 × 187 for 4000 × 3000) and is scaled up
  // sixteen times, which smooths it into shapes; noise of sigma 6 is then added as grain. If any
  // step fails, libvips' error is printed and 1 is returned.
  if (vips_gaussnoise(&coarse, width / 16, height / 16, "sigma", 60.0, "mean", 128.0, nullptr) ||
      vips_resize(coarse, &smooth, 16.0, nullptr) ||
      vips_gaussnoise(&grain, width, height, "sigma", 6.0, "mean", 0.0, nullptr) ||
      vips_add(smooth, grain, &sum, nullptr)) {
    std::fprintf(stderr, "could not make the picture: %s\n", vips_error_buffer());
    return 1;
  }
  // The single-band sum is repeated into three bands, so the photo is grey stored as RGB.
  VipsImage* bands[] = {sum, sum, sum};
  VipsImage* colour = nullptr;
  if (vips_bandjoin(bands, &colour, 3, nullptr) || vips_cast_uchar(colour, &photo, nullptr)) return 1;
  auto first = folder / "photo000.jpg";
  if (vips_jpegsave(photo, first.c_str(), "Q", 90, nullptr)) return 1;
  // Only the first photo is encoded; the rest are byte copies of it, named photo001.jpg onward.
  for (int i = 1; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%03d.jpg", i);
    fs::copy_file(first, folder / name, fs::copy_options::overwrite_existing);
  }
  for (auto* image : {coarse, smooth, grain, sum, colour, photo}) g_object_unref(image);
  return 0;
}

// User plus system time of the whole process, all threads included, in seconds.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Milliseconds of CPU per run of step, averaged.
template <typename Step>
double perRun(int runs, Step step) {
  double start = cpuSeconds();
  for (int i = 0; i < runs; ++i) step();
  // For example, 20 runs using 0.5 s of CPU give 25 ms per run.
  return (cpuSeconds() - start) * 1000 / runs;
}

// The floor of a rendition made from a cached one: its three unavoidable steps.
int stages(const char* file, int size) {
  ensureVipsStarted();
  // One libvips thread, so each step's CPU time is the work of a single thread.
  vips_concurrency_set(1);
  VipsImage* loaded = vips_image_new_from_file(file, nullptr);
  // Decoded once into memory, so the resize runs below start from pixels and not from the file.
  VipsImage* decoded = loaded ? vips_image_copy_memory(loaded) : nullptr;
  if (!decoded) return 1;
  // Fits the longer side to size: 512 for a 4000 × 3000 photo gives a scale of 0.128.
  double scale = double(size) / std::max(decoded->Xsize, decoded->Ysize);
  VipsImage* resized = nullptr;
  if (vips_resize(decoded, &resized, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)) return 1;
  VipsImage* small = vips_image_copy_memory(resized);
  const int runs = 20;
  double decode = perRun(runs, [&] {
    // Sequential access plus a copy to memory forces a full decode on every run.
    VipsImage* image = vips_image_new_from_file(file, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    g_object_unref(vips_image_copy_memory(image));
    g_object_unref(image);
  });
  double resize = perRun(runs, [&] {
    VipsImage* image = nullptr;
    vips_resize(decoded, &image, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    // Copying to memory makes the lazy resize actually compute its pixels.
    g_object_unref(vips_image_copy_memory(image));
    g_object_unref(image);
  });
  double encode = perRun(runs, [&] {
    void* buffer = nullptr;
    size_t length = 0;
    // Encodes the resized image kept in memory, at quality 95.
    vips_jpegsave_buffer(small, &buffer, &length, "Q", 95, nullptr);
    g_free(buffer);
  });
  std::printf("decode %.1f resize %.1f encode %.1f ms\n", decode, resize, encode);
  for (auto* image : {loaded, decoded, resized, small}) g_object_unref(image);
  return 0;
}

class CountingPage : public JSScriptHandler {
 public:
  // Each statement of an answer on its own, as the counting below expects.
  void evaluateStatements(const std::vector<std::string>& statements) override {
    for (const auto& statement : statements) evaluateScript(statement, nullptr);
  }
  void evaluateScript(const std::string& script, Completion completion) override {
    // The prefixes match the callback names that render hands out: "s" or "f" followed by the call
    // number.
    if (script.starts_with("__bridge.callBackWithID(\"s")) ++fulfilled;
    if (script.starts_with("__bridge.callBackWithID(\"f")) ++failed;
    if (completion) completion(std::nullopt);
  }
  // Atomic, because render's predicate reads the counts and render resets them between sizes.
  std::atomic<int> fulfilled{0}, failed{0};
};

int render(const fs::path& folder, const std::vector<int64_t>& sizes) {
  // A private home named by the process id holds renditions, icons and bookmarks; it is kept
  // across sizes, so later sizes may find earlier renditions, and it is removed at the end.
  auto home = fs::temp_directory_path() / ("bench-renditions-" + std::to_string(::getpid()));
  auto context = std::make_shared<ImageContext>();
  context->renditionsDirectory = home / "imagesv2";
  context->iconsDirectory = home / "icons";
  context->software = "Atelier bench";
  fs::create_directories(context->renditionsDirectory);
  fs::create_directories(home / "Bookmarks");
  auto environment = std::make_shared<FileSystemEnvironment>();
  environment->bookmarks = std::make_shared<BookmarkAccess>(home / "Bookmarks");
  environment->context = context;
  auto source = std::make_shared<FileSystemImageSource>(environment, nullptr);
  // The folder is bookmarked so the source can reach its files; if no bookmark is made, render
  // returns 1.
  auto bookmark = environment->bookmarks->addBookmark(folder, "BENCH");
  if (!bookmark) return 1;
  auto library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(source));
  MessageHandler handler({std::make_shared<PictureWebObject>(library, false)});
  auto page = std::make_shared<CountingPage>();
  handler.setWebview(page);

  std::vector<std::string> identifiers;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string leaf = entry.path().filename().string();
    // The identifier as the listing hands it out.
    FileSystemImage picture(environment, *bookmark, leaf, entry.path());
    identifiers.push_back(picture.identifier());
  }
  // Sorted, so every size requests the photos in the same order.
  std::sort(identifiers.begin(), identifiers.end());
  // call keeps counting across sizes, so no two requests share callback names.
  int call = 0;
  for (auto size : sizes) {
    page->fulfilled = 0;
    page->failed = 0;
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds();
    // Every request is posted before any of them is awaited.
    for (const auto& identifier : identifiers) {
      nlohmann::json parameters = {{"imageID", identifier}, {"keepPng", false}, {"size", size}};
      auto id = std::to_string(++call);
      handler.userContentController(
          {{"name", "picture.loadScaledImage"}, {"parameters", parameters.dump()}, {"success", "s" + id},
           {"failure", "f" + id}});
    }
    int expected = static_cast<int>(identifiers.size());
    // Waits until each request has been answered either way, or an hour has passed; the printed
    // counts show which.
    MainQueue::runUntil([&] { return page->fulfilled + page->failed >= expected; }, 3600);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("size %lld seconds %.3f done %d failed %d cpu %.3f\n", static_cast<long long>(size), seconds,
                page->fulfilled.load(), page->failed.load(), cpuSeconds() - cpuStart);
  }
  fs::remove_all(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  std::string mode = argc > 1 ? argv[1] : "";
  // Each mode needs its exact argument count; anything else falls through to the usage line and
  // status 2.
  if (mode == "make" && argc == 6) return makePhotos(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "render" && argc >= 4) {
    std::vector<int64_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    return render(argv[2], sizes);
  }
  if (mode == "stages" && argc == 4) return stages(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: bench_renditions make DIR COUNT WIDTH HEIGHT | render DIR SIZE... | stages FILE SIZE\n");
  return 2;
}
