/*
 * Checks that tasks posted to a QueuedDialogThread, even from another thread, run in posting order
 * on the thread that drains them. A task posted while a drain runs waits for the next drain.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "QueuedDialogThread.h"

namespace {

using corvisan::QueuedDialogThread;

TEST(QueuedDialogThreadTest, TasksRunInPostingOrderOnTheDrainingThread) {
    QueuedDialogThread dialog;
    std::string order;
    const auto drainer = std::this_thread::get_id();
    bool sameThread = true;
    std::thread poster([&] {
        for (char c : std::string("abc")) {
            dialog.Post([&, c] {
                order += c;
                sameThread = sameThread && std::this_thread::get_id() == drainer;
            });
        }
    });
    poster.join();
    // A task that posts another leaves it for the next drain.
    dialog.Post([&] { dialog.Post([&] { order += 'e'; }); });
    dialog.Post([&] { order += 'd'; });
    // Five tasks ran: a, b, c, the task that posts e, and d. The e task stays queued.
    EXPECT_EQ(dialog.Drain(), 5u);
    EXPECT_EQ(order, "abcd");
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(dialog.WaitAndDrain(std::chrono::milliseconds(0)), 1u);
    EXPECT_EQ(order, "abcde");
    EXPECT_EQ(dialog.Drain(), 0u);
}

}  // namespace
