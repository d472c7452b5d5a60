/*
 * Downloads the remote manifest through one shared download step. The data callback routes each
 * body piece by holding_. During fetch the pieces go to the parser. During fetch_held they are
 * hashed and appended to held, and parse_held later replays them, hashing them again, into the
 * parser. last_status_ and bytes_refused_ describe only the latest download, and note_failure
 * combines them into failure. body_held_ means a whole held body is ready to parse, and it lets
 * parse_held run only once per fetch_held.
 */
#include "updater/release/remote_manifest_fetch.h"

#include <cstring>

#include "http/http_downloader.h"
#include "support/diagnostics.h"

namespace {

void report(const char *text) { qarn_diagnostic(text, QARN_DIAG_OPERATION, QARN_MODULE_UPDATER); }

http_fetch_remote_manifest_data &fetcher_of(void *data) {
  return *static_cast<http_fetch_remote_manifest_data *>(data);
}

// A stream cut short (a server still writing the file, a truncated
// transfer) would give a list without its last files.
void report_cut_short() {
  report("Error in http_fetch_remote_manifest_data::fetch(), compressed data ended before the end of its stream.");
}

}  // namespace

int http_fetch_remote_manifest_data::download(const char *host, const char *path) {
  // Reset so that a status or refusal left by an earlier download cannot decide how this one is
  // classified.
  last_status_ = 0;
  bytes_refused_ = false;
  qarn_http_downloader downloader;
  // Failing here leaves status 0 and no refusal, which classifies as OVU_FETCH_UNREACHABLE.
  if (!downloader.set_connection(host, server_port, 0)) {
    return 0;
  }
  downloader.data_callback = download_data_callback;
  downloader.progress_callback = download_progress_callback;
  downloader.callback_context = this;
  downloader.total_timeout_ms = deadline_ms;
  downloader.cancel = cancel;
  int downloaded = downloader.download(host, path);
  last_status_ = downloader.response_status();
  return downloaded;
}

// note_failure records how the last fetch failed: its bytes arrived whole
// (|bytes_arrived_whole|) but could not be taken, or the download itself
// failed, which its answer and its receiver tell apart.
void http_fetch_remote_manifest_data::note_failure(bool bytes_arrived_whole) {
  // A body that arrived whole but was not accepted is unreadable whatever the status; otherwise
  // the status and the refusal decide.
  failure.fetch = bytes_arrived_whole ? OVU_FETCH_UNREADABLE : ovu_classify_fetch_failure(last_status_, bytes_refused_);
  failure.status = last_status_;
}

int32_t http_fetch_remote_manifest_data::fetch(const char *host, const char *path) {
  // Drops a body kept by an earlier fetch_held, so parse_held cannot later parse it over these
  // entries.
  held.discard();
  body_held_ = false;
  failure = ovu_release_failure();
  if (!parser.begin()) {
    failure.fetch = OVU_FETCH_UNREADABLE;
    return -1;
  }
  int downloaded = download(host, path);
  // finish runs even after a failed download, so inflation is ended in every case.
  int whole = parser.finish();
  // A truncated stream is reported only when the download itself completed; a failed download is
  // already classified as its own failure.
  if (downloaded && parser.stream_cut_short()) {
    report_cut_short();
  }
  if (!downloaded || !whole) {
    parser.discard();
    note_failure(downloaded != 0);
    return -1;
  }
  return parser.entry_count();
}

int http_fetch_remote_manifest_data::fetch_held(const char *host, const char *path, const char *spill_path) {
  // Frees the entries of an earlier fetch and leaves the parser refusing pieces until parse_held
  // calls begin.
  parser.discard();
  body_held_ = false;
  failure = ovu_release_failure();
  if (!held.begin(spill_path)) {
    failure.fetch = OVU_FETCH_UNREADABLE;
    return 0;
  }
  qarn_sha256_init(&body_hash_);
  // Set only for the download, so only its pieces are hashed and held rather than parsed.
  holding_ = true;
  int downloaded = download(host, path);
  holding_ = false;
  qarn_sha256_final(&body_hash_, body_digest);
  if (!downloaded) {
    held.discard();
    note_failure(false);
    return 0;
  }
  body_held_ = true;
  return 1;
}

int http_fetch_remote_manifest_data::take_held_piece(void *data, const char *bytes, int32_t length) {
  http_fetch_remote_manifest_data &self = fetcher_of(data);
  qarn_sha256_update(&self.body_hash_, bytes, static_cast<uint64_t>(length));
  return self.parser.take(bytes, length);
}

int32_t http_fetch_remote_manifest_data::parse_held() {
  bool was_held = body_held_;
  // Cleared before anything else, so a second parse_held after one fetch_held returns -1.
  body_held_ = false;
  if (!was_held || !parser.begin()) {
    held.discard();
    parser.discard();
    failure.fetch = OVU_FETCH_UNREADABLE;
    return -1;
  }
  // The bytes are hashed again on their way to the parser: what is parsed
  // must be what was checked, even if the spill file changed since.
  qarn_sha256_init(&body_hash_);
  int replayed = held.replay(take_held_piece, this);
  // The held body is let go whether or not the replay succeeded.
  held.discard();
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&body_hash_, digest);
  int whole = parser.finish();
  // The digests are compared only after a complete replay; a failed replay is already refused.
  if (replayed && std::memcmp(digest, body_digest, sizeof(digest)) != 0) {
    report("Error in http_fetch_remote_manifest_data::parse_held(), the kept manifest changed before it was parsed.");
    replayed = 0;
  } else if (replayed && parser.stream_cut_short()) {
    report_cut_short();
  }
  if (!replayed || !whole) {
    parser.discard();
    failure.fetch = OVU_FETCH_UNREADABLE;
    return -1;
  }
  return parser.entry_count();
}

int http_fetch_remote_manifest_data::download_data_callback(void *data, const char *bytes, int32_t length) {
  http_fetch_remote_manifest_data &self = fetcher_of(data);
  int taken;
  if (!self.holding_) {
    taken = self.parser.take(bytes, length);
  } else {
    qarn_sha256_update(&self.body_hash_, bytes, static_cast<uint64_t>(length));
    taken = self.held.append(bytes, length);
  }
  if (!taken) {
    // The refusal is recorded so that note_failure classifies the failure as OVU_FETCH_UNREADABLE,
    // not by how the connection ended.
    self.bytes_refused_ = true;
  }
  return taken;
}

void http_fetch_remote_manifest_data::download_progress_callback(void *data, int64_t received, int64_t total) {
  http_fetch_remote_manifest_data &self = fetcher_of(data);
  // Forwarding is optional; with no progress_forward set, progress is dropped.
  if (self.progress_forward != nullptr) {
    self.progress_forward(self.progress_data, received, total);
  }
}
