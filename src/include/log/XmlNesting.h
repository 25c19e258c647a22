#pragma once

#include <string>

namespace corvane {

// TinyXML 2.6 parses nested elements recursively, so a document nested deeply
// enough overflows the stack of whatever thread parses it. These two pieces
// let a reader measure the nesting first and refuse such a document before
// TinyXML sees it.

// The bytes of a file as TiXmlDocument::LoadFile hands them to its parser:
// CR LF and lone CR become LF and the text ends at its first NUL byte. NUL
// padding follows the text (and is part of the returned string), because
// TinyXML may step up to three bytes past the end of a truncated character or
// comment; parse text.c_str() so that it finds the padding there.
std::string XmlParseText(const std::string& fileBytes);

// The deepest element nesting that TinyXML reaches while it parses text (the
// result of XmlParseText), found by following TinyXML's own reading of
// elements, attributes, text, comments, CDATA, declarations and unknown
// tags, without recursion. Counting stops once limit is exceeded, so the
// result is at most limit + 1. The result is never below the depth TinyXML
// reaches; after the first error, where TinyXML stops, it may count more.
int MaxElementNesting(const std::string& text, int limit);

} // namespace corvane
