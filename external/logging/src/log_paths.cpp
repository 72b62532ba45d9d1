#include "grendax/log_paths.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "grendax/os.h"

namespace el {
namespace base {

namespace {

// Left on each file the log rolls aside, holding that file's inode number,
// so that a later run knows the file for one of the log's own and a copy
// bearing it does not pass. A volume without extended attributes keeps none:
// there only the run that rolled a file knows it.
constexpr const char* kRolledMark = "user.grendax.rolled";

// How deep the kept files are looked for under a place that keeps everything.
constexpr int kWholePlaceDepth = 3;

// The record's first line: how a later run knows the file for one the log wrote.
constexpr const char kRecordHeader[] = "rolled files of the log: device inode size mtime-ns name";
constexpr const char kRecordWhat[] = "the record of the log's rolled files";
constexpr std::size_t kRecordLimit = 1 << 20;
// How many of the entries left at rolled names the head of a new log file names.
constexpr std::size_t kAgainNamed = 3;

FileId idOf(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `landed` relative to `folder` when it lies in it; "" for the folder itself.
std::optional<std::string> inside(const std::string& landed, const std::string& folder) {
  if (landed == folder) return std::string();
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (landed.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return landed.substr(prefix.size());
}

bool keeps(const KeptPlace& place, const std::string& relative) {
  if (relative.empty() || place.names.empty()) return true;
  for (const std::string& pattern : place.names)
    if (::fnmatch(pattern.c_str(), relative.c_str(), FNM_EXTMATCH) == 0) return true;
  return false;
}

int depthOf(const KeptPlace& place) {
  if (place.names.empty()) return kWholePlaceDepth;
  int depth = 1;
  for (const std::string& pattern : place.names)
    depth = std::max(depth, 1 + static_cast<int>(std::count(pattern.begin(), pattern.end(), '/')));
  return depth;
}

// A file name as a pattern that matches only itself.
std::string literalPattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::strchr("\\*?[]+@!()|", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

long long mtimeNs(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

std::string readLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Reads the regular file `name` in the folder `dir` (at most `limit` bytes),
// never through a link and never waiting on what is there. False with errno
// ELOOP for a link, EINVAL for anything but a file, EFBIG for a longer one.
bool readOwnFile(int dir, const std::string& name, std::size_t limit, std::string* text, struct stat* st) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, st) == 0;
  if (ok && !S_ISREG(st->st_mode)) {
    errno = EINVAL;
    ok = false;
  } else if (ok && static_cast<unsigned long long>(st->st_size) > limit) {
    errno = EFBIG;
    ok = false;
  }
  text->clear();
  while (ok) {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
    if (text->size() > limit) {
      errno = EFBIG;
      ok = false;
    }
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The names the record's new text is written under first: ".<record>.<pid>.<n>.<try>.tmp".
bool isRecordTemp(const std::string& entry, const std::string& record) {
  const std::string head = "." + record + ".";
  const std::string tail = ".tmp";
  if (entry.size() <= head.size() + tail.size() || entry.compare(0, head.size(), head) != 0 ||
      entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  int dots = 0;
  for (std::size_t i = head.size(); i < entry.size() - tail.size(); ++i) {
    if (entry[i] == '.') {
      if (entry[i - 1] == '.') return false;
      ++dots;
    } else if (entry[i] < '0' || entry[i] > '9') {
      return false;
    }
  }
  return dots == 2 && entry[head.size()] != '.' && entry[entry.size() - tail.size() - 1] != '.';
}

// Whether `line` is one of the record's lines, or, with `cut`, the beginning
// of one: four numbers, each followed by one space, then a file name.
bool recordLine(const std::string& line, bool cut) {
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    const std::size_t digits = line.find_first_not_of("0123456789", at);
    if (digits == std::string::npos) return cut;
    if (digits == at || line[digits] != ' ') return false;
    at = digits + 1;
  }
  const std::string name = line.substr(at);
  return (cut || !name.empty()) && name.find('/') == std::string::npos;
}

// Whether `text` is a record the log wrote and nothing else, or, with `cut`,
// one or the beginning of one that a kill cut short.
bool holdsRecord(const std::string& text, bool cut) {
  const std::string header = std::string(kRecordHeader) + "\n";
  if (text.size() < header.size()) return cut && !text.empty() && header.compare(0, text.size(), text) == 0;
  if (text.compare(0, header.size(), header) != 0) return false;
  for (std::size_t at = header.size(); at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const bool last = end == std::string::npos;
    if ((last && !cut) || !recordLine(text.substr(at, last ? std::string::npos : end - at), last)) return false;
    at = last ? text.size() : end + 1;
  }
  return true;
}

// The process that named the temporary file `entry` of the record `record`;
// 0 for a number no process has.
pid_t writerOf(const std::string& entry, const std::string& record) {
  const std::size_t from = record.size() + 2;
  const std::string digits = entry.substr(from, entry.find('.', from) - from);
  if (digits.size() > 9) return 0;
  return static_cast<pid_t>(std::stol(digits));
}

// Why the temporary file `temp` beside the record is not one the log may
// remove as its own cut-short write; empty when it is: the process that
// began it has ended, it is a file with no other name, and it holds a record
// or the beginning of one and nothing else.
std::string notOwnTemp(int dir, const std::string& temp, const std::string& record) {
  const pid_t writer = writerOf(temp, record);
  if (writer <= 0) return "its name bears no process";
  if (::kill(writer, 0) == 0 || errno != ESRCH)
    return "process " + std::to_string(writer) + ", which may be writing it, is running";
  std::string text;
  struct stat st {};
  if (!readOwnFile(dir, temp, kRecordLimit, &text, &st)) {
    if (errno == ELOOP) return "it is a link";
    if (errno == EINVAL) return "it is not a regular file";
    return errno == EFBIG ? "it is longer than a record" : std::string("it cannot be read: ") + std::strerror(errno);
  }
  if (st.st_nlink != 1) return "it has another name too";
  if (!holdsRecord(text, true)) return "it holds what the log never writes there";
  return {};
}

std::vector<RolledFile> parseRecord(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<RolledFile> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RolledFile file;
    if (!(fields >> file.id.device >> file.id.inode >> file.size >> file.mtimeNs) || fields.get() != ' ') continue;
    std::getline(fields, file.name);
    if (!file.name.empty() && file.name.find('/') == std::string::npos) out.push_back(file);
  }
  return out;
}

// Where the folder open as `dir` is, whatever links led to it.
std::string openFolder(int dir, const std::string& named) {
  const std::string target = readLink("/proc/self/fd/" + std::to_string(dir));
  return target.empty() || target[0] != '/' ? LogPaths::landing(named) : target;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

std::string linkAt(int dir, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), &target[0], target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Renames `from` to `to` in the folder `dir`, never over anything there.
int renameNoReplaceAt(int dir, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system or kernel without the flag: a link refuses a taken name too.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(dir, from.c_str(), 0) != 0) {
    const int err = errno;
    ::unlinkat(dir, to.c_str(), 0);
    return err;
  }
  return 0;
}

// The file `name` in the folder `dir` is the file `id` still: no other put there since.
bool stillThere(int dir, const std::string& name, const FileId& id) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && idOf(st) == id;
}

}  // namespace

namespace {
thread_local bool t_sayingNotes = false;
}  // namespace

LogPaths::Folder::Folder(const std::string& folder)
    : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error(fd < 0 ? errno : 0), named(folder) {}

LogPaths::Folder::~Folder() {
  if (fd >= 0) ::close(fd);
}

std::string LogPaths::Folder::path(const std::string& name) const { return joined(openFolder(fd, named), name); }

std::shared_ptr<const LogPaths::Folder> LogPaths::held(const std::string& folder) const {
  threading::LockGuard guard(m_lock);
  const auto at = m_folders.find(folder);
  if (at != m_folders.end()) return at->second;
  auto opened = std::make_shared<const Folder>(folder);
  // Held from its first open on: a link put at its name later leads nowhere the log goes.
  if (opened->fd >= 0) m_folders.emplace(folder, opened);
  return opened;
}

std::optional<FileId> LogPaths::idAt(const std::string& path) const {
  const std::shared_ptr<const Folder> dir = held(folderOf(path));
  struct stat st {};
  if (dir->fd < 0 || ::fstatat(dir->fd, baseName(path).c_str(), &st, 0) != 0) return std::nullopt;
  return idOf(st);
}

std::string LogPaths::openedRefusal(const std::string& name, const Folder& dir, const std::string& entry,
                                    int fd) const {
  const std::vector<KeptPlace> keptPlaces = places();
  const std::vector<KeptFile> existing = existingKept(keptPlaces);
  struct stat st {};
  std::optional<KeptHit> hit;
  if (::fstat(fd, &st) == 0)
    for (const KeptFile& file : existing)
      if (file.id == idOf(st)) hit = KeptHit{file.path, file.what};
  // Where the folder is now: one moved into a kept place meanwhile takes nothing.
  if (!hit) hit = keptBy(keptPlaces, dir.path(entry), existing);
  if (!hit) return {};
  return "The log file " + name + " is " + hit->path + ", " + hit->what + ": the log never writes there";
}

int LogPaths::openLog(const std::string& name, int flags, bool create, std::string* refusal) const {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    const std::shared_ptr<const Folder> held_ = held(folderOf(path));
    const Folder& dir = *held_;
    const std::string entry = baseName(path);
    if (dir.fd < 0) {
      errno = dir.error;
      return -1;
    }
    // Judged where the folder open is, whatever links led to it, before anything is made in it.
    if (const std::optional<KeptHit> hit = kept(dir.path(entry))) {
      *refusal = "The log file " + name + " is " + hit->path + ", " + hit->what + ": the log never writes there";
      errno = EPERM;
      return -1;
    }
    refusal->clear();
    int fd = ::openat(dir.fd, entry.c_str(), flags | O_NOFOLLOW);
    const bool made = fd < 0 && errno == ENOENT && create;
    if (made) fd = ::openat(dir.fd, entry.c_str(), flags | O_NOFOLLOW | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 && errno == ELOOP) {
      // A link is followed one step at a time, each folder on the way judged as this one.
      const std::string target = linkAt(dir.fd, entry);
      if (target.empty()) return -1;
      path = target[0] == '/' ? target : dir.path(target);
      continue;
    }
    if (fd < 0) return -1;
    *refusal = openedRefusal(name, dir, entry, fd);
    if (refusal->empty()) return fd;
    struct stat st {};
    // What this open made where the log may not write goes again; nothing else is touched.
    if (made && ::fstat(fd, &st) == 0 && stillThere(dir.fd, entry, idOf(st))) ::unlinkat(dir.fd, entry.c_str(), 0);
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  errno = ELOOP;
  return -1;
}

LogPaths::SayingNotes::SayingNotes() : m_outer(!t_sayingNotes) { t_sayingNotes = true; }
LogPaths::SayingNotes::~SayingNotes() {
  if (m_outer) t_sayingNotes = false;
}

LogPaths& LogPaths::process() {
  // Never destroyed: a record written while the process ends still asks it.
  static LogPaths* const paths = new LogPaths();
  return *paths;
}

std::string LogPaths::landing(const std::string& path) {
  std::vector<std::string> left;  // the names still to walk, the next one last
  const auto push = [&left](const std::string& p) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= p.size();) {
      std::size_t slash = p.find('/', at);
      if (slash == std::string::npos) slash = p.size();
      if (slash > at) names.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    left.insert(left.end(), names.rbegin(), names.rend());
  };
  std::string start = path;
  if (start.empty() || start[0] != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(&cwd[0], cwd.size()) != nullptr) start = std::string(cwd.c_str()) + "/" + path;
  }
  push(start);
  std::string done;  // empty for the root
  for (int hops = 0; !left.empty();) {
    const std::string name = left.back();
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      const std::size_t slash = done.rfind('/');
      done.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    const std::string next = done + "/" + name;
    const std::string target = hops < 40 ? readLink(next) : std::string();
    if (!target.empty()) {
      ++hops;
      if (target[0] == '/') done.clear();
      push(target);
      continue;
    }
    done = next;
  }
  return done.empty() ? "/" : done;
}

KeptPlace LogPaths::fileKept(const std::string& path, std::string what) {
  return {folderOf(path), {literalPattern(baseName(path))}, std::move(what)};
}

std::string LogPaths::recordOf(const std::string& log) { return log + ".rolled"; }

void LogPaths::keep(std::vector<KeptPlace> kept) {
  threading::LockGuard guard(m_lock);
  m_kept = std::move(kept);
}

std::vector<KeptPlace> LogPaths::places() const {
  threading::LockGuard guard(m_lock);
  std::vector<KeptPlace> out = m_kept;
  if (!m_record.empty()) {
    out.push_back(fileKept(m_record, kRecordWhat));
    out.back().record = true;
  }
  return out;
}

std::string LogPaths::record() const {
  threading::LockGuard guard(m_lock);
  return m_record;
}

std::vector<LogPaths::KeptFile> LogPaths::existingKept(const std::vector<KeptPlace>& places) const {
  std::vector<KeptFile> out;
  for (const KeptPlace& place : places) {
    const std::string folder = landing(place.folder);
    // Breadth first, each folder with its path relative to the place and its depth.
    std::vector<std::pair<std::string, int>> folders{{std::string(), 1}};
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const auto [relative, depth] = folders[i];
      const std::string here = relative.empty() ? folder : folder + "/" + relative;
      DIR* dir = ::opendir(here.c_str());
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const std::string path = folder + "/" + child;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
          // A link to nothing yet: what it leads to is kept once made.
          if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && keeps(place, child))
            out.push_back({path, place.what, std::nullopt, landing(path)});
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          if (depth < depthOf(place)) folders.emplace_back(child, depth + 1);
        } else if (keeps(place, child)) {
          out.push_back({path, place.what, idOf(st), landing(path)});
        }
      }
      ::closedir(dir);
    }
  }
  return out;
}

std::optional<KeptHit> LogPaths::keptBy(const std::vector<KeptPlace>& places, const std::string& name,
                                        const std::vector<KeptFile>& existing) const {
  const std::string landed = landing(name);
  for (const KeptPlace& place : places) {
    const std::optional<std::string> relative = inside(landed, landing(place.folder));
    if (relative && keeps(place, *relative)) return KeptHit{landed, place.what};
  }
  // A kept name is judged where it lands too, a link to nothing yet among them.
  for (const KeptFile& file : existing)
    if (file.landed == landed) return KeptHit{file.path, file.what};
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  for (const KeptFile& file : existing)
    if (file.id == idOf(st)) return KeptHit{file.path, file.what};
  return std::nullopt;
}

std::optional<KeptHit> LogPaths::kept(const std::string& name) const {
  const std::vector<KeptPlace> keptPlaces = places();
  return keptBy(keptPlaces, name, existingKept(keptPlaces));
}

std::string LogPaths::writeRefusal(const std::string& name) const {
  const std::optional<KeptHit> hit = kept(name);
  if (!hit) return {};
  return "The log file " + name + " is " + hit->path + ", " + hit->what + ": the log never writes there";
}

std::string LogPaths::untouchable(const std::string& path, const std::vector<KeptPlace>& places,
                                  const std::vector<KeptFile>& existing) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "is gone";
  if (S_ISLNK(st.st_mode)) return "is a link to " + landing(path);
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  const std::optional<KeptHit> hit = keptBy(places, path, existing);
  if (hit) return "is " + hit->path + ", " + hit->what;
  return {};
}

bool LogPaths::ownRolled(const std::string& path, const FileId& id) const {
  const auto rolled = m_rolled.find(id);
  if (rolled != m_rolled.end() && rolled->second.file.name == baseName(path)) {
    if (!rolled->second.earlier) return true;
    // The record names a file by its inode, which the volume may give another
    // file once that one is gone: only the very file it rolled passes.
    if (unchanged(path, rolled->second.file)) return true;
  }
  char value[32];
  const ssize_t n = ::lgetxattr(path.c_str(), kRolledMark, value, sizeof(value));
  return n > 0 && std::string(value, static_cast<std::size_t>(n)) == std::to_string(id.inode);
}

void LogPaths::note(const std::string& key, const std::string& line) {
  if (!m_said.insert(key).second) return;
  m_notes.push_back(line);
  m_pending.store(true, std::memory_order_release);
}

std::string LogPaths::rollRefusal(const std::string& name, const std::vector<KeptPlace>& places,
                                  const std::vector<KeptFile>& existing) {
  // Judged in the folder the log holds, wherever a link at its name leads now.
  const std::string judged = held(folderOf(name))->path(baseName(name));
  const std::string why = untouchable(judged, places, existing);
  if (why.empty()) return why;
  struct stat st {};
  const bool link = ::lstat(judged.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  threading::LockGuard guard(m_lock);
  note("roll " + name,
       "The log file " + name + " " + why +
           ", which the log never renames: it is not rolled over and grows past its size limit; " +
           (link ? "give " + landing(judged) + " itself as the log file" : "give the log a file of its own"));
  return why;
}

LogPaths::Roll LogPaths::roll(const std::string& name, const FileId& open) {
  // Moved or removed meanwhile, or another file in its place: nothing of it is moved.
  const std::optional<FileId> at = idAt(name);
  if (!at || *at != open) return Roll::Reopen;
  {
    threading::LockGuard guard(m_lock);
    if (m_stuck.count(open) != 0) return Roll::Stay;
  }
  const std::vector<KeptPlace> keptPlaces = places();
  return rollRefusal(name, keptPlaces, existingKept(keptPlaces)).empty() ? Roll::Aside : Roll::Stay;
}

int LogPaths::renameAside(const std::string& from, const std::string& to) {
  // Both names in the folder the log holds: a link put at the folder's name leads nowhere of this.
  const std::shared_ptr<const Folder> dir = held(folderOf(from));
  const std::string entry = baseName(from);
  const std::string target = baseName(to);
  struct stat st {};
  if (dir->fd < 0 || ::fstatat(dir->fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  const std::vector<KeptPlace> keptPlaces = places();
  const std::vector<KeptFile> existing = existingKept(keptPlaces);
  if (!rollRefusal(from, keptPlaces, existing).empty()) return EPERM;
  // A kept name at the new name is passed over as a taken one is.
  if (keptBy(keptPlaces, dir->path(target), existing)) return EEXIST;
  struct stat taken {};
  if (::fstatat(dir->fd, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  // The mark goes on before the rename, the record is written before it
  // too: a roll ended between any two steps leaves the file known.
  const std::string inode = std::to_string(st.st_ino);
  const bool marked = ::lsetxattr(dir->path(entry).c_str(), kRolledMark, inode.data(), inode.size(), 0) == 0;
  step(RollStep::Marked);
  const FileId id = idOf(st);
  std::optional<Rolled> was;
  {
    threading::LockGuard guard(m_lock);
    const auto at = m_rolled.find(id);
    if (at != m_rolled.end()) was = at->second;
    m_rolled[id] = {{baseName(to), id, st.st_size, mtimeNs(st)}, false, true};
  }
  if (!marked) writeRecord();
  const int error = renameNoReplaceAt(dir->fd, entry, target);
  {
    threading::LockGuard guard(m_lock);
    if (error == 0) {
      m_rolled[id].pending = false;
      if (!t_sayingNotes) ++m_begun;
    } else if (was) {
      m_rolled[id] = *was;
    } else {
      m_rolled.erase(id);
    }
  }
  if (error == EEXIST) return error;
  if (error != 0) {
    rollFailed(from, to, error);
    return error;
  }
  step(RollStep::Renamed);
  return 0;
}

void LogPaths::rollFailed(const std::string& from, const std::string& to, int error) {
  const std::optional<FileId> id = idAt(from);
  if (!id) return;
  const std::string folder = folderOf(from);
  threading::LockGuard guard(m_lock);
  m_stuck.insert(*id);
  note("stuck " + from, "The log file " + from + " cannot be rolled over: renaming it to " + to +
                            " failed: " + std::strerror(error) +
                            "; it grows past its size limit until the node starts again: let the node's user "
                            "write the folder " +
                            folder + ", or give the log a file in a folder it may write");
}

bool LogPaths::unchanged(const std::string& path, const RolledFile& file) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && idOf(st) == file.id && st.st_size == file.size &&
         mtimeNs(st) == file.mtimeNs;
}

void LogPaths::remember(const std::string& record, const std::vector<RolledFile>& earlier) {
  threading::LockGuard guard(m_lock);
  m_record = record;
  for (const RolledFile& file : earlier) m_rolled.insert({file.id, {file, true}});
}

std::string LogPaths::recordRefusal(const std::string& record) const {
  std::vector<KeptPlace> others = places();
  others.erase(std::remove_if(others.begin(), others.end(), [](const KeptPlace& p) { return p.record; }), others.end());
  const std::string named = std::string("The record of the log's rolled files ") + record;
  if (const std::optional<KeptHit> hit = keptBy(others, record, existingKept(others)))
    return named + " is " + hit->path + ", " + hit->what +
           ": the log never writes there; give the log a file in another folder, or that file another name";
  struct stat st {};
  if (::lstat(record.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return named + " is not a regular file: move it elsewhere";
  // Done without, the record would leave every start blind to the rolled
  // files of the ones before it, and the bound on them given up.
  std::string why = "is a link, which the log never writes through";
  if (S_ISREG(st.st_mode)) {
    std::string text;
    const bool read = readOwnFile(AT_FDCWD, record, kRecordLimit, &text, &st);
    if (read && st.st_nlink == 1 && holdsRecord(text, false)) return {};
    why = read || errno == EFBIG ? "is not a record the log wrote"
                                 : std::string("cannot be read: ") + std::strerror(errno);
  }
  return named + " " + why + ": the log would lose count of its rolled files at each start; move it elsewhere";
}

std::string LogPaths::refuseRecord(const std::string& log) const {
  const std::string refusal = recordRefusal(recordOf(log));
  if (refusal.empty()) return refusal;
  // A node started away from a terminal leaves its reason where its operator reads.
  std::string ignored;
  const int fd = openLog(log, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, false, &ignored);
  if (fd < 0) return refusal;
  struct stat st {};
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  if (::gmtime_r(&now, &tm) != nullptr) std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    writeAll(fd, std::string(stamp) + "\tERROR\tlogging\tThe start is refused: " + refusal + "\n");
  ::close(fd);
  return refusal;
}

void LogPaths::useRecord(const std::string& record) {
  remember(record, {});
  const std::string folder = folderOf(record);
  const std::string name = baseName(record);
  const std::shared_ptr<const Folder> held_ = held(folder);
  const int dir = held_->fd;
  if (dir < 0) return;
  // What a write cut short left: its temporary files, each one the log began.
  if (DIR* listing = ::fdopendir(::dup(dir))) {
    ::rewinddir(listing);  // the duplicate shares the held descriptor's place
    std::vector<std::string> temps;
    while (const dirent* entry = ::readdir(listing))
      if (isRecordTemp(entry->d_name, name)) temps.push_back(entry->d_name);
    ::closedir(listing);
    for (const std::string& temp : temps) {
      const std::string why = notOwnTemp(dir, temp, name);
      if (why.empty()) {
        ::unlinkat(dir, temp.c_str(), 0);
        continue;
      }
      const std::string path = folder + "/" + temp;
      threading::LockGuard guard(m_lock);
      note("temp " + path, "The log leaves " + path +
                               " where it is: it is not a temporary file of its record that the "
                               "log can tell for its own (" +
                               why + "); remove it once it is no longer needed");
    }
  }
  std::string text;
  struct stat st {};
  const bool read = readOwnFile(dir, name, kRecordLimit, &text, &st);
  const int error = errno;
  if (!read && error == ENOENT) return;
  if (read && st.st_nlink == 1 && holdsRecord(text, false)) {
    threading::LockGuard guard(m_lock);
    m_recordId = idOf(st);
    for (const RolledFile& file : parseRecord(text)) m_rolled.insert({file.id, {file, true}});
    return;
  }
  std::string why = "it is not a record of the log's rolled files";
  if (!read && error == ELOOP) why = "it is a link, which the log never writes through";
  if (!read && error == EINVAL) why = "it is not a regular file";
  if (!read && error != ELOOP && error != EINVAL && error != EFBIG)
    why = std::string("it cannot be read: ") + std::strerror(error);
  doWithoutRecord("The log leaves " + record + " where it is: " + why +
                  "; the log does without its record of rolled files, so on a volume that keeps no extended "
                  "attributes a later run does not know the files it rolls: move that entry elsewhere");
}

void LogPaths::onRollStep(std::function<void(RollStep)> hook) {
  threading::LockGuard guard(m_lock);
  m_stepHook = std::move(hook);
}

void LogPaths::step(RollStep at) {
  std::function<void(RollStep)> hook;
  {
    threading::LockGuard guard(m_lock);
    hook = m_stepHook;
  }
  if (hook) hook(at);
}

void LogPaths::doWithoutRecord(const std::string& line) {
  threading::LockGuard guard(m_lock);
  m_recordOff = true;
  note("record " + m_record, line);
}

bool LogPaths::recordText(std::string* record, std::string* text) const {
  std::vector<Rolled> files;
  {
    threading::LockGuard guard(m_lock);
    if (m_record.empty() || m_recordOff) return false;
    *record = m_record;
    for (const auto& rolled : m_rolled) files.push_back(rolled.second);
  }
  const std::string folder = folderOf(*record);
  *text = std::string(kRecordHeader) + "\n";
  for (const Rolled& rolled : files) {
    const RolledFile& file = rolled.file;
    // Only files still there as they were rolled, and the one about to be.
    if (file.name.find('\n') != std::string::npos || (!rolled.pending && !unchanged(folder + "/" + file.name, file)))
      continue;
    *text += std::to_string(file.id.device) + " " + std::to_string(file.id.inode) + " " + std::to_string(file.size) +
             " " + std::to_string(file.mtimeNs) + " " + file.name + "\n";
  }
  return true;
}

void LogPaths::writeRecord() {
  std::string record;
  std::string text;
  if (!recordText(&record, &text)) return;
  const std::string folder = folderOf(record);
  const std::string name = baseName(record);
  const std::shared_ptr<const Folder> held_ = held(folder);
  const int dir = held_->fd;
  const auto cannot = [&](int error) {
    doWithoutRecord("The record of the log's rolled files " + record + " cannot be written: " + std::strerror(error) +
                    "; on a volume that keeps no extended attributes a later run does not know these files for "
                    "the log's and leaves them; let the node's user write " +
                    folder);
  };
  if (dir < 0) return cannot(held_->error);
  // Judged where the folder open now is, as every write of the log is.
  std::vector<KeptPlace> others = places();
  others.erase(std::remove_if(others.begin(), others.end(), [](const KeptPlace& p) { return p.record; }), others.end());
  const std::string landed = held_->path(name);
  if (const std::optional<KeptHit> hit = keptBy(others, landed, existingKept(others))) {
    return doWithoutRecord("The record of the log's rolled files " + record + " is " + hit->path + ", " + hit->what +
                           ": the log never writes there, and does without its record; give the log a file of its "
                           "own");
  }
  // Something put at the record's name since the log read or wrote it is another's.
  struct stat there {};
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    bool own = false;
    {
      threading::LockGuard guard(m_lock);
      own = m_recordId && *m_recordId == idOf(there);
    }
    if (!own) {
      return doWithoutRecord("The log leaves " + record +
                             " where it is: it is not the record of the log's rolled files it wrote; the log does "
                             "without its record from now on: move that entry elsewhere");
    }
  }
  static std::atomic<unsigned> counter{0};
  const std::string temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".0.tmp";
  // Made without a name and given one once whole and synced, where the volume
  // can: a kill never leaves an empty file the clean-up could not tell from another's.
  int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    return cannot(error);
  }
  struct stat made {};
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0 && ::fstat(fd, &made) == 0;
  ok = ok && (!unnamed || ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), dir, temp.c_str(),
                                   AT_SYMLINK_FOLLOW) == 0);
  int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok) step(RollStep::RecordTemp);
  ok = ok && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return cannot(error);
  }
  {
    threading::LockGuard guard(m_lock);
    m_recordId = idOf(made);
  }
  ::fsync(dir);
  step(RollStep::RecordRenamed);
}

std::vector<std::string> LogPaths::rolledFiles(const std::string& folder,
                                               const std::function<bool(const std::string&)>& shape, int* error) {
  if (error != nullptr) *error = 0;
  const std::shared_ptr<const Folder> held_ = held(folder);
  DIR* dir = held_->fd < 0 ? nullptr : ::fdopendir(::dup(held_->fd));
  if (dir == nullptr) {
    if (error != nullptr) *error = errno;
    return {};
  }
  ::rewinddir(dir);  // the duplicate shares the held descriptor's place
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && shape(name)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());

  const std::vector<KeptPlace> keptPlaces = places();
  const std::vector<KeptFile> existing = existingKept(keptPlaces);
  std::vector<std::string> own;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    std::string why = untouchable(path, keptPlaces, existing);
    struct stat st {};
    threading::LockGuard guard(m_lock);
    if (why.empty() && (::lstat(path.c_str(), &st) != 0 || !ownRolled(path, idOf(st))))
      why = "bears no mark of being one of them (a volume without extended attributes keeps none)";
    if (why.empty()) {
      own.push_back(path);
      continue;
    }
    const auto said = m_leftSaid.find(path);
    if (said != m_leftSaid.end() && said->second == m_begun) continue;
    const std::string line = "The log leaves " + path +
                             " where it is and does not count it among its rolled files: it " + why +
                             "; move it elsewhere, or remove it once it is no longer needed";
    if (said == m_leftSaid.end()) {
      note("leave " + path, line);
    } else {
      Again& again = m_again[folder];
      if (again.first.size() < kAgainNamed) again.first.push_back(name);
      ++again.count;
      m_pending.store(true, std::memory_order_release);
    }
    m_leftSaid[path] = m_begun;
  }
  return own;
}

int LogPaths::remove(const std::string& path) {
  // Through the folder the log holds, judged where that folder is.
  const std::shared_ptr<const Folder> dir = held(folderOf(path));
  const std::string entry = baseName(path);
  const std::string judged = dir->path(entry);
  const std::vector<KeptPlace> keptPlaces = places();
  if (!untouchable(judged, keptPlaces, existingKept(keptPlaces)).empty()) return EPERM;
  struct stat st {};
  if (dir->fd < 0 || ::fstatat(dir->fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  threading::LockGuard guard(m_lock);
  if (!ownRolled(judged, idOf(st))) return EPERM;
  if (::unlinkat(dir->fd, entry.c_str(), 0) != 0) return errno;
  m_rolled.erase(idOf(st));
  return 0;
}

void LogPaths::sayOnce(const std::string& key, const std::string& line) {
  threading::LockGuard guard(m_lock);
  note(key, line);
}

std::vector<std::string> LogPaths::takeNotes(std::vector<std::string>* again) {
  if (!m_pending.load(std::memory_order_acquire)) return {};
  threading::LockGuard guard(m_lock);
  std::vector<std::string> out;
  out.swap(m_notes);
  std::vector<std::string>& repeats = again != nullptr ? *again : out;
  for (const auto& [folder, left] : m_again) {
    std::string named;
    for (const std::string& name : left.first) named += (named.empty() ? "" : ", ") + name;
    if (left.count > left.first.size()) named += " and " + std::to_string(left.count - left.first.size()) + " more";
    repeats.push_back("The log leaves " + std::to_string(left.count) + " " + (left.count == 1 ? "entry" : "entries") +
                      " at its rolled files' names in " + folder + " where they are and does not count them (" + named +
                      "); each is named, with what to do, on the console when first met, and at each start");
  }
  m_again.clear();
  m_pending.store(false, std::memory_order_release);
  return out;
}

}  // namespace base
}  // namespace el
