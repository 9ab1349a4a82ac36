// The pool of the engine's helper tasks (task_threads.h).
#include "task_threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vembed {

// A max_threads of 0 becomes 1, or grow could never start a thread.
TaskThreads::TaskThreads(RunOne run, size_t max_threads, size_t stack_size)
    : run_(run), max_threads_(max_threads ? max_threads : 1), stack_size_(stack_size) {}

TaskThreads::~TaskThreads() { stop(); }

void TaskThreads::dispatch() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
    if (idle_) wake_.notify_one();
    grow();
}

void TaskThreads::grow() {
    // A notified thread stays in idle_ until it wakes, so the counts are compared: 3 pending with
    // 1 idle starts a thread, 1 with 1 does not.
    if (pending_ <= idle_ || starting_ || threads_.size() >= max_threads_) return;
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (!error) {
        error = pthread_attr_setstacksize(&attr, stack_size_);
        pthread_t thread;
        if (!error) error = pthread_create(&thread, &attr, thread_main, this);
        if (!error) {
            threads_.push_back(thread);
            ++starting_;
        }
        pthread_attr_destroy(&attr);
    }
    // With other threads in the pool a failed start is tolerated, as they still take the task.
    if (error && threads_.empty()) {
        std::fprintf(stderr, "cannot start a helper thread of the script engine: %s\n",
                     std::strerror(error));
        std::abort();
    }
}

void *TaskThreads::thread_main(void *self) {
    static_cast<TaskThreads *>(self)->work();
    return nullptr;
}

void TaskThreads::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The creator holds mutex_ until it has raised starting_, so this cannot run first and wrap
    // the count.
    --starting_;
    for (;;) {
        while (!pending_ && !stopping_) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
        }
        // Reached with work pending or stopping_ set; testing pending_ alone drains the queue
        // before a thread ends.
        if (!pending_) return;
        --pending_;
        grow();
        lock.unlock();
        run_();
        lock.lock();
    }
}

void TaskThreads::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    // A run may dispatch again as it ends, and start a thread doing so.
    while (!threads_.empty()) {
        // Swapping the handles out leaves threads started during the joins in threads_ for another
        // round; the lock is released since workers need it to finish.
        std::vector<pthread_t> threads;
        threads.swap(threads_);
        wake_.notify_all();
        lock.unlock();
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        lock.lock();
    }
    stopping_ = false;
}

size_t TaskThreads::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

}  // namespace vembed
