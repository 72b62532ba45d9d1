#pragma once
// The one rule for what the log may do on disk. Every open of a log file,
// every roll of a full one and every removal of an old rolled file asks it,
// with each path judged where it lands once every link on it is resolved:
// the log writes, renames and removes its own file and its own rolled files;
// it never writes, renames or removes a file the program keeps; and its roll
// and clean-up never rename or remove a link, nor a file only a link led to.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grendax/threading.h"

namespace el {
namespace base {

// A folder of the program's and the names in it the program keeps: shell
// patterns relative to the folder, with the extended forms, so that
// "+([0-9])/p2pstate.bin" is that file in any folder named by a number. A
// place without names keeps the folder and everything in it.
struct KeptPlace {
  std::string folder;
  std::vector<std::string> names;
  // How a refusal names a file of the place, after "that is PATH, ".
  std::string what;
  // A record of a log's rolled files: kept from every write of the log but
  // the record's own.
  bool record = false;
};

// A kept file a path lands on: the kept file's path, and its place's `what`.
struct KeptHit {
  std::string path;
  std::string what;
};

// Which file a stream has open.
struct FileId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileId& o) const { return !(*this == o); }
  bool operator<(const FileId& o) const { return std::make_pair(device, inode) < std::make_pair(o.device, o.inode); }
};

// A rolled file of the log's as its record keeps it: the file name in the
// log's folder, the file, and its size and modification time when rolled.
struct RolledFile {
  std::string name;
  FileId id;
  long long size = 0;
  long long mtimeNs = 0;
};

class LogPaths {
 public:
  // The steps of a roll whose volume keeps no mark, in their order: the
  // record names the file to be before the rename makes it, so that a roll
  // ended at any step leaves nothing a later run does not know.
  enum class RollStep {
    Marked,         // the mark tried on the full file, at its name still
    RecordTemp,     // the record's new text written under its temporary name
    RecordRenamed,  // the record in place, naming the rolled file to be
    Renamed,        // the full file at its rolled name
  };

  LogPaths() = default;
  explicit LogPaths(std::vector<KeptPlace> kept) : m_kept(std::move(kept)) {}
  LogPaths(const LogPaths&) = delete;
  LogPaths& operator=(const LogPaths&) = delete;

  // The one every log stream, roll and clean-up of the process goes through.
  static LogPaths& process();

  // Where a write to `path` lands: each link on the way resolved, one that
  // leads to nothing yet too (the write, or the folders made for it, would
  // make its target), and "." and ".." taken as they are met.
  static std::string landing(const std::string& path);

  // The place that keeps the one file at `path`, whatever its name holds.
  static KeptPlace fileKept(const std::string& path, std::string what);

  // Where the log `log` keeps the record of its rolled files.
  static std::string recordOf(const std::string& log);

  // What the program keeps from now on; set before the log file is opened.
  void keep(std::vector<KeptPlace> kept) EL_EXCLUDES(m_lock);

  // The kept file a write at `name` would land on: by its resolved name in a
  // kept place (the place's folder itself included), or as another name (a
  // hard link, a link) of a kept file that exists.
  std::optional<KeptHit> kept(const std::string& name) const EL_EXCLUDES(m_lock);

  // Why the log may not write at `name`; empty when it may.
  std::string writeRefusal(const std::string& name) const EL_EXCLUDES(m_lock);

  // Opens the log file `name` with `flags` (made when missing with
  // `create`): through its folder, opened once and judged where it is, never
  // through a link at its name (one is followed a step at a time, each
  // folder judged alike), and the opened file judged again by its device
  // and inode before a byte is written; a file the open made where the log
  // may not write is removed again. The descriptor, or -1 with errno, and
  // the rule's refusal in `refusal` when it forbids the file.
  int openLog(const std::string& name, int flags, bool create, std::string* refusal) const EL_EXCLUDES(m_lock);

  // The file at `path`, looked up through its folder as openLog() holds it.
  std::optional<FileId> idAt(const std::string& path) const EL_EXCLUDES(m_lock);

  // What a full log file at `name`, open as `open`, is to do.
  enum class Roll {
    Aside,   // renamed aside and begun again at its name
    Reopen,  // the name holds another file by now: the log goes on there, nothing renamed
    Stay,    // the rule forbids the rename (said once): the file is appended to past its limit
  };
  Roll roll(const std::string& name, const FileId& open) EL_EXCLUDES(m_lock);

  // Renames the full log file `from` to the new name `to`, never replacing
  // anything there, and marks it as one of the log's rolled files. 0, or the
  // errno: EEXIST when `to` is taken or is a name the rule keeps (a name to
  // pass over), EPERM when the rule forbids renaming `from`. Any other
  // failure is rollFailed().
  int renameAside(const std::string& from, const std::string& to) EL_EXCLUDES(m_lock);

  // The full log file `from` could not be renamed to `to` for `error`: said
  // once, and the file is not tried again in this run (roll() keeps it where
  // it is), since every later try would fail alike.
  void rollFailed(const std::string& from, const std::string& to, int error) EL_EXCLUDES(m_lock);

  // Where the record of the log's rolled files is kept, and what an earlier
  // run left in it: those files count as the log's own while each is still
  // the file it was (name, file, size and time), on a volume that keeps no
  // mark too. The record itself is a file the log never writes, renames or
  // removes as a log file.
  void remember(const std::string& record, const std::vector<RolledFile>& earlier) EL_EXCLUDES(m_lock);

  // Why the log may not keep its record at `record`: a file the program
  // keeps (another record aside), or anything there but a record the log
  // wrote (an operator's file, a link, a FIFO). Empty when it may; what the
  // start refuses.
  std::string recordRefusal(const std::string& record) const EL_EXCLUDES(m_lock);

  // recordRefusal() of the log `log`'s record, said in that log too when it
  // is there to be appended to: the one line a refused start leaves.
  std::string refuseRecord(const std::string& log) const EL_EXCLUDES(m_lock);

  // Takes up the record at `record`: what an earlier run left in it is
  // remembered, and the temporary files of a write a kill cut short are
  // removed. A file there that is not a record the log wrote (an operator's,
  // a link) is left, said once, and the log does without its record.
  void useRecord(const std::string& record) EL_EXCLUDES(m_lock);

  // Called at each step of a roll that goes through the record; for tests
  // that end the process there.
  void onRollStep(std::function<void(RollStep)> hook) EL_EXCLUDES(m_lock);

  // Whether `path` is still the file `file` was when rolled: the same file,
  // size and modification time.
  static bool unchanged(const std::string& path, const RolledFile& file);

  // The log's own rolled files among the entries of `folder` whose names
  // `shape` takes; each other entry of that shape is left and said once.
  // Empty, with the errno in `error`, when the folder cannot be listed.
  std::vector<std::string> rolledFiles(const std::string& folder, const std::function<bool(const std::string&)>& shape,
                                       int* error = nullptr) EL_EXCLUDES(m_lock);

  // Removes `path` when it is one of the log's own rolled files. 0, or the
  // errno: EPERM when it is not the log's to remove.
  int remove(const std::string& path) EL_EXCLUDES(m_lock);

  // Says `line` once in this run, keyed by `key`, as the rule's own lines are.
  void sayOnce(const std::string& key, const std::string& line) EL_EXCLUDES(m_lock);

  // The lines the rule has to say since the last call, each said once: the
  // file it leaves where it is and what to do. They are logged once the
  // record that led to them is written. The entries left are said again at
  // the head of each new log file, in one line per folder that counts them
  // and names the first few (a line for each filled the files): it goes to
  // `again` when given (for the file alone: the console has each in full),
  // else with the others.
  std::vector<std::string> takeNotes(std::vector<std::string>* again = nullptr) EL_EXCLUDES(m_lock);

  // Held on the thread that logs the lines takeNotes() gave: a file those
  // lines fill and roll is not one the left entries are said again in, or
  // lines longer than the size limit would roll file after file.
  class SayingNotes {
   public:
    SayingNotes();
    ~SayingNotes();
    SayingNotes(const SayingNotes&) = delete;
    SayingNotes& operator=(const SayingNotes&) = delete;

   private:
    bool m_outer;
  };

 private:
  struct KeptFile {
    std::string path;
    std::string what;
    std::optional<FileId> id;  // none for a link to nothing yet
    std::string landed;        // where a write at `path` lands
  };
  // A folder opened once, and where it is, whatever links led to it.
  struct Folder {
    explicit Folder(const std::string& folder);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // `name` in the folder where it is now.
    std::string path(const std::string& name) const;
    int fd;
    int error;  // why it could not be opened
    std::string named;
  };
  // The folder named `folder`, opened at its first use and held from then on.
  std::shared_ptr<const Folder> held(const std::string& folder) const EL_EXCLUDES(m_lock);
  // The rule's refusal of the file open as `fd` at `entry` of `dir`, by what
  // it is and by where the folder is now; empty when the log may write it.
  std::string openedRefusal(const std::string& name, const Folder& dir, const std::string& entry, int fd) const
      EL_EXCLUDES(m_lock);
  std::vector<KeptPlace> places() const EL_EXCLUDES(m_lock);
  // The kept files that exist now, each with the file it is.
  std::vector<KeptFile> existingKept(const std::vector<KeptPlace>& places) const;
  std::optional<KeptHit> keptBy(const std::vector<KeptPlace>& places, const std::string& name,
                                const std::vector<KeptFile>& existing) const;
  // Why the roll or the clean-up may not rename or remove `path`, after "it";
  // empty when it may.
  std::string untouchable(const std::string& path, const std::vector<KeptPlace>& places,
                          const std::vector<KeptFile>& existing) const;
  // untouchable() for the full log file at `name`, said once.
  std::string rollRefusal(const std::string& name, const std::vector<KeptPlace>& places,
                          const std::vector<KeptFile>& existing) EL_EXCLUDES(m_lock);
  bool ownRolled(const std::string& path, const FileId& id) const EL_REQUIRES(m_lock);
  void note(const std::string& key, const std::string& line) EL_REQUIRES(m_lock);
  std::string record() const EL_EXCLUDES(m_lock);
  // The record's text with the files it names; false when it is not to be
  // written (none in use, or done without).
  bool recordText(std::string* record, std::string* text) const EL_EXCLUDES(m_lock);
  // Writes the record, judged where it lands; said once and done without
  // when it cannot be.
  void writeRecord() EL_EXCLUDES(m_lock);
  void doWithoutRecord(const std::string& line) EL_EXCLUDES(m_lock);
  void step(RollStep at) EL_EXCLUDES(m_lock);

  mutable threading::internal::Mutex m_lock;
  std::vector<KeptPlace> m_kept EL_GUARDED_BY(m_lock);
  // The log's rolled files, by file: this process's, mark or none, and an
  // earlier run's from the record (`earlier`, their size and time checked).
  struct Rolled {
    RolledFile file;
    bool earlier = false;
    // Still at its live name: the record names it before the rename.
    bool pending = false;
  };
  std::map<FileId, Rolled> m_rolled EL_GUARDED_BY(m_lock);
  std::string m_record EL_GUARDED_BY(m_lock);
  // The record as the log last read or wrote it; none before it exists.
  std::optional<FileId> m_recordId EL_GUARDED_BY(m_lock);
  bool m_recordOff EL_GUARDED_BY(m_lock) = false;
  std::function<void(RollStep)> m_stepHook EL_GUARDED_BY(m_lock);
  // Full log files whose rename failed for good: not tried again.
  std::set<FileId> m_stuck EL_GUARDED_BY(m_lock);
  std::set<std::string> m_said EL_GUARDED_BY(m_lock);
  mutable std::map<std::string, std::shared_ptr<const Folder>> m_folders EL_GUARDED_BY(m_lock);
  // Each entry the clean-up leaves is said again in every file the log
  // begins: the file it was said in may be one the clean-up removes.
  unsigned long m_begun EL_GUARDED_BY(m_lock) = 0;
  std::map<std::string, unsigned long> m_leftSaid EL_GUARDED_BY(m_lock);
  std::vector<std::string> m_notes EL_GUARDED_BY(m_lock);
  // The entries left that the file begun last is yet to hear of, by folder:
  // one line says how many, names the first few, and where each is named.
  struct Again {
    unsigned long count = 0;
    std::vector<std::string> first;
  };
  std::map<std::string, Again> m_again EL_GUARDED_BY(m_lock);
  // Whether m_notes or m_again may hold a line: every log statement asks, without the lock.
  std::atomic<bool> m_pending{false};
};

}  // namespace base
}  // namespace el
