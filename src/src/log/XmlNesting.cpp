#include "log/XmlNesting.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include <tinyxml.h>

namespace corvane {

namespace {

// The farthest TinyXML steps past the end of the text: a character of up to
// four bytes that starts on the last byte, or the three bytes of a comment end.
constexpr size_t kPadding = 4;

const unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool IsSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// TinyXML counts every byte from 127 up as a letter, whatever the encoding.
bool IsNameStart(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 127 || isalpha(byte) != 0 || c == '_';
}

bool IsNameChar(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 127 || isalnum(byte) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}

bool StartsWith(const char* p, const char* prefix)
{
    return strncmp(p, prefix, strlen(prefix)) == 0;
}

bool StartsWithNoCase(const char* p, const char* prefix)
{
    for (; *prefix != '\0'; ++p, ++prefix) {
        if (*p == '\0' || tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

// Walks text the way TinyXML's parser does, keeping the open elements on a
// list instead of the call stack. Every step returns where TinyXML goes on, or
// null where TinyXML gives up with an error.
class NestingScan {
public:
    NestingScan(const char* text, int limit, bool utf8AfterDeclaration)
        : m_Text(text), m_Limit(limit), m_Utf8AfterDeclaration(utf8AfterDeclaration)
    {
    }

    int Run()
    {
        const char* p = m_Text;
        bool encodingKnown = false;
        if (memcmp(p, kByteOrderMark, sizeof(kByteOrderMark)) == 0) {
            m_Utf8 = true;
            encodingKnown = true;
        }
        p = SkipSpace(p);
        while (p != nullptr && *p != '\0') {
            if (!m_Open.empty() && *p != '<') {
                p = Text(p);
            } else if (!m_Open.empty() && StartsWith(p, "</")) {
                p = EndTag(p);
            } else if (*p != '<') {
                break;  // text outside the root ends the document
            } else if (StartsWithNoCase(p, "<?xml")) {
                p = Declaration(p);
                // The first declaration of the document sets the encoding;
                // which one it names is left open: Run is made for both.
                if (m_Open.empty() && !encodingKnown) {
                    encodingKnown = true;
                    m_Utf8 = m_Utf8AfterDeclaration;
                }
            } else if (StartsWith(p, "<!--")) {
                p = Comment(p);
            } else if (StartsWith(p, "<![CDATA[")) {
                p = Cdata(p);
            } else if (StartsWith(p, "<!") || !IsNameStart(p[1])) {
                p = Unknown(p);
            } else {
                if (static_cast<int>(m_Open.size()) >= m_Limit) {
                    return m_Limit + 1;
                }
                m_Open.push_back(Name());
                m_Deepest = std::max(m_Deepest, static_cast<int>(m_Open.size()));
                p = StartTag(p);
            }
            p = p != nullptr ? SkipSpace(p) : nullptr;
        }
        return m_Deepest;
    }

private:
    struct Name {
        const char* start = nullptr;
        size_t length = 0;
    };

    const char* SkipSpace(const char* p) const
    {
        for (;;) {
            if (m_Utf8 && static_cast<unsigned char>(p[0]) == 0xEF &&
                ((static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) ||
                 (static_cast<unsigned char>(p[1]) == 0xBF &&
                  (static_cast<unsigned char>(p[2]) == 0xBE || static_cast<unsigned char>(p[2]) == 0xBF)))) {
                p += 3;
            } else if (*p != '\0' && IsSpace(*p)) {
                ++p;
            } else {
                return p;
            }
        }
    }

    // One character of text or of an attribute value. In UTF-8 TinyXML steps
    // over as many bytes as the lead byte announces, whatever they are.
    const char* NextChar(const char* p) const
    {
        const int length = m_Utf8 ? TiXmlBase::utf8ByteTable[static_cast<unsigned char>(*p)] : 1;
        if (length == 1) {
            return *p == '&' ? Entity(p) : p + 1;
        }
        return length != 0 ? p + length : nullptr;
    }

    // A numeric reference runs to the next ';' and is checked backwards only
    // as far as the last 'x' or '#', so it may step over markup.
    static const char* Entity(const char* p)
    {
        if (p[1] != '#' || p[2] == '\0') {
            return p + 1;  // a named entity steps over letters only
        }
        const bool hex = p[2] == 'x';
        if (hex && p[3] == '\0') {
            return nullptr;
        }
        const char* end = strchr(p + (hex ? 3 : 2), ';');
        if (end == nullptr) {
            return nullptr;
        }
        for (const char* q = end - 1; *q != (hex ? 'x' : '#'); --q) {
            if (!(hex ? isxdigit(static_cast<unsigned char>(*q)) : isdigit(static_cast<unsigned char>(*q)))) {
                return nullptr;
            }
        }
        return end + 1;
    }

    static const char* ReadName(const char* p)
    {
        if (!IsNameStart(*p)) {
            return nullptr;
        }
        while (*p != '\0' && IsNameChar(*p)) {
            ++p;
        }
        return p;
    }

    // Text runs to the next '<', with white space skipped a byte at a time.
    const char* Text(const char* p) const
    {
        p = SkipSpace(p);
        while (p != nullptr && *p != '\0' && *p != '<') {
            p = IsSpace(*p) ? p + 1 : NextChar(p);
        }
        return p != nullptr && *p != '\0' && p[1] != '\0' ? p : nullptr;
    }

    const char* QuotedValue(const char* p, char quote) const
    {
        while (p != nullptr && *p != '\0' && *p != quote) {
            p = NextChar(p);
        }
        return p != nullptr && *p != '\0' && p[1] != '\0' ? p + 1 : nullptr;
    }

    const char* Attribute(const char* p) const
    {
        p = ReadName(SkipSpace(p));
        if (p == nullptr || *p == '\0') {
            return nullptr;
        }
        p = SkipSpace(p);
        if (*p != '=') {
            return nullptr;
        }
        p = SkipSpace(p + 1);
        if (*p == '\'' || *p == '"') {
            return QuotedValue(p + 1, *p);
        }
        while (*p != '\0' && !IsSpace(*p) && *p != '/' && *p != '>') {
            if (*p == '\'' || *p == '"') {
                return nullptr;
            }
            ++p;
        }
        return p;
    }

    // The start tag of the element just pushed: the name, the attributes and
    // "/>" (which closes the element again) or ">".
    const char* StartTag(const char* p)
    {
        Name& name = m_Open.back();
        name.start = SkipSpace(p + 1);
        p = ReadName(name.start);
        if (p == nullptr || *p == '\0') {
            return nullptr;
        }
        name.length = static_cast<size_t>(p - name.start);
        for (;;) {
            p = SkipSpace(p);
            if (*p == '\0') {
                return nullptr;
            }
            if (*p == '/') {
                if (p[1] != '>') {
                    return nullptr;
                }
                m_Open.pop_back();
                return p + 2;
            }
            if (*p == '>') {
                return p + 1;
            }
            p = Attribute(p);
            if (p == nullptr || *p == '\0') {
                return nullptr;
            }
        }
    }

    // TinyXML takes only the end tag of the innermost open element.
    const char* EndTag(const char* p)
    {
        const Name& name = m_Open.back();
        if (strncmp(p + 2, name.start, name.length) != 0) {
            return nullptr;
        }
        p = SkipSpace(p + 2 + name.length);
        if (*p != '>') {
            return nullptr;
        }
        m_Open.pop_back();
        return p + 1;
    }

    // "<?xml" and its attributes: version, encoding and standalone are read
    // as attributes (quoted values may hold '>'); anything else is stepped
    // over up to white space or '>'.
    const char* Declaration(const char* p) const
    {
        p += 5;
        while (p != nullptr && *p != '\0') {
            if (*p == '>') {
                return p + 1;
            }
            p = SkipSpace(p);
            if (StartsWithNoCase(p, "version") || StartsWithNoCase(p, "encoding") ||
                StartsWithNoCase(p, "standalone")) {
                p = Attribute(p);
            } else {
                while (*p != '\0' && *p != '>' && !IsSpace(*p)) {
                    ++p;
                }
            }
        }
        return nullptr;
    }

    static const char* Comment(const char* p)
    {
        const char* end = strstr(p + 4, "-->");
        return end != nullptr ? end + 3 : p + strlen(p);
    }

    static const char* Cdata(const char* p)
    {
        const char* end = strstr(p + 9, "]]>");
        return end != nullptr && end[3] != '\0' ? end + 3 : nullptr;
    }

    static const char* Unknown(const char* p)
    {
        const char* end = strchr(p + 1, '>');
        return end != nullptr ? end + 1 : p + strlen(p);
    }

    const char* m_Text;
    int m_Limit;
    bool m_Utf8AfterDeclaration;
    bool m_Utf8 = false;
    int m_Deepest = 0;
    std::vector<Name> m_Open;
};

} // namespace

std::string XmlParseText(const std::string& fileBytes)
{
    std::string text;
    text.reserve(fileBytes.size() + kPadding);
    for (size_t i = 0; i < fileBytes.size() && fileBytes[i] != '\0'; ++i) {
        if (fileBytes[i] == '\r') {
            text += '\n';
            if (i + 1 < fileBytes.size() && fileBytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            text += fileBytes[i];
        }
    }
    text.append(kPadding, '\0');
    return text;
}

int MaxElementNesting(const std::string& text, int limit)
{
    const bool byteOrderMark = memcmp(text.c_str(), kByteOrderMark, sizeof(kByteOrderMark)) == 0;
    const int legacy = NestingScan(text.c_str(), limit, false).Run();
    return byteOrderMark ? legacy : std::max(legacy, NestingScan(text.c_str(), limit, true).Run());
}

} // namespace corvane
