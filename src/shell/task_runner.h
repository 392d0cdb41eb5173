#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zandrel::shell {

// Runs work on threads of its own and joins them all when destroyed, so no task outlives the
// objects it uses.
class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  void Spawn(std::function<void()> work);
  // Waits for every task started so far.
  void Wait();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinished();  // with mutex_ held

  std::mutex mutex_;
  std::list<Task> tasks_;
};

}  // namespace zandrel::shell
