/*
 * Lists a web-application folder into a release and serves its files from open descriptors. scan
 * opens each visible path through the confined directory and keeps only regular files, recording
 * size, nanosecond modification time and inode. A file whose three values match the earlier scan
 * reuses its sums; any other file is read whole and hashed. open checks the size again before
 * handing the descriptor to a reader that stops at the listed length.
 */
#include "folder_release.h"

#include "core/confined_open.h"
#include "core/hashing.h"
#include "updates/ovl_filemap.h"
#include "web_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace atelier::tools {
namespace {

// Reads to end of file in 64 KiB chunks; any read error throws away everything read so far.
std::optional<std::string> readAll(int fd) {
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, static_cast<size_t>(got));
  }
}

// Reads an open file, failing when it is not the size it was listed with.
class DescriptorReader : public FileReader {
 public:
  // Owns fd and closes it on destruction. left_ counts the bytes still owed, so bytes past the
  // listed size are never sent.
  DescriptorReader(int fd, uint64_t size) : fd_(fd), left_(size) {}
  ~DescriptorReader() override { ::close(fd_); }
  std::expected<size_t, std::string> read(char* into, size_t capacity) override {
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    if (wanted == 0) return 0;
    auto got = ::read(fd_, into, wanted);
    // Zero bytes or an error before the listed size is reached means the file shrank.
    if (got <= 0) return std::unexpected(std::string("the file became shorter while it was sent"));
    left_ -= static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  uint64_t left_;
};

}  // namespace

std::shared_ptr<const FolderRelease> FolderRelease::scan(const std::filesystem::path& folder,
                                                         std::optional<int64_t> timestamp,
                                                         const FolderRelease* earlier) {
  auto release = std::make_shared<FolderRelease>();
  release->root_ = std::make_shared<ConfinedDirectory>(folder);
  OVLFilemap map{std::nullopt, std::vector<OVLFilemap::File>{}};
  int64_t newest = 0;
  for (const auto& file : visibleFiles(folder)) {
    int fd = release->root_->open(file.path);
    // Files that vanished, or cannot be opened below the folder, are left out of the map.
    if (fd < 0) continue;
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      continue;
    }
    // Nanoseconds make a rewrite within the same second visible: 12 s and 345 ns give 12000000345.
    Identity identity{static_cast<uint64_t>(status.st_size),
                      int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec, status.st_ino, {}};
    File entry{identity.size, 0, status.st_mtim.tv_sec};
    const Identity* known = nullptr;
    if (earlier) {
      auto found = earlier->identities_.find(file.path);
      if (found != earlier->identities_.end() && found->second.size == identity.size &&
          found->second.modifiedNs == identity.modifiedNs && found->second.inode == identity.inode) {
        known = &found->second;
      }
    }
    // A match on all three values is taken to mean unchanged contents, so the MD5 and CRC-32 are
    // copied instead of computed again.
    if (known) {
      identity.md5 = known->md5;
      entry.crc32 = earlier->files_.at(file.path).crc32;
    } else {
      auto data = readAll(fd);
      if (!data || data->size() != identity.size) {
        ::close(fd);
        continue;  // changing under our feet: the next listing takes it
      }
      identity.md5 = hashedKey(*data);
      entry.crc32 = crc32Of(*data);
    }
    ::close(fd);
    map.files->push_back({file.path, identity.md5, entry.ts, static_cast<int64_t>(entry.size)});
    newest = std::max(newest, entry.ts);
    release->files_.emplace(file.path, entry);
    release->identities_.emplace(file.path, std::move(identity));
  }
  map.ts = timestamp.value_or(newest);
  release->setFileMap(map.encode());
  return release;
}

std::expected<std::unique_ptr<FileReader>, std::string> FolderRelease::open(const std::string& path) const {
  const File* file = find(path);
  if (!file) return std::unexpected("not in the release: " + path);
  int fd = root_->open(path);
  if (fd < 0) return std::unexpected("cannot open " + path);
  struct stat status{};
  // Only the size is checked again; a descriptor of the listed size is then read up to that many
  // bytes.
  if (::fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_size) != file->size) {
    ::close(fd);
    return std::unexpected(path + " changed since the folder was listed");
  }
  return std::make_unique<DescriptorReader>(fd, file->size);
}

}  // namespace atelier::tools
