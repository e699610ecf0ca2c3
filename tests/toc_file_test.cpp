// Writing the report file: CR LF line ends on every platform, no failure
// reported as success, a failed save that leaves the older file as it was,
// and a saved file that stays what the older one was.
#include "sim_win32.h"
#include "toc_file.h"
#include "toc_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kShorter[] = "an older report\r\n";
const char kLonger[] = "an older and much longer report\r\nthat must survive a failed save\r\n"
                       "and is longer than the new report that takes its place\r\n";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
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
        char pattern[] = "/tmp/ombrix-toc-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/toc.txt";
        strcpy(TocFileText, "Track (01)\taudio\t00:02:00\tLBA=000000\nLeadout: 00:12:00\tLBA 000750\n");
        strcpy(TocDisplayText,
               "Track (01)\taudio\t00:02:00\tLBA=000000\r\nLeadout: 00:12:00\tLBA 000750\r\n");
        ASSERT_LT(strlen(kShorter), strlen(TocDisplayText));
        ASSERT_GT(strlen(kLonger), strlen(TocDisplayText));
    }
    void TearDown() override
    {
        RemoveAll(dir_);
        sim::Reset();
    }
    static void RemoveAll(const std::string& dir)
    {
        for (const std::string& name : FolderEntries(dir)) {
            std::string path = dir + "/" + name;
            struct stat entry;
            if (lstat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
                RemoveAll(path);
            } else {
                unlink(path.c_str());
            }
        }
        rmdir(dir.c_str());
    }
    // A folder in the test's own, its path MAX_PATH - 12 characters long: too
    // long for GetTempFileNameA, while a short name in it still fits MAX_PATH.
    std::string MakeLongFolder() const
    {
        std::string folder = dir_ + "/";
        folder += std::string(MAX_PATH - 12 - folder.size(), 'f');
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        return folder;
    }
    int SavedCount() const { return static_cast<int>(strlen(TocFileText)); }
    std::string dir_;
    std::string path_;
};

TEST_F(TocFileTest, WritesTheDisplayedBytesAndCountsTheFileText)
{
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, SavedCount());
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"}) << "no temporary file left";
    EXPECT_EQ(sim::OpenHandleCount(), 0);
}

TEST_F(TocFileTest, ReplacesALongerFileWhole)
{
    WriteFileText(path_, std::string(5000, 'x'));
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
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{});
}

// An older file is written in place: its bytes are read first, the new ones
// written over them, the end cut after them, and the whole flushed before
// the file is closed. Nothing truncates it before the new bytes are taken.
TEST_F(TocFileTest, OlderFileIsReadThenOverwrittenThenCutThenFlushed)
{
    WriteFileText(path_, kLonger);
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, SavedCount());
    EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
    EXPECT_EQ(sim::CallSequence(),
              (std::vector<std::string>{"CreateFileA", "GetFileInformationByHandle", "ReadFile", "SetFilePointer",
                                        "WriteFile", "SetEndOfFile", "FlushFileBuffers", "CloseHandle"}));
    std::vector<sim::Call> opens = sim::CallsTo("CreateFileA");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].text, path_);
    EXPECT_EQ(opens[0].args[3], static_cast<uint64_t>(OPEN_EXISTING)) << "the older file is never made anew";
    EXPECT_EQ(sim::CallsTo("SetEndOfFile")[0].args.back(), strlen(TocDisplayText));
    EXPECT_EQ(sim::CountCalls("GetTempFileNameA"), 0);
    EXPECT_EQ(sim::OpenHandleCount(), 0);
}

// A new name: the report goes to a temporary file of the folder, reaches the
// disk, and only then takes the name, with a move that replaces nothing.
TEST_F(TocFileTest, NewNameGetsAFlushedTemporaryFileMovedToIt)
{
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, SavedCount());
    EXPECT_EQ(sim::CallSequence(),
              (std::vector<std::string>{"CreateFileA", "GetTempFileNameA", "CreateFileA", "SetFilePointer",
                                        "WriteFile", "SetEndOfFile", "FlushFileBuffers", "CloseHandle",
                                        "MoveFileA"}));
    std::vector<sim::Call> temp = sim::CallsTo("GetTempFileNameA");
    ASSERT_EQ(temp.size(), 1u);
    EXPECT_EQ(temp[0].text, dir_ + "/");
    EXPECT_EQ(temp[0].args[1], 0u) << "uUnique 0: the call makes the file";
    std::vector<sim::Call> opens = sim::CallsTo("CreateFileA");
    ASSERT_EQ(opens.size(), 2u);
    std::vector<sim::Call> moves = sim::CallsTo("MoveFileA");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(opens[1].text, moves[0].text) << "the file GetTempFileNameA made is the one moved";
    EXPECT_EQ(opens[1].args[3], static_cast<uint64_t>(OPEN_EXISTING));
    EXPECT_EQ(moves[0].newName, path_);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"});
}

// What the older file is stays: the save writes into it, so its mode, owner,
// attributes, other names and the file a link leads to are the same after.
struct KeptCase {
    const char* name;
    mode_t mode;          // the older file's mode
    DWORD attributes;     // hidden, system, set as Wine keeps them
    bool symbolicLink;    // the name leads to a file elsewhere
    bool secondName;      // the file has a second name
    bool otherOwner;      // another user owns it (needs root to set up)
};

void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptTest : public TocFileTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptTest, TheFileStaysWhatItWas)
{
    const KeptCase& c = GetParam();
    if (c.otherOwner && geteuid() != 0) {
        GTEST_SKIP() << "giving the file another owner needs root";
    }
    std::string file = c.symbolicLink ? dir_ + "/elsewhere.txt" : path_;
    WriteFileText(file, kLonger);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (c.otherOwner) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    if (c.symbolicLink) {
        ASSERT_EQ(symlink("elsewhere.txt", path_.c_str()), 0);
    }
    std::string second = dir_ + "/second.txt";
    if (c.secondName) {
        ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
    }
    if (c.attributes != 0) {
        ASSERT_TRUE(SetFileAttributesA(file.c_str(), c.attributes));
    }
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    DWORD attributesBefore = GetFileAttributesA(file.c_str());

    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, SavedCount());

    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), attributesBefore);
    EXPECT_EQ(ReadFile(file), std::string(TocDisplayText));
    struct stat name;
    ASSERT_EQ(lstat(path_.c_str(), &name), 0);
    EXPECT_EQ(S_ISLNK(name.st_mode), c.symbolicLink) << "a link stays a link";
    if (c.secondName) {
        EXPECT_EQ(ReadFile(second), std::string(TocDisplayText)) << "both names show the report";
    }
}

INSTANTIATE_TEST_SUITE_P(
    OlderFile, KeptTest,
    ::testing::Values(KeptCase{"PrivateMode0600", 0600, 0, false, false, false},
                      KeptCase{"GroupMode0640", 0640, 0, false, false, false},
                      KeptCase{"HiddenAndSystem", 0644, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false, false,
                               false},
                      KeptCase{"SymbolicLink", 0600, 0, true, false, false},
                      KeptCase{"SecondName", 0644, 0, false, true, false},
                      KeptCase{"AnotherOwner", 0644, 0, false, false, true}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

// Every way that saving over an older file can fail: the save fails, and the
// older file holds its bytes and its length as before, with no other file
// beside it and no handle left open.
struct OlderFailsCase {
    const char* name;
    const char* older;
    int64_t diskRoom;     // -1: no limit
    DWORD flushFails;
    bool readOnly;
    bool readOnlyOpens;   // Wine run by root opens a read-only file to write
    bool heldOpen;        // another program holds it without sharing
    bool closedFolder;    // the folder takes no new file
    int opened;           // WriteTocFile's result
};

void PrintTo(const OlderFailsCase& c, std::ostream* os)
{
    *os << c.name;
}

class OlderFailsTest : public TocFileTest, public ::testing::WithParamInterface<OlderFailsCase> {};

TEST_P(OlderFailsTest, KeepsTheOlderFile)
{
    const OlderFailsCase& c = GetParam();
    WriteFileText(path_, c.older);
    if (c.readOnly) {
        ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    }
    sim::SetDiskRoom(c.diskRoom);
    sim::SetFlushFails(c.flushFails);
    sim::SetReadOnlyOpensForWriting(c.readOnlyOpens);
    if (c.heldOpen) {
        sim::SetFileHeldOpen(path_);
    }
    if (c.closedFolder) {
        sim::SetTempFileFails(ERROR_ACCESS_DENIED);
    }
    // An error left over from before: the save must not take it for its own.
    SetLastError(ERROR_FILE_NOT_FOUND);
    int count = 12345;
    EXPECT_EQ(WriteTocFile(path_.c_str(), &count), c.opened);
    EXPECT_EQ(count, c.opened ? -1 : 12345);
    EXPECT_EQ(ReadFile(path_), std::string(c.older));
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"toc.txt"});
    EXPECT_EQ(sim::OpenHandleCount(), 0);
    if (!c.opened) {
        EXPECT_EQ(sim::CountCalls("WriteFile"), 0) << "refused before anything is written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Step, OlderFailsTest,
    ::testing::Values(
        // name, older, room, flush, read-only, opens anyway, held, closed folder, opened
        OlderFailsCase{"DiskFillsPartWayThroughTheLongerReport", kShorter, 3, 0, false, false, false, false, 1},
        OlderFailsCase{"DiskAlreadyFull", kShorter, 0, 0, false, false, false, false, 1},
        OlderFailsCase{"ClosedFolderOnAFullDisk", kShorter, 0, 0, false, false, false, true, 1},
        OlderFailsCase{"FlushFailsOverAShorterFile", kShorter, -1, ERROR_GEN_FAILURE, false, false, false, false, 1},
        OlderFailsCase{"FlushFailsOverALongerFile", kLonger, -1, ERROR_GEN_FAILURE, false, false, false, false, 1},
        OlderFailsCase{"ReadOnlyAsWindowsRefusesIt", kLonger, -1, 0, true, false, false, false, 0},
        OlderFailsCase{"ReadOnlyOpenedAsWineRunByRootDoes", kLonger, -1, 0, true, true, false, false, 0},
        OlderFailsCase{"HeldOpenWithoutSharing", kLonger, -1, 0, false, false, true, false, 0}),
    [](const ::testing::TestParamInfo<OlderFailsCase>& info) { return info.param.name; });

// A folder closed to new files still gets the report in its older file,
// and so does a full disk where the new bytes take no more room than the old.
TEST_F(TocFileTest, ClosedFolderGetsTheReportInItsOlderFile)
{
    struct {
        const char* older;
        int64_t diskRoom;
    } cases[] = {{kShorter, -1}, {kLonger, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.older);
        sim::Reset();
        WriteFileText(path_, c.older);
        sim::SetDiskRoom(c.diskRoom);
        sim::SetTempFileFails(ERROR_ACCESS_DENIED);
        int count = 0;
        ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
        EXPECT_EQ(count, SavedCount());
        EXPECT_EQ(ReadFile(path_), std::string(TocDisplayText));
    }
}

// Every way that saving to a new name can fail: the save fails and no file
// is left, neither under the name nor beside it.
struct NewNameFailsCase {
    const char* name;
    DWORD tempFileFails;  // the folder takes no new file: GetTempFileNameA's error, and CreateFileA's
    bool numberedDespiteFailure;
    int64_t diskRoom;
    DWORD flushFails;
    DWORD moveFails;
    int opened;
};

void PrintTo(const NewNameFailsCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewNameFailsTest : public TocFileTest, public ::testing::WithParamInterface<NewNameFailsCase> {};

TEST_P(NewNameFailsTest, LeavesNoFile)
{
    const NewNameFailsCase& c = GetParam();
    sim::SetTempFileFails(c.tempFileFails);
    sim::SetTempFileNumberedDespiteFailure(c.numberedDespiteFailure);
    sim::SetDiskRoom(c.diskRoom);
    sim::SetFlushFails(c.flushFails);
    sim::SetMoveFileFails(c.moveFails);
    int count = 12345;
    EXPECT_EQ(WriteTocFile(path_.c_str(), &count), c.opened);
    EXPECT_EQ(count, c.opened ? -1 : 12345);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{});
    EXPECT_EQ(sim::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Step, NewNameFailsTest,
    ::testing::Values(
        // name, temp fails, numbered, room, flush, move, opened
        NewNameFailsCase{"ClosedFolderAsWindowsAnswers", ERROR_ACCESS_DENIED, false, -1, 0, 0, 0},
        NewNameFailsCase{"ClosedFolderAsWineAnswers", ERROR_ACCESS_DENIED, true, -1, 0, 0, 0},
        NewNameFailsCase{"FullFolderAndDisk", ERROR_DISK_FULL, true, 0, 0, 0, 0},
        NewNameFailsCase{"DiskFillsPartWay", 0, false, 10, 0, 0, 1},
        NewNameFailsCase{"FlushFails", 0, false, -1, ERROR_GEN_FAILURE, 0, 1},
        NewNameFailsCase{"AFileTakesTheNameMeanwhile", 0, false, -1, 0, ERROR_ALREADY_EXISTS, 1}),
    [](const ::testing::TestParamInfo<NewNameFailsCase>& info) { return info.param.name; });

// A file that the save made but cannot remove (held by a scanner, say) is
// emptied first: no part of a report is left that looks like one.
TEST_F(TocFileTest, TemporaryFileThatCannotBeRemovedIsLeftEmpty)
{
    sim::SetFlushFails(ERROR_GEN_FAILURE);
    std::string temp = dir_ + "/omb1.tmp"; // the machine's first temporary name
    sim::SetDeleteFileFails(temp, ERROR_SHARING_VIOLATION);
    int count = 0;
    ASSERT_EQ(WriteTocFile(path_.c_str(), &count), 1);
    EXPECT_EQ(count, -1);
    ASSERT_EQ(sim::CallsTo("DeleteFileA").size(), 1u);
    EXPECT_EQ(sim::CallsTo("DeleteFileA")[0].text, temp);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"omb1.tmp"});
    EXPECT_EQ(ReadFile(temp), "");
    EXPECT_EQ(sim::CountCalls("MoveFileA"), 0);
}

// A folder too long for GetTempFileNameA (more than MAX_PATH - 14
// characters) while the file's own path fits: saved under its name, and no
// stray file, also where Wine would have made one under a cut name.
TEST_F(TocFileTest, LongFolderIsSavedWithNothingLeftBeside)
{
    std::string folder = MakeLongFolder();
    std::string path = folder + "/r.txt";
    ASSERT_GT(folder.size() + 1, static_cast<size_t>(MAX_PATH - 14));
    ASSERT_LT(path.size(), static_cast<size_t>(MAX_PATH));
    for (bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "as Wine answers" : "as Windows answers");
        sim::Reset();
        unlink(path.c_str());
        sim::SetTempFileNumberedDespiteFailure(wine);
        int count = 0;
        ASSERT_EQ(WriteTocFile(path.c_str(), &count), 1);
        EXPECT_EQ(count, SavedCount());
        EXPECT_EQ(ReadFile(path), std::string(TocDisplayText));
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"r.txt"});
    }
}

// The same folder on a full disk: the name made directly is removed again
// when its bytes do not fit.
TEST_F(TocFileTest, LongFolderOnAFullDiskLeavesNoFile)
{
    std::string folder = MakeLongFolder();
    std::string path = folder + "/r.txt";
    sim::SetDiskRoom(5);
    int count = 0;
    ASSERT_EQ(WriteTocFile(path.c_str(), &count), 1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
    std::vector<sim::Call> deletes = sim::CallsTo("DeleteFileA");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].text, path);
    EXPECT_EQ(deletes[0].result, 1u);
}

} // namespace
