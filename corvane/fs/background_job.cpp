#include "corvane/fs/background_job.hpp"

#include <thread>

namespace corvane::fs {

// TEMPORARY until the runtime's blocking pool lands: one detached thread per job.
void submit_to_blocking_pool(std::function<void()> job) { std::thread(std::move(job)).detach(); }

}  // namespace corvane::fs
