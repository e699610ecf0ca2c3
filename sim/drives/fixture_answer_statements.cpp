// The statements that say what a drive is and holds, and those that
// build its INQUIRY and READ TOC answers.
#include "fixture_parser.h"

#include <cstring>

namespace fixture_parser {

// ---- the statements that build answers ----

// Whether a READ TOC statement that gives the answer `by` that way may come
// after what the drive's answer holds so far.
static int TocMayGoOn(ParseState* state, AnswerSource by, const char* keyword)
{
    // Tested first so that the message names the missing disc and not a repeated answer.
    if (state->tocBy == NO_DISC) {
        Fail(state, "a disc in a drive without a disc", keyword);
        return 0;
    }
    // The same source may go on, so several toc or track statements can follow one another. Once
    // leadout has set BUILT, neither matches and both are refused.
    if (state->tocBy != NONE && state->tocBy != by) {
        Fail(state, "READ TOC answer given twice", keyword);
        return 0;
    }
    return 1;
}

void ParseName(ParseState* state, char** cursor, const char* keyword)
{
    // The rest of the line after one blank, blanks and all.
    char* text = *cursor;
    // Stricter than ParseInquiry: a name must be the only source of the answer, so even a second
    // name is refused.
    if (state->inquiryBy != NONE) {
        Fail(state, "INQUIRY answer given twice", keyword);
        return;
    }
    if (!SimDrive_SetName(state->drive, text)) {
        Fail(state, "name longer than 28 characters", text);
        return;
    }
    // Set only once the name is stored. The cursor then moves to the end of the text because the
    // name takes the whole rest of the line, blanks included, so there is nothing left for
    // ExpectEnd to check.
    state->inquiryBy = BUILT;
    *cursor = text + strlen(text);
}

void ParseInquiry(ParseState* state, char** cursor, const char* keyword)
{
    // Only an answer built from a name is refused; a further inquiry statement after hex lines is
    // let through.
    if (state->inquiryBy == BUILT) {
        Fail(state, "INQUIRY answer given twice", keyword);
        return;
    }
    state->inquiryBy = HEX_LINES;
    ParseHexBytes(state, cursor, keyword, state->drive->inquiry, &state->drive->inquiryLength);
}

void ParseToc(ParseState* state, char** cursor, const char* keyword)
{
    if (!TocMayGoOn(state, HEX_LINES, keyword)) {
        return;
    }
    state->tocBy = HEX_LINES;
    ParseHexBytes(state, cursor, keyword, state->drive->toc, &state->drive->tocLength);
}

void ParseTrack(ParseState* state, char** cursor, const char* keyword)
{
    if (!TocMayGoOn(state, TRACKS_OPEN, keyword)) {
        return;
    }
    // All three words are taken before any is checked. A missing one is null, and the messages
    // below then show the keyword in its place.
    char* number = NextToken(cursor);
    char* kind = NextToken(cursor);
    char* lba = NextToken(cursor);
    SimTrack track;
    unsigned long lbaValue = 0;
    if (!ParseInt(number, 10, SIMDRIVE_MAX_TRACK_NUMBER, &track.number) || track.number < 1) {
        Fail(state, "track needs <number 1-99> audio|data <lba>", number != nullptr ? number : keyword);
        return;
    }
    if (!ParseKind(kind, &track.data)) {
        Fail(state, "track needs <number 1-99> audio|data <lba>", kind != nullptr ? kind : keyword);
        return;
    }
    if (!ParseNumber(lba, 10, 0xFFFFFFFFul, &lbaValue)) {
        Fail(state, "track needs <number 1-99> audio|data <lba>", lba != nullptr ? lba : keyword);
        return;
    }
    // The first track may have any number from 1 to 99, but each later one must be one higher: 5
    // can only be followed by 6. This also keeps the list to 99 entries at most.
    if (state->trackCount > 0 && track.number != state->tracks[state->trackCount - 1].number + 1) {
        Fail(state, "track number does not follow the one before", number);
        return;
    }
    track.lba = lbaValue;
    if (state->trackCount == 0) {
        state->trackLine = state->line;
    }
    state->tracks[state->trackCount++] = track;
    // The answer stays open, with no bytes built yet, until leadout supplies the last address.
    state->tocBy = TRACKS_OPEN;
    ExpectEnd(state, cursor);
}

void ParseLeadout(ParseState* state, char** cursor, const char* keyword)
{
    if (!TocMayGoOn(state, TRACKS_OPEN, keyword)) {
        return;
    }
    // TocMayGoOn lets a drive with no answer yet pass, so the missing track has to be caught here,
    // before SimDrive_BuildToc would refuse an empty list.
    if (state->tocBy == NONE) {
        Fail(state, "leadout without a track", keyword);
        return;
    }
    char* lba = NextToken(cursor);
    char* kind = NextToken(cursor);
    unsigned long lbaValue = 0;
    int data = 0;
    if (!ParseNumber(lba, 10, 0xFFFFFFFFul, &lbaValue)) {
        Fail(state, "leadout needs <lba> [audio|data]", lba != nullptr ? lba : keyword);
        return;
    }
    // The kind is optional, and without it data stays 0, an audio lead-out.
    if (kind != nullptr && !ParseKind(kind, &data)) {
        Fail(state, "leadout needs <lba> [audio|data]", kind);
        return;
    }
    // Track numbers follow one another from 1-99, so the disc always fits.
    SimDrive_BuildToc(state->drive, state->tracks, state->trackCount, lbaValue, data);
    // Closes the answer to further tracks. Even 99 tracks need only 4 + 100 * 8 = 804 bytes, so
    // the result of the build is not looked at.
    state->tocBy = BUILT;
    ExpectEnd(state, cursor);
}

void ParseNoDisc(ParseState* state, char** cursor, const char* keyword)
{
    // Any earlier source conflicts, and so does a second statement of this kind.
    if (state->tocBy != NONE) {
        Fail(state, "a disc in a drive without a disc", keyword);
        return;
    }
    // No bytes are stored: tocLength stays 0, and that is what makes SimDrive_Answer report that
    // no medium is present.
    state->tocBy = NO_DISC;
    ExpectEnd(state, cursor);
}
} // namespace fixture_parser
