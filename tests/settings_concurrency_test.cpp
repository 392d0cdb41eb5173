/*
 * Drives one settings store from several threads and checks that no reader gets a mix of two
 * records and that the last save wins, in memory and on disk. Four readers and one loader spin
 * until a shared flag stops them, while the main thread saves forty numbered records. A second
 * test lets eight threads race to use one key file, then decrypts all eight results through a
 * fresh box.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/secret.h"
#include "core/settings.h"
#include "support/fixtures.h"

namespace zandrel::settings {
namespace {

namespace fs = std::filesystem;
using testing::RecordingFrontend;
using testing::TempDir;
using testing::WriteFile;

// Every record that a writer stores has matching fields, so a torn read shows as a mismatch.
Values Generation(int n) {
  Values v;
  v.ApiKey = "key-" + std::to_string(n);
  v.LogLevel = "gen-" + std::to_string(n);
  v.SyncOnStart = n % 2 == 1;
  v.DDSOnly = n % 2 == 0;
  return v;
}

bool Consistent(const Values& v) {
  // Until the first save the store holds the defaults, which no generation yields, so they count
  // as a whole record.
  if (v == Values{}) return true;
  if (!v.ApiKey.starts_with("key-") || !v.LogLevel.starts_with("gen-")) return false;
  int n = std::stoi(v.ApiKey.substr(4));
  return v.LogLevel == "gen-" + std::to_string(n) && v.SyncOnStart == (n % 2 == 1) &&
         v.DDSOnly == (n % 2 == 0);
}

TEST(SettingsConcurrencyTest, ReadersSeeWholeRecordsWhileSavesAndLoadsRun) {
  TempDir dir;
  RecordingFrontend page;
  Settings store(dir / "settings.ini", core::SecretBox(dir / "secret.key"));
  store.OnStartup(page.ctx());
  auto bindings = store.Bind();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (!Consistent(store.Get())) torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  std::thread loader([&] {
    while (!done.load()) {
      if (!Consistent(bindings->LoadSettings())) torn.fetch_add(1);
    }
  });
  for (int n = 1; n <= 40; ++n) {
    // EXPECT rather than ASSERT: returning here would destroy joinable threads, which ends the
    // process through std::terminate.
    EXPECT_TRUE(bindings->SaveSettings(Received{Json(Generation(n))}).Success) << n;
  }
  // The readers and the loader leave their loops only on this flag, so it has to come before the
  // joins.
  done.store(true);
  loader.join();
  for (auto& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(store.Get() == Generation(40)) << "last save not in force";
  EXPECT_EQ(page.Events("settings:saved").size(), 40u);

  Settings reread(dir / "settings.ini", core::SecretBox(dir / "secret.key"));
  reread.OnStartup(page.ctx());
  reread.Load();
  EXPECT_TRUE(reread.Get() == Generation(40)) << "file does not hold the last save";
}

TEST(SettingsConcurrencyTest, FirstUsersOfTheKeyFileAgreeOnOneKey) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps the key with CryptProtectData, in no key file";
#endif
  TempDir dir;
  const fs::path key_file = dir / "zandrel" / "secret.key";
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < stored.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own box, so the threads share nothing but the path. The vector is
      // already at full size, and each thread writes only its own slot.
      core::SecretBox box(key_file);
      stored[i] = box.Protect("secret " + std::to_string(i)).value_or("");
    });
  }
  for (auto& t : threads) t.join();

  core::SecretBox box(key_file);
  for (size_t i = 0; i < stored.size(); ++i) {
    auto plain = box.Unprotect(stored[i]);
    ASSERT_TRUE(plain) << i << ": " << plain.error().message;
    EXPECT_EQ(*plain, "secret " + std::to_string(i));
  }
  std::set<fs::path> files;
  for (const auto& entry : fs::directory_iterator(key_file.parent_path()))
    files.insert(entry.path());
  // A temporary file left behind by a thread that lost the race would show up here.
  EXPECT_EQ(files, std::set<fs::path>{key_file});
}

}  // namespace
}  // namespace zandrel::settings
