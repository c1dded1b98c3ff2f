/*
 * Runs blocking jobs on a shared pool of detached threads that grows on demand, and wakes the
 * waiting coroutine on its own event loop. submit queues a JobCore and then signals an idle
 * thread, starts a new one, or leaves the job for a busy thread. A pool thread runs the job, and
 * finish posts a wake to the executor that attach recorded. wait attaches through an Attachment
 * and parks until the job is finished or the optional Context is done.
 */
#include "corvane/runtime/blocking.hpp"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace corvane {

namespace asio = boost::asio;

namespace {

class BlockingPool {
 public:
  // Never destroyed: detached threads may still be running jobs while the process exits.
  static BlockingPool& instance() {
    static BlockingPool* pool = new BlockingPool();
    return *pool;
  }

  // Example: with two idle threads and a queue that has just grown to one job, one idle thread is
  // notified; with no idle thread, a new thread is started unless 512 are already alive.
  void submit(std::shared_ptr<blocking_detail::JobCore> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    if (threads_ >= kBlockingPoolMaxThreads) return;  // a busy thread takes it when it is free
    // threads_ is counted before the lock is dropped, so concurrent submits see the thread being
    // started and do not overshoot the cap.
    ++threads_;
    lock.unlock();
    if (start_thread()) return;
    lock.lock();
    --threads_;
    // While other threads still live, they will drain the queue later.
    if (threads_ > 0) return;
    // No thread at all will ever run what is queued: fail it rather than leave its waiters hanging.
    std::deque<std::shared_ptr<blocking_detail::JobCore>> failed;
    failed.swap(queue_);
    lock.unlock();
    for (auto& j : failed) {
      j->fail(JoinError{JoinError::Kind::Panicked, "blocking pool could not start a thread"});
    }
  }

  BlockingPoolStats stats() {
    std::lock_guard lock(mutex_);
    return BlockingPoolStats{threads_, idle_, queue_.size()};
  }

  void set_keep_alive(std::chrono::milliseconds keep_alive) {
    std::lock_guard lock(mutex_);
    keep_alive_ = keep_alive;
  }

  bool wait_threads_at_most(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, timeout, [&] { return threads_ <= n; });
  }

 private:
  bool start_thread() {
    // The new thread inherits the mask: Ctrl-C and termination requests go to the event-loop thread.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // The signals are blocked only around thread creation, and the caller's mask is then restored,
    // so the calling thread's mask ends up as it was.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    bool started = true;
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }

  // Takes jobs in FIFO order and runs each one without the lock, so other threads can submit and
  // take jobs meanwhile.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job->run();
        job.reset();
        lock.lock();
        continue;
      }
      ++idle_;
      // Waits at most keep_alive_ as read at this point; false means the timeout passed with the
      // queue still empty, so this thread exits.
      const bool woken = cv_.wait_for(lock, keep_alive_, [this] { return !queue_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        exited_.notify_all();
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable exited_;
  std::deque<std::shared_ptr<blocking_detail::JobCore>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::chrono::milliseconds keep_alive_{10000};
};

// Keeps the loop's wake-up registered with a job while a coroutine waits for it, and takes it back
// when the wait ends or its io_context shuts down, so a finishing job never posts to a dead loop.
class Attachment final : private ShutdownHook {
 public:
  Attachment(std::shared_ptr<blocking_detail::JobCore> job, const asio::any_io_executor& executor,
             Waker waker)
      : job_(std::move(job)) {
    job_->attach(executor, std::move(waker));
    link(ParkRegistry::of(executor));
  }
  ~Attachment() { job_->detach(); }

 private:
  void on_shutdown() override { job_->detach(); }
  std::shared_ptr<blocking_detail::JobCore> job_;
};

}  // namespace

BlockingPoolStats blocking_pool_stats() { return BlockingPool::instance().stats(); }

void set_blocking_pool_keep_alive(std::chrono::milliseconds keep_alive) {
  BlockingPool::instance().set_keep_alive(keep_alive);
}

bool wait_blocking_pool_threads_at_most(std::size_t threads, std::chrono::milliseconds timeout) {
  return BlockingPool::instance().wait_threads_at_most(threads, timeout);
}

namespace blocking_detail {

// execute stores the result before finish marks the job ended, so a waiter that sees finished can
// read it.
void JobCore::run() noexcept {
  execute();
  finish();
}

void JobCore::fail(JoinError error) noexcept {
  set_failure(std::move(error));
  finish();
}

// The wake is posted to the waiting loop instead of being called here, because the waker belongs
// to the event-loop thread. The handler keeps the job alive and checks waker_ again, because
// detach may have run first. With no loop attached, only the flag is set.
void JobCore::finish() noexcept {
  std::lock_guard lock(mutex_);
  finished_ = true;
  if (notify_) {
    asio::post(*notify_, [self = shared_from_this()] {
      if (self->waker_) self->waker_->wake();
    });
  }
}

bool JobCore::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

// waker_ is written outside the lock because only the loop thread touches it; notify_ is shared
// with the pool thread.
void JobCore::attach(const asio::any_io_executor& executor, Waker waker) {
  waker_ = std::move(waker);
  std::lock_guard lock(mutex_);
  notify_ = executor;
}

// Clearing notify_ under the lock stops any later finish from posting, and a wake that was already
// posted finds waker_ empty.
void JobCore::detach() {
  {
    std::lock_guard lock(mutex_);
    notify_.reset();
  }
  waker_.reset();
}

void submit(std::shared_ptr<JobCore> job) { BlockingPool::instance().submit(std::move(job)); }

JoinError panicked(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return JoinError{JoinError::Kind::Panicked, std::string("blocking job panicked: ") + e.what()};
  } catch (...) {
    return JoinError{JoinError::Kind::Panicked, "blocking job panicked"};
  }
}

asio::awaitable<bool> wait(std::shared_ptr<JobCore> job, std::optional<Context> ctx) {
  if (job->finished()) co_return true;
  auto parker = std::make_shared<Parker>();
  const Waker waker = parker;
  Attachment attachment(job, co_await asio::this_coro::executor, waker);
  std::optional<DoneWait> done;
  if (ctx) done.emplace(*ctx);
  for (;;) {
    // Checked again after attaching, because a job that finished before attach posted no wake.
    if (job->finished()) co_return true;
    // A finished Context ends the wait with false; the job keeps running, and the Attachment
    // detaches it.
    if (done && done->poll(waker)) co_return false;
    co_await parker->park();
  }
}

}  // namespace blocking_detail

}  // namespace corvane
