/*
 * Times a log statement that ends in a file inside a fresh temporary directory, then checks that
 * something was written and removes both. The logger configuration, category filter and dispatch
 * callback are shared by the whole process, so the set-up states each one it depends on.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "grendax/grendax.h"
#include "tesso/misc_log_ex.h"
#include "helpers/temp_path.h"

// One Info record through the whole path: filter, format, file write and a
// flush per line (threshold 0), console off.
static void BM_InfoRecordToFile(benchmark::State& state) {
  // mkdtemp rewrites the template in place, so tmpl holds the real directory name only after the
  // call.
  std::string tmpl = zeld_test::temp_template("zeld-logbench-");
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = tmpl;
  const std::string file = dir + "/bench.log";
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::Filename, file, false);
  c.setGlobally(el::ConfigurationType::ToFile, "true", false);
  c.setGlobally(el::ConfigurationType::Format, TARVIK_DEFAULT_LOG_FORMAT, false);
  c.setGlobally(el::ConfigurationType::ToStandardOutput, "false", false);
  c.setGlobally(el::ConfigurationType::LogFlushThreshold, "0", false);
  el::Loggers::getLogger("bench.file")->configure(c);
  el::Loggers::setCategories("*:INFO", true);
  // quietSinks in the statement benchmarks switches this callback off in the same shared storage.
  el::base::Storage::getStorage()
      .logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback")
      ->setEnabled(true);
  int n = 0;
  for (auto _ : state) MCINFO("bench.file", "block " << ++n << " added to the chain");
  // tellp gives -1 on a failed stream and 0 when nothing was written; both count as failure.
  if (el::Loggers::getLogger("bench.file")->typedConfigurations()->fileStream(el::Level::Info)->tellp() <= 0)
    state.SkipWithError("nothing reached the log file");
  // File output stops before the file is unlinked, and the file goes first because rmdir accepts
  // only an empty directory.
  c.setGlobally(el::ConfigurationType::ToFile, "false", false);
  el::Loggers::getLogger("bench.file")->configure(c);
  unlink(file.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_InfoRecordToFile);
