// The fetch of the release's manifest: in run's turn, or ahead on a helper
// thread (release_prefetch.h) while the local manifest loads. Signed
// releases are checked in signed_release_fetch.cc.
#include <new>

#include "support/bounded_string.h"
#include "updater/release_prefetch.h"
#include "updater/release/remote_manifest_fetch.h"
#include "updater/updater.h"

namespace {

// The request path of the remote manifest.
void append_manifest_path(qarn_bounded_string_base &path, const char *root_path, const char *manifest_name) {
  path.append(root_path).append("/").append(manifest_name);
}

}  // namespace

void ovu_updater::on_fetch_progress(void *data, int64_t received, int64_t total) {
  ovu_updater &updater = *static_cast<ovu_updater *>(data);
  if (updater.file_progress_callback != nullptr) {
    updater.file_progress_callback(updater.callback_data, received, total);
  }
}

void ovu_updater::fetch_release_ahead(const char *host, const char *root_path, const char *manifest_name) {
  if (prefetch_ != nullptr) {
    return;
  }
  qarn_bounded_string manifest_path;
  append_manifest_path(manifest_path, root_path, manifest_name);
  // A path that did not fit would fetch another file than run asks for.
  if (!manifest_path.is_full()) {
    prefetch_ = new (std::nothrow) ovu_release_prefetch(*this, host, manifest_path.text());
  }
}

const http_fetch_remote_manifest_data *ovu_updater::obtain_release(const char *host, const char *root_path,
                                                                   const char *manifest_name,
                                                                   http_fetch_remote_manifest_data &own) {
  qarn_bounded_string path;
  append_manifest_path(path, root_path, manifest_name);
  const char *manifest_path = path.text();
  http_fetch_remote_manifest_data *fetcher = &own;
  int fetched;
  if (prefetch_ != nullptr && prefetch_->started() && prefetch_->is_for(host, manifest_path)) {
    fetched = prefetch_->finish();
    fetcher = &prefetch_->fetcher;
  } else {
    delete prefetch_;
    prefetch_ = nullptr;
    own.progress_data = this;
    own.progress_forward = on_fetch_progress;
    fetched = fetch_release_entries(host, manifest_path, own);
  }
  // The serial of a signed release is weighed against the one kept beside
  // the local manifest, whose name load_manifest gives: on this thread,
  // never on the prefetch's.
  release_failure = fetcher->failure;
  if (fetched && release_key != nullptr) {
    fetched = accept_signed_release(manifest_path, *fetcher);
  }
  return fetched ? fetcher : nullptr;
}

// Fetches the release, signed or not, into |fetcher|. Returns 1, or 0 after
// telling the player. Reads no file of the installation: it may run on a
// helper thread (release_prefetch.h) while the local manifest loads.
int ovu_updater::fetch_release_entries(const char *host, const char *manifest_path,
                                       http_fetch_remote_manifest_data &fetcher) {
  fetcher.deadline_ms = manifest_deadline_ms;
  // With a release key, no entry is built before the manifest's signature
  // is checked; the fetcher frees the entries with itself.
  return release_key != nullptr ? fetch_signed_release(host, manifest_path, fetcher)
                                : fetch_release(host, manifest_path, fetcher);
}

// Fetches a release without a release key: its entries are parsed as the
// manifest arrives. Returns 1, or 0 after telling the player.
int ovu_updater::fetch_release(const char *host, const char *manifest_path,
                               http_fetch_remote_manifest_data &fetcher) {
  if (fetcher.fetch(host, manifest_path) < 0) {
    say_fetch_failed(manifest_path);
    return 0;
  }
  return 1;
}

void ovu_updater::say_fetch_failed(const char *manifest_path) const {
  qarn_bounded_string message;
  message.append("Error fetching update file '").append(manifest_path);
  message.append("' from remote server, aborting update.");
  say(message.text());
}

