// The drive list's labels: numbered, and never longer than their buffer.
#include "drive_label.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Hands FormatDriveLabel caller-owned buffers of DRIVE_LABEL_SIZE and compares the whole label for
// small, large and nameless drives. The second test gives it a 199-character name and a longer
// buffer, to see both where the text is cut and whether anything behind it changed.
TEST(DriveLabel, NumberIsTwoDigitsThenName)
{
    struct Case {
        int number;
        const char* name;
        const char* label;
    } cases[] = {
        {1, "P", "01) P"},
        {10, "VENDOR  PRODUCT         1.00", "10) VENDOR  PRODUCT         1.00"},
        {26, "", "26) "},
    };
    for (const Case& c : cases) {
        char label[DRIVE_LABEL_SIZE];
        FormatDriveLabel(label, c.number, c.name);
        EXPECT_STREQ(label, c.label);
    }
}

TEST(DriveLabel, LongNameIsCutToFit)
{
    std::string name(199, 'N');
    char guarded[DRIVE_LABEL_SIZE + 16];
    // The pattern makes a stray write visible: the 16 bytes behind the label must still hold 0x5A
    // after the call.
    memset(guarded, 0x5A, sizeof(guarded));
    FormatDriveLabel(guarded, 12, name.c_str());
    EXPECT_EQ(strlen(guarded), static_cast<size_t>(DRIVE_LABEL_SIZE - 1));
    EXPECT_EQ(std::string(guarded, 4), "12) ");
    for (size_t i = DRIVE_LABEL_SIZE; i < sizeof(guarded); i++) {
        EXPECT_EQ(guarded[i], 0x5A) << "byte " << i << " past the label was written";
    }
}

} // namespace
