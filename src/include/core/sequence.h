#pragma once

#include <cstdint>

namespace corvane {

// The bounded array of the application interface. Defined wholly here, so the
// library and the applications share its code and its layout
// {maximum, length, release, buffer}. Indexing past the length throws an int of
// value 0, the only exception the library throws itself.
template <typename T>
class sequence {
public:
    constexpr sequence() : m_maximum(0), m_length(0), m_release(1), m_buffer(nullptr) {}

    sequence(const sequence& other) : sequence()
    {
        if (maximum(other.m_maximum)) {
            copy_elements(other);
        }
    }

    sequence& operator=(const sequence& other)
    {
        if (this == &other) {
            return *this;
        }
        if (m_release == 0 || m_maximum < other.m_maximum) {
            // Never writes into a buffer this sequence does not own.
            T* fresh = other.m_maximum > 0 ? allocbuf(other.m_maximum) : nullptr;
            if (m_release != 0) {
                freebuf(m_buffer);
            }
            m_buffer = fresh;
            m_maximum = other.m_maximum;
            m_release = 1;
            m_length = 0;
        }
        for (uint32_t i = 0; i < other.m_length; ++i) {
            m_buffer[i] = other.m_buffer[i];
        }
        m_length = other.m_length;
        return *this;
    }

    ~sequence()
    {
        if (m_release != 0) {
            freebuf(m_buffer);
        }
    }

    uint32_t maximum() const { return m_maximum; }

    // Reallocates to room for n elements, keeping the first min(length, n).
    bool maximum(uint32_t n)
    {
        if (!valid() || m_release == 0) {
            return false;
        }
        if (n == m_maximum) {
            return true;
        }
        T* fresh = n > 0 ? allocbuf(n) : nullptr;
        const uint32_t kept = m_length < n ? m_length : n;
        try {
            for (uint32_t i = 0; i < kept; ++i) {
                fresh[i] = m_buffer[i];
            }
        } catch (...) {
            freebuf(fresh);
            throw;
        }
        freebuf(m_buffer);
        m_buffer = fresh;
        m_maximum = n;
        m_length = kept;
        return valid();
    }

    uint32_t length() const { return m_length; }

    // Beyond the maximum the buffer grows to n, keeping the elements, so that
    // indexing up to n works as DDS programs expect; a buffer the sequence
    // does not own is never replaced, and length(n) refuses instead.
    bool length(uint32_t n)
    {
        if (n > m_maximum && !maximum(n)) {
            return false;
        }
        m_length = n;
        return true;
    }

    bool length(uint32_t n, uint32_t max)
    {
        if (max < n) {
            return false;
        }
        if (n <= m_maximum) {
            return length(n);
        }
        if (!maximum(max)) {
            return false;
        }
        return length(n);
    }

    T& operator[](uint32_t i)
    {
        if (i >= m_length) {
            throw 0;
        }
        return m_buffer[i];
    }

    const T& operator[](uint32_t i) const
    {
        if (i >= m_length) {
            throw 0;
        }
        return m_buffer[i];
    }

    bool valid() const { return m_length <= m_maximum && (m_maximum == 0 || m_buffer != nullptr); }

    bool copy_elements(const sequence& other)
    {
        if (!length(other.m_length)) {
            return false;
        }
        for (uint32_t i = 0; i < m_length; ++i) {
            m_buffer[i] = other.m_buffer[i];
        }
        return true;
    }

    static T* allocbuf(uint32_t n) { return new T[n]; }
    static void freebuf(T* p) { delete[] p; }

private:
    uint32_t m_maximum;
    uint32_t m_length;
    int32_t m_release;
    T* m_buffer;
};

} // namespace corvane
