#include "grendax/log_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

namespace {
thread_local bool t_sayingNotes = false;
}  // namespace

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

void LogPaths::keep(std::vector<KeptPlace> kept) {
  threading::LockGuard guard(m_lock);
  m_kept = std::move(kept);
}

std::vector<KeptPlace> LogPaths::places() const {
  threading::LockGuard guard(m_lock);
  std::vector<KeptPlace> out = m_kept;
  if (!m_record.empty()) out.push_back(fileKept(m_record, "the record of the log's rolled files"));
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
  const std::string why = untouchable(name, places, existing);
  if (why.empty()) return why;
  struct stat st {};
  const bool link = ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  threading::LockGuard guard(m_lock);
  note("roll " + name,
       "The log file " + name + " " + why +
           ", which the log never renames: it is not rolled over and grows past its size limit; " +
           (link ? "give " + landing(name) + " itself as the log file" : "give the log a file of its own"));
  return why;
}

LogPaths::Roll LogPaths::roll(const std::string& name, const FileId& open) {
  struct stat at {};
  // Moved or removed meanwhile, or another file in its place: nothing of it is moved.
  if (::stat(name.c_str(), &at) != 0 || idOf(at) != open) return Roll::Reopen;
  {
    threading::LockGuard guard(m_lock);
    if (m_stuck.count(open) != 0) return Roll::Stay;
  }
  const std::vector<KeptPlace> keptPlaces = places();
  return rollRefusal(name, keptPlaces, existingKept(keptPlaces)).empty() ? Roll::Aside : Roll::Stay;
}

int LogPaths::renameAside(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  const std::vector<KeptPlace> keptPlaces = places();
  const std::vector<KeptFile> existing = existingKept(keptPlaces);
  if (!rollRefusal(from, keptPlaces, existing).empty()) return EPERM;
  // A kept name at the new name is passed over as a taken one is.
  if (keptBy(keptPlaces, to, existing)) return EEXIST;
  const int error = utils::File::renameNoReplace(from, to);
  if (error == EEXIST) return error;
  if (error != 0) {
    rollFailed(from, to, error);
    return error;
  }
  const std::string inode = std::to_string(st.st_ino);
  (void)::lsetxattr(to.c_str(), kRolledMark, inode.data(), inode.size(), 0);
  struct stat moved {};
  const bool there = ::lstat(to.c_str(), &moved) == 0;
  threading::LockGuard guard(m_lock);
  m_rolled[idOf(st)] = {{baseName(to), idOf(st), there ? moved.st_size : st.st_size, mtimeNs(there ? moved : st)},
                        false};
  if (!t_sayingNotes) ++m_begun;
  return 0;
}

void LogPaths::rollFailed(const std::string& from, const std::string& to, int error) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return;
  const std::string folder = folderOf(from);
  threading::LockGuard guard(m_lock);
  m_stuck.insert(idOf(st));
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

std::vector<RolledFile> LogPaths::rolledRecord() const {
  threading::LockGuard guard(m_lock);
  std::vector<RolledFile> out;
  for (const auto& rolled : m_rolled) out.push_back(rolled.second.file);
  return out;
}

std::vector<std::string> LogPaths::rolledFiles(const std::string& folder,
                                               const std::function<bool(const std::string&)>& shape, int* error) {
  if (error != nullptr) *error = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (error != nullptr) *error = errno;
    return {};
  }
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
      m_again.push_back(line);
      m_pending.store(true, std::memory_order_release);
    }
    m_leftSaid[path] = m_begun;
  }
  return own;
}

int LogPaths::remove(const std::string& path) {
  const std::vector<KeptPlace> keptPlaces = places();
  if (!untouchable(path, keptPlaces, existingKept(keptPlaces)).empty()) return EPERM;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  threading::LockGuard guard(m_lock);
  if (!ownRolled(path, idOf(st))) return EPERM;
  if (::unlink(path.c_str()) != 0) return errno;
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
  repeats.insert(repeats.end(), m_again.begin(), m_again.end());
  m_again.clear();
  m_pending.store(false, std::memory_order_release);
  return out;
}

}  // namespace base
}  // namespace el
