// torvane-publish --store killed at random moments: after each kill the
// store serves one whole release, the one before or the new one, beside
// its own signature and with every object it names; and the next publish
// completes and serves the new release.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/store_test_support.h"

extern char **environ;

namespace {

using namespace store_test;

constexpr int KILLS = 24;
constexpr int FILE_COUNT = 200;
constexpr size_t LARGEST_FILE = 32 * 1024;
// Every release changes this share of the files, in percent.
constexpr int CHANGED_PERCENT = 30;

// The text a store's manifest holds for |files| as release |serial|.
std::string manifest_text(const tree &files, int serial) {
  std::string text = "#torvane-hash sha256\n#torvane-serial " + std::to_string(serial) + "\n#torvane-objects objects\n";
  for (const auto &file : files) {
    text += sha256_hex(file.second) + " " + std::to_string(file.second.size()) + " " + file.first + "\n";
  }
  return text;
}

// Release |serial|: most files as in the one before, some rewritten, one
// dropped and one added.
tree next_release(const tree &before, int serial, std::mt19937 &random) {
  tree files = before;
  std::uniform_int_distribution<int> percent(0, 99);
  for (auto &file : files) {
    if (percent(random) < CHANGED_PERCENT && !file.second.empty()) {
      file.second[random() % file.second.size()] ^= 0x21;
    }
  }
  if (!files.empty()) {
    files.erase(std::next(files.begin(), static_cast<long>(random() % files.size())));
  }
  files["release " + std::to_string(serial) + "/added.bin"] = std::string(random() % LARGEST_FILE, 'a' + serial % 26);
  return files;
}

tree first_release(std::mt19937 &random) {
  tree files;
  for (int i = 0; i < FILE_COUNT; i++) {
    std::string bytes(random() % LARGEST_FILE, '\0');
    for (char &c : bytes) {
      c = static_cast<char>(random());
    }
    files["folder " + std::to_string(i % 17) + "/file " + std::to_string(i) + ".dat"] = bytes;
  }
  return files;
}

// Makes |root|, which holds |before|, hold |after|, writing only the files
// that differ, as an operator's build would.
void update_tree(const std::string &root, const tree &before, const tree &after) {
  for (const auto &file : before) {
    if (after.count(file.first) == 0) {
      fs::remove(root + "/" + file.first);
    }
  }
  for (const auto &file : after) {
    auto old = before.find(file.first);
    if (old == before.end() || old->second != file.second) {
      fs::create_directories(fs::path(root + "/" + file.first).parent_path());
      write_file(root + "/" + file.first, file.second);
    }
  }
}

// Starts torvane-publish with |arguments|, its output to /dev/null.
pid_t start_publish(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  std::string program = PUBLISH_PATH;
  argv.push_back(&program[0]);
  std::vector<std::string> copies = arguments;
  for (std::string &argument : copies) {
    argv.push_back(&argument[0]);
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, PUBLISH_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST(store_crash_test, a_publish_killed_at_any_moment_leaves_one_whole_release_and_the_next_completes) {
  scratch_directory base;
  const std::string source = base.file("source");
  const std::string out = base.file("store");
  const std::string key = base.file("release.key");
  ASSERT_EQ(run_publish("--make-key " + shell_quoted(key)), 0);
  const unsigned seed = static_cast<unsigned>(std::random_device()());
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  auto arguments = [&](int serial) {
    return std::vector<std::string>{"--serial", std::to_string(serial), "--sign", key, "--store", out, source};
  };

  tree served = first_release(random);
  write_tree(source, served);
  auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_publish(arguments(1))), 0);
  // The last whole publish took this long: the next kill lands anywhere in
  // as long a time.
  auto whole = std::chrono::steady_clock::now() - begun;
  std::string served_text = manifest_text(served, 1);
  int old_after_kill = 0;
  int new_after_kill = 0;
  for (int kill_number = 0; kill_number < KILLS; kill_number++) {
    const int serial = kill_number + 2;
    const tree next = next_release(served, serial, random);
    const std::string next_text = manifest_text(next, serial);
    update_tree(source, served, next);
    const pid_t publisher = start_publish(arguments(serial));
    std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(publisher, SIGKILL);
    wait_for(publisher);

    const std::string text = served_manifest_text(out);
    ASSERT_TRUE(text == served_text || text == next_text) << "kill " << kill_number << " serves:\n" << text;
    (text == served_text ? old_after_kill : new_after_kill)++;
    EXPECT_TRUE(signature_matches(out, key + ".pub")) << "kill " << kill_number;
    const std::set<std::string> objects = objects_of(out);
    for (const std::string &hash : hashes_in(text)) {
      ASSERT_EQ(objects.count(hash), 1u) << "kill " << kill_number << " lost " << hash;
    }

    begun = std::chrono::steady_clock::now();
    std::string printed;
    ASSERT_EQ(run_publish("--serial " + std::to_string(serial) + " --sign " + shell_quoted(key) + " --store " +
                              shell_quoted(out) + " " + shell_quoted(source),
                          &printed),
              0)
        << printed;
    whole = std::chrono::steady_clock::now() - begun;
    ASSERT_EQ(served_manifest_text(out), next_text);
    EXPECT_TRUE(signature_matches(out, key + ".pub"));
    EXPECT_EQ(name_tree_of(out), next);
    served = next;
    served_text = next_text;
  }
  std::printf("after the kills: %d served the release before, %d the new one\n", old_after_kill, new_after_kill);
}

}  // namespace
#endif
