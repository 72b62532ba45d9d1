#pragma once
// Shared set-up of the logging tests: a capturing dispatch callback in place
// of the console and file sink, and the storage's state restored afterwards.

#include <gtest/gtest.h>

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
    records.push_back({data->logMessage()->level(), data->logMessage()->logger()->id(),
                       data->logMessage()->message(), data->dispatchAction()});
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
    capture->take();
    capture->onRecord = nullptr;
    defaultSink = storage.logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
    if (!keepDefaultSink && defaultSink != nullptr) defaultSink->setEnabled(false);
    savedFlags = storage.flags();
    savedCategories = el::Loggers::getCategories();
  }
  void TearDown() override {
    auto& storage = el::base::Storage::getStorage();
    capture->onRecord = nullptr;
    capture->setEnabled(false);
    if (defaultSink != nullptr) defaultSink->setEnabled(true);
    storage.setFlags(savedFlags);
    el::Loggers::setCategories(savedCategories.c_str(), true);
    el::Loggers::unsetPreRollOutCallback();
  }

  bool keepDefaultSink = false;
  CaptureCallback* capture = nullptr;
  el::base::DefaultLogDispatchCallback* defaultSink = nullptr;
  unsigned int savedFlags = 0;
  std::string savedCategories;
};
