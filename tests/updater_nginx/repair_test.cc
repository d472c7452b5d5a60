// The repair: installed files whose bytes changed in place, at their
// published size, are found by reading them and fetched again, in the
// manifest's order among the files that need an update anyway.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/updater_nginx/updater_nginx_support.h"

namespace fs = std::filesystem;

namespace {

const file_tree RELEASE = {
    {"BRUXclient.exe", std::string(4000, 'B')},
    {"a.txt", "first file\n"},
    {"b.dat", random_bytes(300000, 7, false)},
    {"c.txt", "third file\n"},
};

// |name|'s bytes in |install| with one byte changed: same size, other hash.
void damage_in_place(const installation &install, const std::string &name) {
  std::string bytes = read_file(install.file(name));
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  write_file(install.file(name), bytes);
}

// The messages that say which file is installed, in their order.
std::vector<std::string> updated_files(const update_outcome &out) {
  std::vector<std::string> names;
  const std::string prefix = "Updating file '";
  for (const std::string &message : out.messages) {
    if (message.rfind(prefix, 0) == 0) {
      names.push_back(message.substr(prefix.size(), message.size() - prefix.size() - 2));
    }
  }
  return names;
}

class repair_test : public updater_nginx_test {
 protected:
  update_settings repairing() const {
    update_settings settings;
    settings.repair = true;
    return settings;
  }
};

// Without a repair only sizes are looked at: the damaged file stays.
TEST_F(repair_test, a_file_changed_at_its_size_is_kept_unless_a_repair_is_asked_for) {
  ASSERT_EQ(publish_release("/repair_kept", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/repair_kept").result, 0);
  damage_in_place(install, "b.dat");
  int before = requests_for("/repair_kept/b.dat", 1);
  update_outcome out = run_update(install, "/repair_kept");
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.stats.expected_download_file_count, 0);
  EXPECT_NE(install.game_files(), RELEASE);
  out = run_update(install, "/repair_kept", repairing());
  EXPECT_EQ(out.result, 0) << messages_of(out);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"Checking 4 installed files against the release.",
                                                    "File 'b.dat' differs from the release, fetching it again.",
                                                    "One file to update."}));
  EXPECT_EQ(out.stats.successfully_saved_file_count, 1);
  EXPECT_EQ(install.game_files(), RELEASE);
  EXPECT_EQ(requests_for("/repair_kept/b.dat", before + 1), before + 1);
  // Repaired, the next check finds nothing.
  out = run_update(install, "/repair_kept", repairing());
  EXPECT_EQ(out.messages, (std::vector<std::string>{"Checking 4 installed files against the release.",
                                                    "Every installed file matches the release."}));
  EXPECT_EQ(out.stats.expected_download_file_count, 0);
}

// A missing file before the damaged one and a changed one after it: the
// three are installed in the manifest's order, and only the recorded ones
// are read.
TEST_F(repair_test, damaged_files_join_the_plan_in_the_manifest_order) {
  ASSERT_EQ(publish_release("/repair_order", RELEASE), 0);
  installation install;
  ASSERT_EQ(run_update(install, "/repair_order").result, 0);
  fs::remove(install.file("a.txt"));
  damage_in_place(install, "b.dat");
  file_tree second = RELEASE;
  second["c.txt"] = "third file, second edition\n";
  ASSERT_EQ(publish_release("/repair_order", second), 0);
  update_settings settings = repairing();
  settings.verbose = true;
  update_outcome out = run_update(install, "/repair_order", settings);
  ASSERT_EQ(out.result, 0) << messages_of(out);
  EXPECT_TRUE(has_message(out, "Checking 2 installed files against the release.")) << messages_of(out);
  EXPECT_TRUE(has_message(out, "File 'b.dat' differs from the release, fetching it again.")) << messages_of(out);
  EXPECT_EQ(updated_files(out), (std::vector<std::string>{"a.txt", "b.dat", "c.txt"}));
  EXPECT_EQ(install.game_files(), second);
}

// Tokens that are not declared SHA-256 cannot vouch for bytes: nothing is
// read, and the run goes on as without a repair.
TEST_F(repair_test, a_release_without_sha256_tokens_is_not_checked) {
  update_server().put_file("repair_unhashed/readme.txt", "hello\n");
  serve_manifest_text("/repair_unhashed", "0123456789abcdef0123456789abcdef 6 readme.txt\n");
  installation install;
  ASSERT_EQ(run_update(install, "/repair_unhashed").result, 0);
  update_outcome out = run_update(install, "/repair_unhashed", repairing());
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.messages, (std::vector<std::string>{
                              "The release publishes no SHA-256 hashes: the installed files cannot be checked."}));
  EXPECT_EQ(out.stats.expected_download_file_count, 0);
}

}  // namespace
