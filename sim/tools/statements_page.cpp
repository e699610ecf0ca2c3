// The statements' table as the page shows it.
#include "statements_page.h"

#include "fixture_statements.h"

namespace {

std::string Fronts(int fronts)
{
    char names[64];
    SimFixture_FrontNames(fronts, names, sizeof(names));
    return names;
}

// Where a statement may stand, with the fronts that honour it there.
std::string Where(const SimStatement& statement)
{
    // A nonzero alone mask settles the cell, and the two below masks are then not looked at. With
    // all three masks zero the cell comes out empty.
    if (statement.alone != 0) {
        return "alone: " + Fronts(statement.alone);
    }
    std::string where;
    if (statement.belowDevice != 0) {
        where = "below device: " + Fronts(statement.belowDevice);
    }
    // The separator appears only when both places apply, as in "below device: X; below drive: Y".
    if (statement.belowDrive != 0) {
        where += (where.empty() ? "" : "; ") + std::string("below drive: ") + Fronts(statement.belowDrive);
    }
    return where;
}

// A table cell: a '|' would end it.
std::string Cell(const char* text)
{
    std::string cell;
    for (const char* at = text; *at != 0; at++) {
        // Syntax such as audio|data becomes audio\|data and stays in one cell. Line breaks pass
        // through unchanged and would end the row, so the statement texts must hold none.
        if (*at == '|') {
            cell += '\\';
        }
        cell += *at;
    }
    return cell;
}

} // namespace

std::string SimFixture_StatementsPage()
{
    std::string page = SIM_PAGE_BEGIN "\n\n"
                       "| statement | where, and the fronts that honour it there | sets | default | meaning |\n"
                       "|---|---|---|---|---|\n";
    int count = 0;
    const SimStatement* statements = SimFixture_Statements(&count);
    for (int i = 0; i < count; i++) {
        const SimStatement& s = statements[i];
        std::string syntax = s.keyword;
        if (s.arguments[0] != 0) {
            syntax += std::string(" ") + s.arguments;
        }
        // Where's text goes in without Cell, so front names must not contain a '|'.
        page += "| `" + Cell(syntax.c_str()) + "` | " + Where(s) + " | " + Cell(s.fields) + " | " + Cell(s.byDefault) +
                " | " + Cell(s.meaning) + " |\n";
    }
    return page + "\n" SIM_PAGE_END "\n";
}
