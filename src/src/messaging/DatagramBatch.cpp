/*
 * Collects datagrams in three pieces each. Head and tail bytes are copied into one shared vector
 * and recorded by offset, while only the payload pointer is kept, so every payload must stay alive
 * until Clear. At rebuilds the pointers from the offsets on each call.
 */
#include "messaging/DatagramBatch.h"

namespace corvane {

bool DatagramBatch::Add(const DatagramPieces& pieces)
{
    if (Full()) {
        return false;
    }
    Entry entry{};
    // Offsets, because a later insert may reallocate m_Copied and move every earlier head and
    // tail.
    entry.headOffset = static_cast<uint32_t>(m_Copied.size());
    entry.headLength = pieces.headLength;
    m_Copied.insert(m_Copied.end(), pieces.head, pieces.head + pieces.headLength);
    entry.payload = pieces.payload;
    entry.payloadLength = pieces.payloadLength;
    entry.tailOffset = static_cast<uint32_t>(m_Copied.size());
    entry.tailLength = pieces.tailLength;
    m_Copied.insert(m_Copied.end(), pieces.tail, pieces.tail + pieces.tailLength);
    m_Entries.push_back(entry);
    return true;
}

DatagramPieces DatagramBatch::At(uint32_t i) const
{
    const Entry& entry = m_Entries[i];
    DatagramPieces pieces;
    pieces.head = m_Copied.data() + entry.headOffset;
    pieces.headLength = entry.headLength;
    pieces.payload = entry.payload;
    pieces.payloadLength = entry.payloadLength;
    pieces.tail = m_Copied.data() + entry.tailOffset;
    pieces.tailLength = entry.tailLength;
    return pieces;
}

void DatagramBatch::Clear()
{
    m_Copied.clear();
    m_Entries.clear();
}

} // namespace corvane
