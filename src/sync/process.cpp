#include "sync/process.h"

namespace zandrel::sync {

void to_json(Json& j, const CurrentProcess& v) {
  // Sent for every step of a run: the members go straight into the object, in their order,
  // without the copies an initializer list makes.
  j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(10);
  members.emplace_back("Id", v.Name);
  members.emplace_back("Message", v.Message);
  members.emplace_back("Running", v.Running);
  members.emplace_back("Current", v.Current);
  members.emplace_back("Total", v.Total);
  members.emplace_back("Succeeded", v.Succeeded);
  members.emplace_back("Canceled", v.Canceled);
  members.emplace_back("Error", v.Error);
  members.emplace_back("Problems", v.Problems);
  members.emplace_back("CheckOnly", v.CheckOnly);
}

void from_json(const Json& j, CurrentProcess& v) {
  json_util::Reader in(j);
  in.Read("Id", v.Name);
  in.Read("Message", v.Message);
  in.Read("Running", v.Running);
  in.Read("Current", v.Current);
  in.Read("Total", v.Total);
  in.Read("Succeeded", v.Succeeded);
  in.Read("Canceled", v.Canceled);
  in.Read("Error", v.Error);
  in.Read("Problems", v.Problems);
  in.Read("CheckOnly", v.CheckOnly);
}

bool CancelQueue::Send() {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  // Requests are numbered and taken in order. The sender with ticket 3 waits until taken_ reaches
  // 3, so taking request 2 does not release it.
  uint64_t ticket = ++sent_;
  changed_.wait(lock, [&] { return taken_ >= ticket || closed_; });
  // False means the queue closed first. A request taken before the close still counts as
  // delivered.
  return taken_ >= ticket;
}

CancelQueue::Taken CancelQueue::TryTake() {
  std::lock_guard lock(mutex_);
  if (taken_ < sent_ && !closed_) {
    ++taken_;
    // Wakes all senders, because each waits for its own ticket and a single wake-up could reach
    // the wrong one.
    changed_.notify_all();
    return Taken::kRequest;
  }
  // After a close, requests not yet taken are no longer handed out; their senders get false.
  return closed_ ? Taken::kClosed : Taken::kNone;
}

void CancelQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool CancelQueue::Pending() const {
  std::lock_guard lock(mutex_);
  return taken_ < sent_ && !closed_;
}

bool CancelQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

template <typename Change>
void ProcessManager::Apply(Change change) {
  // Records are sent in the order they were made, so that the page never sees the progress
  // of one step go back when several threads proceed at once.
  std::lock_guard send_lock(send_mutex_);
  const bool heard = ctx_ != nullptr && ctx_->Hears("process:put");
  Json record;
  {
    std::lock_guard lock(mutex_);
    change(current_);
    if (heard) record = current_;
  }
  if (heard) ctx_->Emit("process:put", std::move(record));
}

void ProcessManager::StartProcess(std::string_view name, std::string_view message, int64_t total) {
  Apply([&](CurrentProcess& p) {
    // Starts from a blank record, so the count, result, error and problems of the stage before do
    // not carry over.
    p = CurrentProcess{};
    p.Name = name;
    p.Message = message;
    p.Running = true;
    p.Total = total;
    p.CheckOnly = check_only_;
  });
}

void ProcessManager::UpdateMessage(std::string_view message) {
  Apply([&](CurrentProcess& p) { p.Message = message; });
}

bool ProcessManager::ContinueWithMessage(std::string_view message) {
  for (;;) {
    if (WasCancelled()) return false;
    std::lock_guard send_lock(send_mutex_);
    const bool heard = ctx_ != nullptr && ctx_->Hears("process:put");
    Json record;
    {
      std::lock_guard lock(mutex_);
      // A request that came since the check: the next check takes it.
      if (cancel_ && cancel_->Pending()) continue;
      current_.Message = message;
      if (heard) record = current_;
    }
    if (heard) ctx_->Emit("process:put", std::move(record));
    return true;
  }
}

void ProcessManager::Proceed() {
  Apply([](CurrentProcess& p) { ++p.Current; });
}

void ProcessManager::ProceedWithMessage(std::string_view message) {
  Apply([&](CurrentProcess& p) {
    p.Message = message;
    ++p.Current;
  });
}

void ProcessManager::Succeeded(std::string_view message, int64_t problems) {
  Apply([&](CurrentProcess& p) {
    p.Message = message;
    p.Running = false;
    p.Succeeded = true;
    p.Error.clear();
    p.Problems = problems;
  });
}

// Leaves the message and the count as they were, showing how far the run came.
void ProcessManager::Canceled() {
  Apply([](CurrentProcess& p) {
    p.Running = false;
    p.Succeeded = false;
    p.Canceled = true;
    p.Error.clear();
  });
}

void ProcessManager::Errored(const Error& error, std::string_view message) {
  Apply([&](CurrentProcess& p) {
    p.Message = message;
    p.Running = false;
    p.Succeeded = false;
    p.Error = error.message;
  });
}

void ProcessManager::SetCheckOnly(bool check_only) {
  {
    // This block ends before Apply, which takes the same mutex.
    std::lock_guard lock(mutex_);
    check_only_ = check_only;
    // Between runs and stages the next StartProcess takes it up.
    if (!current_.Running || current_.CheckOnly == check_only) return;
  }
  Apply([&](CurrentProcess& p) { p.CheckOnly = check_only; });
}

bool ProcessManager::IsRunning() const {
  std::lock_guard lock(mutex_);
  return current_.Running;
}

CurrentProcess ProcessManager::GetCurrentProcess() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void ProcessManager::SetCancelChan(std::shared_ptr<CancelQueue> cancel) {
  std::lock_guard lock(mutex_);
  cancel_ = std::move(cancel);
  canceled_ = false;
}

bool ProcessManager::WasCancelled() {
  {
    // The request is taken and the run marked cancelled in one step, so that no check on
    // another thread in between answers false (and starts on more work) after the cancel.
    std::lock_guard lock(mutex_);
    if (canceled_) return true;
    if (!cancel_ || cancel_->TryTake() == CancelQueue::Taken::kNone) return false;
    canceled_ = true;
  }
  Canceled();
  return true;
}

// Only looks: the request stays for WasCancelled to take. A closed queue gives false here, unlike
// there.
bool ProcessManager::CancelPending() const {
  std::shared_ptr<CancelQueue> cancel;
  {
    std::lock_guard lock(mutex_);
    cancel = cancel_;
  }
  return cancel && cancel->Pending();
}

std::unique_ptr<ProcessManager> NewProcessManager(core::Context* ctx) {
  return std::make_unique<ProcessManager>(ctx);
}

}  // namespace zandrel::sync
