#include "dcps/DataReaderListener.h"

namespace corvane {

DataReaderListener::DataReaderListener() = default;
DataReaderListener::~DataReaderListener() = default;

void DataReaderListener::on_data_available(DataReader*) {}
void DataReaderListener::on_sample_rejected(DataReader*, const SampleRejectedStatus&) {}
void DataReaderListener::on_liveliness_changed(DataReader*, const LivelinessChangedStatus&) {}
void DataReaderListener::on_requested_deadline_missed(DataReader*, const RequestedDeadlineMissedStatus&) {}
void DataReaderListener::on_requested_incompatible_missed(DataReader*, const RequestedIncompatibleQosStatus&) {}
void DataReaderListener::on_subscription_matched(DataReader*, const SubscriptionMatchedStatus&) {}
void DataReaderListener::on_sample_lost(DataReader*, const SampleLostStatus&) {}

} // namespace corvane
