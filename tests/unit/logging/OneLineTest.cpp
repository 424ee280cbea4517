#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "logging/OneLine.h"

namespace {

using namespace std::string_literals;

struct OneLineCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const OneLineCase& c, std::ostream* out) { *out << c.name; }

class OneLineTest : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineTest, ControlCharactersBecomeSpacesAndEveryOtherByteStays) {
    EXPECT_EQ(oneLine(GetParam().text), GetParam().shown);
}

// Bytes read as Latin-1: C0 is 0x00-0x1F, DEL 0x7F, C1 0x80-0x9F.
INSTANTIATE_TEST_SUITE_P(
    Bytes, OneLineTest,
    ::testing::Values(
        OneLineCase{"Empty", "", ""},
        OneLineCase{"PlainText", "Channel claim failed: No licence left",
                    "Channel claim failed: No licence left"},
        OneLineCase{"LineBreaks", "one\r\ntwo\nthree\rfour", "one  two three four"},
        OneLineCase{"C0Bounds", "<\0><\x01><\t><\x0b><\x0c><\x1b><\x1f>"s, "< >< >< >< >< >< >< >"},
        OneLineCase{"PrintableAsciiBounds", " ~!", " ~!"}, OneLineCase{"Delete", "<\x7f>", "< >"},
        OneLineCase{"C1Bounds", "<\x80><\x85><\x9b><\x9f>", "< >< >< >< >"},
        OneLineCase{"Latin1Letters", "<\xa0><\xa9><\xe9><\xff>", "<\xa0><\xa9><\xe9><\xff>"},
        // Read byte for byte: a UTF-8 sequence whose second byte falls in C1 loses that byte.
        OneLineCase{"Utf8ReadAsLatin1", "caf\xc3\xa9 \xc4\x80", "caf\xc3\xa9 \xc4 "}),
    [](const ::testing::TestParamInfo<OneLineCase>& info) { return info.param.name; });

}  // namespace
