#include "platform/Thread.h"

#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane {
namespace {

struct Probe {
    std::string name;
    uint32_t threadId = 0;
    size_t stackBytes = 0;
    int value = 0;
};

uint32_t ReadSelf(void* argument)
{
    auto* probe = static_cast<Probe*>(argument);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    probe->name = name;
    probe->threadId = static_cast<uint32_t>(gettid());
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &probe->stackBytes);
        pthread_attr_destroy(&attributes);
    }
    probe->value = 42;
    return 0;
}

TEST(ThreadTest, NameAndStackOfTheStartedThread)
{
    struct Case {
        const char* name;
        const char* description;
        const char* seen;
    };
    const Case cases[] = {
        {"12_SEND", "", "12_SEND"},
        {"12_SEND", "described", "described"},
        {"", "DDSLogManagement::StartDDSLogTask_10001", "DDSLogManagemen"},
        {"exactly15_bytes", "", "exactly15_bytes"},
    };
    for (const Case& c : cases) {
        Probe probe;
        uint32_t startedId = 0;
        {
            Thread thread{std::string(c.name)};
            ASSERT_TRUE(thread.Start(&ReadSelf, &probe, 0, c.description)) << c.name;
            startedId = thread.GetThreadId();
        }  // joined here
        EXPECT_EQ(c.seen, probe.name) << c.name;
        EXPECT_EQ(42, probe.value) << c.name;
        EXPECT_NE(0u, startedId) << c.name;
        EXPECT_EQ(probe.threadId, startedId) << c.name;
        // The 10240-byte request is far too small for a whole stack here.
        EXPECT_GE(probe.stackBytes, 1024u * 1024u) << c.name;
    }
}

TEST(ThreadTest, DeletingTheThreadWaitsForItsProcedure)
{
    struct Slow {
        Semaphore go{0, 1};
        std::atomic<bool> done{false};
    } slow;
    auto* thread = new Thread("slow");
    ASSERT_TRUE(thread->Start(
        [](void* argument) -> uint32_t {
            auto* s = static_cast<Slow*>(argument);
            s->go.Wait();
            s->done = true;
            return 0;
        },
        &slow, 0, ""));
    EXPECT_FALSE(thread->Start(&ReadSelf, nullptr, 0, "")) << "a Thread starts once";
    slow.go.Release();
    delete thread;
    EXPECT_TRUE(slow.done);
}

TEST(ThreadTest, ThreadMayDeleteItsOwnObject)
{
    struct Self {
        Thread* thread = nullptr;
        Semaphore started{0, 1};
        Semaphore finished{0, 1};
    } self;
    self.thread = new Thread("self");
    // The procedure cannot run before Start returns the handle, so hand it
    // over through a semaphore.
    ASSERT_TRUE(self.thread->Start(
        [](void* argument) -> uint32_t {
            auto* s = static_cast<Self*>(argument);
            s->started.Wait();
            delete s->thread;
            s->finished.Release();
            return 0;
        },
        &self, 0, ""));
    self.started.Release();
    EXPECT_EQ(0, self.finished.Wait(60000));
}

}  // namespace
}  // namespace corvane
