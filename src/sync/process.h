#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json_util.h"

namespace zandrel::sync {

// The progress record of the current step of a sync run, as the page shows it.
struct CurrentProcess {
  std::string Name;  // sent as "Id"
  std::string Message;
  bool Running = false;
  int64_t Current = 0;
  int64_t Total = 0;
  bool Succeeded = false;
  bool Canceled = false;
  std::string Error;
  // Liveries a succeeded run leaves for the user to look at: those that failed and the folders
  // left alone as not made by this program. Sent as "Problems".
  int64_t Problems = 0;
  // The run only looks at the liveries and changes nothing (the check at start-up): the page
  // offers "Sync liveries", not a cancel. Sent as "CheckOnly".
  bool CheckOnly = false;

  bool operator==(const CurrentProcess&) const = default;
};

void to_json(Json& j, const CurrentProcess& v);
void from_json(const Json& j, CurrentProcess& v);

// The hand-over of cancel requests into one run. A sender waits until a check of the run takes
// its request; when the run ends the queue is closed, which releases every waiting sender and
// makes later sends return at once, so nobody waits for a run that is over.
class CancelQueue {
 public:
  enum class Taken { kNone, kRequest, kClosed };

  // Hands one request and waits until a check takes it (true) or the queue is closed (false).
  bool Send();
  // Takes one pending request without waiting.
  Taken TryTake();
  // Ends the queue; requests not taken are dropped.
  void Close();
  bool closed() const;
  // Whether a sent request waits to be taken.
  bool Pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

// Holds the progress record, changes it for the steps of a run, sends every change to the page
// as "process:put", and answers the steps' cancellation checks. Readers on other threads always
// get the record as one whole operation left it.
class ProcessManager {
 public:
  explicit ProcessManager(core::Context* ctx) : ctx_(ctx) {}

  void StartProcess(std::string_view name, std::string_view message, int64_t total);
  void UpdateMessage(std::string_view message);
  // For a step about to begin: false when the run is cancelled (a pending request is taken, as
  // by WasCancelled), else shows `message` and returns true. A request that waits already
  // never lets a step begin, so that every message after it is one of a step that ends.
  bool ContinueWithMessage(std::string_view message);
  void Proceed();
  void ProceedWithMessage(std::string_view message);
  // Ends the process; `problems` counts the liveries the run could not bring in step.
  void Succeeded(std::string_view message, int64_t problems = 0);
  void Canceled();
  void Errored(const Error& error, std::string_view message);

  bool IsRunning() const;
  // Marks the records of the run from here on as a check that changes nothing, or no longer;
  // a running record is sent again with the change.
  void SetCheckOnly(bool check_only);
  CurrentProcess GetCurrentProcess() const;

  // Begins the cancel state of a run with the run's queue.
  void SetCancelChan(std::shared_ptr<CancelQueue> cancel);
  // Takes a pending cancel request: the first check after a request marks the process
  // cancelled; every later check of the same run answers true without a change.
  bool WasCancelled();
  // Whether a cancel request waits in the current run's queue.
  bool CancelPending() const;

 private:
  template <typename Change>
  void Apply(Change change);

  core::Context* ctx_;
  std::mutex send_mutex_;  // held from a change to its record's sending
  mutable std::mutex mutex_;
  CurrentProcess current_;
  std::shared_ptr<CancelQueue> cancel_;
  bool canceled_ = false;
  bool check_only_ = false;  // guarded by mutex_
};

std::unique_ptr<ProcessManager> NewProcessManager(core::Context* ctx);

}  // namespace zandrel::sync
