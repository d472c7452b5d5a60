// The release fetched ahead (fetch_release_ahead), while the local manifest
// loads: the same lines, progress and installation as a release fetched in
// run's turn; the request really goes out before run; and an update that
// ends before its run gives the fetch up at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/updater_nginx/updater_nginx_support.h"

namespace {

const file_tree RELEASE = {
    {"BRUXclient.exe", std::string(3000, 'B')},
    {"readme.txt", "Welcome to Torvane.\n"},
    {"data/maps/level 1.map", random_bytes(200000, 5, false)},
};

const char STATE_FILE[] = "update_manifest.lst.release";

// A local manifest of |count| files that are not installed: loading it and
// finding them gone takes long enough for a fetch ahead to end first, so
// that any line the fetch showed at once would come before the loading's.
std::string manifest_of_missing_files(int count) {
  std::string text = MANIFEST_HEADER;
  char line[96];
  for (int i = 0; i < count; i++) {
    std::snprintf(line, sizeof(line), "0123456789abcdef0123456789abcdef %10d gone/%06d.dat\n", 100 + i, i);
    text += line;
  }
  return text;
}

int publish_signed(const std::string &root, const std::string &options) {
  return publish_release(root, RELEASE, "--sign '" + std::string(TEST_RELEASE_KEY_PATH) + "' " + options);
}

// The progress events of the manifest's download: those up to the first
// that reports a whole body. The files' events after it depend on how
// their bytes happened to arrive.
std::vector<std::string> manifest_progress(const std::vector<std::string> &progress) {
  std::vector<std::string> events;
  for (const std::string &event : progress) {
    events.push_back(event);
    size_t slash = event.find('/');
    if (event.compare(0, slash, event, slash + 1, std::string::npos) == 0) {
      break;
    }
  }
  return events;
}

// Publishes RELEASE at |root|; returns the request path of its manifest.
std::string publish_at(const std::string &root) {
  EXPECT_EQ(publish_release(root, RELEASE), 0);
  return root + "/" + MANIFEST_NAME;
}

// Sets |updater| up for |install| and has it fetch the release at |root|
// ahead.
void set_up_fetch_ahead(ovu_updater &updater, const installation &install, const char *root) {
  updater.set_destination_path(install.path().c_str());
  updater.set_temporary_file(install.file("tmp/update.tmp").c_str());
  updater.fetch_release_ahead(UPDATE_HOST, root, MANIFEST_NAME);
}

class release_prefetch_test : public updater_nginx_test {};

// What a run showed and left, with the installation's own path taken out.
struct seen_run {
  std::string shown;  // messages and diagnostics, in the order they came
  update_outcome out;
  file_tree installed;
  std::string manifest;
};

struct prefetch_case {
  const char *name;
  const char *root;
  bool keyed;
  // Publishes the release under |root|; may prepare each installation.
  std::function<void(const char *root)> publish;
  std::function<void(const installation &)> prepare;
};

TEST_F(release_prefetch_test, a_release_fetched_ahead_shows_what_one_fetched_in_its_turn_shows) {
  ASSERT_TRUE(test_key().loaded) << "cannot read " << TEST_RELEASE_KEY_PATH;
  auto nothing = [](const installation &) {};
  const prefetch_case cases[] = {
      {"a new release", "/ahead/new", false,
       [](const char *root) { ASSERT_EQ(publish_release(root, RELEASE), 0); }, nothing},
      {"no manifest on the server", "/ahead/none", false, [](const char *) {}, nothing},
      {"a signed release", "/ahead/signed", true,
       [](const char *root) { ASSERT_EQ(publish_signed(root, "--serial 100"), 0); },
       nothing},
      // Refused on the fetching thread: no signature.
      {"an unsigned release for a keyed updater", "/ahead/unsigned", true,
       [](const char *root) { ASSERT_EQ(publish_release(root, RELEASE), 0); }, nothing},
      // Refused after the fetch, against the serial kept beside the local
      // manifest.
      {"a signed release older than the accepted one", "/ahead/older", true,
       [](const char *root) { ASSERT_EQ(publish_signed(root, "--serial 100"), 0); },
       [](const installation &install) {
         install.dir().write_file(STATE_FILE, "# Torvane release state - do not modify\nserial 101\n");
       }},
  };
  for (const prefetch_case &c : cases) {
    SCOPED_TRACE(c.name);
    c.publish(c.root);
    seen_run runs[2];
    for (bool ahead : {false, true}) {
      installation install;
      install.dir().write_file("update_manifest.lst", manifest_of_missing_files(50000));
      c.prepare(install);
      update_settings settings;
      settings.verbose = true;
      settings.echo_messages = true;
      settings.fetch_ahead = ahead;
      settings.release_key = c.keyed ? test_key().public_key : nullptr;
      seen_run &run = runs[ahead ? 1 : 0];
      start_capture();
      run.out = run_update(install, c.root, settings);
      run.shown = with_common_names(stop_capture(), install);
      for (std::string &message : run.out.messages) {
        message = with_common_names(message, install);
      }
      run.installed = install.game_files();
      run.manifest = read_file(install.manifest_path());
    }
    const seen_run &turn = runs[0];
    const seen_run &ahead = runs[1];
    EXPECT_EQ(ahead.shown, turn.shown);
    EXPECT_EQ(ahead.out.messages, turn.out.messages);
    EXPECT_EQ(manifest_progress(ahead.out.progress), manifest_progress(turn.out.progress));
    EXPECT_EQ(ahead.out.result, turn.out.result);
    EXPECT_EQ(ahead.out.stats.remote_manifest_entry_count, turn.out.stats.remote_manifest_entry_count);
    EXPECT_EQ(ahead.out.stats.successfully_saved_file_count, turn.out.stats.successfully_saved_file_count);
    EXPECT_EQ(ahead.installed, turn.installed);
    EXPECT_EQ(ahead.manifest, turn.manifest);
    if (turn.out.result == OVU_UPDATE_DONE) {
      EXPECT_FALSE(turn.out.progress.empty()) << "the manifest's download shows no progress";
    }
  }
}

// The manifest is asked for before run: load_manifest returns with the
// request made, and run finds the release there.
TEST_F(release_prefetch_test, the_release_is_requested_while_the_local_manifest_loads) {
  const std::string manifest = publish_at("/ahead/early");
  int before = requests_for(manifest);
  installation install;
  ovu_updater updater;
  set_up_fetch_ahead(updater, install, "/ahead/early");
  ASSERT_EQ(updater.load_manifest(install.manifest_path().c_str()), 1);
  EXPECT_EQ(requests_for(manifest, before + 1), before + 1) << "no request before run";
  EXPECT_EQ(updater.run(UPDATE_HOST, "/ahead/early", MANIFEST_NAME), OVU_UPDATE_DONE);
  EXPECT_EQ(requests_for(manifest), before + 1) << "run fetched the manifest again";
  EXPECT_EQ(install.game_files(), RELEASE);
}

// Without a local manifest the update ends before its run, and the server
// is not asked.
TEST_F(release_prefetch_test, an_update_without_a_local_manifest_asks_for_no_release) {
  const std::string manifest = publish_at("/ahead/unasked");
  int before = requests_for(manifest);
  installation install;
  {
    ovu_updater updater;
    set_up_fetch_ahead(updater, install, "/ahead/unasked");
    EXPECT_EQ(updater.load_manifest(install.file("no_such_manifest.lst").c_str()), 0);
    // A fetch would have ended, and nginx logged it, well within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(requests_for(manifest), before);
}

// An update destroyed before its run gives up the fetch under way at once,
// though nginx would trickle the manifest for minutes.
TEST_F(release_prefetch_test, an_update_that_ends_before_its_run_gives_the_fetch_up) {
  const std::string manifest = publish_at("/slow/ahead");
  int before = requests_for(manifest);
  installation install;
  auto start = std::chrono::steady_clock::now();
  {
    ovu_updater updater;
    set_up_fetch_ahead(updater, install, "/slow/ahead");
    ASSERT_EQ(updater.load_manifest(install.manifest_path().c_str()), 1);
    // The first bytes of the manifest are on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    start = std::chrono::steady_clock::now();
  }
  auto ended = std::chrono::steady_clock::now() - start;
  EXPECT_LT(ended, std::chrono::milliseconds(1000)) << "the fetch ahead was waited for";
  // nginx logs the request once it notices that the client has gone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (requests_for(manifest) == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(requests_for(manifest), before + 1);
  EXPECT_EQ(install.game_files(), file_tree{});
}

}  // namespace
