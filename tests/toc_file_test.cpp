// Writing the report file: CR LF line ends on every platform, and no
// failure reported as success.
#include "toc_file.h"
#include "toc_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TocFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ombrix-toc-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/toc.txt";
        strcpy(TocFileText, "Track (01)\taudio\t00:02:00\tLBA=000000\nLeadout: 00:12:00\tLBA 000750\n");
        strcpy(TocDisplayText,
               "Track (01)\taudio\t00:02:00\tLBA=000000\r\nLeadout: 00:12:00\tLBA 000750\r\n");
    }
    void TearDown() override
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string path_;
};

TEST_F(TocFileTest, WritesTheDisplayedBytesAndCountsTheFileText)
{
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, static_cast<int>(strlen(TocFileText)));
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
}

TEST_F(TocFileTest, ReplacesALongerFileWhole)
{
    {
        std::ofstream old(path_, std::ios::binary);
        old << std::string(5000, 'x');
    }
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
}

TEST_F(TocFileTest, TwoSavesWriteTheSameBytes)
{
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    std::string first = ReadFile(path_);
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(ReadFile(path_), first);
}

TEST_F(TocFileTest, UnopenablePathIsNotAFileWritten)
{
    int count = 12345;
    std::string missing = dir_ + "/no such folder/toc.txt";
    EXPECT_EQ(WriteTocFile(missing.c_str(), &count), 0);
    EXPECT_EQ(count, 12345);
}

TEST_F(TocFileTest, FullDiskIsAFailureNotACount)
{
    // The stream takes the bytes into its buffer; the disk refuses them on close.
    int count = 0;
    ASSERT_EQ(WriteTocFile("/dev/full", &count), 1);
    EXPECT_LT(count, 0);
}

} // namespace
