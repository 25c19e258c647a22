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

} // namespace
} // namespace corvane
