#pragma once

#include <cstdint>

#include "core/Export.h"

namespace corvane {

// CDR encoder/decoder with which applications turn their samples into the
// opaque byte buffers the library moves, and back.
//
// Every primitive is aligned to its size relative to the start of the buffer
// (GetBufferPtr), padding bytes are skipped but never written. Writing always
// uses the host's byte order (little-endian assumed); reading reverses the
// bytes of multi-byte values when byte swapping is on.
//
// Wire sizes are fixed whatever the host's C types are, so that peers built on
// other platforms read the same bytes:
//   - a CDR long is 4 bytes (int32_t/uint32_t), a long long 8 bytes;
//   - a wide char travels as 16 bits: its low 16 bits are written and the
//     value read back is zero-extended;
//   - a long double occupies a 16-byte slot aligned 16 whose first 8 bytes
//     hold the value as an IEEE double; the other 8 bytes are not written.
//
// Buffer ownership: the destructor never releases the buffer. Growing a
// stream releases its previous buffer with delete[], so a buffer handed to
// the constructor of a stream that may grow must come from new[]; after
// growth the application owns GetBufferPtr() and releases it with delete[].
// Copies share the buffer.
//
// Every Put, Get, Skip and Grow operation returns 1 on success and 0 on
// failure; a failed read leaves the stream unchanged unless stated otherwise.
class CORVANE_API CDR {
public:
    // byteOrder 1 denotes little-endian data (no swapping); any other code
    // turns swapping on. flag is kept but affects no operation.
    CDR(unsigned char* buffer = nullptr, unsigned int length = 0, int byteOrder = 1, int flag = 0);
    ~CDR();

    void SetByteSwap(int value);
    // Prepares to read an encapsulated payload at p whose first octet is the
    // byte-order code. Alignment stays relative to the stream's own buffer,
    // which p is expected to be. A zero length leaves nothing to read.
    void SetupEncapsulation(unsigned char* p, unsigned int length);

    unsigned char* GetBufferPtr() const;
    uint64_t GetBufferLen() const;
    uint64_t GetContentLen() const;
    uint64_t BytesRemaining() const;
    // Limits what may be read from the cursor on, e.g. after the buffer was
    // filled from outside; never beyond the end of the buffer.
    void SetContentLen(uint64_t n);
    void ResetBuffer();

    // wanted 0: automatic growth. Throws std::bad_alloc when out of memory.
    uint8_t Grow(uint64_t wanted);

    uint8_t PutByte(unsigned char value);
    uint8_t PutChar(char value);
    uint8_t PutOctet(unsigned char value);
    uint8_t PutBoolean(bool value);
    uint8_t PutShort(int16_t value);
    uint8_t PutUShort(uint16_t value);
    uint8_t PutWChar(wchar_t value);
    uint8_t PutLong(int32_t value);
    uint8_t PutULong(uint32_t value);
    uint8_t PutFloat(float value);
    uint8_t PutLongLong(int64_t value);
    uint8_t PutULongLong(uint64_t value);
    uint8_t PutDouble(double value);
    uint8_t PutLongDouble(long double value);
    // Count (including the terminating zero) then the characters; a null
    // text is written as the empty text.
    uint8_t PutString(const char* text);
    // n raw bytes, no alignment and no count.
    uint8_t PutByteStr(const unsigned char* data, unsigned short n);

    uint8_t GetByte(unsigned char& value);
    uint8_t GetChar(char& value);
    uint8_t GetOctet(unsigned char& value);
    // value is 1 exactly when the byte read is 1; 0 also when nothing is left.
    uint8_t GetBoolean(unsigned char& value);
    uint8_t GetShort(int16_t& value);
    uint8_t GetUShort(uint16_t& value);
    // value is 0 when nothing can be read.
    uint8_t GetWChar(wchar_t& value);
    uint8_t GetLong(int32_t& value);
    uint8_t GetULong(uint32_t& value);
    uint8_t GetFloat(float& value);
    uint8_t GetLongLong(int64_t& value);
    uint8_t GetULongLong(uint64_t& value);
    uint8_t GetDouble(double& value);
    uint8_t GetLongDouble(long double& value);
    // On success text is a new[] array the caller releases with delete[]; it
    // is always zero-terminated, even when the sender's count is 0 or its
    // characters lack the terminating zero. When the count exceeds the bytes
    // left the result is 0 and the count stays consumed.
    uint8_t GetString(char*& text);
    uint8_t GetByteStr(unsigned char* data, unsigned short n);

    // Aligns to n (a positive power of two, else 0) and passes n bytes.
    uint8_t Skip(short n);
    uint8_t SkipBytes(unsigned int n);
    uint8_t SkipString();

private:
    uint64_t Used() const;
    uint64_t Padding(uint64_t alignment) const;
    uint8_t PutAligned(const void* bytes, uint64_t size, uint64_t alignment, uint64_t slot);
    uint8_t GetAligned(void* bytes, uint64_t size, uint64_t alignment, uint64_t slot);
    uint8_t PutRaw(const void* bytes, uint64_t n);

    unsigned char* m_cursor;
    uint64_t m_remaining;
    unsigned char* m_buffer;
    int32_t m_flag;
    uint64_t m_capacity;
    int32_t m_swap;
};

}  // namespace corvane
