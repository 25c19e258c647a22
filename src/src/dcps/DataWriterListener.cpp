#include "dcps/DataWriterListener.h"

namespace corvane {

DataWriterListener::DataWriterListener() = default;
DataWriterListener::~DataWriterListener() = default;

void DataWriterListener::on_liveliness_lost(DataWriter*, const LivelinessLostStatus&) {}
void DataWriterListener::on_offered_deadline_missed(DataWriter*, const OfferedDeadlineMissedStatus&) {}
void DataWriterListener::on_offered_incompatible_qos(DataWriter*, const OfferedIncompatibleQosStatus&) {}
void DataWriterListener::on_publication_matched(DataWriter*, const PublicationMatchedStatus&) {}

} // namespace corvane
