// Output files that appear complete or not at all.
#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavrouimain.h"
#include "utils.h"

namespace {

mode_t creation_mode() {
  // The mode a plain fopen would give: 0666 less the umask, read without
  // changing it (umask() would race with other threads creating files).
  mode_t mask = 022;
  if (FILE* status = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, status)) {
      unsigned int value;
      if (sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    fclose(status);
  }
  return 0666 & ~mask;
}

std::atomic<bool> unnamed_allowed{true};

}  // namespace

void atomic_file_allow_unnamed(bool allow) { unnamed_allowed = allow; }

FILE* atomic_file_open(const char* path, std::string* temp_path) {
  temp_path->clear();
  const std::string dir = directory_of(path);
  if (unnamed_allowed) {
    // The umask applies to the mode as for a plain fopen.
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (FILE* stream = fdopen(fd, "w")) return stream;
      close(fd);
      return nullptr;
    }
    // Refused by the file system (or an old kernel): the named scheme below.
    // Any other failure shows again there and is reported from there.
  }
  std::string pattern = dir + ".tavro-tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  fchmod(fd, creation_mode());
  FILE* stream = fdopen(fd, "w");
  if (!stream) {
    const int saved = errno;
    close(fd);
    unlink(name.data());
    errno = saved;
    return nullptr;
  }
  *temp_path = name.data();
  return stream;
}

namespace {

// Gives the unnamed file behind `fd` the name `path`, replacing a file
// there. linkat cannot replace, so an existing target gets a scratch link
// that is renamed over it at once.
bool link_unnamed(int fd, const char* path) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return false;
  static std::atomic<unsigned long long> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Only a name is needed: linkat fails on a clash and the next is tried.
    const std::string name = directory_of(path) + ".tavro-tmp-" + std::to_string(getpid()) +
                             "-" + std::to_string(counter++);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (rename(name.c_str(), path) == 0) return true;
    unlink(name.c_str());
    return false;
  }
  return false;
}

}  // namespace

int atomic_file_sweep(const char* path) {
  const std::string dir = directory_of(path);
  DIR* folder = opendir(dir.empty() ? "." : dir.c_str());
  if (!folder) return 0;
  static const char kPrefix[] = ".tavro-tmp-";
  int removed = 0;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    // Only the "PID-N" links of link_unnamed: the fallback's random names
    // say nothing of their writer.
    char* end = nullptr;
    const long pid = strtol(name + sizeof kPrefix - 1, &end, 10);
    if (pid <= 0 || *end != '-' || end[1] < '0' || end[1] > '9') continue;
    if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (unlinkat(dirfd(folder), name, 0) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

bool atomic_file_commit(FILE* stream, const std::string& temp_path, const char* path) {
  bool ok = fflush(stream) == 0 && !ferror(stream);
  if (ok && fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  if (temp_path.empty()) {
    // The file has no name until it is complete.
    if (ok && !link_unnamed(fileno(stream), path)) ok = false;
    if (fclose(stream) != 0) ok = false;
    return ok;
  }
  if (fclose(stream) != 0) ok = false;
  if (ok && rename(temp_path.c_str(), path) != 0) ok = false;
  if (!ok) unlink(temp_path.c_str());
  return ok;
}

void atomic_file_discard(FILE* stream, const std::string& temp_path) {
  fclose(stream);
  if (!temp_path.empty()) unlink(temp_path.c_str());
}

void atomic_file_write(const std::string& path, const std::string& text, const char* who,
                       const char* end) {
  std::string temp;
  FILE* out = atomic_file_open(path.c_str(), &temp);
  if (!out) tv_quit_output_error("%sCouldn't open file: %s%s", who, path.c_str(), end);
  if (fwrite(text.data(), 1, text.size(), out) != text.size()) {
    atomic_file_discard(out, temp);
    tv_quit_output_error("%sCouldn't write file: %s%s", who, path.c_str(), end);
  }
  if (!atomic_file_commit(out, temp, path.c_str()))
    tv_quit_output_error("%sCouldn't write file: %s%s", who, path.c_str(), end);
}
