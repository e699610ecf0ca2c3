// Builds the two report texts from the CD interface's track table.
#include "toc_report.h"

#include "cdif.h"
#include "win32_surface.h"

#include <cstring>

char TocDisplayText[TOC_TEXT_SIZE];
char TocFileText[TOC_TEXT_SIZE];

// Appends line at *end of text; the track table bounds a report far below
// the text's size, and the check keeps it so whatever the table holds.
static void AppendLine(char* text, int* end, const char* line)
{
    int length = static_cast<int>(strlen(line));
    if (*end + length >= TOC_TEXT_SIZE) {
        return;
    }
    memcpy(text + *end, line, static_cast<size_t>(length) + 1);
    *end += length;
}

void BuildTocReport(void)
{
    int lastTrack = CDIF_GetLastTrack();
    int firstTrack = CDIF_GetFirstTrack();
    TocDisplayText[0] = 0;
    TocFileText[0] = 0;
    int displayEnd = 0;
    int fileEnd = 0;

    char displayLine[256];
    char fileLine[256];
    for (int k = firstTrack; k <= lastTrack + 1; k++) {
        PackedMsf msf = CDIF_GetTrackMsf(k);
        int lba = CDIF_GetTrackLba(k);
        int minutes = static_cast<int>((msf >> 24) & 0xFF);
        int seconds = static_cast<int>((msf >> 16) & 0xFF);
        int frames = static_cast<int>((msf >> 8) & 0xFF);
        if (k == lastTrack + 1) {
            wsprintfA(displayLine, "Leadout: %02d:%02d:%02d\tLBA %06d\r\n", minutes, seconds, frames, lba);
            wsprintfA(fileLine, "Leadout: %02d:%02d:%02d\tLBA %06d\n", minutes, seconds, frames, lba);
        } else {
            const char* kind = (msf & 0xFF) != 0 ? "data" : "audio";
            wsprintfA(displayLine, "Track (%02d)\t%s\t%02d:%02d:%02d\tLBA=%06d\r\n", k, kind, minutes,
                      seconds, frames, lba);
            wsprintfA(fileLine, "Track (%02d)\t%s\t%02d:%02d:%02d\tLBA=%06d\n", k, kind, minutes, seconds,
                      frames, lba);
        }
        AppendLine(TocDisplayText, &displayEnd, displayLine);
        AppendLine(TocFileText, &fileEnd, fileLine);
    }
}
