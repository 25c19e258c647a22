// The smallest application built with `pkg-config --cflags --libs corvane`:
// it reaches the factory, a QoS call and exported data, and creates no
// participant, so it sends nothing.
#include <cstdio>

#include "dcps/Corvane.h"

int main()
{
    corvane::DomainParticipantFactory* factory = corvane::DomainParticipantFactory::get_instance();
    if (factory == nullptr) {
        std::printf("no participant factory\n");
        return 1;
    }
    corvane::DomainParticipantQos qos;
    const corvane::ReturnCode_t code = factory->get_default_participant_qos(qos);
    std::printf("get_default_participant_qos: %d, default writer history depth: %d\n",
                static_cast<int>(code), static_cast<int>(corvane::DATAWRITER_QOS_DEFAULT.history.depth));
    return code == corvane::RETCODE_OK ? 0 : 1;
}
