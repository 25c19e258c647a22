// set_listener called from inside callbacks, where waiting for another
// thread's callback could close a cycle. Real participants: these tests run
// only in the private network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "core/InstanceHandle.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "support/ChildScenario.h"
#include "support/Rendezvous.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::ExpectScenarioInChild;
using testing_support::Rendezvous;
using testing_support::WaitFor;

constexpr int32_t kDomain = 17;

// On the first report of a remote participant, once the other side's
// callback runs too, replaces the other participant's listener.
class CrossingListener : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData*, InstanceHandle_t* handle) override
    {
        if (!handle->valid || m_Called.exchange(true)) {
            return;
        }
        m_Met = m_Both->Arrive(std::chrono::seconds(10));
        // Known once the other participant's creation has returned.
        WaitFor([this] { return m_Other.load() != nullptr; }, 10000);
        DomainParticipant* other = m_Other.load();
        m_Result.store(other != nullptr ? other->set_listener(m_Replacement, 0) : -2);
    }

    Rendezvous* m_Both = nullptr;
    std::atomic<DomainParticipant*> m_Other{nullptr};
    DomainParticipantListener* m_Replacement = nullptr;
    bool m_Met = false;
    std::atomic<int> m_Result{-1};

private:
    std::atomic<bool> m_Called{false};
};

// Two participants discover each other, and each one's callback replaces the
// other's listener while the other's callback runs: neither set_listener
// waits for the other without end. Each returns soon, with success or with
// the refusal (33) of a replacement that would wait for a thread that waits
// for it; a refused one leaves the listener as it was. At most one succeeds,
// and the participants can be deleted. Blocked dispatch threads would stay
// blocked for good, so the scenario runs in a child process.
TEST(ListenerReplacement, CrossedSetListenerCallsFromCallbacksReturn)
{
    ExpectScenarioInChild(60, []() -> std::string {
        Rendezvous both;
        CrossingListener listeners[2];
        DomainParticipantListener replacements[2];
        DomainParticipant* participants[2] = {};
        DomainParticipantQos qos;
        qos.local_address = "127.0.0.1";
        for (int i = 0; i < 2; ++i) {
            listeners[i].m_Both = &both;
            listeners[i].m_Replacement = &replacements[1 - i];
        }
        for (int i = 0; i < 2; ++i) {
            participants[i] =
                DomainParticipantFactory::get_instance()->create_participant(kDomain, qos, &listeners[i], 0);
            if (participants[i] == nullptr) {
                return "a participant was not created";
            }
        }
        listeners[0].m_Other = participants[1];
        listeners[1].m_Other = participants[0];
        if (!WaitFor([&] { return listeners[0].m_Result.load() != -1 && listeners[1].m_Result.load() != -1; },
                     30000)) {
            return "the set_listener calls did not return: " + std::to_string(listeners[0].m_Result.load()) +
                   ", " + std::to_string(listeners[1].m_Result.load());
        }
        if (!listeners[0].m_Met || !listeners[1].m_Met) {
            return "the two callbacks did not run at the same time";
        }
        int succeeded = 0;
        for (int i = 0; i < 2; ++i) {
            const int result = listeners[i].m_Result.load();
            if (result != RETCODE_OK && result != RETCODE_NOT_EXIST) {
                return "set_listener returned " + std::to_string(result);
            }
            succeeded += result == RETCODE_OK ? 1 : 0;
            // What the callback on side i did to the other participant.
            DomainParticipantListener* kept = &listeners[1 - i];
            DomainParticipantListener* expected = result == RETCODE_OK ? &replacements[1 - i] : kept;
            if (participants[1 - i]->getImpl()->get_listener() != expected) {
                return "set_listener returned " + std::to_string(result) + " and left another listener in place";
            }
        }
        if (succeeded > 1) {
            return "both replacements succeeded";
        }
        for (DomainParticipant* participant : participants) {
            if (DomainParticipantFactory::get_instance()->delete_participant(participant) != RETCODE_OK) {
                return "delete_participant failed";
            }
        }
        return "";
    });
}

} // namespace
} // namespace corvane
