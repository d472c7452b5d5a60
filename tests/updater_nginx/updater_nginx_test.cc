// The updater end to end: releases published with torvane-publish, served
// by nginx on 127.0.0.1:80, installed into fresh directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/updater_nginx/updater_nginx_support.h"
#include "updater/manifest/file_manifest.h"

namespace fs = std::filesystem;

namespace {

// Six files for the cases a download must keep apart: a name with a space, a deeply nested path
// and an empty file. Their sizes add up to 4000 + 20 + 70000 + 300 + 9000 + 0 = 83320 bytes.
const file_tree RELEASE = {
    {"BRUXclient.exe", std::string(4000, 'B')},
    {"readme.txt", "Welcome to Torvane.\n"},
    {"data/maps/level 1.map", random_bytes(70000, 1, false)},
    {"data/maps/level 2.map", random_bytes(300, 2, false)},
    {"data/sounds/deep/nested/bell.wav", random_bytes(9000, 3, false)},
    {"empty.dat", ""},
};

// Loads an installation's manifest back as the next run will.
int32_t manifest_entries(const installation &install) {
  // Reading through ovu_file_manifest instead of comparing text checks that the saved manifest
  // parses; the value load_file gives is compared with the number of files the run should have
  // recorded.
  ovu_file_manifest manifest;
  return manifest.load_file(install.manifest_path().c_str());
}

// Each test publishes under a URL path of its own, such as /fresh or /changed, so runs against the
// same server do not pick up each other's releases.
class updater_end_to_end_test : public updater_nginx_test {};

TEST_F(updater_end_to_end_test, a_fresh_installation_gets_every_file_and_records_it) {
  // A fresh installation loads no local entries, so all six files are planned, fetched and saved
  // once.
  ASSERT_EQ(publish_release("/fresh", RELEASE), 0);
  installation install;
  update_outcome out = run_update(install, "/fresh");
  ASSERT_EQ(out.result, 0) << messages_of(out);
  EXPECT_EQ(install.game_files(), RELEASE);
  EXPECT_EQ(out.stats.remote_manifest_entry_count, 6);
  EXPECT_EQ(out.stats.expected_download_file_count, 6);
  EXPECT_EQ(out.stats.successfully_saved_file_count, 6);
  EXPECT_EQ(out.stats.failed_download_file_count, 0);
  EXPECT_EQ(out.stats.failed_save_file_count, 0);
  // The stats hold byte counts as doubles, so the expected total is summed as a double too: 83320
  // for RELEASE.
  double bytes = 0;
  for (const auto &file : RELEASE) {
    bytes += static_cast<double>(file.second.size());
  }
  EXPECT_EQ(out.stats.expected_download_byte_count, bytes);
  EXPECT_EQ(out.stats.saved_bytes, bytes);
  // Without verbose set, the count of planned files is the only message a successful run gives.
  EXPECT_EQ(out.messages, (std::vector<std::string>{"6 files to update."}));
  EXPECT_EQ(manifest_entries(install), 6);
  // The manifest is saved through a temporary file beside it, and none may be left once the run
  // ends.
  EXPECT_FALSE(fs::exists(install.file("update_manifest.lst.tmp")));
}

TEST_F(updater_end_to_end_test, a_second_run_plans_nothing) {
  ASSERT_EQ(publish_release("/second", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/second").result, 0);
  // The manifest text and the readme request count are both taken after the first run, so the
  // second run must change neither.
  std::string manifest_before = read_file(install.manifest_path());
  int requests_before = requests_for("/second/readme.txt", 1);
  update_settings verbose;
  verbose.verbose = true;
  update_outcome out = run_update(install, "/second", verbose);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.stats.expected_download_file_count, 0);
  // All six entries survive pruning because every recorded file is still on disk; with every entry
  // matching, nothing is planned.
  EXPECT_EQ(out.stats.local_manifest_pruned_entry_count, 6);
  EXPECT_TRUE(has_message(out, "Everything appears to be up to date already.")) << messages_of(out);
  EXPECT_EQ(requests_for("/second/readme.txt"), requests_before);
  EXPECT_EQ(read_file(install.manifest_path()), manifest_before);
}

TEST_F(updater_end_to_end_test, only_the_changed_file_is_downloaded) {
  ASSERT_EQ(publish_release("/changed", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/changed").result, 0);
  file_tree next = RELEASE;
  // Same length, other contents: only the hash can tell that this file changed.
  next["data/maps/level 2.map"] = random_bytes(300, 99, false);  // same size, other bytes
  ASSERT_EQ(publish_release("/changed", next), 0);
  // The server's log records the space in these names as %20, so requests are looked up under the
  // encoded path.
  int level1_before = requests_for("/changed/data/maps/level%201.map", 1);
  int level2_before = requests_for("/changed/data/maps/level%202.map", 1);
  update_outcome out = run_update(install, "/changed");
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.stats.expected_download_file_count, 1);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"One file to update."}));
  // Exactly one more request for level 2 and none for level 1 show that the unchanged files were
  // left alone.
  EXPECT_EQ(requests_for("/changed/data/maps/level%202.map", level2_before + 1), level2_before + 1);
  EXPECT_EQ(requests_for("/changed/data/maps/level%201.map"), level1_before);
  EXPECT_EQ(install.game_files(), next);
}

TEST_F(updater_end_to_end_test, an_excluded_file_is_skipped_with_its_message_even_when_up_to_date) {
  ASSERT_EQ(publish_release("/excluded", RELEASE), 0);
  installation install;
  update_settings settings;
  settings.exclude = "readme.txt\n";
  update_outcome first = run_update(install, "/excluded", settings);
  ASSERT_EQ(first.result, 0);
  EXPECT_TRUE(has_message(first, "Skipping file 'readme.txt'.")) << messages_of(first);
  EXPECT_EQ(first.stats.exclude_manifest_file_count, 1);
  EXPECT_EQ(first.stats.expected_download_file_count, 5);
  // The excluded file is neither fetched nor counted among the downloads, so 5 of the 6 files are
  // planned.
  EXPECT_FALSE(fs::exists(install.file("readme.txt")));
  // Installed by hand and up to date: still skipped, still counted.
  ASSERT_EQ(run_update(install, "/excluded").result, 0);
  update_outcome again = run_update(install, "/excluded", settings);
  // With nothing to fetch, the skip message still appears, it is the only message, and the file is
  // still counted as excluded.
  EXPECT_EQ(again.messages, (std::vector<std::string>{"Skipping file 'readme.txt'."}));
  EXPECT_EQ(again.stats.exclude_manifest_file_count, 1);
  EXPECT_EQ(again.stats.expected_download_file_count, 0);
}

TEST_F(updater_end_to_end_test, a_deleted_local_file_is_planned_as_missing) {
  ASSERT_EQ(publish_release("/deleted", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/deleted").result, 0);
  // Removing the file behind the updater's back leaves its entry in the local manifest, and the
  // next run must notice that.
  fs::remove(install.file("data/sounds/deep/nested/bell.wav"));
  update_settings verbose;
  verbose.verbose = true;
  update_outcome out = run_update(install, "/deleted", verbose);
  ASSERT_EQ(out.result, 0);
  // The local manifest still loads six entries; checking the files on disk prunes it to five, and
  // the missing one is planned again.
  EXPECT_EQ(out.stats.local_manifest_initial_entry_count, 6);
  EXPECT_EQ(out.stats.local_manifest_pruned_entry_count, 5);
  EXPECT_TRUE(has_message(out, "Some files were deleted.  Only 5 entries remain.")) << messages_of(out);
  EXPECT_TRUE(has_message(out, "File 'data/sounds/deep/nested/bell.wav' missing, should update."));
  EXPECT_EQ(out.stats.expected_download_file_count, 1);
  EXPECT_EQ(install.game_files(), RELEASE);
}

TEST_F(updater_end_to_end_test, verbose_runs_tell_each_step) {
  file_tree small = {{"a/b.txt", "bee"}};
  ASSERT_EQ(publish_release("/verbose", small), 0);
  installation install;
  update_settings verbose;
  verbose.verbose = true;
  // Verbose messages follow the run in order: local manifest loaded, remote manifest fetched, plan
  // made, each file downloaded, manifest saved.
  update_outcome out = run_update(install, "/verbose", verbose);
  ASSERT_EQ(out.result, 0);
  // The download line pads both byte counts to a fixed width, here 3 of 3 for "bee".
  EXPECT_EQ(out.messages, (std::vector<std::string>{
                              "Loaded 0 entries from current manifest file '" + install.manifest_path() + "'.",
                              "Retrieved 1 records from remote server.",
                              "File 'a/b.txt' missing, should update.",
                              "One file to update.",
                              "Updating file 'a/b.txt'.",
                              "Starting download of file '/verbose/a/b.txt'.",
                              "Received          3 /          3 bytes.",
                              "Saving file manifest due to completion.",
                          }));
}

TEST_F(updater_end_to_end_test, gzip_and_zlib_manifests_both_install) {
  // The empty option publishes the default manifest and --gzip a gzip one; each is installed from
  // the same path into an installation of its own.
  for (const char *options : {"", "--gzip"}) {
    ASSERT_EQ(publish_release("/wrapped", RELEASE, options), 0);
    installation install;
    update_outcome out = run_update(install, "/wrapped");
    ASSERT_EQ(out.result, 0) << options;
    EXPECT_EQ(install.game_files(), RELEASE) << options;
  }
}

// Far more text than one 8 KiB block inflates into one output area.
TEST_F(updater_end_to_end_test, a_manifest_that_compresses_fifty_to_one_is_parsed_whole) {
  file_tree files = {{"first.txt", "1"}, {"last.txt", "22"}};
  ASSERT_EQ(publish_release("/ratio", files), 0);
  // A comment line of 2000000 '=' signs, the first entry, 20000 padding lines of 67 characters and
  // then the last entry: about 3.34 million characters.
  std::string text = "# " + std::string(2000000, '=') + "\n";
  text += "6b86b273ff34fce19d6b804eff5a3f5747ada4ea22f0d3e1ab9c1d3c58b18bc6 1 first.txt\n";
  for (int i = 0; i < 20000; i++) {
    text += "# padding line that repeats itself and compresses very well indeed\n";
  }
  // last.txt sits at the very end, so it is counted only if every inflated block is parsed.
  text += "fa8e04a0b1ae8f4c6b0ca8bf3d1c6e37b5d2f1c0a0f8e7c6a3d2c1b0a9f8e7d6 2 last.txt\n";
  std::string compressed = zlib_compress(text);
  // This checks that the text really compresses past fifty to one, the case the test is named for.
  ASSERT_GT(text.size() / compressed.size(), 50u);
  serve_manifest_text("/ratio", text);
  installation install;
  update_outcome out = run_update(install, "/ratio");
  ASSERT_EQ(out.result, 0);
  // Only the two entry lines count; the lines that start with '#' are not entries.
  EXPECT_EQ(out.stats.remote_manifest_entry_count, 2);
  EXPECT_EQ(install.game_files(), files);
}

TEST_F(updater_end_to_end_test, unsafe_names_are_skipped_and_nothing_lands_outside_the_installation) {
  // Files a careless client would fetch: nginx resolves the dot segments.
  update_server().put_file("unsafe/outside.txt", "escaped");
  update_server().put_file("outside.txt", "escaped");
  update_server().put_file("unsafe/ok/inside.txt", "inside");
  // The game lives one level down in the scratch directory, so that
  // anything that escapes it lands where the test can look.
  installation install;
  // The destination is the game subdirectory, so a '..' escape would land in the installation's
  // own directory, where the last checks look.
  const std::string game = install.file("game");
  // An absolute name that points into the installation's directory, outside the game directory.
  const std::string absolute = install.file("absolute_outside.txt");
  const std::string hash = "0123456789abcdef0123456789abcdef";
  const std::vector<std::pair<std::string, std::string>> unsafe = {
      {"../outside.txt", "'..' path component"},
      {"ok/../../outside.txt", "'..' path component"},
      {"..\\outside.txt", "'..' path component"},
      {absolute, "absolute path"},
      {"\\outside.txt", "absolute path"},
      {"C:outside.txt", "drive or stream colon"},
      {"ok//inside.txt", "empty path component"},
  };
  std::string text;
  for (const auto &u : unsafe) {
    // Size 7 is the length of "escaped", so a client that fetched any of these names would find
    // the size right.
    text += hash + " 7 " + u.first + "\n";
  }
  // The one safe entry: size 6 for "inside", served from unsafe/ok/inside.txt.
  text += hash + " 6 ok/inside.txt\n";
  serve_manifest_text("/unsafe", text);
  update_settings settings;
  settings.destination = game;
  update_outcome out = run_update(install, "/unsafe", settings);
  ASSERT_EQ(out.result, 0);
  for (const auto &u : unsafe) {
    EXPECT_TRUE(has_message(out, "Skipping file '" + u.first + "' - unsafe name (" + u.second + ").")) << u.first;
  }
  EXPECT_EQ(out.stats.expected_download_file_count, 1);
  // Unsafe names are skipped without being counted as excluded files.
  EXPECT_EQ(out.stats.exclude_manifest_file_count, 0);
  EXPECT_EQ(out.stats.failed_download_file_count, 0);
  EXPECT_EQ(files_under(game), (file_tree{{"ok/inside.txt", "inside"}}));
  EXPECT_FALSE(fs::exists(install.file("outside.txt")));
  EXPECT_FALSE(fs::exists(absolute));
}

TEST_F(updater_end_to_end_test, a_file_the_server_lacks_fails_and_leaves_the_old_version) {
  ASSERT_EQ(publish_release("/lacking", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/lacking").result, 0);
  file_tree next = RELEASE;
  next["readme.txt"] = "Welcome to Torvane, release 2.\n";
  next["data/maps/level 2.map"] = "new map";
  ASSERT_EQ(publish_release("/lacking", next), 0);
  // Deleting the file from the document root after publishing leaves the server without
  // readme.txt, while level 2 is still served.
  fs::remove(fs::path(update_server().docroot()) / "lacking/readme.txt");
  update_outcome out = run_update(install, "/lacking");
  ASSERT_EQ(out.result, 0);
  // Both changed files are planned but only level 2 arrives; a failed file still leaves the run at
  // result 0.
  EXPECT_EQ(out.stats.expected_download_file_count, 2);
  EXPECT_EQ(out.stats.failed_download_file_count, 1);
  EXPECT_EQ(out.stats.successfully_saved_file_count, 1);
  EXPECT_TRUE(has_message(out, "Unable to update file 'readme.txt' - download failed.")) << messages_of(out);
  // A failed download leaves the installed file untouched, and no temporary download file remains.
  EXPECT_EQ(read_file(install.file("readme.txt")), RELEASE.at("readme.txt"));
  EXPECT_EQ(read_file(install.file("data/maps/level 2.map")), "new map");
  EXPECT_FALSE(fs::exists(install.file("tmp/update.tmp")));
  // The next run asks for the missing file again.
  EXPECT_EQ(run_update(install, "/lacking").stats.expected_download_file_count, 1);
}

TEST_F(updater_end_to_end_test, an_unwritable_destination_gives_result_5_before_any_download) {
  ASSERT_EQ(publish_release("/unwritable", RELEASE), 0);
  installation install;
  // A plain file stands where the destination's parent directory must go, so the destination
  // cannot be created.
  install.dir().write_file("plain_file", "x");
  update_settings settings;
  settings.destination = install.file("plain_file/game");
  // The unchanged request count shows that the writability check comes before any download.
  int before = requests_for("/unwritable/readme.txt");
  update_outcome out = run_update(install, "/unwritable", settings);
  EXPECT_EQ(out.result, 5);
  EXPECT_TRUE(has_message(out, "Download base path appears to be unwriteable.")) << messages_of(out);
  EXPECT_EQ(requests_for("/unwritable/readme.txt"), before);
  EXPECT_EQ(out.stats.successfully_saved_file_count, 0);
}

TEST_F(updater_end_to_end_test, a_server_that_is_down_gives_result_4_and_leaves_the_manifest_alone) {
  ASSERT_EQ(publish_release("/down", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/down").result, 0);
  std::string manifest_before = read_file(install.manifest_path());
  auto written_before = fs::last_write_time(install.manifest_path());
  update_server().stop();
  update_outcome out = run_update(install, "/down");
  std::string why;
  // The server is restarted before any check, so a failing expectation cannot leave it down for
  // later tests.
  ASSERT_TRUE(update_server().start(&why, UPDATE_PORT)) << why;
  EXPECT_EQ(out.result, 4);
  EXPECT_EQ(out.release_failure.fetch, OVU_FETCH_UNREACHABLE);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"Error fetching update file '/down/manifest.lst.z' from remote "
                                                    "server, aborting update."}));
  EXPECT_EQ(read_file(install.manifest_path()), manifest_before);
  // The unchanged write time shows the manifest was not even rewritten with the same text.
  EXPECT_EQ(fs::last_write_time(install.manifest_path()), written_before);
  EXPECT_EQ(out.stats.remote_manifest_entry_count, 0);
  EXPECT_EQ(out.stats.expected_download_file_count, 0);
}

// Both end the run with result 4; the release failure tells the server
// that answered 404 from a manifest that arrived and could not be read.
TEST_F(updater_end_to_end_test, a_missing_manifest_or_a_bad_line_gives_result_4) {
  installation install;
  // Nothing was published under this path, so the manifest request gets a 404.
  update_outcome missing = run_update(install, "/no_such_release");
  EXPECT_EQ(missing.result, 4);
  EXPECT_EQ(missing.release_failure.fetch, OVU_FETCH_NOT_PUBLISHED);
  EXPECT_EQ(missing.release_failure.status, 404);
  // The first line is a valid entry and the second has no hash; that one bad line rejects the
  // whole manifest.
  serve_manifest_text("/bad_line", "0123456789abcdef0123456789abcdef 1 fine.txt\nNOT-A-HASH 1 broken\n");
  update_server().put_file("bad_line/fine.txt", "f");
  // The syntax error is checked in the captured output, not in the run's messages.
  start_capture();
  update_outcome bad = run_update(install, "/bad_line");
  std::string reports = stop_capture();
  EXPECT_EQ(bad.result, 4);
  EXPECT_EQ(bad.release_failure.fetch, OVU_FETCH_UNREADABLE);
  EXPECT_NE(reports.find("Syntax error in downloaded data - bad or missing hash field for line:"), std::string::npos);
  // fine.txt is not installed, and the local manifest holds nothing beyond its header.
  EXPECT_FALSE(fs::exists(install.file("fine.txt")));
  EXPECT_EQ(read_file(install.manifest_path()), MANIFEST_HEADER);
}

// A name the server lists again is planned once, with its first entry.
TEST_F(updater_end_to_end_test, a_name_listed_twice_is_downloaded_once) {
  const std::string hash = "0123456789abcdef0123456789abcdef";
  std::string text;
  // Fifty repeats of two names after first.txt make 101 entry lines but only three distinct names,
  // hence three entries.
  for (int i = 0; i < 50; i++) {
    text += hash + " 2 twice.txt\n" + hash + " 1 once.txt\n";
  }
  serve_manifest_text("/twice", hash + " 3 first.txt\n" + text);
  update_server().put_file("twice/twice.txt", "tw");
  update_server().put_file("twice/once.txt", "o");
  update_server().put_file("twice/first.txt", "fir");
  installation install;
  update_outcome out = run_update(install, "/twice");
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.stats.remote_manifest_entry_count, 3);
  EXPECT_EQ(out.stats.expected_download_file_count, 3);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"3 files to update."}));
  // A single request for twice.txt shows that the duplicate entries did not cause a second fetch.
  EXPECT_EQ(requests_for("/twice/twice.txt", 1), 1);
  EXPECT_EQ(install.game_files(), (file_tree{{"first.txt", "fir"}, {"once.txt", "o"}, {"twice.txt", "tw"}}));
  EXPECT_EQ(manifest_entries(install), 3);
}

// The manifest that cannot be saved at the end ends the process.
TEST_F(updater_end_to_end_test, a_failed_final_save_ends_the_process_with_exit_code_1) {
  ASSERT_EQ(publish_release("/unsaved", {{"one.txt", "1"}}), 0);
  installation install;
  // EXPECT_EXIT runs the block in a child process, so the exit ends only that child; its code must
  // be 1, and the empty pattern accepts any output.
  EXPECT_EXIT(
      {
        ovu_updater updater;
        updater.set_destination_path(install.path().c_str());
        updater.set_temporary_file(install.file("tmp/update.tmp").c_str());
        updater.load_manifest(install.manifest_path().c_str());
        // The manifest's name now belongs to a directory: no save can
        // replace it.
        fs::remove(install.manifest_path());
        fs::create_directory(install.manifest_path());
        updater.run(UPDATE_HOST, "/unsaved", MANIFEST_NAME);
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
