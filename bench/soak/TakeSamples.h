#pragma once

// Takes whatever the reader holds and hands each sample, decoded, to handle.

#include <vector>

#include "SoakSample.h"
#include "dcps/Corvane.h"

namespace soak {

template <typename Handle>
void takeSamples(corvane::DataReader* reader, Handle handle)
{
    // One call per delivered sample, but a take takes whatever is cached: an
    // earlier call may already have taken this call's sample.
    std::vector<corvane::UserData> samples;
    reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
    for (const corvane::UserData& data : samples) {
        SoakSample sample;
        const DecodeResult result = deserialize(data.data, data.length, sample);
        handle(sample, result);
    }
    reader->return_loan(samples);
}

} // namespace soak
