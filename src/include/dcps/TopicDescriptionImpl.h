#pragma once

#include <string>

namespace corvane {

class DataReaderImpl;
class DomainParticipantImpl;
class TopicDescription;

// Name, type name and owner of a topic, and the one data reader the topic
// may have in its participant. Owns its exported wrapper.
class TopicDescriptionImpl {
public:
    // Creates a TopicDescription wrapper on this object.
    TopicDescriptionImpl(DomainParticipantImpl* participant, std::string name, std::string typeName);
    TopicDescriptionImpl(const TopicDescriptionImpl&) = delete;
    TopicDescriptionImpl& operator=(const TopicDescriptionImpl&) = delete;
    // Virtual operations in slot order: destructor, get_type_name, get_name.
    virtual ~TopicDescriptionImpl();
    virtual std::string get_type_name();
    virtual std::string get_name();

    DomainParticipantImpl* GetParticipant();
    TopicDescription* GetTopicDescription();

    // The reader SubscriberImpl made for this topic, or null. Set and cleared
    // by the subscriber side only.
    DataReaderImpl* GetDataReaderImpl();
    void SetDataReaderImpl(DataReaderImpl* reader);

    // The data writers and data readers made on this topic that are not
    // destroyed yet, counted under the participant's entity mutex from their
    // creation to the end of their destruction: a topic is not deleted while
    // any of them may still read it.
    void AddUser(bool writer);
    void RemoveUser(bool writer);
    bool HasWriters() const;
    bool HasReaders() const;

protected:
    // Deletes the current wrapper and takes this one in its place.
    void ReplaceTopicDescription(TopicDescription* wrapper);

private:
    const std::string m_name;
    const std::string m_typeName;
    DomainParticipantImpl* const m_pParticipant;
    TopicDescription* m_pTopicDescription;
    DataReaderImpl* m_pDataReaderImpl;
    int m_WriterCount = 0;
    int m_ReaderCount = 0;
};

} // namespace corvane
