#include "discovery/ParameterListReader.h"

#include <cstring>

#include "core/Parameter.h"

namespace corvane {

namespace {

// A name takes at least its length word and four bytes of text and padding.
constexpr size_t kSmallestPartitionName = 8;

size_t BoundedTextLength(const char* text, size_t room)
{
    const void* terminator = std::memchr(text, 0, room);
    return terminator != nullptr ? static_cast<size_t>(static_cast<const char*>(terminator) - text) : room;
}

} // namespace

bool ParameterView::ReadOctets(void* out, size_t size) const
{
    if (m_Length < size) {
        return false;
    }
    std::memcpy(out, m_Value, size);
    return true;
}

bool ParameterView::ReadUInt32(size_t offset, uint32_t& out) const
{
    if (offset > m_Length || m_Length - offset < 4) {
        return false;
    }
    std::memcpy(&out, m_Value + offset, 4);
    return true;
}

bool ParameterView::ReadInt32(size_t offset, int32_t& out) const
{
    if (offset > m_Length || m_Length - offset < 4) {
        return false;
    }
    std::memcpy(&out, m_Value + offset, 4);
    return true;
}

bool ParameterView::ReadLocator(Locator_t& out) const
{
    if (m_Length < 24) {
        return false;
    }
    std::memcpy(&out.kind, m_Value, 4);
    std::memcpy(&out.port, m_Value + 4, 4);
    std::memcpy(out.address, m_Value + 8, 16);
    return true;
}

bool ParameterView::ReadString(std::string& out) const
{
    if (m_Length < 4) {
        return false;
    }
    const char* text = m_Value + 4;
    out.assign(text, BoundedTextLength(text, m_Length - 4u));
    return true;
}

bool ParameterView::ReadPartition(sequence<std::string>& out) const
{
    int32_t count = 0;
    if (!ReadInt32(0, count) || count < 0 ||
        static_cast<size_t>(count) > (m_Length - 4u) / kSmallestPartitionName) {
        return false;
    }
    sequence<std::string> names;
    names.maximum(static_cast<uint32_t>(count));
    size_t offset = 4;
    for (int32_t i = 0; i < count; ++i) {
        int32_t withTerminator = 0;
        if (!ReadInt32(offset, withTerminator) || withTerminator <= 0) {
            break;
        }
        const size_t textOffset = offset + 4;
        const char* text = m_Value + textOffset;
        const uint32_t index = names.length();
        names.length(index + 1);
        names[index].assign(text, BoundedTextLength(text, m_Length - textOffset));
        // The next name starts ((n - 1) / 4) * 4 + 4 bytes after this text;
        // past the value it simply is not there.
        const size_t step = (static_cast<size_t>(withTerminator - 1) / 4) * 4 + 4;
        if (step > m_Length - textOffset) {
            break;
        }
        offset = textOffset + step;
    }
    out = names;
    return true;
}

bool AppendLocatorCapped(std::list<Locator_t>& locators, const Locator_t& locator)
{
    if (locators.size() >= kMaxDecodedLocatorsPerList) {
        return false;
    }
    locators.push_back(locator);
    return true;
}

ParameterListReader::ParameterListReader(const char* list, int32_t length)
    : m_Position(nullptr), m_End(nullptr), m_Done(true)
{
    if (list != nullptr && length >= 4) {
        m_Position = list + 4;
        m_End = list + length;
        m_Done = false;
    }
}

bool ParameterListReader::Next(ParameterView& parameter)
{
    if (m_Done || m_End - m_Position < 4) {
        m_Done = true;
        return false;
    }
    int16_t id = 0;
    uint16_t length = 0;
    std::memcpy(&id, m_Position, 2);
    std::memcpy(&length, m_Position + 2, 2);
    const char* value = m_Position + 4;
    if (id == PID_SENTINEL || length > m_End - value) {
        m_Done = true;
        return false;
    }
    parameter.m_Id = id;
    parameter.m_Length = length;
    parameter.m_Value = value;
    m_Position = value + length;
    m_Done = (length == 0);
    return true;
}

} // namespace corvane
