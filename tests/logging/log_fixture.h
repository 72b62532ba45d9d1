/*
 * Lets a test see what the logger dispatched and gives it throwaway files to log into. SetUp
 * enables a CaptureCallback held by the global storage and, unless told otherwise, disables the
 * default sink. Each record then reaches handle, which copies it under a lock, and the test drains
 * the copies with take. TempDir owns a directory for as long as the object lives, and the free
 * functions at the end inspect files.
 */
#pragma once
// Shared set-up of the logging tests: a capturing dispatch callback in place
// of the console and file sink, and the storage's state restored afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "grendax/grendax.h"

struct CapturedRecord {
  el::Level level;
  std::string logger;
  std::string message;
  el::base::DispatchMode mode;
};

class CaptureCallback : public el::LogDispatchCallback {
 public:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> guard(mutex);
    records.push_back({data->logMessage()->level(), data->logMessage()->logger()->id(), data->logMessage()->message(),
                       data->dispatchAction()});
    // Runs with the mutex held and the record already stored. The hook must not call take or log
    // to this callback on the same thread, since std::mutex is not recursive.
    if (onRecord) onRecord();
  }
  std::vector<CapturedRecord> take() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<CapturedRecord> out;
    out.swap(records);
    return out;
  }
  std::mutex mutex;
  std::vector<CapturedRecord> records;
  std::function<void()> onRecord;
};

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& storage = el::base::Storage::getStorage();
    storage.installLogDispatchCallback<CaptureCallback>("test-capture");
    capture = storage.logDispatchCallback<CaptureCallback>("test-capture");
    capture->setEnabled(true);
    // The callback is only disabled between tests, never uninstalled here, so it may still hold an
    // earlier test's records.
    capture->take();
    capture->onRecord = nullptr;
    defaultSink = storage.logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
    if (!keepDefaultSink && defaultSink != nullptr) defaultSink->setEnabled(false);
    savedFlags = storage.flags();
    savedCategories = el::Loggers::getCategories();
  }
  // Restored in the destructor, not in TearDown: a derived fixture's members
  // (servers and their worker threads among them) are destroyed after its
  // TearDown but before this, so nothing still logs while the state changes.
  ~LogFixture() override {
    // Without a finished look-up in SetUp nothing was saved, and restoring would overwrite the
    // flags with 0.
    if (capture == nullptr) return;
    auto& storage = el::base::Storage::getStorage();
    // The hook may refer to members of a derived fixture that are already gone.
    capture->onRecord = nullptr;
    capture->setEnabled(false);
    if (defaultSink != nullptr) defaultSink->setEnabled(true);
    storage.setFlags(savedFlags);
    el::Loggers::setCategories(savedCategories.c_str(), true);
    el::Loggers::unsetPreRollOutCallback();
  }

  // Read in SetUp, so a derived fixture has to set it before that runs.
  bool keepDefaultSink = false;
  CaptureCallback* capture = nullptr;
  el::base::DefaultLogDispatchCallback* defaultSink = nullptr;
  unsigned int savedFlags = 0;
  std::string savedCategories;
};

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "helpers/temp_path.h"

// A fresh directory removed with its files at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = zeld_test::temp_template("zeld-logging-");
    // mkdtemp writes the final name into the buffer itself, so tmpl holds the real path
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() { removeTree(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const { return Entries(path_); }
  // Sorted, because readdir promises no order. A folder that can't be opened gives an empty list.
  static std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static void removeTree(const std::string& p) {
    if (DIR* d = opendir(p.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Following these two would recurse forever or climb out of the tree.
        if (n == "." || n == "..") continue;
        const std::string child = p + "/" + n;
        struct stat st {};
        // lstat doesn't follow links, so a link to a folder is unlinked and the folder's own
        // content stays.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          removeTree(child);
        else
          unlink(child.c_str());
      }
      closedir(d);
    }
    rmdir(p.c_str());
  }
  std::string path_;
};

// A missing file reads as an empty string; diskSize tells them apart with -1 against 0.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline long long diskSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
