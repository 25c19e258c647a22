#include "rtps/EndpointCheckout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "EngineFakes.h"
#include "messaging/MessageProcessor.h"
#include "rtps/Endpoint.h"

namespace corvane {
namespace {

using testing_support::FakeEndpointRegistry;
using testing_support::Guid;

// The send lock as requests see it, with a bounded lock for the test's own
// threads so a deadlock fails the test instead of hanging it.
class FakeSendLock {
public:
    void Lock() { m_Mutex.lock(); }
    void Unlock() { m_Mutex.unlock(); }
    bool LockWithin(std::chrono::milliseconds bound)
    {
        // Polled: the thread sanitizer does not follow timed locks.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!m_Mutex.try_lock()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            SleepMs(1);
        }
        return true;
    }
    bool IsFree()
    {
        if (!m_Mutex.try_lock()) {
            return false;
        }
        m_Mutex.unlock();
        return true;
    }

private:
    std::mutex m_Mutex;
};

using Checkout = BasicEndpointCheckout<FakeSendLock>;

class EndpointCheckoutTest : public ::testing::Test {
protected:
    FakeSendLock m_SendLock;
    FakeEndpointRegistry m_Registry;
    Endpoint m_Endpoint{Guid(1, 5)};
    EntityId_t Id() const { return m_Endpoint.getEntityId(); }
};

TEST_F(EndpointCheckoutTest, HoldsSendLockAndEndpointUntilDestroyed)
{
    m_Registry.Add(&m_Endpoint);
    {
        Checkout checkout(&m_SendLock, &m_Registry, Id());
        ASSERT_TRUE(checkout);
        EXPECT_EQ(&m_Endpoint, checkout.as<Endpoint>());
        EXPECT_FALSE(m_Registry.IsIn(Id()));
        EXPECT_FALSE(m_SendLock.IsFree());

        checkout.ReturnEndpoint();
        EXPECT_TRUE(m_Registry.IsIn(Id()));
        EXPECT_FALSE(m_SendLock.IsFree()) << "the send lock stays until the end";
    }
    EXPECT_TRUE(m_Registry.IsIn(Id()));
    EXPECT_TRUE(m_SendLock.IsFree());
}

TEST_F(EndpointCheckoutTest, EndpointThatDoesNotExistFailsAtOnce)
{
    {
        Checkout checkout(&m_SendLock, &m_Registry, Id());
        EXPECT_FALSE(checkout);
        EXPECT_EQ(nullptr, checkout.get());
        EXPECT_TRUE(m_SendLock.IsFree());
    }
    EXPECT_TRUE(m_SendLock.IsFree());
    Checkout noRegistry(&m_SendLock, nullptr, Id());
    EXPECT_FALSE(noRegistry);
}

// The dispatch thread holds a reader checked out and, in a listener, needs
// the send lock while a request waits for that reader: the request must not
// sit on the send lock meanwhile.
TEST_F(EndpointCheckoutTest, WaitsForATakenEndpointWithoutHoldingTheSendLock)
{
    m_Registry.Add(&m_Endpoint);
    Endpoint* held = m_Registry.takeEndpoint(Id());
    ASSERT_EQ(&m_Endpoint, held);

    std::promise<void> acquired;
    auto request = std::async(std::launch::async, [&] {
        Checkout checkout(&m_SendLock, &m_Registry, Id());
        acquired.set_value();
        return checkout.get();
    });
    // Let the request try a few times.
    for (int i = 0; i < 1000 && m_Registry.TryTakes() < 3; ++i) {
        SleepMs(1);
    }
    ASSERT_TRUE(m_SendLock.LockWithin(std::chrono::seconds(10))) << "the waiting request kept the send lock";
    m_SendLock.Unlock();
    m_Registry.returnEndpoint(held);

    ASSERT_EQ(std::future_status::ready, request.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(&m_Endpoint, request.get());
    EXPECT_TRUE(m_Registry.IsIn(Id()));
    EXPECT_TRUE(m_SendLock.IsFree());
}

TEST_F(EndpointCheckoutTest, WaitEndsWhenTheEndpointIsDeleted)
{
    m_Registry.Add(&m_Endpoint);
    ASSERT_NE(nullptr, m_Registry.takeEndpoint(Id()));
    auto request = std::async(std::launch::async, [&] {
        Checkout checkout(&m_SendLock, &m_Registry, Id());
        return checkout.get();
    });
    for (int i = 0; i < 1000 && m_Registry.TryTakes() < 2; ++i) {
        SleepMs(1);
    }
    m_Registry.Remove(Id());
    ASSERT_EQ(std::future_status::ready, request.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(nullptr, request.get());
    EXPECT_TRUE(m_SendLock.IsFree());
}

// The engine's own send lock: released at the end, so the next request gets
// both.
TEST_F(EndpointCheckoutTest, WorksWithTheProcessorsSendLock)
{
    MessageProcessor processor(nullptr, nullptr);
    m_Registry.Add(&m_Endpoint);
    {
        EndpointCheckout checkout(&processor, &m_Registry, Id());
        ASSERT_EQ(&m_Endpoint, checkout.get());
    }
    auto next = std::async(std::launch::async, [&] {
        EndpointCheckout checkout(&processor, &m_Registry, Id());
        return checkout.get();
    });
    ASSERT_EQ(std::future_status::ready, next.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(&m_Endpoint, next.get());
    EXPECT_TRUE(m_Registry.IsIn(Id()));
}

} // namespace
} // namespace corvane
