// The TOC report: the track table as text, one line per track and one for
// the lead-out, once with CR LF line ends for the screen and once with LF
// for the file.
#ifndef OMBRIX_TOC_REPORT_H
#define OMBRIX_TOC_REPORT_H

#define TOC_TEXT_SIZE 65536

// An empty display text means that there is no report.
extern char TocDisplayText[TOC_TEXT_SIZE];
extern char TocFileText[TOC_TEXT_SIZE];

// Replaces both texts with the report of the track table as it stands:
// tracks first to last, then the lead-out.
void BuildTocReport(void);

#endif
