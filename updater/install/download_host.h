// ovu_download_host: what the downloads of an update plan ask of the
// updater that installs it: how one planned file is downloaded, and where
// the lines and progress of a download are shown in its file's turn. The
// updater is the host; the download pipeline (download_pipeline.h) and the
// replay of held reports (held_replay.h) know it only through this.
#ifndef TORVANE_UPDATER_INSTALL_DOWNLOAD_HOST_H
#define TORVANE_UPDATER_INSTALL_DOWNLOAD_HOST_H

#include <cstdint>

#include "updater/manifest/manifest_entry.h"

class qarn_http_downloader;

class ovu_download_host {
 public:
  // download_entry downloads the file of |entry| from |host| under
  // |root_path| into the file |destination| with |downloader|. Returns
  // nonzero when the whole file arrived (and passed its check), else 0. It
  // may run on a helper thread that holds its reports.
  virtual int download_entry(qarn_http_downloader &downloader, const char *host, const char *root_path,
                             const ovu_manifest_entry *entry, const char *destination) = 0;
  // announce_entry tells |downloader| that the file of |entry| under
  // |root_path| is its download after those announced before, so that its
  // request may go out ahead. Returns 1 when announced.
  virtual int announce_entry(qarn_http_downloader &downloader, const char *root_path,
                             const ovu_manifest_entry *entry) = 0;
  // show_line shows a line for the player, on the thread that shows things.
  virtual void show_line(const char *text) = 0;
  // show_file_progress shows a progress event of the file in its turn:
  // |received| of |total| body bytes (-1: unknown).
  virtual void show_file_progress(int64_t received, int64_t total) = 0;
  // count_bytes_ahead has the overall progress count |bytes| received for
  // the files after the one in turn.
  virtual void count_bytes_ahead(double bytes) = 0;
  // show_overall_progress shows the progress of the whole installation
  // (and saves a manifest whose changes are older than the save interval).
  virtual void show_overall_progress() = 0;

 protected:
  ~ovu_download_host() = default;
};

#endif
