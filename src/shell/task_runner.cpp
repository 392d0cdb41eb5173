/*
 * Each task has a thread and a shared flag that it sets when its work is done. Spawn joins the
 * flagged threads first, so the list does not grow with past work.
 */
#include "shell/task_runner.h"

namespace zandrel::shell {

TaskRunner::~TaskRunner() { Wait(); }

void TaskRunner::ReapFinished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRunner::Spawn(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  ReapFinished();
  tasks_.push_back(Task{std::thread([work = std::move(work), done] {
                          work();
                          done->store(true, std::memory_order_release);
                        }),
                        done});
}

void TaskRunner::Wait() {
  // Threads are joined without the mutex, so a running task can still Spawn; the next round picks
  // up what it added.
  for (;;) {
    std::list<Task> taken;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      taken.splice(taken.end(), tasks_);
    }
    for (auto& task : taken) {
      if (task.thread.joinable() && task.thread.get_id() != std::this_thread::get_id()) {
        task.thread.join();
      } else if (task.thread.joinable()) {
        // A task that calls Wait cannot join its own thread.
        task.thread.detach();
      }
    }
  }
}

}  // namespace zandrel::shell
