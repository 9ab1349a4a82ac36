// A pool of threads for the engine's helper tasks (Ion compilation,
// off-thread parsing, the collector's parallel work, source compression),
// handed to it through JS::SetHelperThreadTaskCallback.  The engine's own pool
// starts all its threads with the engine; this one starts a thread only when
// a task is dispatched and no started thread is idle, one thread at a time:
// the next once the last has taken its first task, while tasks still wait.
// So a run that gives the engine no background work starts no thread, and a
// burst of short tasks that the engine's own thread takes back and runs
// itself as it waits for them (the collector's, on a small heap) starts few,
// while long work still spreads over max_threads threads.  Each dispatch is
// one call of the run function (JS::RunHelperThreadTask for the engine) on a
// thread of the pool.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace vembed {

class TaskThreads {
  public:
    using RunOne = void (*)();
    // At most max_threads threads, each with a stack of stack_size bytes.
    TaskThreads(RunOne run, size_t max_threads, size_t stack_size);
    ~TaskThreads();  // stop()
    TaskThreads(const TaskThreads &) = delete;
    TaskThreads &operator=(const TaskThreads &) = delete;

    // One more call of the run function, on an idle thread, else on the
    // next thread that is done or started.  Never waits for a run, so it may be called with any
    // lock held that the run function itself does not take before it
    // returns (the engine calls it with its helper lock held).  When no
    // thread can be started at all, the process ends with a line on
    // standard error: the task would otherwise never run, and whoever waits
    // for it would wait for ever.
    void dispatch();
    // Runs what was dispatched, then ends and joins the threads.  After
    // stop, dispatch starts threads again.
    void stop();
    // Threads started since the last stop.
    size_t started() const;
    size_t max_threads() const { return max_threads_; }

  private:
    static void *thread_main(void *self);
    void work();
    // With mutex_ held: starts a thread when dispatches wait with no idle
    // thread for them and no thread is starting.
    void grow();

    const RunOne run_;
    const size_t max_threads_;
    const size_t stack_size_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    size_t pending_ = 0;  // dispatched, not yet taken by a thread
    size_t idle_ = 0;     // threads waiting for a dispatch
    size_t starting_ = 0; // threads started that have not yet looked for one
    bool stopping_ = false;
    std::vector<pthread_t> threads_;
};

}  // namespace vembed
