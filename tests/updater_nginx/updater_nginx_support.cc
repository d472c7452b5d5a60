/*
 * Runs the updater end to end against one nginx per test program. update_server starts that server
 * on first use and keeps it for the whole process; publish_release and serve_manifest_text put
 * releases into its document root. run_update sets up an ovu_updater and points its callbacks at
 * an update_outcome, so messages, progress, stats and the release failure all land there.
 * requests_for counts GETs in the server's access log, and files_under and with_common_names turn
 * installations and reports into text that tests can compare.
 */
#include "tests/updater_nginx/updater_nginx_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The server belongs to the process that started it: a test child made by
// fork that ends with exit() must not stop it or remove its files.
struct server_owner {
  std::unique_ptr<nginx_server> server;
  pid_t owner = 0;
  ~server_owner() {
    // A child made by fork inherits this holder with the parent's pid, so in the child getpid
    // differs and release() skips the nginx_server destructor, leaving the parent's server
    // running.
    if (getpid() != owner) {
      server.release();
    }
  }
};

}  // namespace

nginx_server &update_server() {
  static server_owner holder;
  if (holder.server == nullptr) {
    holder.server = std::make_unique<nginx_server>();
    holder.owner = getpid();
    std::string why;
    // The failure is not fatal and the server object stays set, so later calls return it without
    // starting it again; updater_nginx_test::SetUp then fails on the port check.
    if (!holder.server->start(&why, UPDATE_PORT)) {
      ADD_FAILURE() << "nginx on port 80: " << why;
    }
  }
  return *holder.server;
}

int publish_release(const std::string &root, const file_tree &files, const std::string &options) {
  // substr(1) drops the leading slash: joining an absolute "/rel" with operator/ would replace the
  // document root instead of going under it.
  fs::path directory = fs::path(update_server().docroot()) / root.substr(1);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  fs::create_directories(directory);
  for (const auto &file : files) {
    fs::path path = directory / file.first;
    fs::create_directories(path.parent_path());
    write_file(path.string(), file.second);
  }
  // Only the directory is quoted, so |options| can carry several flags and quote its own
  // arguments; a signal kill gives -1.
  std::string command = std::string(PUBLISH_PATH) + " " + options + " '" + directory.string() + "' >/dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void serve_manifest_text(const std::string &root, const std::string &text) {
  update_server().put_file(root.substr(1) + "/" + MANIFEST_NAME, zlib_compress(text));
}

file_tree files_under(const fs::path &directory, const std::vector<std::string> &skipped) {
  file_tree tree;
  for (const auto &entry : fs::recursive_directory_iterator(directory)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    // generic_string uses forward slashes, so names match file_tree keys such as "data/maps/level
    // 1.map" and |skipped| entries such as "tmp/update.tmp".
    std::string name = entry.path().lexically_relative(directory).generic_string();
    bool skip = false;
    for (const std::string &s : skipped) {
      skip = skip || name == s;
    }
    if (!skip) {
      tree[name] = read_file(entry.path().string());
    }
  }
  return tree;
}

namespace {

int logged_requests(const std::string &path) {
  std::istringstream log(update_server().access_log());
  std::string line;
  // The path must be given as nginx logs it, with blanks as %20, because the whole quoted request
  // line is matched.
  const std::string request = "\"GET " + path + " HTTP/1.1\"";
  int count = 0;
  while (std::getline(log, line)) {
    if (line.find(request) != std::string::npos) {
      count++;
    }
  }
  return count;
}

}  // namespace

int requests_for(const std::string &path, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int count = logged_requests(path);
    // When |expected| is below zero, the first count is returned. Otherwise the log is polled
    // every 20 ms for up to about 3 s, and a count still short of |expected| is returned so the
    // test's check shows it.
    if (expected < 0 || count >= expected || std::chrono::steady_clock::now() > deadline) {
      return count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

installation::installation() { dir_.write_file("update_manifest.lst", MANIFEST_HEADER); }

std::string temporary_files(const installation &install) {
  std::string names;
  for (const auto &entry : fs::directory_iterator(install.file("tmp"))) {
    names += entry.path().filename().string() + " ";
  }
  return names;
}

std::string with_common_names(std::string text, const installation &install) {
  for (size_t at; (at = text.find(install.path())) != std::string::npos;) {
    text.replace(at, install.path().size(), "INSTALL");
  }
  const std::string temporary = "tmp/update.tmp.";
  // Each "tmp/update.tmp.<digits>" loses its dot and digits, so "tmp/update.tmp.12 x" becomes
  // "tmp/update.tmp x". With no digits, only the dot goes.
  for (size_t at = 0; (at = text.find(temporary, at)) != std::string::npos;) {
    size_t digits = at + temporary.size();
    size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      end++;
    }
    text.erase(digits - 1, end - digits + 1);
    at = digits;
  }
  return text;
}

file_tree installation::game_files() const {
  // Leaves out the updater's own files: the local manifest, the temporary file, the exclude list
  // and the release state.
  return files_under(dir_.path(),
                     {"update_manifest.lst", "tmp/update.tmp", "update_exclude.lst", "update_manifest.lst.release"});
}

namespace {

void record_message(void *data, const char *text) { static_cast<update_outcome *>(data)->messages.push_back(text); }

void record_progress(void *data, int64_t received, int64_t total) {
  static_cast<update_outcome *>(data)->progress.push_back(std::to_string(received) + "/" + std::to_string(total));
}

void record_and_print_message(void *data, const char *text) {
  record_message(data, text);
  std::fprintf(stderr, "%s\n", text);
}

void record_and_echo_message(void *data, const char *text) {
  record_message(data, text);
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

update_outcome run_update(const installation &install, const std::string &root, const update_settings &settings) {
  update_outcome out;
  ovu_updater updater;
  updater.verbose = settings.verbose ? 1 : 0;
  updater.message_callback = settings.print_messages  ? record_and_print_message
                             : settings.echo_messages ? record_and_echo_message
                                                      : record_message;
  updater.file_progress_callback = record_progress;
  updater.parallel_downloads = settings.parallel_downloads;
  // The callbacks write into |out| only while run() and fetch_release_ahead run, so returning
  // |out| by value afterwards holds everything they sent.
  updater.callback_data = &out;
  updater.release_key = settings.release_key;
  updater.repair = settings.repair ? 1 : 0;
  std::string destination = settings.destination.empty() ? install.path() : settings.destination;
  updater.set_destination_path(destination.c_str());
  updater.set_temporary_file(install.file("tmp/update.tmp").c_str());
  // The release fetch starts before load_manifest, in the same order the launcher uses.
  if (settings.fetch_ahead) {
    updater.fetch_release_ahead(UPDATE_HOST, root.c_str(), MANIFEST_NAME);
  }
  if (!updater.load_manifest(install.manifest_path().c_str())) {
    ADD_FAILURE() << "the local manifest does not load";
    // result stays -1, so the caller's check on result fails as well.
    return out;
  }
  if (!settings.exclude.empty()) {
    std::string exclude = install.dir().write_file("update_exclude.lst", settings.exclude);
    updater.load_exclude_manifest(exclude.c_str());
  }
  out.result = updater.run(UPDATE_HOST, root.c_str(), MANIFEST_NAME);
  out.stats = updater.stats;
  out.release_failure = updater.release_failure;
  return out;
}

void updater_nginx_test::SetUp() {
  diagnostic_capture_test::SetUp();
  ASSERT_EQ(update_server().port(), UPDATE_PORT) << "nginx is not serving 127.0.0.1:80";
}

const release_key_pair &test_key() {
  // The key file is read on the first call only; loaded stays false if it could not be read, which
  // signed_release_test's SetUp asserts.
  static const release_key_pair key;
  return key;
}

bool has_message(const update_outcome &out, const std::string &message) {
  for (const std::string &m : out.messages) {
    if (m == message) {
      return true;
    }
  }
  return false;
}

std::string messages_of(const update_outcome &out) {
  std::string all;
  for (const std::string &m : out.messages) {
    all += m + "\n";
  }
  return all;
}
