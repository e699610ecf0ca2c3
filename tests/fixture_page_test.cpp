// sim/fixtures.md against what it documents: the statement table, and the
// simulated machine's own faults.
#include "statements_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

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
    std::string written = page.substr(begin, end + std::string(SIM_PAGE_END).size() + 1 - begin);
    EXPECT_EQ(written, SimFixture_StatementsPage())
        << "sim/fixtures.md differs from the statement table: put in the output of fixture_info --page";
}

// Every fault that the simulated machine sets outside a fixture is listed on the page.
TEST(FixturePage, ListsEveryFaultOfTheOperatingSystem)
{
    std::string page = ReadSource("sim/fixtures.md");
    std::string header = ReadSource("sim/win32/sim_win32.h");
    std::regex setter("\\nvoid (Set[A-Za-z0-9]+)\\(");
    int found = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), setter), last; it != last; ++it) {
        found++;
        EXPECT_NE(page.find("`sim::" + (*it)[1].str() + "("), std::string::npos) << (*it)[1].str();
    }
    EXPECT_GT(found, 0) << "no Set... call found in sim_win32.h";
}

} // namespace
