#include "drive_label.h"

#include "win32_surface.h"

void FormatDriveLabel(char* label, int number, const char* name)
{
    // Numbers reach 26 at most, so "NN) " takes four characters and the name the rest.
    wsprintfA(label, "%02d) %.95s", number, name);
}
