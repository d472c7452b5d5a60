// ovu_release_prefetch: the release's manifest fetched on a helper thread
// while the updater's own thread reads the local manifest and checks the
// installed files, which need nothing from it. On a real network the
// manifest's round trips then cost no time of their own, and on a machine
// with two processors its parsing runs beside the local one.
//
// What the fetch would have shown (the updater's messages, the
// downloader's diagnostics, the progress of the manifest's download) is
// held (support/held_reports.h) and shown by finish, where run used to
// fetch, while the fetch still goes on: the player sees the same lines in
// the same order as without the prefetch.
//
// A prefetch that is never finished, because the local manifest could not
// be read, is cancelled when it is destroyed: its download ends within
// QARN_DOWNLOAD_CANCEL_POLL_MS, a connect under way within its time-out,
// and nothing it held is shown.
#ifndef TORVANE_UPDATER_RELEASE_PREFETCH_H
#define TORVANE_UPDATER_RELEASE_PREFETCH_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/bounded_string.h"
#include "support/held_reports.h"
#include "updater/install/held_replay.h"
#include "updater/release/remote_manifest_fetch.h"

class ovu_updater;

class ovu_release_prefetch {
 public:
  // The fetch of |manifest_path| from |host| (both copied) for |updater|,
  // which outlives the prefetch.
  ovu_release_prefetch(ovu_updater &updater, const char *host, const char *manifest_path);
  // Cancels a fetch still under way and waits for its thread.
  ~ovu_release_prefetch();
  ovu_release_prefetch(const ovu_release_prefetch &) = delete;
  ovu_release_prefetch &operator=(const ovu_release_prefetch &) = delete;

  // start starts the helper thread, unless it started before. Returns 1,
  // or 0 when no thread could be started (the owner then fetches itself).
  int start();
  bool started() const { return started_; }
  // is_for tells whether this prefetch fetches |manifest_path| from |host|.
  bool is_for(const char *host, const char *manifest_path) const;
  // finish waits for the fetch to end, showing what it held as it comes,
  // and returns the updater's fetch result: 1 when the release arrived
  // whole (signed releases: with a matching signature) and was parsed,
  // else 0, the player told why. Call it once, once started.
  int finish();

  // The fetched manifest; its entries stay with the prefetch.
  http_fetch_remote_manifest_data fetcher;

 private:
  void run();
  static void on_progress(void *prefetch, int64_t received, int64_t total);
  static bool has_ended(void *prefetch);

  ovu_updater &updater_;
  qarn_bounded_string host_;
  qarn_bounded_string manifest_path_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> expected_{-1};  // the manifest's length, -1 unknown
  qarn_held_reports reports_;
  ovu_held_replay replay_;  // what finish showed of reports_

  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;  // under lock_
  int result_ = 0;      // under lock_, once ended_
};

#endif
