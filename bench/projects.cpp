// Project archives of 300 pictures (1 GB in all): our export and import
// against `zip -0 -r` and `unzip` on the same staging folder and archive.
// Each run is a child process of its own, so its time and peak memory
// (maximum resident set) are its alone; rounds alternate ours and the
// anchor, and the best of each counts. Prints times, peaks and ratios
// (ours / anchor: below 1 is faster).
//   bench_projects [DIR] [PICTURES] [TOTAL_MB]   (default: a fresh temporary folder, 300, 1024)
#include "app/project_pictures.h"
#include "core/hashing.h"
#include "core/main_queue.h"
#include "images/image_context.h"
#include "projects/project_manager.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace atelier;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each of the six runs is repeated this many times, and the fastest one counts.
constexpr int kRounds = 2;

struct Run {
  // Starts far above any real time, so the first measured run always replaces it in best.
  double seconds = 1e30;
  double peakMB = 0;
  bool ok = true;
};

// Runs the work in a child process; its wall time and peak resident memory.
Run measure(const std::function<int()>& work) {
  // Flushing before fork keeps buffered output from being printed by both the parent and the
  // child.
  std::fflush(nullptr);
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int status = work();
    // The child flushes its own output and then leaves with _exit, which skips exit handlers and
    // destructors of state copied from the parent.
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // ru_maxrss is in kilobytes on Linux, so 524,288 gives 512.0 MB; the wall time also includes
  // fork and the child's exit.
  run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // A run counts as ok only when the child exited normally with status 0.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Keeps the faster of two runs together with that run's peak; any failed run marks the result as
// failed.
Run best(Run a, const Run& b) {
  if (!b.ok) a.ok = false;
  if (b.seconds < a.seconds) {
    a.seconds = b.seconds;
    a.peakMB = b.peakMB;
  }
  return a;
}

// Used in the child: execl replaces the process with sh -c command and returns only when it fails,
// which makes 127 the child's status.
int shell(const std::string& command) {
  ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  return 127;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string identifierOf(int picture) {
  return "TzFileSystemSourcePrefix+3579139+1700000000.0+bookmark+trip/photo-" + std::to_string(picture) + ".jpg";
}

// Incompressible bytes, as photos are.
void writePicture(const fs::path& file, size_t size, uint64_t seed) {
  // One word more than size / 8, so the buffer always holds at least size bytes; exactly size
  // bytes are written.
  std::vector<uint64_t> words(size / 8 + 1);
  // For seed 0 the start is 1 rather than 0, which the shifts below would keep at 0 forever.
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& word : words) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    word = x;
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

struct Setup {
  fs::path root;
  std::vector<std::string> identifiers;
  fs::path retained() const { return root / "retained"; }
  fs::path staging() const { return root / "staging"; }
  fs::path temporary() const { return root / "tmp"; }
  fs::path out() const { return root / "out"; }
};

std::shared_ptr<ProjectManager> makeManager(const Setup& setup) {
  auto context = std::make_shared<ImageContext>(ImageContext{.renditionsDirectory = setup.root / "renditions"});
  auto retained = std::make_shared<RetainedImageSource>(setup.retained(), context);
  auto library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(nullptr), retained);
  return std::make_shared<ProjectManager>(ProjectManager::Services{
      std::make_shared<LibraryProjectPictures>(library, retained), nullptr, std::nullopt, setup.temporary(), ZipExtractor()});
}

// Runs one manager operation to its answer on this process's main loop.
int runManager(const Setup& setup,
               const std::function<void(ProjectManager&, std::function<void()>, ProjectManager::Failure)>& start) {
  // Every run is a fresh child process, so each one adopts its own thread as the main queue.
  MainQueue::adoptCurrentThread();
  auto manager = makeManager(setup);
  bool done = false;
  bool failed = false;
  // Either answer ends the loop; a failure also prints its message and makes the exit status 1.
  start(*manager, [&] { done = true; }, [&](const ProjectError& error) {
    std::fprintf(stderr, "failed: %s\n", error.message.c_str());
    failed = done = true;
  });
  // Runs the queue until an answer comes or an hour has passed.
  MainQueue::runUntil([&] { return done; }, 3600);
  return failed ? 1 : 0;
}

void print(const char* what, const Run& ours, const char* anchorName, const Run& anchor) {
  std::printf("%-34s ours %7.2f s  peak %7.1f MB  |  %-10s %7.2f s  peak %6.1f MB  |  time ratio %.2f%s\n", what,
              ours.seconds, ours.peakMB, anchorName, anchor.seconds, anchor.peakMB, ours.seconds / anchor.seconds,
              ours.ok && anchor.ok ? "" : "  (a run failed)");
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  if (argc > 1) {
    setup.root = argv[1];
  } else {
    std::string pattern = (fs::temp_directory_path() / "atelier-bench-projects-XXXXXX").string();
    setup.root = ::mkdtemp(pattern.data());
  }
  const int pictures = argc > 2 ? std::atoi(argv[2]) : 300;
  const double totalMB = argc > 3 ? std::atof(argv[3]) : 1024;
  // With the defaults, 1024 × 1024 × 1024 / 300 gives 3,579,139 bytes per picture, printed as 3.41
  // MB.
  const size_t pictureSize = static_cast<size_t>(totalMB * 1024 * 1024 / pictures);
  std::printf("project archives: %d pictures of %.2f MB (%.0f MB), in %s\n", pictures, pictureSize / 1048576.0,
              totalMB, setup.root.c_str());

  // The project's pictures are retained copies; the staging folder for the
  // anchor holds the same bytes as ours would.
  for (auto folder : {setup.retained() / "source", setup.staging() / "META-INF",
                      setup.staging() / "PROJECT/IMAGES", setup.temporary(), setup.out()}) {
    fs::create_directories(folder);
  }
  // Small fixed files for the staging tree that zip and zipDir pack.
  std::ofstream(setup.staging() / "mimetype") << "application/tzr-project+zip";
  std::ofstream(setup.staging() / "META-INF/file-version") << "1.0.0.0";
  std::ofstream(setup.staging() / "META-INF/metadata.json") << "{}";
  std::ofstream(setup.staging() / "PROJECT/projectDescriptor.json") << "{\"pages\":[]}";
  for (int i = 0; i < pictures; ++i) {
    setup.identifiers.push_back(identifierOf(i));
    // The retained copy is named by hashedKey of the identifier, under retained/source.
    auto copy = setup.retained() / "source" / hashedKey(setup.identifiers.back());
    writePicture(copy, pictureSize, static_cast<uint64_t>(i));
    auto name = setup.identifiers.back();
    // Each '/' becomes %2F so the identifier is a single file name: "...trip/photo-0.jpg" becomes
    // "...trip%2Fphoto-0.jpg".
    for (size_t at; (at = name.find('/')) != std::string::npos;) name.replace(at, 1, "%2F");
    // A hard link, so staging holds the same bytes as the retained copy without writing them a
    // second time.
    fs::create_hard_link(copy, setup.staging() / "PROJECT/IMAGES" / name);
  }

  const auto ours = setup.out() / "ours.prj";
  const auto anchor = setup.out() / "anchor.zip";
  const auto unpacked = setup.out() / "unpacked";
  Run pack, zipPack, exportRun, importRun, unpack, unzipRun;
  for (int round = 0; round < kRounds; ++round) {
    // zip adds to an archive that already exists, so the old one is removed first.
    fs::remove(anchor);
    zipPack = best(zipPack, measure([&] {
      return shell("cd " + quoted(setup.staging()) + " && zip -0 -r -q " + quoted(anchor) + " mimetype META-INF PROJECT");
    }));
    fs::remove(ours);
    pack = best(pack, measure([&] {
      return runManager(setup, [&](ProjectManager& manager, auto done, auto failed) {
        manager.zipDir(setup.staging(), ours, "application/tzr-project+zip", [done](auto) { done(); }, failed);
      });
    }));
    fs::remove(ours);
    // Export is the last writer of ours.prj in each round, and that archive is what unzip, the
    // unpack and the import then read.
    exportRun = best(exportRun, measure([&] {
      return runManager(setup, [&](ProjectManager& manager, auto done, auto failed) {
        manager.exportProject({"Trip", "{\"pages\":[]}", "{}", setup.identifiers}, ours, [done](auto) { done(); },
                              failed);
      });
    }));

    // The target folder is emptied before each extraction, so both tools write into a fresh
    // folder.
    fs::remove_all(unpacked);
    unzipRun = best(unzipRun, measure([&] { return shell("unzip -q " + quoted(ours) + " -d " + quoted(unpacked)); }));
    fs::remove_all(unpacked);
    unpack = best(unpack, measure([&] { return ZipExtractor().unzipFile(ours, unpacked, {}) ? 0 : 1; }));
    fs::remove_all(unpacked);
    // The owner folder is removed before and after the import, so each round's import starts from
    // an empty folder.
    fs::remove_all(setup.retained() / ("owner-" + std::to_string(round)));
    importRun = best(importRun, measure([&] {
      return runManager(setup, [&](ProjectManager& manager, auto done, auto failed) {
        manager.importArchive(ours, "owner-" + std::to_string(round), [done](auto) { done(); }, failed);
      });
    }));
    fs::remove_all(setup.retained() / ("owner-" + std::to_string(round)));
  }
  print("pack (staging folder to archive)", pack, "zip -0 -r", zipPack);
  print("export (copy pictures, pack)", exportRun, "zip -0 -r", zipPack);
  print("unpack (archive to folder)", unpack, "unzip", unzipRun);
  print("import (unpack, retain pictures)", importRun, "unzip", unzipRun);
  // Only a folder this run created is removed; a DIR given on the command line is kept.
  if (argc <= 1) fs::remove_all(setup.root);
  // Status 1 when any of the kept results includes a failed run.
  return pack.ok && exportRun.ok && unpack.ok && importRun.ok && zipPack.ok && unzipRun.ok ? 0 : 1;
}
