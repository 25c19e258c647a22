#include "log/XmlNesting.h"

#include <gtest/gtest.h>

#include "support/ParsedDepth.h"

namespace corvane {
namespace {

using corvane_test::ParsedDepth;

// Texts where a scan that does not read XML as TinyXML does would count too
// few levels, and the counts TinyXML's reading gives.
TEST(XmlNesting, FollowsTinyXmlsReadingOfTheMarkup)
{
    const struct {
        const char* name;
        std::string xml;
        int depth;
    } cases[] = {
        {"Plain", "<a><b/><c><d></d></c></a>", 3},
        {"EndTagInComment", "<a><!-- </a> --><b/></a>", 2},
        {"EndTagInAttribute", "<a x=\"</a>\" y='/>'><b/></a>", 2},
        {"EndTagInCdata", "<a><![CDATA[</a>]]><b/></a>", 2},
        {"EndTagWithSpace", "<a><b></b\n ><c/></a>", 2},
        {"Doctype", "<!DOCTYPE a SYSTEM 'a.dtd'><a/>", 1},
        // A numeric reference runs to the next ';': the end tag is part of it.
        {"EndTagInsideReference", "<a>&#x</a>x1;<b><c/></b></a>", 3},
        // In UTF-8 a lead byte takes the next two bytes, here "</".
        {"LeadByteTakesEndTag", "<?xml version='1.0'?><a>\xE0</a><b><c/></b></a>", 3},
        {"LeadByteAfterByteOrderMark", "\xEF\xBB\xBF<a>\xE0</a><b><c/></b></a>", 3},
        // A declared legacy encoding reads the end tag, but which encoding a
        // declaration names is not worked out: the deeper reading counts.
        {"LeadByteInLegacyEncoding", "<?xml encoding='GBK'?><a>\xE0</a><b><c/></b></a>", 3},
        // TinyXML stops at an end tag that is not the innermost element's.
        {"WrongEndTagEndsTheDocument", "<a></b><c><d/></c></a>", 1},
    };
    for (const auto& c : cases) {
        const std::string text = XmlParseText(c.xml);
        EXPECT_EQ(c.depth, MaxElementNesting(text, 256)) << c.name;
        EXPECT_LE(ParsedDepth(text), c.depth) << c.name;
    }
}

TEST(XmlNesting, CountingStopsPastTheLimit)
{
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        deep += "<a>";
    }
    const std::string text = XmlParseText(deep);
    EXPECT_EQ(11, MaxElementNesting(text, 10));
    EXPECT_EQ(1000, MaxElementNesting(text, 1000));
}

TEST(XmlNesting, ParseTextEndsLinesAndTheTextAsTinyXmlDoes)
{
    const std::string text = XmlParseText(std::string("a\r\nb\rc\n\r\0<d>", 10));
    EXPECT_EQ(std::string("a\nb\nc\n\n\0", 9), text.substr(0, 9));
    EXPECT_EQ(std::string(text.size() - 8, '\0'), text.substr(8));
}

} // namespace
} // namespace corvane
