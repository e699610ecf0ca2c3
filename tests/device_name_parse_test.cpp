// CDIF_ParseDeviceName over plain bytes: where the label starts, how long
// it is, and what bounds it.
#include "cdif_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Standard INQUIRY data: additional length n at byte 4, text from byte 8 on.
Bytes Answer(uint8_t additionalLength, const std::string& text, size_t size = 36)
{
    Bytes r(size < 8 + text.size() ? 8 + text.size() : size, 0);
    r[0] = 0x05; // peripheral device type: CD-ROM (not read)
    r[4] = additionalLength;
    std::memcpy(&r[8], text.data(), text.size());
    return r;
}

// The label parsed from exactly these bytes into a label buffer of
// labelSize bytes with guard bytes behind it, which must stay untouched.
std::string Label(const Bytes& data, int labelSize = 200)
{
    std::vector<char> label(static_cast<size_t>(labelSize) + 16, '\xCC');
    CDIF_ParseDeviceName(data.empty() ? nullptr : data.data(), static_cast<int>(data.size()), label.data(), labelSize);
    for (size_t i = static_cast<size_t>(labelSize); i < label.size(); i++) {
        EXPECT_EQ(label[i], '\xCC') << "byte " << i << " written past the label buffer";
    }
    return std::string(label.data(), strnlen(label.data(), static_cast<size_t>(labelSize)));
}

TEST(DeviceNameParse, TypicalAnswer)
{
    const Bytes data = {
        0x05, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00, // CD-ROM, removable; additional length 31
        'V', 'E', 'N', 'D', 'O', 'R', ' ', ' ',         // vendor (bytes 8-15)
        'P', 'R', 'O', 'D', 'U', 'C', 'T', ' ',         // product (bytes 16-31)
        'N', 'A', 'M', 'E', ' ', ' ', ' ', ' ',         //
        '1', '.', '0', '0',                             // revision (bytes 32-35)
    };
    EXPECT_EQ(Label(data), "VENDOR  PRODUCT NAME    1.00") << "28 characters, the blanks kept";
}

TEST(DeviceNameParse, LeadingBlanksAreKept)
{
    EXPECT_EQ(Label(Answer(31, "  VENDORPRODUCT NAME    1.00")), "  VENDORPRODUCT NAME    1.00");
    EXPECT_EQ(Label(Answer(31, std::string(28, ' '))), std::string(28, ' ')) << "a name of blanks alone";
}

// Only bytes below 0x20 are skipped before the label: 0x1F is, 0x20 is not,
// and bytes 0x80-0xFF count as characters. Skipped bytes do not shorten it.
TEST(DeviceNameParse, SkipsBytesBelow0x20Only)
{
    for (int first = 0x00; first <= 0xFF; first++) {
        Bytes data = Answer(10, "xABCDEFGHIJ");
        data[8] = static_cast<uint8_t>(first);
        std::string expected = first < 0x20 ? "ABCDEFG" : std::string(1, static_cast<char>(first)) + "ABCDEF";
        ASSERT_EQ(Label(data), expected) << "first byte 0x" << std::hex << first;
    }
    Bytes boundary = Answer(31, "..VENDOR");
    boundary[8] = 0x1F;
    boundary[9] = 0x20;
    EXPECT_EQ(Label(boundary), " VENDOR");
}

TEST(DeviceNameParse, AdditionalLengthBoundsTheLabel)
{
    const std::string text = "VENDOR  PRODUCT NAME    1.00";
    struct Case {
        uint8_t additionalLength;
        std::string label;
    } cases[] = {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, "V"}, {10, "VENDOR "}, {31, text}, {91, text}, {255, text}};
    for (const Case& c : cases) {
        EXPECT_EQ(Label(Answer(c.additionalLength, text)), c.label) << "n = " << int(c.additionalLength);
    }
}

TEST(DeviceNameParse, NulEndsTheLabel)
{
    Bytes data = Answer(31, "VENDOR  PRODUCT NAME    1.00");
    std::memset(&data[11], 0, 5); // vendor padded with NULs
    EXPECT_EQ(Label(data), "VEN");
}

TEST(DeviceNameParse, EndOfTheDataBoundsTheLabel)
{
    EXPECT_EQ(Label(Answer(31, "ABCD", 12)), "ABCD") << "12 bytes: the text ends with them";
    EXPECT_EQ(Label(Answer(31, "", 8)), "") << "no text";
    EXPECT_EQ(Label(Bytes{0x05, 0x00, 0x00, 0x00, 0x1F}), "") << "the additional length and nothing more";
    EXPECT_EQ(Label(Bytes{0x05, 0x00, 0x00, 0x00}), "") << "no additional length";
    EXPECT_EQ(Label(Bytes()), "") << "no data at all";
    Bytes control(300, 0x01);
    control[4] = 0xFF;
    EXPECT_EQ(Label(control), "") << "nothing at or above 0x20 up to the end";
}

TEST(DeviceNameParse, CutToTheLabelBuffer)
{
    std::string text(252, 'N');
    Bytes data = Answer(255, text, 512);
    EXPECT_EQ(Label(data, 300), text) << "252 characters fit";
    EXPECT_EQ(Label(data, 200), text.substr(0, 199));
    EXPECT_EQ(Label(data, 10), text.substr(0, 9));
    EXPECT_EQ(Label(data, 1), "");
}

TEST(DeviceNameParse, NoLabelBufferNothingWritten)
{
    Bytes data = Answer(31, "VENDOR");
    char label[8];
    std::memset(label, '\xCC', sizeof(label));
    CDIF_ParseDeviceName(data.data(), static_cast<int>(data.size()), label, 0);
    CDIF_ParseDeviceName(data.data(), static_cast<int>(data.size()), label, -5);
    for (char c : label) {
        EXPECT_EQ(c, '\xCC');
    }
}

} // namespace
