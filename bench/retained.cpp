// Lookup of a retained picture in a store of 100 contexts x 1,000 pictures:
// the hashed-key test in each context folder against a walk of the whole
// store (every lookup visits every file until it meets the name), on the
// same identifiers. Prints the time per lookup and the ratio.
//   bench_retained [DIR]    builds the store in DIR (default: a fresh temporary folder)
#include "core/hashing.h"
#include "images/retained_image_source.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace atelier;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kContexts = 100;
constexpr int kPicturesPerContext = 1000;

std::string identifierOf(int context, int picture) {
  return "TzFileSystemSourcePrefix+1024+1700000000.0+bookmark+context" + std::to_string(context) + "/picture" +
         std::to_string(picture) + ".jpg";
}

void buildStore(const fs::path& root) {
  for (int context = 0; context < kContexts; ++context) {
    auto folder = root / ("project-" + std::to_string(context));
    fs::create_directories(folder);
    for (int picture = 0; picture < kPicturesPerContext; ++picture) {
      int fd = ::open((folder / hashedKey(identifierOf(context, picture))).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

// The baseline: a recursive walk of the store, hidden entries skipped, the
// first regular file with the hashed-key name answered.
std::optional<fs::path> walkLookup(const fs::path& root, const std::string& identifier) {
  const auto key = hashedKey(identifier);
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (name == key && it->is_regular_file(error)) return it->path();
  }
  return std::nullopt;
}

template <class Lookup>
double secondsPerLookup(const std::vector<std::string>& identifiers, int rounds, Lookup lookup, int& found) {
  found = 0;
  auto start = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (const auto& identifier : identifiers) found += lookup(identifier).has_value();
  }
  std::chrono::duration<double> elapsed = Clock::now() - start;
  return elapsed.count() / (static_cast<double>(rounds) * static_cast<double>(identifiers.size()));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  bool temporary = argc < 2;
  if (temporary) {
    std::string pattern = (fs::temp_directory_path() / "bench-retained-XXXXXX").string();
    root = fs::path(::mkdtemp(pattern.data())) / "Retained Images";
  } else {
    root = fs::path(argv[1]) / "Retained Images";
  }
  buildStore(root);
  RetainedImageSource store(root);

  // Pictures spread over all contexts, and some that were never retained
  // (the whole store is walked for those).
  std::mt19937 random(7);
  std::vector<std::string> identifiers;
  for (int i = 0; i < 18; ++i) identifiers.push_back(identifierOf(random() % kContexts, random() % kPicturesPerContext));
  identifiers.push_back("never retained 1");
  identifiers.push_back("never retained 2");

  int hashedFound = 0, walkFound = 0;
  walkLookup(root, identifiers.front());  // both measured with a warm directory cache
  double walk = secondsPerLookup(identifiers, 1, [&](const std::string& id) { return walkLookup(root, id); }, walkFound);
  double hashed = secondsPerLookup(identifiers, 200, [&](const std::string& id) { return store.imageURL(id); },
                                   hashedFound);

  std::printf("store: %d contexts x %d pictures\n", kContexts, kPicturesPerContext);
  std::printf("lookup: hashed key %.1f us, walk of the store %.1f us, ratio walk/hashed %.0fx (found %d/%zu and %d/%zu)\n",
              hashed * 1e6, walk * 1e6, walk / hashed, hashedFound / 200, identifiers.size(), walkFound,
              identifiers.size());
  if (temporary) fs::remove_all(root.parent_path());
  return hashedFound / 200 == walkFound ? 0 : 1;
}
