// What the library prints on standard output, as an operator sees it through
// a pipe or in a log file: each line as it happens, and every failed creation
// named once by its cause. Each case runs in a child process whose standard
// output is a pipe it reads itself; these tests run only in the private
// network namespace.
#include <gtest/gtest.h>

#include <sched.h>

#include <string>

#include "dcps/DataReader.h"
#include "dcps/DataWriter.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/Topic.h"
#include "support/CapturedStdout.h"
#include "support/ChildScenario.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::CapturedStdout;
using testing_support::ExpectScenarioInChild;
using testing_support::WaitFor;

DomainParticipant* Create(const char* localAddress)
{
    DomainParticipantQos qos;
    qos.local_address = localAddress;
    return DomainParticipantFactory::get_instance()->create_participant(0, qos, nullptr, 0);
}

std::string Unless(bool good, const std::string& fault, CapturedStdout& console)
{
    return good ? std::string() : fault + "; the console read:\n" + console.Text();
}

TEST(ConsoleLines, AppearAsTheyArePrinted)
{
    ExpectScenarioInChild(60, [] {
        CapturedStdout console;
        if (!console.Ok()) {
            return std::string("no pipe for standard output");
        }
        DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
        if (factory->create_participant(501, DomainParticipantQos(), nullptr, 0) != nullptr) {
            return std::string("a participant of domain 501");
        }
        if (!console.Has("A vaild range of Domain Id : 0 ~ 500 !\n")) {
            return Unless(false, "the domain id line is held back", console);
        }
        DomainParticipant* reading = Create("127.0.0.1");
        DomainParticipant* writing = Create("127.0.0.1");
        if (reading == nullptr || writing == nullptr) {
            return std::string("no participants");
        }
        reading->register_type("T");
        writing->register_type("T");
        Topic* topicR = reading->create_topic("Lines", "T", TopicQos(), nullptr, 0);
        Topic* topicW = writing->create_topic("Lines", "T", TopicQos(), nullptr, 0);
        reading->create_subscriber(SubscriberQos(), nullptr, 0)->create_datareader(topicR, DataReaderQos(), nullptr, 0);
        writing->create_publisher(PublisherQos(), nullptr, 0)->create_datawriter(topicW, DataWriterQos(), nullptr, 0);
        // Printed by the dispatch threads as discovery goes.
        if (!WaitFor([&] { return console.Has("SEDP: add remote DataWriter Lines"); }, 10000)) {
            return Unless(false, "the discovery of the writer is held back", console);
        }
        factory->delete_participant(writing);
        if (!WaitFor([&] { return console.Has("SEDP: remove remote DataWriter Lines"); }, 10000)) {
            return Unless(false, "the removal of the writer is held back", console);
        }
        factory->delete_participant(reading);
        return Unless(console.Has("Stop Send Thread .."), "the deletion's lines are held back", console);
    });
}

// A local_address the participant cannot use makes the creation fail with one
// line naming it, and nothing else: no socket errors that look like causes.
TEST(ConsoleLines, ALocalAddressThatCannotBeUsedIsNamed)
{
    struct Case {
        const char* address;
        const char* line;
    };
    const Case cases[] = {
        {"192.0.2.77", "create_participant: local_address 192.0.2.77 is not the address of an adapter of this host "
                       "that is up\n"},
        {"not an address", "create_participant: local_address \"not an address\" is not a dotted IPv4 address\n"},
        {"127.1", "create_participant: local_address \"127.1\" is not a dotted IPv4 address\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ExpectScenarioInChild(60, [&c] {
            CapturedStdout console;
            if (Create(c.address) != nullptr) {
                return Unless(false, "a participant was created", console);
            }
            if (console.Count(c.line) != 1) {
                return Unless(false, std::string("not once: ") + c.line, console);
            }
            for (const char* misleading : {"IP_MULTICAST_IF", "Err ", "cannot be bound", "IP \xB5\xD8\xD6\xB7"}) {
                if (console.Has(misleading)) {
                    return Unless(false, std::string("printed ") + misleading, console);
                }
            }
            // The address of an adapter that is up is taken as before.
            DomainParticipant* participant = Create("127.0.0.1");
            if (participant == nullptr) {
                return Unless(false, "127.0.0.1 refused", console);
            }
            DomainParticipantFactory::get_instance()->delete_participant(participant);
            return std::string();
        });
    }
}

// With no adapter up, not even loopback, the participant is created (it
// reaches no one) and says so once.
TEST(ConsoleLines, AParticipantWithoutAnyAdapterSaysSo)
{
    ExpectScenarioInChild(60, [] {
        // A network namespace of its own, where loopback is down.
        if (unshare(CLONE_NEWNET) != 0) {
            return std::string("cannot make a network namespace without adapters");
        }
        CapturedStdout console;
        DomainParticipant* participant = Create(nullptr);
        const std::string line =
            "create_participant: no network adapter is up, not even loopback: the participant of domain 0 "
            "reaches no one\n";
        const bool said = console.Count(line) == 1;
        if (participant != nullptr) {
            DomainParticipantFactory::get_instance()->delete_participant(participant);
        }
        return Unless(said, "not said once", console);
    });
}

// Creations refused for what the application asked name the cause once.
TEST(ConsoleLines, RefusedCreationsNameTheirCause)
{
    ExpectScenarioInChild(60, [] {
        CapturedStdout console;
        DomainParticipant* participant = Create("127.0.0.1");
        if (participant == nullptr) {
            return std::string("no participant");
        }
        participant->register_type("Greeting");
        std::string fault;
        const auto expect = [&](bool refused, const std::string& line) {
            if (fault.empty() && !refused) {
                fault = "not refused: " + line;
            } else if (fault.empty() && console.Count(line) != 1) {
                fault = "not once: " + line;
            }
        };
        expect(participant->create_topic("Greetings", "Unknown", TopicQos(), nullptr, 0) == nullptr,
               "create_topic: the type Unknown is not registered\n");
        participant->register_type("Other");
        Topic* topic = participant->create_topic("Greetings", "Greeting", TopicQos(), nullptr, 0);
        if (topic == nullptr) {
            return std::string("no topic");
        }
        expect(participant->create_topic("Greetings", "Other", TopicQos(), nullptr, 0) == nullptr,
               "create_topic: the topic Greetings exists with the type Greeting\n");
        DataWriterQos writerQos;
        writerQos.history.depth = 0;
        Publisher* publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
        expect(publisher->create_datawriter(topic, writerQos, nullptr, 0) == nullptr,
               "create_datawriter: the history depth 0 of topic Greetings holds no sample\n");
        DataReaderQos readerQos;
        readerQos.history.depth = -1;
        Subscriber* subscriber = participant->create_subscriber(SubscriberQos(), nullptr, 0);
        expect(subscriber->create_datareader(topic, readerQos, nullptr, 0) == nullptr,
               "create_datareader: the history depth -1 of topic Greetings holds no sample\n");
        DomainParticipantFactory::get_instance()->delete_participant(participant);
        return Unless(fault.empty(), fault, console);
    });
}

} // namespace
} // namespace corvane
