// Built as an application is: only the umbrella header, only the shared
// library. It links only if what it uses is exported.
#include "dcps/Corvane.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace corvane {
namespace {

// Overrides one callback; every other one must stay a harmless no-op.
class DiscoveryOnlyListener : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData*, InstanceHandle_t* handle) override
    {
        validFlags.push_back(handle->valid);
    }

    std::vector<int32_t> validFlags;
};

TEST(ApplicationListener, CallbacksItDoesNotOverrideDoNothing)
{
    DiscoveryOnlyListener listener;
    DataReaderListener& asReader = listener;
    DataWriterListener& asWriter = listener;
    DomainParticipantListener& asParticipant = listener;
    InstanceHandle_t found;
    found.valid = 1;
    InstanceHandle_t lost;

    // The library passes the wrappers it has; null ones must not be touched.
    asReader.on_data_available(nullptr);
    asReader.on_sample_rejected(nullptr, SampleRejectedStatus());
    asReader.on_liveliness_changed(nullptr, LivelinessChangedStatus());
    asReader.on_requested_deadline_missed(nullptr, RequestedDeadlineMissedStatus());
    asReader.on_requested_incompatible_missed(nullptr, RequestedIncompatibleQosStatus());
    asReader.on_subscription_matched(nullptr, SubscriptionMatchedStatus());
    asReader.on_sample_lost(nullptr, SampleLostStatus());
    asWriter.on_liveliness_lost(nullptr, LivelinessLostStatus());
    asWriter.on_offered_deadline_missed(nullptr, OfferedDeadlineMissedStatus());
    asWriter.on_offered_incompatible_qos(nullptr, OfferedIncompatibleQosStatus());
    asWriter.on_publication_matched(nullptr, PublicationMatchedStatus());
    asParticipant.on_subscription_discovery(nullptr, &found);
    asParticipant.on_publication_discovery(nullptr, &found);
    EXPECT_TRUE(listener.validFlags.empty());

    asParticipant.on_participant_discovery(nullptr, &found);
    asParticipant.on_participant_discovery(nullptr, &lost);
    EXPECT_EQ(listener.validFlags, (std::vector<int32_t>{1, 0}));
}

class CountingReaderListener : public DataReaderListener {
public:
    void on_data_available(DataReader*) override { ++count; }
    int count = 0;
};

class ShapeTypeSupport : public TypeSupport {
public:
    char name[16] = "ShapeType";
};

TEST(ApplicationListener, DerivedObjectsDieThroughTheirBases)
{
    std::unique_ptr<DDSListener> listener(new CountingReaderListener);
    std::unique_ptr<TypeSupport> typeSupport(new ShapeTypeSupport);
    std::unique_ptr<DataWriterListener> writerListener(new DataWriterListener);
    std::unique_ptr<TopicListener> topicListener(new TopicListener);
    std::unique_ptr<PublisherListener> publisherListener(new PublisherListener);
    std::unique_ptr<SubscriberListener> subscriberListener(new SubscriberListener);
    static_cast<DataReaderListener*>(listener.get())->on_data_available(nullptr);
    EXPECT_EQ(static_cast<CountingReaderListener*>(listener.get())->count, 1);
}

#if defined(__x86_64__) || defined(__i386__)

// Under the Itanium C++ ABI on x86 a pointer to a virtual member function
// holds 1 + the byte offset of its vtable entry, and the adjustment to the
// base the function belongs to. The destructor declared first takes two
// entries (complete and deleting), so callback slot n sits at index n + 1.
struct VtableEntry {
    std::ptrdiff_t index;
    std::ptrdiff_t adjustment;
};

template <typename Through, typename Base, typename R, typename... Args>
VtableEntry EntryOf(R (Base::*member)(Args...))
{
    R (Through::*viewed)(Args...) = member;
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(viewed) == sizeof(representation), "not the Itanium member pointer layout");
    std::memcpy(&representation, &viewed, sizeof(representation));
    EXPECT_EQ(representation.pointer % 2, 1u) << "not a virtual function";
    return {static_cast<std::ptrdiff_t>(representation.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)),
            representation.adjustment};
}

// The library calls the application's callbacks through these slots, so an
// application compiled against these headers must find them there.
TEST(ApplicationListener, CallbacksSitInTheSlotsTheLibraryCalls)
{
    DiscoveryOnlyListener listener;
    const std::ptrdiff_t writerPart =
        reinterpret_cast<char*>(static_cast<DataWriterListener*>(&listener)) - reinterpret_cast<char*>(&listener);
    // The reader part is the primary base: its slots are the participant
    // listener's own first slots.
    ASSERT_EQ(static_cast<void*>(static_cast<DataReaderListener*>(&listener)), static_cast<void*>(&listener));
    ASSERT_NE(writerPart, 0);

    using Participant = DomainParticipantListener;
    struct Case {
        const char* callback;
        VtableEntry entry;
        std::ptrdiff_t slot;
        std::ptrdiff_t adjustment;
    };
    const Case cases[] = {
        {"on_data_available", EntryOf<DataReaderListener>(&DataReaderListener::on_data_available), 1, 0},
        {"on_sample_rejected", EntryOf<DataReaderListener>(&DataReaderListener::on_sample_rejected), 2, 0},
        {"on_liveliness_changed", EntryOf<DataReaderListener>(&DataReaderListener::on_liveliness_changed), 3, 0},
        {"on_requested_deadline_missed",
         EntryOf<DataReaderListener>(&DataReaderListener::on_requested_deadline_missed), 4, 0},
        {"on_requested_incompatible_missed",
         EntryOf<DataReaderListener>(&DataReaderListener::on_requested_incompatible_missed), 5, 0},
        {"on_subscription_matched", EntryOf<DataReaderListener>(&DataReaderListener::on_subscription_matched), 6, 0},
        {"on_sample_lost", EntryOf<DataReaderListener>(&DataReaderListener::on_sample_lost), 7, 0},

        {"on_liveliness_lost", EntryOf<DataWriterListener>(&DataWriterListener::on_liveliness_lost), 1, 0},
        {"on_offered_deadline_missed", EntryOf<DataWriterListener>(&DataWriterListener::on_offered_deadline_missed),
         2, 0},
        {"on_offered_incompatible_qos",
         EntryOf<DataWriterListener>(&DataWriterListener::on_offered_incompatible_qos), 3, 0},
        {"on_publication_matched", EntryOf<DataWriterListener>(&DataWriterListener::on_publication_matched), 4, 0},

        {"participant on_data_available", EntryOf<Participant>(&Participant::on_data_available), 1, 0},
        {"participant on_subscription_matched", EntryOf<Participant>(&Participant::on_subscription_matched), 6, 0},
        {"participant on_sample_lost", EntryOf<Participant>(&Participant::on_sample_lost), 7, 0},
        {"on_participant_discovery", EntryOf<Participant>(&Participant::on_participant_discovery), 8, 0},
        {"on_subscription_discovery", EntryOf<Participant>(&Participant::on_subscription_discovery), 9, 0},
        {"on_publication_discovery", EntryOf<Participant>(&Participant::on_publication_discovery), 10, 0},
        {"participant on_offered_deadline_missed", EntryOf<Participant>(&Participant::on_offered_deadline_missed), 2,
         writerPart},
        {"participant on_publication_matched", EntryOf<Participant>(&Participant::on_publication_matched), 4,
         writerPart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        EXPECT_EQ(c.entry.index, c.slot + 1);
        EXPECT_EQ(c.entry.adjustment, c.adjustment);
    }
}

#endif

} // namespace
} // namespace corvane
