// ovu_download_pipeline: the files of an update plan fetched by helper
// threads ahead of their installation, each thread over a connection of its
// own that it keeps from file to file while the server lets it. The
// installation takes the files one by one in the plan's order (ovu_file_fetch)
// and sees every line of a file's download in that file's turn, as if the
// download had run there and then:
//
// - a helper holds its reports (support/held_reports.h): the downloader's
//   diagnostics, the updater's messages and the progress events of the file
//   it fetches go into that file's holder, and the installing thread shows
//   them through the updater's callbacks and qarn_diagnostic when the
//   file's turn comes, live while the file is still arriving;
// - the installing thread alone calls the progress and message callbacks
//   and saves the manifest; between the events of the file in turn it
//   reports the bytes that arrived for the files after it.
//
// A helper takes the next file and, where the window lets it, the files
// after it up to the files per helper that start allows (at most
// OVU_FILES_PER_HELPER): their requests go out on its connection before
// their turn (qarn_http_downloader::announce), so that a long round trip is
// waited for once per several files. A release whose files cannot be
// checked against a published digest gets one file per helper: with
// requests out ahead, one answer too many from a server would shift every
// later file on the connection into the next one's name, and nothing could
// tell.
//
// Bounds: at most OVU_MAX_PARALLEL_DOWNLOADS helpers, and at most
// helpers * files per helper + OVU_DOWNLOAD_LOOKAHEAD files taken by a
// helper that are not installed yet (the window): a helper that holds no
// file waits while the window is full.
// File i of the plan arrives in the temporary file's name + "." + (i modulo
// the window), which is free again once file i is installed or given up.
#ifndef TORVANE_UPDATER_INSTALL_DOWNLOAD_PIPELINE_H
#define TORVANE_UPDATER_INSTALL_DOWNLOAD_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "http/requests_ahead.h"
#include "support/bounded_string.h"
#include "support/growable_array.h"
#include "support/held_reports.h"
#include "updater/install/held_replay.h"
#include "updater/install/download_host.h"
#include "updater/install/file_fetch.h"

class qarn_http_downloader;

// Downloads in flight at once: the default and the most the updater takes.
constexpr int32_t OVU_DEFAULT_PARALLEL_DOWNLOADS = 4;
constexpr int32_t OVU_MAX_PARALLEL_DOWNLOADS = 8;
// Files a helper holds at once: the one it downloads and those whose
// requests may be out ahead of it.
constexpr int32_t OVU_FILES_PER_HELPER = 1 + QARN_DOWNLOAD_REQUESTS_AHEAD;
// Files that may wait downloaded for their turn beyond those in flight.
constexpr int32_t OVU_DOWNLOAD_LOOKAHEAD = 4;
constexpr int32_t OVU_MAX_DOWNLOAD_WINDOW =
    OVU_MAX_PARALLEL_DOWNLOADS * OVU_FILES_PER_HELPER + OVU_DOWNLOAD_LOOKAHEAD;
// Longest wait of the installing thread before it shows what arrived of
// the file in turn and reports the progress of the others.
constexpr int32_t OVU_PIPELINE_POLL_MS = 100;
// Longest wait for the helpers to end before the process exits unfinished.
constexpr int32_t OVU_PIPELINE_STOP_WAIT_MS = 2000;

class ovu_download_pipeline : public ovu_file_fetch {
 public:
  // The pipeline fetches the |plan| (ovu_manifest_entry pointers, borrowed)
  // from |host| under |root_path| for |owner|, into files named after
  // |temporary_file|; all of them outlive it.
  ovu_download_pipeline(ovu_download_host &owner, const char *temporary_file, const char *host,
                        const char *root_path, const qarn_growable_array &plan);
  // Stops and joins the helpers and removes the temporary files left.
  ~ovu_download_pipeline() override;
  ovu_download_pipeline(const ovu_download_pipeline &) = delete;
  ovu_download_pipeline &operator=(const ovu_download_pipeline &) = delete;

  // start starts |helpers| helper threads (clamped to 1 ..
  // OVU_MAX_PARALLEL_DOWNLOADS), each holding up to |files_per_helper|
  // files (clamped to 1 .. OVU_FILES_PER_HELPER; 1: no request goes out
  // ahead of its turn), and returns how many could be started; with none
  // the caller fetches the files itself.
  int32_t start(int32_t helpers, int32_t files_per_helper);

  int fetch(int32_t index, const ovu_manifest_entry *entry, const char **file_name) override;
  void skip(int32_t index) override;
  void done(int32_t index) override;
  void stop_before_exit() override;

 private:
  // One file of the window.
  struct job {
    int32_t index = -1;     // plan entry, -1 when the slot never held one
    int finished = 0;       // the download ended (under the pipeline's lock)
    int downloaded = 0;     // its result
    std::atomic<int64_t> received{0};   // body bytes so far
    std::atomic<int64_t> expected{-1};  // the response's length, -1 unknown
    qarn_held_reports reports;
    ovu_held_replay replay;  // what the installing thread showed of them
    qarn_bounded_string file_name;
  };

  void run_helper();
  int32_t take_next(job **slot, bool wait);
  bool stopping();
  void download(job &slot, qarn_http_downloader &downloader);
  static void on_progress(void *slot, int64_t received, int64_t total);
  static void show_line(void *pipeline, const char *text);
  static void show_file_progress(void *pipeline, int64_t received, int64_t total);
  void show_held(job &slot);
  void report_waiting(int32_t index);
  job &slot_of(int32_t index) { return jobs_[index % window_]; }
  void stop_helpers(int32_t wait_ms);
  void remove_temporary_files();

  ovu_download_host &owner_;
  const char *temporary_file_;
  const char *host_;
  const char *root_path_;
  const qarn_growable_array &plan_;
  int32_t window_ = 0;
  int32_t files_per_helper_ = 1;
  job jobs_[OVU_MAX_DOWNLOAD_WINDOW];
  std::thread helpers_[OVU_MAX_PARALLEL_DOWNLOADS];
  int32_t helper_count_ = 0;

  std::mutex lock_;
  std::condition_variable changed_;
  int32_t next_ = 0;      // the next plan entry a helper takes
  int32_t turn_ = 0;      // the first plan entry not yet installed or given up
  int32_t running_ = 0;   // helpers not yet ended
  bool stopping_ = false;
  double reported_ahead_ = -1;  // bytes ahead at the last waiting report
};

#endif
