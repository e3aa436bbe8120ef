// Worker threads. This module is the one place in the tree that starts
// threads: the prime search and the audit's batch GCD both run their
// parallel work on a WorkerPool. The pool knows nothing of the work: each
// worker gets its own step from the owner when it starts (the step owns
// whatever working space that worker keeps), calls it under the pool's lock
// again and again, and waits to be woken when the step finds nothing to do.
// At its end, a worker releases its step, then overwrites the stack area its
// arithmetic used, so that nothing derived from a secret stays in the memory
// of a thread that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The processors this process may run on (sched_getaffinity); 1 when the
// system does not say.
uint32_t worker_usable_processors();

class WorkerPool {
public:
    // One step of a worker, called with the pool's lock held in *held: it
    // takes a task and runs it (it may unlock *held meanwhile, but holds it
    // again when it returns). True: it ran something; false: nothing to do,
    // the worker waits for wake_one or wake_all.
    using Step = std::function<bool(std::unique_lock<std::mutex>& held)>;
    // Makes the step of one worker; called on that worker's thread, without
    // the lock, as it starts.
    using MakeStep = std::function<Step()>;

    WorkerPool() = default;
    // stop().
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts up to count workers that run their steps until stop(); a
    // system that refuses another thread leaves fewer. Returns the number
    // running. Called once, before any other use.
    uint32_t start(uint32_t count, MakeStep make_step);

    // Asks every worker to end, wakes them and joins them; a worker in the
    // middle of a step finishes that step first. Afterwards the pool runs
    // nothing more.
    void stop();

    uint32_t workers() const { return static_cast<uint32_t>(threads_.size()); }

    // The lock every step runs under; owners guard what they share with
    // the workers by it too.
    std::mutex& lock() { return lock_; }
    // Wake one or all waiting workers (the caller may or may not hold the lock).
    void wake_one() { work_.notify_one(); }
    void wake_all() { work_.notify_all(); }

private:
    void run();

    std::mutex lock_;
    std::condition_variable work_;
    bool stopping_ = false;  // under lock_
    MakeStep make_step_;
    std::vector<std::thread> threads_;
};

// Runs batches of independent tasks on a pool's workers and the calling
// thread together.
class WorkerBatch {
public:
    // threads in all, the calling thread included: threads - 1 workers are
    // started (fewer when the system refuses more).
    explicit WorkerBatch(uint32_t threads);
    // Stops the workers before the batch's own state goes.
    ~WorkerBatch() { pool_.stop(); }
    WorkerBatch(const WorkerBatch&) = delete;
    WorkerBatch& operator=(const WorkerBatch&) = delete;

    // The threads that run a batch, the calling thread included.
    uint32_t threads() const { return pool_.workers() + 1; }

    // Calls task(i) once for every i in [0, count), in any order and on any
    // of the threads, and returns when every call has returned. Tasks are
    // handed out in ascending order of i, so the costliest go first when
    // they come first. One batch at a time.
    void run(size_t count, const std::function<void(size_t)>& task);

private:
    bool step(std::unique_lock<std::mutex>& held);

    WorkerPool pool_;
    std::condition_variable done_;
    const std::function<void(size_t)>* task_ = nullptr;  // under the lock
    size_t next_ = 0;
    size_t count_ = 0;
    size_t running_ = 0;
};

// Calls tick every period on a thread of its own, from construction until
// destruction: for what must move on while the owner's thread is busy (a
// progress line redrawn during one multiplication of several seconds).
// tick runs under none of the owner's locks; the owner guards what it
// shares with it. When the system refuses the thread, nothing ticks.
class WorkerTicker {
public:
    WorkerTicker(std::chrono::milliseconds period, std::function<void()> tick);
    // Stops the ticks and joins the thread; a tick under way ends first.
    ~WorkerTicker();
    WorkerTicker(const WorkerTicker&) = delete;
    WorkerTicker& operator=(const WorkerTicker&) = delete;

    bool running() const { return thread_.joinable(); }

private:
    void run();

    std::mutex lock_;
    std::condition_variable stop_;
    bool stopping_ = false;  // under lock_
    std::chrono::milliseconds period_;
    std::function<void()> tick_;
    std::thread thread_;
};
