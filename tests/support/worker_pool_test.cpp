// The worker pool runs every task of a batch exactly once, on several
// threads at once when it has them, and gives every worker its own step.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/worker_pool.h"

TEST(WorkerPool, UsableProcessorsIsAtLeastOne)
{
    EXPECT_GE(worker_usable_processors(), 1u);
}

TEST(WorkerBatch, RunsEveryTaskOnceWhateverTheThreads)
{
    for (const uint32_t threads : {1u, 2u, 5u}) {
        WorkerBatch batch(threads);
        EXPECT_EQ(batch.threads(), threads);
        // Batches one after another on the same workers, the empty one too.
        for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<uint32_t>> calls(count);
            batch.run(count, [&](size_t i) { calls[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(calls[i].load(), 1u) << "task " << i << " of " << count << " on " << threads;
        }
    }
}

TEST(WorkerBatch, RunsTasksOnSeveralThreadsAtOnce)
{
    // Each task waits until another thread has started one: with one
    // thread only this would never end, so the tasks prove parallel runs.
    WorkerBatch batch(2);
    std::atomic<uint32_t> started{0};
    std::mutex lock;
    std::set<std::thread::id> ids;
    batch.run(2, [&](size_t) {
        {
            std::lock_guard<std::mutex> held(lock);
            ids.insert(std::this_thread::get_id());
        }
        started.fetch_add(1);
        while (started.load() < 2)
            std::this_thread::yield();
    });
    EXPECT_EQ(ids.size(), 2u);
}

TEST(WorkerPool, EachWorkerHasItsOwnStepAndStopEndsThemAll)
{
    std::atomic<uint32_t> made{0}, released{0};
    struct Space {
        explicit Space(std::atomic<uint32_t>* r) : released(r) {}
        ~Space() { released->fetch_add(1); }
        std::atomic<uint32_t>* released;
    };
    std::set<const Space*> seen;
    uint32_t steps = 0;
    {
        WorkerPool pool;
        const uint32_t running = pool.start(3, [&] {
            made.fetch_add(1);
            auto space = std::make_shared<Space>(&released);
            return [&, space](std::unique_lock<std::mutex>&) {
                // Under the pool's lock: the set needs no lock of its own.
                seen.insert(space.get());
                ++steps;
                return false;
            };
        });
        EXPECT_EQ(running, 3u);
        // Every worker runs its step at least once before it first waits.
        for (;;) {
            std::lock_guard<std::mutex> held(pool.lock());
            if (steps >= 3)
                break;
        }
        pool.stop();
        EXPECT_EQ(pool.workers(), 0u);
    }
    EXPECT_EQ(made.load(), 3u);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(released.load(), 3u);
}
