// The download pipeline against a host whose downloads are scripted: each
// file's download reports its progress and, where the test holds it,
// waits. What the installing thread shows, counts and lets run ahead is
// then exact: the window admits exactly the files it should, the file in
// turn is counted once in the overall progress, and every progress event
// of a file carries that file's size as its total.
#include "updater/install/download_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_downloader.h"
#include "support/growable_array.h"
#include "tests/common/scratch_directory.h"

namespace {

// How long the helpers must stay still before the files they took count
// as all they will take.
constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr auto kPatience = std::chrono::seconds(10);

// A plan of |count| files of the sizes the test gives.
class plan_of_files {
 public:
  explicit plan_of_files(const std::vector<int64_t> &sizes) : entries_(sizes.size()), names_(sizes.size()) {
    plan_.init(sizeof(ovu_manifest_entry *));
    for (size_t i = 0; i < sizes.size(); i++) {
      names_[i] = "file" + std::to_string(i);
      entries_[i].name = &names_[i][0];
      entries_[i].hash = nullptr;
      entries_[i].size = sizes[i];
      entries_[i].next = nullptr;
      const ovu_manifest_entry *entry = &entries_[i];
      EXPECT_EQ(plan_.append(&entry), 1);
    }
  }
  ~plan_of_files() { plan_.release(); }
  plan_of_files(const plan_of_files &) = delete;
  plan_of_files &operator=(const plan_of_files &) = delete;

  const qarn_growable_array &plan() const { return plan_; }
  const ovu_manifest_entry *entry(int32_t index) const { return &entries_[static_cast<size_t>(index)]; }
  int32_t index_of(const ovu_manifest_entry *entry) const { return static_cast<int32_t>(entry - &entries_[0]); }

 private:
  std::vector<ovu_manifest_entry> entries_;
  std::vector<std::string> names_;
  qarn_growable_array plan_;
};

// The host: every download reports (0, size) and (size / 2, size), waits
// while the test holds its file, and then reports (size, size). What the
// installing thread shows is recorded per call.
class scripted_host : public ovu_download_host {
 public:
  explicit scripted_host(const plan_of_files &files) : files_(files) {}

  int download_entry(qarn_http_downloader &downloader, const char *, const char *, const ovu_manifest_entry *entry,
                     const char *) override {
    const int32_t index = files_.index_of(entry);
    {
      std::lock_guard<std::mutex> lock(lock_);
      started_.insert(index);
      last_start_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
    downloader.progress_callback(downloader.callback_context, 0, entry->size);
    downloader.progress_callback(downloader.callback_context, entry->size / 2, entry->size);
    {
      std::unique_lock<std::mutex> lock(lock_);
      changed_.wait(lock, [&] { return held_.count(index) == 0; });
    }
    downloader.progress_callback(downloader.callback_context, entry->size, entry->size);
    return 1;
  }
  int announce_entry(qarn_http_downloader &, const char *, const ovu_manifest_entry *) override { return 1; }
  void show_line(const char *) override {}
  void show_file_progress(int64_t received, int64_t total) override {
    shown_progress.emplace_back(received, total);
    if (in_turn >= 0) {
      release(in_turn);
    }
  }
  void count_bytes_ahead(double bytes) override {
    bytes_ahead.push_back(bytes);
    if (bytes > 0 && release_on_bytes_ahead_ >= 0) {
      release(release_on_bytes_ahead_);
    }
  }
  void show_overall_progress() override {}

  void hold(int32_t index) {
    std::lock_guard<std::mutex> lock(lock_);
    held_.insert(index);
  }
  void release(int32_t index) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      held_.erase(index);
    }
    changed_.notify_all();
  }
  // release_once_bytes_ahead_are_counted lets |index| go on as soon as the
  // installing thread counts bytes of the files after the one in turn.
  void release_once_bytes_ahead_are_counted(int32_t index) { release_on_bytes_ahead_ = index; }

  // started_when_still returns the files whose downloads began, once no
  // new one began for kQuiet.
  std::set<int32_t> started_when_still() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock<std::mutex> lock(lock_);
    while (std::chrono::steady_clock::now() < deadline) {
      if (changed_.wait_for(lock, kQuiet) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() - last_start_ >= kQuiet) {
        break;
      }
    }
    return started_;
  }

  // Read on the installing thread only (the test's).
  std::vector<std::pair<int64_t, int64_t>> shown_progress;
  std::vector<double> bytes_ahead;
  // The file whose download the first progress event shown lets go on;
  // -1: none.
  int32_t in_turn = -1;

 private:
  const plan_of_files &files_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<int32_t> started_;
  std::set<int32_t> held_;
  std::chrono::steady_clock::time_point last_start_ = std::chrono::steady_clock::now();
  int32_t release_on_bytes_ahead_ = -1;
};

std::set<int32_t> first_files(int32_t count) {
  std::set<int32_t> files;
  for (int32_t i = 0; i < count; i++) {
    files.insert(i);
  }
  return files;
}

// The window: helpers * files per helper + OVU_DOWNLOAD_LOOKAHEAD files
// taken and not installed. While the first file waits for its
// installation, exactly the window's files are taken; once it is done,
// exactly one more.
TEST(download_pipeline_test, the_window_admits_file_k_plus_window_once_file_k_is_done) {
  struct window_case {
    const char *name;
    int32_t helpers;
    int32_t files_per_helper;
  };
  const window_case cases[] = {
      {"one file per helper", 2, 1},
      {"requests ahead", 1, OVU_FILES_PER_HELPER},
  };
  for (const window_case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t window = c.helpers * c.files_per_helper + OVU_DOWNLOAD_LOOKAHEAD;
    plan_of_files files(std::vector<int64_t>(static_cast<size_t>(3 * window), 10));
    scratch_directory dir;
    const std::string temporary = dir.file("update.tmp");
    scripted_host host(files);
    ovu_download_pipeline pipeline(host, temporary.c_str(), "127.0.0.1", "/root", files.plan());
    ASSERT_EQ(pipeline.start(c.helpers, c.files_per_helper), c.helpers);
    // A file past the window would take the slot of one not installed
    // yet, whose fetch would then wait for ever: the test stops first.
    ASSERT_EQ(host.started_when_still(), first_files(window));
    for (int32_t k = 0; k < 3; k++) {
      const char *file_name = nullptr;
      EXPECT_EQ(pipeline.fetch(k, files.entry(k), &file_name), 1);
      pipeline.done(k);
      ASSERT_EQ(host.started_when_still(), first_files(window + k + 1)) << "after file " << k;
    }
    for (int32_t k = 3; k < files.plan().count; k++) {
      const char *file_name = nullptr;
      EXPECT_EQ(pipeline.fetch(k, files.entry(k), &file_name), 1);
      pipeline.done(k);
    }
  }
}

// While the file in turn is still arriving, the overall progress counts
// its bytes through its own progress events only: the bytes counted ahead
// are those of the files after it.
TEST(download_pipeline_test, the_file_in_turn_is_not_counted_among_the_bytes_ahead) {
  constexpr int64_t kInTurn = 1000;
  constexpr int64_t kAfter = 30;
  plan_of_files files({kInTurn, kAfter});
  scratch_directory dir;
  const std::string temporary = dir.file("update.tmp");
  scripted_host host(files);
  host.hold(0);
  host.release_once_bytes_ahead_are_counted(0);
  ovu_download_pipeline pipeline(host, temporary.c_str(), "127.0.0.1", "/root", files.plan());
  ASSERT_EQ(pipeline.start(2, 1), 2);
  const char *file_name = nullptr;
  EXPECT_EQ(pipeline.fetch(0, files.entry(0), &file_name), 1);
  pipeline.done(0);
  ASSERT_FALSE(host.bytes_ahead.empty());
  for (double bytes : host.bytes_ahead) {
    EXPECT_TRUE(bytes == 0 || bytes == static_cast<double>(kAfter)) << bytes << " bytes counted ahead";
  }
  EXPECT_EQ(host.bytes_ahead.back(), static_cast<double>(kAfter));
  EXPECT_EQ(pipeline.fetch(1, files.entry(1), &file_name), 1);
  pipeline.done(1);
}

// Each file's progress events, shown in its turn, carry its own size as
// the total: while its body is still arriving (each download waits in the
// middle until its first event is shown), and where its window slot held a
// file of another size before.
TEST(download_pipeline_test, every_progress_event_of_a_file_carries_its_size) {
  std::vector<int64_t> sizes;
  for (int64_t i = 0; i < 40; i++) {
    sizes.push_back(100 + 37 * i);
  }
  plan_of_files files(sizes);
  scratch_directory dir;
  const std::string temporary = dir.file("update.tmp");
  scripted_host host(files);
  for (int32_t k = 0; k < files.plan().count; k++) {
    host.hold(k);
  }
  ovu_download_pipeline pipeline(host, temporary.c_str(), "127.0.0.1", "/root", files.plan());
  ASSERT_EQ(pipeline.start(3, OVU_FILES_PER_HELPER), 3);
  for (int32_t k = 0; k < files.plan().count; k++) {
    SCOPED_TRACE(k);
    host.shown_progress.clear();
    host.in_turn = k;
    const char *file_name = nullptr;
    EXPECT_EQ(pipeline.fetch(k, files.entry(k), &file_name), 1);
    pipeline.done(k);
    const int64_t size = sizes[static_cast<size_t>(k)];
    // A run of events may show with its latest count of bytes; every one
    // shows, with the file's size.
    ASSERT_EQ(host.shown_progress.size(), 3u);
    for (const auto &event : host.shown_progress) {
      EXPECT_EQ(event.second, size) << "an event of " << event.first << " bytes";
    }
    EXPECT_EQ(host.shown_progress.back().first, size);
  }
}

}  // namespace
