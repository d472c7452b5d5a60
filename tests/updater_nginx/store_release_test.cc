// The updater against release stores that torvane-publish --store put in
// nginx's document root: every file comes from its object, named by its
// SHA-256, never by its name; a release that a cache still serves after
// pruning still installs; a broken download of an object resumes from the
// object; and a store without SHA-256 tokens is refused like a corrupt
// manifest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/hex_text.h"
#include "support/sha256.h"
#include "tests/updater_nginx/updater_nginx_support.h"
#include "updater/release/object_path.h"

namespace fs = std::filesystem;

namespace {

const file_tree RELEASE = {
    {"BRUXclient.exe", std::string(4000, 'B')},
    {"readme.txt", "Welcome to Torvane.\n"},
    {"data/maps/level 1.map", random_bytes(70000, 1, false)},
    {"data/maps/level 1 again.map", random_bytes(70000, 1, false)},  // the same object
    {"data/sounds/bell.wav", random_bytes(9000, 3, false)},
    {"empty.dat", ""},
};

std::string sha256_hex(const std::string &bytes) {
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  qarn_sha256_update(&context, bytes.data(), bytes.size());
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&context, digest);
  char hex[2 * QARN_SHA256_DIGEST_LEN + 1];
  qarn_hex_encode(digest, QARN_SHA256_DIGEST_LEN, hex);
  return hex;
}

// The path under which |root| serves the object of |bytes|.
std::string object_request(const std::string &root, const std::string &bytes) {
  qarn_bounded_string path;
  path.append(root.c_str()).append("/");
  EXPECT_EQ(ovu_append_object_path(path, sha256_hex(bytes).c_str()), 1);
  return path.text();
}

// A request path as nginx logs it: blanks escaped.
std::string logged(std::string path) {
  for (size_t at; (at = path.find(' ')) != std::string::npos;) {
    path.replace(at, 1, "%20");
  }
  return path;
}

class store_release_test : public updater_nginx_test {
 protected:
  // Publishes |files| from a source directory of the test's own into the
  // store that nginx serves as |root|, as release |serial|. Returns
  // torvane-publish's exit code.
  int publish_store(const std::string &root, const file_tree &files, int serial, const std::string &options = "") {
    const std::string source = source_.file("source");
    std::error_code ignored;
    fs::remove_all(source, ignored);
    for (const auto &file : files) {
      fs::create_directories(fs::path(source + "/" + file.first).parent_path());
      write_file(source + "/" + file.first, file.second);
    }
    const std::string command = std::string(PUBLISH_PATH) + " --serial " + std::to_string(serial) + " --sign '" +
                                TEST_RELEASE_KEY_PATH + "' " + options + " --store '" + update_server().docroot() +
                                root + "' '" + source + "' >/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  scratch_directory source_;
};

TEST_F(store_release_test, every_file_comes_from_its_object_and_none_by_its_name) {
  ASSERT_EQ(publish_store("/store/fresh", RELEASE, 1), 0);
  installation install;
  update_settings verbose;
  verbose.verbose = true;
  update_outcome out = run_update(install, "/store/fresh", verbose);
  ASSERT_EQ(out.result, 0) << messages_of(out);
  EXPECT_EQ(install.game_files(), RELEASE);
  EXPECT_EQ(out.stats.successfully_saved_file_count, 6);
  // The name says where the file goes; the object is what is asked for.
  EXPECT_TRUE(has_message(out, "Updating file 'readme.txt'.")) << messages_of(out);
  EXPECT_TRUE(has_message(out, "Starting download of file '" + object_request("/store/fresh", "Welcome to Torvane.\n") +
                                   "'."))
      << messages_of(out);
  for (const auto &file : RELEASE) {
    EXPECT_EQ(requests_for(logged("/store/fresh/" + file.first)), 0) << file.first;
  }
  // Two files of the same bytes: the object is asked for once per file.
  EXPECT_EQ(requests_for(object_request("/store/fresh", RELEASE.at("data/maps/level 1.map")), 2), 2);
  EXPECT_EQ(requests_for(object_request("/store/fresh", "Welcome to Torvane.\n"), 1), 1);
}

TEST_F(store_release_test, a_keyed_updater_installs_each_release_fetching_only_the_changed_objects) {
  ASSERT_EQ(publish_store("/store/next", RELEASE, 1), 0);
  installation install;
  update_settings keyed;
  keyed.release_key = test_key().public_key;
  ASSERT_EQ(run_update(install, "/store/next", keyed).result, 0);
  file_tree next = RELEASE;
  next["data/sounds/bell.wav"][4500] ^= 1;  // same size, other bytes
  next.erase("empty.dat");
  next["added.txt"] = "added";
  ASSERT_EQ(publish_store("/store/next", next, 2), 0);
  const std::string bell = object_request("/store/next", next["data/sounds/bell.wav"]);
  const std::string map = object_request("/store/next", RELEASE.at("data/maps/level 1.map"));
  const int map_before = requests_for(map, 2);
  update_outcome out = run_update(install, "/store/next", keyed);
  ASSERT_EQ(out.result, 0) << messages_of(out);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"2 files to update."}));
  file_tree installed = next;
  installed["empty.dat"] = "";  // a file the release dropped stays, as always
  EXPECT_EQ(install.game_files(), installed);
  EXPECT_EQ(requests_for(bell, 1), 1);
  EXPECT_EQ(requests_for(map), map_before);
}

// A cache that still serves release 3's manifest after releases 4 and 5,
// with three kept: a player who reads it installs release 3 whole.
TEST_F(store_release_test, a_release_that_a_cache_still_serves_installs_after_pruning) {
  std::vector<file_tree> releases;
  for (int serial = 1; serial <= 5; serial++) {
    file_tree files = RELEASE;
    files["release.txt"] = "release " + std::to_string(serial);
    files["data/maps/level 1.map"][serial] ^= 0x40;
    ASSERT_EQ(publish_store("/store/pruned", files, serial, "--keep 3"), 0);
    releases.push_back(files);
  }
  const std::string out = update_server().docroot() + "/store/pruned";
  for (const char *name : {"manifest.lst.z", "manifest.lst.z.sig"}) {
    const std::string held = read_file(out + "/releases/3/" + name);
    fs::remove(out + "/" + name);
    write_file(out + "/" + name, held);
  }
  installation install;
  update_settings keyed;
  keyed.release_key = test_key().public_key;
  update_outcome held = run_update(install, "/store/pruned", keyed);
  ASSERT_EQ(held.result, 0) << messages_of(held);
  EXPECT_EQ(held.stats.failed_download_file_count, 0);
  EXPECT_EQ(install.game_files(), releases[2]);
}

TEST_F(store_release_test, a_store_without_sha256_tokens_is_refused_like_a_corrupt_manifest) {
  const std::string readme = "Welcome to Torvane.\n";
  update_server().put_file("store/undeclared/" + object_request("", readme).substr(1), readme);
  update_server().put_file("store/undeclared/readme.txt", readme);
  serve_manifest_text("/store/undeclared",
                      "#torvane-objects objects\n" + sha256_hex(readme) + " 20 readme.txt\n");
  installation install;
  start_capture();
  update_outcome out = run_update(install, "/store/undeclared");
  const std::string reports = stop_capture();
  EXPECT_EQ(out.result, OVU_UPDATE_FETCH_FAILED);
  EXPECT_NE(reports.find("Syntax error in downloaded data - bad release declaration for line:\n"
                         "#torvane-objects objects\n"),
            std::string::npos)
      << reports;
  EXPECT_FALSE(fs::exists(install.file("readme.txt")));
  // Declared after the SHA-256 tokens, the same store installs.
  serve_manifest_text("/store/undeclared", "#torvane-hash sha256\n#torvane-objects objects\n" + sha256_hex(readme) +
                                               " 20 readme.txt\n");
  ASSERT_EQ(run_update(install, "/store/undeclared").result, 0);
  EXPECT_EQ(read_file(install.file("readme.txt")), readme);
  EXPECT_EQ(requests_for("/store/undeclared/readme.txt"), 0);
}

// An object whose download breaks in the middle keeps its bytes, and the
// next run asks for the rest of the object.
TEST_F(store_release_test, a_broken_object_download_resumes_from_the_object) {
  constexpr size_t BIG_SIZE = 2 * 1024 * 1024;
  constexpr uintmax_t CUT_LENGTH = 1024 * 1024;
  constexpr uintmax_t CUT_WHEN_RECEIVED = 384 * 1024;
  const std::string big = random_bytes(BIG_SIZE, 77, false);
  ASSERT_EQ(publish_store("/throttled/store", {{"big.bin", big}, {"small.txt", "small"}}, 1, "--no-names"), 0);
  const std::string object = object_request("/throttled/store", big);
  const std::string served = update_server().docroot() + object;
  installation install;
  std::atomic<bool> done(false);
  std::thread cutter([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::error_code failed;
      for (fs::directory_iterator it(install.file("tmp"), failed), end; !failed && it != end; it.increment(failed)) {
        std::error_code gone;
        if (it->path().filename().string().rfind("update.tmp", 0) == 0 &&
            fs::file_size(it->path(), gone) >= CUT_WHEN_RECEIVED && !gone) {
          fs::resize_file(served, CUT_LENGTH);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  update_outcome first = run_update(install, "/throttled/store");
  done = true;
  cutter.join();
  ASSERT_EQ(first.result, 0);
  EXPECT_TRUE(has_message(first, "Unable to update file 'big.bin' - download failed.")) << messages_of(first);
  write_file(served, big);
  update_settings verbose;
  verbose.verbose = true;
  update_outcome second = run_update(install, "/throttled/store", verbose);
  ASSERT_EQ(second.result, 0);
  EXPECT_NE(messages_of(second).find("Resuming download of file 'big.bin' at byte "), std::string::npos)
      << messages_of(second);
  EXPECT_EQ(read_file(install.file("big.bin")), big);
  EXPECT_EQ(requests_for(object, 2), 2);
}

}  // namespace
