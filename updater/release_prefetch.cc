#include "updater/release_prefetch.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "updater/updater.h"

namespace {

// Longest wait of finish before it shows what arrived meanwhile.
constexpr int32_t PREFETCH_POLL_MS = 100;

void show_line(void *updater, const char *text) { static_cast<ovu_updater *>(updater)->show_line(text); }

}  // namespace

ovu_release_prefetch::ovu_release_prefetch(ovu_updater &updater, const char *host, const char *manifest_path)
    : updater_(updater) {
  host_.assign(host);
  manifest_path_.assign(manifest_path);
  fetcher.progress_data = this;
  fetcher.progress_forward = on_progress;
  fetcher.cancel = &cancelled_;
}

ovu_release_prefetch::~ovu_release_prefetch() {
  if (thread_.joinable()) {
    cancelled_.store(true);
    thread_.join();
  }
}

int ovu_release_prefetch::start() {
  if (started_) {
    return 1;
  }
  // A name that did not fit would fetch another file than asked for.
  if (host_.is_full() || manifest_path_.is_full()) {
    return 0;
  }
  // The standard library reports a thread it could not create only by
  // throwing.
  try {
    thread_ = std::thread(&ovu_release_prefetch::run, this);
  } catch (const std::system_error &) {
    return 0;
  }
  started_ = true;
  return 1;
}

bool ovu_release_prefetch::is_for(const char *host, const char *manifest_path) const {
  return std::strcmp(host_.text(), host) == 0 && std::strcmp(manifest_path_.text(), manifest_path) == 0;
}

void ovu_release_prefetch::run() {
  qarn_held_reports *previous = qarn_hold_reports(&reports_);
  int fetched = updater_.fetch_release_entries(host_.text(), manifest_path_.text(), fetcher);
  qarn_hold_reports(previous);
  std::lock_guard<std::mutex> hold(lock_);
  result_ = fetched;
  ended_ = true;
  changed_.notify_all();
}

void ovu_release_prefetch::on_progress(void *data, int64_t received, int64_t total) {
  ovu_release_prefetch &prefetch = *static_cast<ovu_release_prefetch *>(data);
  prefetch.expected_.store(total);
  bool whole = received == total;
  prefetch.reports_.add_event(whole ? OVU_HELD_PROGRESS_END : OVU_HELD_PROGRESS, received, !whole);
}

// The lock orders the helper's last report before its end: once the end
// is seen, everything it held is there to show.
bool ovu_release_prefetch::has_ended(void *data) {
  ovu_release_prefetch &prefetch = *static_cast<ovu_release_prefetch *>(data);
  std::lock_guard<std::mutex> hold(prefetch.lock_);
  return prefetch.ended_;
}

int ovu_release_prefetch::finish() {
  for (;;) {
    bool ended;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!ended_) {
        changed_.wait_for(hold, std::chrono::milliseconds(PREFETCH_POLL_MS));
      }
      ended = ended_;
    }
    const ovu_replay_sink sink = {show_line, ovu_updater::on_fetch_progress, &updater_};
    replay_.show(reports_, sink, expected_, has_ended, this);
    if (ended) {
      break;
    }
  }
  thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  return result_;
}
