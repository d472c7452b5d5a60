// torvane-publish --store as an operator runs it: the objects, the name
// tree and the served manifest of each release, what a republish leaves
// alone, pruning, the fall-back to copies, and every refusal with its line
// and nothing published.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "tests/tools/store_test_support.h"

namespace {

using namespace store_test;

// Longer than any file system's step between two times it records.
constexpr auto TIME_STEP = std::chrono::milliseconds(50);

const tree RELEASE = {
    {"BRUXclient.exe", std::string(4000, 'B')},
    {"readme.txt", "Welcome to Torvane.\n"},
    {"data/maps/level 1.map", std::string(70000, '1')},
    {"data/maps/copy of level 1.map", std::string(70000, '1')},  // the same object
    {"data/sounds/deep/bell.wav", std::string(9000, 'b')},
    {"empty.dat", ""},
};

// A source directory and a store beside it, and a key pair.
class release_store_test : public testing::Test {
 protected:
  void SetUp() override {
    source_ = base_.file("source");
    out_ = base_.file("store");
    key_ = base_.file("release.key");
    ASSERT_EQ(run_publish("--make-key " + shell_quoted(key_)), 0);
  }

  // Publishes |files| as release |serial| with |options|; the output goes to
  // |*printed| when given. Returns the exit code.
  int publish(const tree &files, int serial, const std::string &options = "", std::string *printed = nullptr,
              const std::string &environment = "") {
    write_tree(source_, files);
    return publish_source(serial, options, printed, environment);
  }
  int publish_source(int serial, const std::string &options = "", std::string *printed = nullptr,
                     const std::string &environment = "") {
    std::string output;
    int code = run_publish("--serial " + std::to_string(serial) + " --sign " + shell_quoted(key_) + " " + options +
                               " --store " + shell_quoted(out_) + " " + shell_quoted(source_),
                           &output, environment);
    if (printed != nullptr) {
      *printed = output;
    }
    EXPECT_TRUE(code == 0 || printed != nullptr) << output;
    return code;
  }

  // The served release is |files| whole: its manifest lists them with the
  // objects folder declared, its signature matches, every object it names
  // is there, and the name tree is |files| byte for byte.
  void expect_serving(const tree &files, int serial) {
    std::string expected = "#torvane-hash sha256\n#torvane-serial " + std::to_string(serial) +
                           "\n#torvane-objects objects\n";
    for (const auto &file : files) {
      expected += sha256_hex(file.second) + " " + std::to_string(file.second.size()) + " " + file.first + "\n";
    }
    const std::string text = served_manifest_text(out_);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(signature_matches(out_, key_ + ".pub"));
    std::set<std::string> objects = objects_of(out_);
    for (const std::string &hash : hashes_in(text)) {
      EXPECT_EQ(objects.count(hash), 1u) << hash;
    }
    EXPECT_EQ(name_tree_of(out_), files);
  }

  scratch_directory base_;
  std::string source_;
  std::string out_;
  std::string key_;
};

TEST_F(release_store_test, a_release_is_served_from_its_objects_beside_its_name_tree) {
  std::string printed;
  ASSERT_EQ(publish(RELEASE, 7, "", &printed), 0) << printed;
  expect_serving(RELEASE, 7);
  EXPECT_NE(printed.find("torvane-publish: 6 files, 153020 bytes, listed in " + out_ + "/manifest.lst.z\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("5 objects written (83020 bytes), 6 names put in place, 0 removed"), std::string::npos)
      << printed;
  // Each name is its object, a hard link, not another copy of the bytes.
  const std::string readme = sha256_hex(RELEASE.at("readme.txt"));
  EXPECT_TRUE(fs::equivalent(out_ + "/readme.txt", out_ + "/objects/" + readme.substr(0, 2) + "/" + readme));
  // The manifest and its signature are served through releases/current,
  // which leads to the release's folder.
  EXPECT_EQ(fs::read_symlink(out_ + "/releases/current").string(), "7");
  EXPECT_EQ(read_file(out_ + "/releases/7/manifest.lst.z"), read_file(out_ + "/manifest.lst.z"));
  EXPECT_TRUE(fs::exists(out_ + "/releases/7/manifest.lst.z.sig"));
}

// Same-size changes, a removed file and its emptied folders, an added one,
// a file that becomes a folder: after each, the name tree is the source.
TEST_F(release_store_test, the_name_tree_follows_every_release_byte_for_byte) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  tree second = RELEASE;
  second["readme.txt"] = "Welcome to Torvanf.\n";
  second.erase("data/sounds/deep/bell.wav");
  second["added/new.txt"] = "new";
  ASSERT_EQ(publish(second, 2), 0);
  expect_serving(second, 2);
  EXPECT_FALSE(fs::exists(out_ + "/data/sounds"));
  tree third = second;
  third.erase("empty.dat");
  third["empty.dat/now a folder.txt"] = "folder";
  third["data/maps/level 1.map"][35000] = '2';
  ASSERT_EQ(publish(third, 3), 0);
  expect_serving(third, 3);
}

TEST_F(release_store_test, publishing_the_same_source_again_writes_no_object_and_changes_no_name) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  const tree before = store_snapshot(out_);
  std::map<std::string, fs::file_time_type> times;
  for (const auto &file : name_tree_of(out_)) {
    times[file.first] = fs::last_write_time(out_ + "/" + file.first);
  }
  // Once as the digests of the last publish vouch for the files, once
  // after they are lost, when every file is read again.
  for (bool digests_lost : {false, true}) {
    if (digests_lost) {
      fs::remove(out_ + "/.torvane-store/digests");
    }
    std::string printed;
    ASSERT_EQ(publish_source(1, "", &printed), 0) << printed;
    EXPECT_NE(printed.find("0 objects written (0 bytes), 0 names put in place, 0 removed"), std::string::npos)
        << printed;
    tree after = store_snapshot(out_);
    for (const auto &file : before) {
      if (file.first.rfind("releases/", 0) != 0 && file.first.rfind("manifest.lst.z", 0) != 0) {
        EXPECT_EQ(after[file.first], file.second) << file.first;
      }
    }
    for (const auto &file : times) {
      EXPECT_EQ(fs::last_write_time(out_ + "/" + file.first), file.second) << file.first;
    }
  }
}

TEST_F(release_store_test, a_file_rewritten_at_the_same_size_is_read_again) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  std::this_thread::sleep_for(TIME_STEP);
  tree changed = RELEASE;
  changed["readme.txt"] = "Welcome to Torvane!\n";
  write_file(source_ + "/readme.txt", changed["readme.txt"]);
  std::string printed;
  ASSERT_EQ(publish_source(2, "", &printed), 0);
  EXPECT_NE(printed.find("1 objects written (20 bytes), 1 names put in place"), std::string::npos) << printed;
  expect_serving(changed, 2);
}

TEST_F(release_store_test, an_object_of_the_wrong_size_is_written_again) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  const std::string hash = sha256_hex(RELEASE.at("data/sounds/deep/bell.wav"));
  const std::string object = out_ + "/objects/" + hash.substr(0, 2) + "/" + hash;
  fs::remove(object);
  write_file(object, "cut");
  std::string printed;
  ASSERT_EQ(publish_source(2, "", &printed), 0);
  EXPECT_NE(printed.find("1 objects written (9000 bytes)"), std::string::npos) << printed;
  expect_serving(RELEASE, 2);
}

// Five releases, three kept: the objects are exactly those that releases
// three to five name, and each of their manifests is still there.
TEST_F(release_store_test, pruning_keeps_the_objects_of_the_last_releases_only) {
  std::vector<std::set<std::string>> named;
  for (int serial = 1; serial <= 5; serial++) {
    tree files = RELEASE;
    files["release.txt"] = "release " + std::to_string(serial);
    files["data/maps/level 1.map"][serial] = 'x';
    ASSERT_EQ(publish(files, serial, "--keep 3"), 0);
    named.push_back(hashes_in(served_manifest_text(out_)));
  }
  std::set<std::string> expected;
  for (int release = 3; release <= 5; release++) {
    expected.insert(named[release - 1].begin(), named[release - 1].end());
    std::string kept = read_file(out_ + "/releases/" + std::to_string(release) + "/manifest.lst.z");
    EXPECT_EQ(hashes_in(inflate_text(kept)), named[release - 1]);
  }
  EXPECT_EQ(objects_of(out_), expected);
  EXPECT_FALSE(fs::exists(out_ + "/releases/1"));
  EXPECT_FALSE(fs::exists(out_ + "/releases/2"));
  // The default keeps three too; one keeps the served release's alone.
  ASSERT_EQ(publish_source(6, "--keep 1"), 0);
  EXPECT_EQ(objects_of(out_), hashes_in(served_manifest_text(out_)));
  EXPECT_EQ(tree_of(out_ + "/releases").size(), 3u);  // current, the manifest and its signature
}

TEST_F(release_store_test, without_names_only_objects_and_the_manifest_are_served) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  std::string printed;
  ASSERT_EQ(publish_source(2, "--no-names", &printed), 0);
  EXPECT_NE(printed.find("0 names put in place, 6 removed"), std::string::npos) << printed;
  EXPECT_EQ(name_tree_of(out_), tree());
  EXPECT_TRUE(fs::is_directory(out_ + "/objects"));
  EXPECT_EQ(hashes_in(served_manifest_text(out_)).size(), 5u);
  ASSERT_EQ(publish_source(3), 0);
  expect_serving(RELEASE, 3);
}

// A file system without links: names are copies, and the manifest and its
// signature are put in place one after the other; a republish still
// changes nothing.
TEST_F(release_store_test, where_no_link_can_be_made_the_store_holds_copies) {
  const std::string no_links = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='") + NO_LINKS_PATH + "'";
  std::string printed;
  ASSERT_EQ(publish(RELEASE, 1, "", &printed, no_links), 0) << printed;
  EXPECT_NE(printed.find("makes no hard links: the names are copies"), std::string::npos) << printed;
  EXPECT_NE(printed.find("the manifest and its signature were put in place one after the other"), std::string::npos)
      << printed;
  expect_serving(RELEASE, 1);
  EXPECT_FALSE(fs::is_symlink(out_ + "/manifest.lst.z"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out_ + "/releases/current")));
  ASSERT_EQ(publish_source(2, "", &printed, no_links), 0);
  EXPECT_NE(printed.find("0 objects written (0 bytes), 0 names put in place, 0 removed"), std::string::npos)
      << printed;
  expect_serving(RELEASE, 2);
  // Links again, once the file system makes them.
  ASSERT_EQ(publish_source(3), 0);
  expect_serving(RELEASE, 3);
  EXPECT_TRUE(fs::is_symlink(out_ + "/manifest.lst.z"));
}

// --- refusals ----------------------------------------------------------------

// Each refusal prints its line, exits with 1, and leaves what the store
// serves exactly as it was.
class store_refusal_test : public release_store_test {
 protected:
  void expect_refused(const std::string &arguments, const std::string &line, const std::string &environment = "") {
    const tree before = store_snapshot(out_);
    std::string printed;
    EXPECT_EQ(run_publish(arguments, &printed, environment), 1) << printed;
    EXPECT_NE(printed.find(line), std::string::npos) << "expected: " << line << "\nprinted: " << printed;
    EXPECT_EQ(store_snapshot(out_), before);
  }
  std::string arguments(const std::string &source, const std::string &out) {
    return "--serial 9 --sign " + shell_quoted(key_) + " --store " + shell_quoted(out) + " " + shell_quoted(source);
  }
};

TEST_F(store_refusal_test, a_store_inside_the_release_or_a_release_inside_the_store) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  const std::string inner_out = source_ + "/store";
  expect_refused(arguments(source_, inner_out), "torvane-publish: the store " + inner_out +
                                                   " lies inside the release directory " + source_ +
                                                   "; nothing published\n");
  EXPECT_FALSE(fs::exists(inner_out));
  expect_refused(arguments(source_, source_), "torvane-publish: the store " + source_ +
                                                " lies inside the release directory " + source_ +
                                                "; nothing published\n");
  write_tree(out_ + "/inner", RELEASE);
  expect_refused(arguments(out_ + "/inner", out_), "torvane-publish: the release directory " + out_ +
                                                       "/inner lies inside the store " + out_ +
                                                       "; nothing published\n");
  // Through a link, it is the same directory.
  fs::create_directory_symlink(source_, base_.file("source link"));
  expect_refused(arguments(source_, base_.file("source link") + "/out"),
                 "lies inside the release directory " + source_ + "; nothing published\n");
}

TEST_F(store_refusal_test, a_store_that_another_publish_holds) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  platform_file_lock_handle handle = 0;
  ASSERT_EQ(platform_lock_file((out_ + "/.torvane-store/lock").c_str(), &handle), PLATFORM_FILE_LOCK_TAKEN);
  tree next = RELEASE;
  next["readme.txt"] = "other";
  write_tree(source_, next);
  expect_refused(arguments(source_, out_), "torvane-publish: another torvane-publish is publishing into " + out_ +
                                               "; try again when it has finished; nothing published\n");
  platform_unlock_file(handle);
  ASSERT_EQ(publish_source(2), 0);
  expect_serving(next, 2);
}

// Someone writes a source file after the publisher read it: the release is
// refused, and the objects it had put in the store are taken out again.
TEST_F(store_refusal_test, a_source_file_that_changes_while_it_is_published) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  tree next = RELEASE;
  next["readme.txt"] = "Release two of Torvane.\n";
  next["new.bin"] = std::string(5000, 'n');
  write_tree(source_, next);
  const std::set<std::string> objects = objects_of(out_);
  const std::string change = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='") + SOURCE_CHANGE_PATH +
                             "' TORVANE_TEST_CHANGED_SOURCE=" + shell_quoted(source_ + "/data/maps/level 1.map");
  expect_refused(arguments(source_, out_),
                 "torvane-publish: 'data/maps/level 1.map' changed while it was published (publish again once the "
                 "release is written); nothing published\n",
                 change);
  EXPECT_EQ(objects_of(out_), objects);
  EXPECT_EQ(name_tree_of(out_), RELEASE);
}

TEST_F(store_refusal_test, names_under_the_stores_own_folders) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  tree next = RELEASE;
  next["objects/ab/cd"] = "x";
  next["Releases/7/manifest.lst.z"] = "x";
  next[".TORVANE-store/digests"] = "x";
  next["objects.txt"] = "fine";
  write_tree(source_, next);
  const tree before = store_snapshot(out_);
  std::string printed;
  EXPECT_EQ(run_publish(arguments(source_, out_), &printed), 1);
  for (const char *line : {"torvane-publish: cannot publish 'objects/ab/cd': the store keeps its own folder 'objects' "
                           "there\n",
                           "torvane-publish: cannot publish 'Releases/7/manifest.lst.z': the store keeps its own "
                           "folder 'releases' there\n",
                           "torvane-publish: cannot publish '.TORVANE-store/digests': the store keeps its own folder "
                           "'.torvane-store' there\n",
                           "torvane-publish: release refused, no manifest written\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
  }
  EXPECT_EQ(printed.find("objects.txt"), std::string::npos) << printed;
  EXPECT_EQ(store_snapshot(out_), before);
  // Refused before the store is touched: a new one is not even made.
  EXPECT_EQ(run_publish(arguments(source_, base_.file("new store")), &printed), 1);
  EXPECT_FALSE(fs::exists(base_.file("new store")));
}

// What a publish in place refuses, a store refuses with the same lines.
TEST_F(store_refusal_test, every_release_that_a_publish_in_place_refuses) {
  ASSERT_EQ(publish(RELEASE, 1), 0);
  tree next = RELEASE;
  next["what?.txt"] = "x";
  next["update_manifest.lst"] = "x";
  write_tree(source_, next);
  fs::create_symlink("../release.key", source_ + "/key.txt");
  const tree before = store_snapshot(out_);
  std::string printed;
  EXPECT_EQ(run_publish(arguments(source_, out_), &printed), 1);
  for (const char *line :
       {"torvane-publish: cannot publish 'key.txt': it is a link that leads outside the release directory\n",
        "torvane-publish: cannot publish 'update_manifest.lst': the launcher keeps a file or folder of that name in "
        "every installation\n",
        "torvane-publish: cannot publish 'what?.txt': unsafe name (character reserved by Windows)\n",
        "torvane-publish: release refused, no manifest written\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
  }
  EXPECT_EQ(store_snapshot(out_), before);
  expect_refused("--manifest releases/list.z " + arguments(source_, out_),
                 "torvane-publish: the manifest cannot be named 'releases/list.z' in a store: the store keeps its own "
                 "folder 'releases' there; nothing published\n");
}

TEST_F(store_refusal_test, options_of_a_store_without_a_store_are_bad_usage) {
  write_tree(source_, RELEASE);
  const std::string store = "--store " + shell_quoted(out_);
  for (const std::string &options : {std::string("--keep 3"), std::string("--no-names"), store + " --keep 0",
                                     store + " --keep 1001", store + " --keep x", std::string("--store")}) {
    std::string printed;
    EXPECT_EQ(run_publish(options + " " + shell_quoted(source_), &printed), 2) << options << printed;
  }
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_FALSE(fs::exists(source_ + "/manifest.lst.z"));
  ASSERT_EQ(run_publish("--store " + shell_quoted(out_) + " --keep 1000 " + shell_quoted(source_)), 0);
}

}  // namespace
#endif
