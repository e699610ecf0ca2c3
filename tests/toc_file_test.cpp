// Writing the report file: CR LF line ends on every platform, no failure
// reported as success, and a failed save that leaves the older file as it was.
#include "sim_machine.h"
#include "toc_file.h"
#include "toc_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

// The test binary is linked with --wrap for fopen, fwrite, fflush and
// fclose: the calls of WriteTocFile come here, are noted in order among the
// simulated machine's calls, and can be made to fail as a real stream does.
extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* file);
extern "C" int __real_fclose(FILE* file);
extern "C" int __real_fflush(FILE* file);

namespace {

bool diskFull = false;   // the files opened for writing lie on a full disk
bool openFails = false;  // opening an existing file for update ("r+b") is refused
bool writeFails = false; // fwrite takes half of the bytes, then fails
bool flushFails = false;
bool closeFails = false;
int closeCalls = 0;

// A stream call, and how many calls the simulated machine had recorded then.
struct StreamCall {
    std::string what; // "fopen PATH MODE", "fclose"
    size_t machineCalls;
};
std::vector<StreamCall> streamCalls;

void Note(const std::string& what)
{
    streamCalls.push_back(StreamCall{what, sim::Calls().size()});
}

} // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode)
{
    Note(std::string("fopen ") + path + " " + mode);
    if (openFails && strcmp(mode, "r+b") == 0) {
        errno = EACCES; // as when another program has just opened the new file without sharing
        return nullptr;
    }
    FILE* file = __real_fopen(path, mode);
    if (file != nullptr && diskFull) {
        // The file stays where it is; its bytes go to a device that refuses
        // them as a full disk does: taken into the buffer, ENOSPC on flush.
        __real_fclose(file);
        file = __real_fopen("/dev/full", "r+b");
    }
    return file;
}

extern "C" size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* file)
{
    if (writeFails) {
        return __real_fwrite(data, size, count / 2, file);
    }
    return __real_fwrite(data, size, count, file);
}

extern "C" int __wrap_fflush(FILE* file)
{
    int result = __real_fflush(file);
    return flushFails ? EOF : result;
}

extern "C" int __wrap_fclose(FILE* file)
{
    closeCalls++;
    Note("fclose");
    int result = __real_fclose(file);
    return closeFails ? EOF : result;
}

namespace {

const char kOlder[] = "an older and much longer report\r\nthat must survive a failed save\r\n";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

class TocFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        ResetStreams();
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
        ResetStreams();
        for (const std::string& name : FolderEntries(dir_)) {
            unlink((dir_ + "/" + name).c_str());
        }
        rmdir(dir_.c_str());
        sim::Reset();
    }
    static void ResetStreams()
    {
        diskFull = false;
        openFails = false;
        writeFails = false;
        flushFails = false;
        closeFails = false;
        closeCalls = 0;
        streamCalls.clear();
    }
    void WriteOlder()
    {
        std::ofstream old(path_, std::ios::binary);
        old << kOlder;
    }
    // WriteTocFile with the stream faults switched off again before anything is checked.
    int Save(int* count)
    {
        int opened = WriteTocFile(path_.c_str(), count);
        ResetStreams();
        return opened;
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
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"}) << "no temporary file left";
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
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"});
}

TEST_F(TocFileTest, UnopenablePathIsNotAFileWritten)
{
    int count = 12345;
    std::string missing = dir_ + "/no such folder/toc.txt";
    EXPECT_EQ(WriteTocFile(missing.c_str(), &count), 0);
    EXPECT_EQ(count, 12345);
}

TEST_F(TocFileTest, FullDiskIsAFailureNotACountAndKeepsTheOlderFile)
{
    // The stream takes the bytes into its buffer; the disk refuses them on flush.
    WriteOlder();
    diskFull = true;
    int count = 0;
    ASSERT_EQ(Save(&count), 1);
    EXPECT_LT(count, 0);
    EXPECT_EQ(ReadFile(path_), kOlder);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"}) << "the temporary file is removed";
}

// Every step that can fail, one at a time: the save fails, the older file is
// byte for byte as it was, and no temporary file is left beside it.
struct FailedStepCase {
    const char* name;
    DWORD tempFileFails;     // GetTempFileNameA's error
    bool numberedDespiteFailure;
    bool openFails;
    bool writeFails;
    bool flushFails;
    bool closeFails;
    DWORD moveFileExFails;
    DWORD deleteFileFails;
    int opened;     // WriteTocFile's result
    int closeCalls; // the file written is closed once
};

void PrintTo(const FailedStepCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedStepTest : public TocFileTest, public ::testing::WithParamInterface<FailedStepCase> {};

TEST_P(FailedStepTest, KeepsTheOlderFile)
{
    const FailedStepCase& c = GetParam();
    WriteOlder();
    sim::SetTempFileFails(c.tempFileFails);
    sim::SetTempFileNumberedDespiteFailure(c.numberedDespiteFailure);
    sim::SetMoveFileExFails(c.moveFileExFails);
    sim::SetDeleteFileFails(path_, c.deleteFileFails);
    openFails = c.openFails;
    writeFails = c.writeFails;
    flushFails = c.flushFails;
    closeFails = c.closeFails;
    // An error left over from before: the save must not take it for its own.
    SetLastError(ERROR_ACCESS_DENIED);
    int count = 12345;
    int opened = WriteTocFile(path_.c_str(), &count);
    int closes = closeCalls;
    ResetStreams();
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(count, c.opened ? -1 : 12345);
    EXPECT_EQ(closes, c.closeCalls);
    EXPECT_EQ(ReadFile(path_), kOlder);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"}) << "the temporary file is removed";
    for (const sim::Call& call : sim::CallsTo("DeleteFileA")) {
        EXPECT_FALSE(call.text == path_ && call.result != 0) << "the older file deleted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Step, FailedStepTest,
    ::testing::Values(
        // name, temp fails, numbered, open, write, flush, close, move, delete, opened, closes
        FailedStepCase{"TempFileCannotBeMadeOnAFullDisk", ERROR_DISK_FULL, false, false, false, false, false, 0, 0, 0, 0},
        FailedStepCase{"TempFileCannotBeMadeButIsNumberedAsWineDoes", ERROR_DISK_FULL, true, false, false, false, false, 0,
                       0, 0, 0},
        FailedStepCase{"TempFileMadeButNotOpened", 0, false, true, false, false, false, 0, 0, 0, 0},
        FailedStepCase{"WriteFails", 0, false, false, true, false, false, 0, 0, 1, 1},
        FailedStepCase{"FlushFails", 0, false, false, false, true, false, 0, 0, 1, 1},
        FailedStepCase{"OnlyCloseFails", 0, false, false, false, false, true, 0, 0, 1, 1},
        FailedStepCase{"FlushAndCloseFail", 0, false, false, false, true, true, 0, 0, 1, 1},
        FailedStepCase{"ReplaceRefusedForATargetHeldOpen", 0, false, false, false, false, false, ERROR_ACCESS_DENIED, 0, 1,
                       1},
        FailedStepCase{"OlderFileCannotBeDeletedWithoutMoveFileEx", 0, false, false, false, false, false,
                       ERROR_CALL_NOT_IMPLEMENTED, ERROR_ACCESS_DENIED, 1, 1}),
    [](const ::testing::TestParamInfo<FailedStepCase>& info) { return info.param.name; });

// The report is written into a new file of the target's folder, and nothing
// touches the target until that file is complete and closed: then one
// MoveFileExA puts it in place.
TEST_F(TocFileTest, NothingTouchesTheTargetBeforeTheCompleteFileReplacesIt)
{
    WriteOlder();
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, static_cast<int>(strlen(TocFileText)));
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));

    EXPECT_EQ(sim::CallSequence(), (std::vector<std::string>{"GetTempFileNameA", "MoveFileExA"}));
    std::vector<sim::Call> calls = sim::Calls();
    std::vector<sim::Call> temp = sim::CallsTo("GetTempFileNameA");
    ASSERT_EQ(temp.size(), 1u);
    EXPECT_EQ(temp[0].text, dir_ + "/");
    EXPECT_EQ(temp[0].args[1], 0u) << "uUnique 0: the call makes the file";
    std::vector<sim::Call> moves = sim::CallsTo("MoveFileExA");
    ASSERT_EQ(moves.size(), 1u);
    const std::string tempName = moves[0].text;
    EXPECT_EQ(tempName.compare(0, dir_.size() + 1, dir_ + "/"), 0) << tempName;
    EXPECT_EQ(moves[0].newName, path_);
    EXPECT_EQ(moves[0].args[0], static_cast<uint64_t>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));

    ASSERT_EQ(streamCalls.size(), 2u);
    EXPECT_EQ(streamCalls[0].what, "fopen " + tempName + " r+b") << "the file GetTempFileNameA made";
    EXPECT_EQ(streamCalls[1].what, "fclose");
    size_t moveIndex = 0;
    while (calls[moveIndex].function != "MoveFileExA") {
        moveIndex++;
    }
    EXPECT_LE(streamCalls[1].machineCalls, moveIndex) << "closed before the replace";
    for (size_t i = 0; i < calls.size(); i++) {
        if (i != moveIndex) {
            EXPECT_NE(calls[i].text, path_) << calls[i].function;
        }
    }
}

// Where MoveFileExA is not implemented (the 9x family), the older file is
// deleted and the new one moved to its name, only once it is complete.
struct NineXCase {
    const char* name;
    bool olderFile;
    DWORD moveFileFails;
    int count; // -1: failed
};

void PrintTo(const NineXCase& c, std::ostream* os)
{
    *os << c.name;
}

class NineXTest : public TocFileTest, public ::testing::WithParamInterface<NineXCase> {};

TEST_P(NineXTest, DeletesThenMoves)
{
    const NineXCase& c = GetParam();
    if (c.olderFile) {
        WriteOlder();
    }
    sim::SetMoveFileExFails(ERROR_CALL_NOT_IMPLEMENTED);
    sim::SetMoveFileFails(c.moveFileFails);
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, c.count < 0 ? -1 : static_cast<int>(strlen(TocFileText)));
    // A move that fails where there was no older file takes the temporary file away after it.
    bool removesTemp = c.count < 0 && !c.olderFile;
    std::vector<std::string> sequence{"GetTempFileNameA", "MoveFileExA", "DeleteFileA", "MoveFileA"};
    if (removesTemp) {
        sequence.push_back("DeleteFileA");
    }
    EXPECT_EQ(sim::CallSequence(), sequence);
    std::vector<sim::Call> deletes = sim::CallsTo("DeleteFileA");
    ASSERT_EQ(deletes.size(), removesTemp ? 2u : 1u);
    EXPECT_EQ(deletes[0].text, path_);
    EXPECT_EQ(deletes[0].result, c.olderFile ? 1u : 0u);
    std::vector<sim::Call> moves = sim::CallsTo("MoveFileA");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].text, sim::CallsTo("MoveFileExA")[0].text);
    EXPECT_EQ(moves[0].newName, path_);
    std::vector<std::string> entries = FolderEntries(dir_);
    if (removesTemp) {
        EXPECT_EQ(deletes[1].text, moves[0].text);
        EXPECT_EQ(entries, std::vector<std::string>{});
    } else if (c.count < 0) {
        // The older file is gone: the new report is the only copy left, so it stays.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(dir_ + "/" + entries[0], moves[0].text);
        EXPECT_EQ(ReadFile(moves[0].text), std::string(TocDisplayText));
    } else {
        EXPECT_EQ(entries, std::vector<std::string>{"toc.txt"});
        EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
    }
}

INSTANTIATE_TEST_SUITE_P(
    MoveFileExNotImplemented, NineXTest,
    ::testing::Values(NineXCase{"OverAnOlderFile", true, 0, 1}, NineXCase{"ANewName", false, 0, 1},
                      NineXCase{"MoveFailsAfterTheDelete", true, ERROR_ACCESS_DENIED, -1},
                      NineXCase{"MoveFailsForANewName", false, ERROR_ACCESS_DENIED, -1}),
    [](const ::testing::TestParamInfo<NineXCase>& info) { return info.param.name; });

// A folder that allows no new files, whatever GetTempFileNameA answers
// (Windows 0, Wine 8 the number of the file it could not make): the target
// itself is written, as it was before saves went through a temporary file.
struct ClosedFolderCase {
    const char* name;
    bool numberedDespiteFailure;
};

void PrintTo(const ClosedFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClosedFolderTest : public TocFileTest, public ::testing::WithParamInterface<ClosedFolderCase> {};

TEST_P(ClosedFolderTest, WritesTheTargetItself)
{
    WriteOlder();
    sim::SetTempFileFails(ERROR_ACCESS_DENIED);
    sim::SetTempFileNumberedDespiteFailure(GetParam().numberedDespiteFailure);
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, static_cast<int>(strlen(TocFileText)));
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"});
    EXPECT_EQ(sim::CountCalls("MoveFileExA"), 0);
    ASSERT_FALSE(streamCalls.empty());
    EXPECT_EQ(streamCalls.back().what, "fclose");
    EXPECT_EQ(streamCalls[streamCalls.size() - 2].what, "fopen " + path_ + " wb");
}

INSTANTIATE_TEST_SUITE_P(NoNewFiles, ClosedFolderTest,
                         ::testing::Values(ClosedFolderCase{"AsWindowsAnswers", false},
                                           ClosedFolderCase{"AsWineAnswers", true}),
                         [](const ::testing::TestParamInfo<ClosedFolderCase>& info) { return info.param.name; });

TEST_F(TocFileTest, ClosedFolderOnAFullDiskIsAFailure)
{
    // Writing the target itself can still fail: it is a failure, not a count.
    WriteOlder();
    sim::SetTempFileFails(ERROR_ACCESS_DENIED);
    diskFull = true;
    int count = 0;
    ASSERT_EQ(Save(&count), 1);
    EXPECT_EQ(count, -1);
}

TEST_F(TocFileTest, FlushAndCloseSucceedingGiveTheCount)
{
    closeCalls = 0;
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, static_cast<int>(strlen(TocFileText)));
    EXPECT_EQ(closeCalls, 1);
}

} // namespace
