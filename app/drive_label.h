// The drive list's label of one device: its number and its name.
#ifndef OMBRIX_DRIVE_LABEL_H
#define OMBRIX_DRIVE_LABEL_H

#define DRIVE_LABEL_SIZE 100

// Writes "NN) name" for the 1-based device number into label, which holds
// DRIVE_LABEL_SIZE bytes; a name longer than the rest of the label is cut.
void FormatDriveLabel(char* label, int number, const char* name);

#endif
