// The ticker calls its function again and again on a thread of its own
// while the owner's thread is busy, and not once more after it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/worker_pool.h"

namespace {

using std::chrono::milliseconds;

// Waits (at most a generous while) until count reaches at least want.
bool reaches(const std::atomic<uint32_t>& count, uint32_t want)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count.load() < want && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(milliseconds(5));
    return count.load() >= want;
}

TEST(WorkerTicker, TicksOnItsOwnThreadUntilDestroyed)
{
    std::atomic<uint32_t> ticks{0};
    std::atomic<bool> elsewhere{true};
    const std::thread::id owner = std::this_thread::get_id();
    uint32_t at_end = 0;
    {
        WorkerTicker ticker(milliseconds(10), [&] {
            if (std::this_thread::get_id() == owner)
                elsewhere = false;
            ticks.fetch_add(1);
        });
        ASSERT_TRUE(ticker.running());
        // The owner's thread only waits here: the ticks come without it.
        EXPECT_TRUE(reaches(ticks, 5));
        EXPECT_TRUE(elsewhere.load());
    }
    at_end = ticks.load();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(ticks.load(), at_end) << "a tick after the ticker was destroyed";
}

TEST(WorkerTicker, EndsAtOnceWhateverThePeriodAndAfterALongTick)
{
    // A period of an hour: the destructor does not wait for the next tick.
    const auto begin = std::chrono::steady_clock::now();
    { WorkerTicker idle(std::chrono::hours(1), [] {}); }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    // A tick longer than the period: the next comes after it, never two at once.
    std::atomic<uint32_t> ticks{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    {
        WorkerTicker slow(milliseconds(1), [&] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(milliseconds(5));
            inside.fetch_sub(1);
            ticks.fetch_add(1);
        });
        EXPECT_TRUE(reaches(ticks, 3));
    }
    EXPECT_FALSE(overlapped.load());
}

}  // namespace
