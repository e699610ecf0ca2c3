// sim/fixtures.md against what it documents (the statement table, and the
// simulated machine's own faults), and fixture_info, which the Python rig asks.
#include "statements_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Compares the fixture page with its two sources: the table between the markers must equal
// SimFixture_StatementsPage() character for character, and the setters found in the simulator's
// header must be mentioned on the page. The FixtureInfo tests run the built program as a child
// process through RunFixtureInfo, which passes the text in a temporary file and returns output,
// errors and exit code. ReadSource gives empty text for a file it cannot open, which the tests
// then report as absent markers or setters.
std::string ReadSource(const std::string& path)
{
    std::ifstream file(std::string(OMBRIX_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(FixturePage, TableIsTheStatementTable)
{
    std::string page = ReadSource("sim/fixtures.md");
    size_t begin = page.find(SIM_PAGE_BEGIN);
    size_t end = page.find(SIM_PAGE_END);
    ASSERT_NE(begin, std::string::npos) << "sim/fixtures.md lacks the statements' table";
    ASSERT_NE(end, std::string::npos);
    // The extra 1 takes in the character after the end marker, normally its line break, so that it
    // is compared too.
    std::string written = page.substr(begin, end + std::string(SIM_PAGE_END).size() + 1 - begin);
    EXPECT_EQ(written, SimFixture_StatementsPage())
        << "sim/fixtures.md differs from the statement table: put in the output of fixture_info --page";
}

// Every fault that the simulated machine sets outside a fixture is listed on the page.
TEST(FixturePage, ListsEveryFaultOfTheOperatingSystem)
{
    std::string page = ReadSource("sim/fixtures.md");
    std::string header = ReadSource("sim/win32/sim_win32.h");
    // The leading line break restricts the match to declarations that start a line. Group 1 is the
    // bare name, so "void SetX(" requires "`sim::SetX(" on the page.
    std::regex setter("\\nvoid (Set[A-Za-z0-9]+)\\(");
    int found = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), setter), last; it != last; ++it) {
        found++;
        EXPECT_NE(page.find("`sim::" + (*it)[1].str() + "("), std::string::npos) << (*it)[1].str();
    }
    // Without this, a header that yields no match would pass on an empty loop.
    EXPECT_GT(found, 0) << "no Set... call found in sim_win32.h";
}

// fixture_info's output and exit code, its standard error in *errors with the file's name as FILE.
int RunFixtureInfo(const std::string& arguments, const std::string& text, std::string* output, std::string* errors)
{
    // mkstemp replaces the X's in place, so this has to be a writable array. Afterwards it holds
    // the real path.
    char path[] = "/tmp/fixture_info_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::string errorPath = std::string(path) + ".err";
    // The pipe carries standard output alone, hence the separate file for the errors. The
    // arguments stay unquoted so that the shell splits "--for wine" into two words.
    std::string command = std::string(FIXTURE_INFO) + " " + arguments + " " + path + " 2>" + errorPath;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t got = 0;
    output->clear();
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output->append(buffer, got);
    }
    // pclose waits for the child, so the error file is complete before it is read below.
    int status = pclose(pipe);
    std::ifstream error(errorPath);
    std::ostringstream errorText;
    errorText << error.rdbuf();
    *errors = errorText.str();
    unlink(path);
    unlink(errorPath.c_str());
    std::string named = path;
    // The random path becomes a fixed word, so "/tmp/fixture_info_test_Ab12Cd:2: ..." compares as
    // "FILE:2: ...". The loop ends because "FILE" does not contain the path.
    for (size_t at = errors->find(named); at != std::string::npos; at = errors->find(named)) {
        errors->replace(at, named.size(), "FILE");
    }
    // A child that did not exit normally gives -1, which matches neither 0 nor 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FixtureInfo, PrintsTheMachine)
{
    std::string output;
    std::string errors;
    int code = RunFixtureInfo("", "exports GetASPI32SupportInfo\ndevice 0 1 0\nname ACME CD\ntrack 1 audio 0\n"
                                  "track 2 data 9000\nleadout 20000\ndrive E e.dev\nno_disc\n",
                              &output, &errors);
    EXPECT_EQ(code, 0) << errors;
    // The 28 TOC bytes are a 4-byte header and three 8-byte descriptors, for two tracks and the
    // leadout. The leadout is audio because its line names no kind, although the last track is
    // data.
    EXPECT_EQ(output, "library support=01 adapters=1 high_bits=0000\n"
                      "exports GetASPI32SupportInfo\n"
                      "device 0 1 0 fronts=aspi\n"
                      "  name ACME CD\n"
                      "  inquiry_bytes 36\n"
                      "  toc_bytes 28\n"
                      "  track 1 audio 0\n"
                      "  track 2 data 9000\n"
                      "  leadout 20000 audio\n"
                      "drive e e.dev fronts=sgio\n"
                      "  inquiry_bytes 0\n"
                      "  toc_bytes 0\n"
                      "  no_disc\n");
}

TEST(FixtureInfo, RefusesWithTheFileAndLine)
{
    struct Case {
        const char* arguments;
        const char* text;
        const char* errors;
    };
    const Case cases[] = {
        {"", "device 0 1 0\nbecomming_ready 3\n", "FILE:2: unknown keyword 'becomming_ready'\n"},
        {"", "drive d d.dev\nvolume_fails 1\n",
         "FILE:2: honoured only by the simulated machine of the host tests 'volume_fails'\n"},
        {"--for wine", "drive_strings 00\n",
         "FILE:1: honoured only by the simulated machine of the host tests 'drive_strings'\n"},
        {"--for machine", "drive d d.dev\ncompletion pending\n",
         "FILE:2: honoured only by the SG_IO test library 'completion'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string output;
        std::string errors;
        EXPECT_EQ(RunFixtureInfo(c.arguments, c.text, &output, &errors), 1);
        EXPECT_EQ(output, "");
        EXPECT_EQ(errors, c.errors);
    }
    std::string output;
    std::string errors;
    // The same text was refused above without "--for machine", so the refusal depends on the
    // chosen target and not on the statement's form.
    EXPECT_EQ(RunFixtureInfo("--for machine", "drive d d.dev\nvolume_fails 1\n", &output, &errors), 0) << errors;
}

} // namespace
