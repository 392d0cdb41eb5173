#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "files/checksum_cache.h"
#include "support/fixtures.h"
#include "sync/evaluator.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::testing {

// A game folder in a temporary directory, the store and progress record of a run, and a way
// to evaluate liveries against that folder as one run does.
class EvaluationFixture : public ::testing::Test {
 protected:
  // A download address for file records; evaluation never fetches it.
  static constexpr char kUrl[] = "http://127.0.0.1:1/file";

  EvaluationFixture() {
    settings_.ACCDocumentsFolder = docs_.path().string();
    settings_.DDSOnly = false;
  }

  std::string Liveries() const { return docs_.path().string() + "/Customs/Liveries"; }
  std::string Cars() const { return docs_.path().string() + "/Customs/Cars"; }
  // A file in a livery folder that an earlier sync made (it holds the marker file).
  void WriteLivery(const std::string& folder, const std::string& name, std::string_view content) {
    WriteHandMade(folder, name, content);
    std::filesystem::path marker = std::filesystem::path(Liveries()) / folder / "zandrel.txt";
    if (!std::filesystem::exists(marker)) {
      WriteFile(marker, "\r\n\r\nDownloaded via Zandrel Desktop Client");
    }
  }
  // A file in a livery folder made by hand (no marker file).
  void WriteHandMade(const std::string& folder, const std::string& name, std::string_view content) {
    WriteFile(std::filesystem::path(Liveries()) / folder / name, content);
  }

  static sync::LiverySyncItem Unknown(api::Livery livery) {
    sync::LiverySyncItem item;
    item.Id = livery.Id;
    item.Livery = std::move(livery);
    item.Status = "Unknown";
    item.StatusMessage = "Livery not yet evaluated";
    return item;
  }

  // Stores the liveries as not yet evaluated, evaluates them as one run and returns the
  // evaluated items; `done` receives whether the run went through.
  std::vector<sync::LiverySyncItem> Evaluate(std::vector<api::Livery> liveries,
                                             bool* done = nullptr,
                                             files::ChecksumCache* cache = nullptr) {
    sync::SharedItems shared;
    for (auto& livery : liveries) shared.push_back(im_.PutItem(Unknown(std::move(livery))));
    frontend_.Clear();
    sync::Evaluator evaluator(settings_, pm_, im_, cache, take_over_);
    bool finished = evaluator.ProcessItems(shared);
    if (done != nullptr) *done = finished;
    std::vector<sync::LiverySyncItem> items;
    for (const auto& item : shared) items.push_back(*item);
    return items;
  }

  TempDir docs_;
  settings::Values settings_;
  sync::TakeOver take_over_;
  RecordingFrontend frontend_;
  sync::ProcessManager pm_{frontend_.ctx()};
  sync::ItemManager im_{frontend_.ctx()};
};

}  // namespace zandrel::testing
