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

// The test binary is linked with --wrap=fclose and --wrap=fflush: the calls
// of WriteTocFile come here, and can be made to fail after the real call.
extern "C" int __real_fclose(FILE* file);
extern "C" int __real_fflush(FILE* file);

namespace {

bool flushFails = false;
bool closeFails = false;
int closeCalls = 0;

} // namespace

extern "C" int __wrap_fflush(FILE* file)
{
    int result = __real_fflush(file);
    return flushFails ? EOF : result;
}

extern "C" int __wrap_fclose(FILE* file)
{
    closeCalls++;
    int result = __real_fclose(file);
    return closeFails ? EOF : result;
}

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
        flushFails = false;
        closeFails = false;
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

// A failure that shows only in the flush, or only in the close, with every
// write accepted: still a failure, and the file is closed once.
struct StreamFailureCase {
    const char* name;
    bool flushFails;
    bool closeFails;
};

void PrintTo(const StreamFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamFailureTest : public TocFileTest, public ::testing::WithParamInterface<StreamFailureCase> {};

TEST_P(StreamFailureTest, IsAFailureNotACount)
{
    closeCalls = 0;
    flushFails = GetParam().flushFails;
    closeFails = GetParam().closeFails;
    int count = 0;
    int opened = WriteTocFile(path_.c_str(), &count);
    flushFails = false;
    closeFails = false;
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(closeCalls, 1);
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText)) << "the bytes themselves were written";
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamFailureTest,
                         ::testing::Values(StreamFailureCase{"FlushFails", true, false},
                                           StreamFailureCase{"OnlyCloseFails", false, true},
                                           StreamFailureCase{"BothFail", true, true}),
                         [](const ::testing::TestParamInfo<StreamFailureCase>& info) { return info.param.name; });

TEST_F(TocFileTest, FlushAndCloseSucceedingGiveTheCount)
{
    closeCalls = 0;
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, static_cast<int>(strlen(TocFileText)));
    EXPECT_EQ(closeCalls, 1);
}

} // namespace
