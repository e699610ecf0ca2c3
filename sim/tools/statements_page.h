// The statements' part of sim/fixtures.md, written from the statement table
// (fixture_statements.h): fixture_info --page prints it, and a host test
// checks that the page holds it as it stands.
#ifndef OMBRIX_SIM_STATEMENTS_PAGE_H
#define OMBRIX_SIM_STATEMENTS_PAGE_H

#include <string>

// The lines between these two markers of the page are the table's.
#define SIM_PAGE_BEGIN "<!-- statements: written by fixture_info --page from sim/drives/fixture_statements.cpp -->"
#define SIM_PAGE_END "<!-- end of statements -->"

// The markdown table of the statements, one row each, with the markers.
std::string SimFixture_StatementsPage();

#endif
