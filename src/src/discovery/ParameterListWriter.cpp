#include "discovery/ParameterListWriter.h"

#include <cstring>

#include "discovery/ParameterId.h"
#include "platform/Utility.h"

namespace corvane {

namespace {

size_t PaddedSize(size_t size)
{
    return (size + 3) & ~static_cast<size_t>(3);
}

size_t StringValueSize(size_t characters)
{
    return (characters / 4) * 4 + 8;
}

} // namespace

ParameterListWriter::ParameterListWriter(std::vector<char>& buffer) : m_Buffer(buffer), m_Failed(false)
{
    m_Buffer.clear();
    const uint8_t* identifier = IsLittleEndian() ? PL_CDR_LE : PL_CDR_BE;
    m_Buffer.push_back(static_cast<char>(identifier[0]));
    m_Buffer.push_back(static_cast<char>(identifier[1]));
    m_Buffer.push_back(0);
    m_Buffer.push_back(0);
}

size_t ParameterListWriter::BeginParameter(int16_t parameterId, size_t valueSize)
{
    if (m_Failed || valueSize > kMaxValueSize) {
        m_Failed = true;
        return npos;
    }
    const size_t header = m_Buffer.size();
    m_Buffer.resize(header + 4 + valueSize, 0);
    const uint16_t length = static_cast<uint16_t>(valueSize);
    Put(header, &parameterId, 2);
    Put(header + 2, &length, 2);
    return header + 4;
}

void ParameterListWriter::Put(size_t offset, const void* bytes, size_t size)
{
    if (size > 0) {
        std::memcpy(m_Buffer.data() + offset, bytes, size);
    }
}

void ParameterListWriter::AddOctets(int16_t parameterId, const void* value, size_t size)
{
    const size_t offset = BeginParameter(parameterId, PaddedSize(size));
    if (offset != npos) {
        Put(offset, value, size);
    }
}

void ParameterListWriter::AddUInt32(int16_t parameterId, uint32_t value)
{
    AddOctets(parameterId, &value, sizeof(value));
}

void ParameterListWriter::AddInt32(int16_t parameterId, int32_t value)
{
    AddOctets(parameterId, &value, sizeof(value));
}

void ParameterListWriter::AddLocator(int16_t parameterId, const Locator_t& locator)
{
    const size_t offset = BeginParameter(parameterId, 24);
    if (offset != npos) {
        Put(offset, &locator.kind, 4);
        Put(offset + 4, &locator.port, 4);
        Put(offset + 8, locator.address, 16);
    }
}

void ParameterListWriter::AddString(int16_t parameterId, const std::string& text)
{
    if (text.size() > kMaxValueSize) {
        m_Failed = true;
        return;
    }
    const size_t offset = BeginParameter(parameterId, StringValueSize(text.size()));
    if (offset != npos) {
        const uint32_t withTerminator = static_cast<uint32_t>(text.size() + 1);
        Put(offset, &withTerminator, 4);
        Put(offset + 4, text.data(), text.size());
    }
}

void ParameterListWriter::AddPartition(int16_t parameterId, const sequence<std::string>& names)
{
    size_t valueSize = 4;
    for (uint32_t i = 0; i < names.length() && valueSize <= kMaxValueSize; ++i) {
        if (names[i].size() > kMaxValueSize) {
            m_Failed = true;
            return;
        }
        valueSize += StringValueSize(names[i].size());
    }
    size_t offset = BeginParameter(parameterId, valueSize);
    if (offset == npos) {
        return;
    }
    const uint32_t count = names.length();
    Put(offset, &count, 4);
    offset += 4;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& name = names[i];
        const uint32_t withTerminator = static_cast<uint32_t>(name.size() + 1);
        Put(offset, &withTerminator, 4);
        Put(offset + 4, name.data(), name.size());
        offset += StringValueSize(name.size());
    }
}

bool ParameterListWriter::Finish()
{
    BeginParameter(PID_SENTINEL, 0);
    if (m_Failed) {
        m_Buffer.clear();
        return false;
    }
    return true;
}

} // namespace corvane
