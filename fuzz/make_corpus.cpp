// Writes the seed corpora of the fuzz targets from fixture texts: each
// device or drive that a fixture describes becomes an input in the layout
// of fuzz_input.h, with its READ TOC answer for fuzz_read_toc and its
// INQUIRY answer for fuzz_inquiry_label. The answers are the simulated
// drive's (fixture_language.h): track lines, names and hex lines alike.
//
//   make_corpus [--check] CORPUS-DIR SEEDS-FIXTURE [FIXTURE...]
//
// SEEDS-FIXTURE (fuzz/seeds.fixture) holds the seeds: a fixture of one
// device or drive below one or more lines
//   # seed TARGET NAME [WORD...]
// each of which writes CORPUS-DIR/TARGET/NAME, TARGET read_toc or
// inquiry_label. The machine is the fixture's, faults and all; the words set
// what belongs to the target:
//   earlier        read_toc: the table already holds an earlier TOC
//   label N        inquiry_label: a label buffer of N bytes, 1-300 (200)
//   number N       inquiry_label: device number N, 1-26 (1)
// Each further FIXTURE (e2e/fixtures/*.fixture) gives one input to each
// target for each of its devices and drives, named e2e_<fixture>_<n>, but
// for those with knobs that the layout does not carry (a device type other
// than CD-ROM, say), which are skipped.
//
// With --check nothing is written, and the exit status says whether the
// corpus holds what would be written. Files it does not name are left alone.
#include "fuzz_input.h"
#include "fixture_language.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kSeedMarker[] = "# seed ";
const char* const kReadToc = "read_toc";
const char* const kInquiryLabel = "inquiry_label";
const int kDefaultLabelSize = 200;
const int kMaxLabelSize = 300;
const int kMaxDeviceNumber = 26;

// One input to write: where, and what the target and the machine add to the drive.
struct Seed {
    std::string target;
    std::string name;
    bool earlier = false;
    int labelSize = kDefaultLabelSize;
    int number = 1;
};

bool checkOnly = false;
int differences = 0;

void Fail(const std::string& where, const std::string& what)
{
    std::fprintf(stderr, "make_corpus: %s: %s\n", where.c_str(), what.c_str());
    std::exit(2);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) {
        Fail(path, "cannot read");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fixture's one device or drive, or every one of them.
std::unique_ptr<SimFixture> Parse(const std::string& where, const std::string& text)
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    SimFixture_Reset(fixture.get());
    if (!SimFixture_Parse(fixture.get(), text.data(), text.size())) {
        const SimFixtureError& error = fixture->errors[0];
        Fail(where, "line " + std::to_string(error.line) + ": " + error.what + " '" + error.token + "'");
    }
    return fixture;
}

int Number(const std::string& where, const std::string& word, int low, int high)
{
    char* end = nullptr;
    long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != 0 || value < low || value > high) {
        Fail(where, "'" + word + "' is not a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value);
}

Seed ParseMarker(const std::string& where, const std::string& line)
{
    std::istringstream words(line.substr(sizeof(kSeedMarker) - 1));
    Seed seed;
    if (!(words >> seed.target >> seed.name) || (seed.target != kReadToc && seed.target != kInquiryLabel)) {
        Fail(where, "a seed line needs read_toc or inquiry_label and a name");
    }
    std::string word;
    while (words >> word) {
        std::string value;
        if (word == "earlier" && seed.target == kReadToc) {
            seed.earlier = true;
        } else if (word == "label" && seed.target == kInquiryLabel && words >> value) {
            seed.labelSize = Number(where, value, 1, kMaxLabelSize);
        } else if (word == "number" && seed.target == kInquiryLabel && words >> value) {
            seed.number = Number(where, value, 1, kMaxDeviceNumber);
        } else {
            Fail(where, "'" + word + "' is not a word of a " + seed.target + " seed");
        }
    }
    return seed;
}

void Append(std::vector<unsigned char>* bytes, const unsigned char* from, int length)
{
    bytes->insert(bytes->end(), from, from + length);
}

// The input for a seed of the device or drive (letter, for a drive), or an
// empty one when the layout cannot carry its knobs: of the letter's faults,
// only a volume that never opens.
std::vector<unsigned char> Input(const Seed& seed, const SimDrive& drive, const SimPassThroughDrive* letter)
{
    bool passThrough = letter != nullptr;
    if (passThrough && (letter->driveType != SIMFIXTURE_DRIVE_CDROM ||
                        (letter->volumeFailures != 0 && letter->volumeFailures != SIMDRIVE_ALWAYS))) {
        return std::vector<unsigned char>();
    }
    static FuzzDevice device; // for its size
    device.passThrough = passThrough;
    device.volumeFails = passThrough && letter->volumeFailures == SIMDRIVE_ALWAYS;
    device.drive = drive;
    unsigned char header[FUZZ_HEADER_SIZE];
    if (!FuzzEncodeHeader(&device, drive.tocFailureDataLength, header)) {
        return std::vector<unsigned char>();
    }
    // The header must read back as the drive it came from.
    static FuzzDevice back;
    FuzzDecodeHeader(header, sizeof(header), &back);
    const SimDrive& knobs = back.drive;
    bool senseBack = true;
    for (int i = 0; i < 3; i++) {
        senseBack = senseBack && knobs.tocFailureSense[i] == drive.tocFailureSense[i] &&
                    knobs.inquirySense[i] == drive.inquirySense[i];
    }
    if (back.passThrough != device.passThrough || back.volumeFails != device.volumeFails ||
        knobs.aspiFaults != drive.aspiFaults || knobs.aspiFaultStatus != drive.aspiFaultStatus || knobs.driverRefusals != drive.driverRefusals ||
        knobs.tocFailures != drive.tocFailures || knobs.tocFailureStatus != drive.tocFailureStatus || !senseBack ||
        knobs.inquiryStatus != drive.inquiryStatus || knobs.discChangedAfter != drive.discChangedAfter ||
        knobs.becomingReady != drive.becomingReady || knobs.completion != drive.completion ||
        knobs.completionDelayMs != drive.completionDelayMs) {
        Fail(seed.name, "the header does not read back as the drive");
    }
    std::vector<unsigned char> input(header, header + sizeof(header));
    if (seed.target == kReadToc) {
        input.push_back(seed.earlier ? 1 : 0);
        Append(&input, drive.tocFailureData, drive.tocFailureDataLength);
        Append(&input, drive.toc, drive.tocLength);
    } else {
        input.push_back(static_cast<unsigned char>((seed.labelSize - 1) & 0xFF));
        input.push_back(static_cast<unsigned char>((seed.labelSize - 1) >> 8));
        input.push_back(static_cast<unsigned char>(seed.number - 1));
        Append(&input, drive.tocFailureData, drive.tocFailureDataLength);
        Append(&input, drive.inquiry, drive.inquiryLength);
    }
    return input;
}

void Write(const std::string& corpus, const Seed& seed, const std::vector<unsigned char>& input)
{
    std::string folder = corpus + "/" + seed.target;
    std::string path = folder + "/" + seed.name;
    if (checkOnly) {
        std::ifstream file(path.c_str(), std::ios::binary);
        std::string held((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file || held != std::string(input.begin(), input.end())) {
            std::printf("differs from the fixtures: %s\n", path.c_str());
            differences++;
        }
        return;
    }
    mkdir(corpus.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (!file) {
        Fail(path, "cannot write");
    }
}

// The one device or drive of a seed's fixture.
void WriteSeeds(const std::string& corpus, const std::string& where, const std::vector<Seed>& seeds,
                const std::string& text)
{
    std::unique_ptr<SimFixture> fixture = Parse(where, text);
    if (fixture->deviceCount + fixture->driveCount != 1) {
        Fail(where, "a seed's fixture describes one device or drive");
    }
    bool passThrough = fixture->driveCount == 1;
    const SimDrive& drive = passThrough ? fixture->drives[0].drive : fixture->devices[0].drive;
    for (const Seed& seed : seeds) {
        std::vector<unsigned char> input = Input(seed, drive, passThrough ? &fixture->drives[0] : nullptr);
        if (input.empty()) {
            Fail(where, "seed " + seed.name + ": a knob the input layout does not carry");
        }
        Write(corpus, seed, input);
    }
}

// The seed fixture: groups of seed lines, each with the fixture below it.
void WriteSeedFixture(const std::string& corpus, const std::string& path)
{
    std::istringstream lines(ReadFile(path));
    std::vector<Seed> seeds;
    std::string text;
    std::string where = path;
    std::string line;
    int number = 0;
    bool inMarkers = false;
    while (std::getline(lines, line)) {
        number++;
        bool marker = line.compare(0, sizeof(kSeedMarker) - 1, kSeedMarker) == 0;
        if (marker && !inMarkers) {
            if (!seeds.empty()) {
                WriteSeeds(corpus, where, seeds, text);
            } else {
                std::unique_ptr<SimFixture> preamble = Parse(path, text);
                if (preamble->deviceCount + preamble->driveCount != 0) {
                    Fail(path, "a device or drive above the first seed line");
                }
            }
            seeds.clear();
            text.clear();
            where = path + ":" + std::to_string(number);
        }
        if (marker) {
            seeds.push_back(ParseMarker(path + ":" + std::to_string(number), line));
        }
        inMarkers = marker;
        // Lines keep their numbers in the group's fixture, for its errors.
        text += (marker ? std::string() : line) + "\n";
    }
    if (!seeds.empty()) {
        WriteSeeds(corpus, where, seeds, text);
    }
}

// Every device and drive of a fixture that the layout can carry, into both corpora.
void WriteFixtureSeeds(const std::string& corpus, const std::string& path)
{
    std::unique_ptr<SimFixture> fixture = Parse(path, ReadFile(path));
    std::string stem = path.substr(path.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find('.'));
    int count = fixture->deviceCount + fixture->driveCount;
    for (int i = 0; i < count; i++) {
        bool passThrough = i >= fixture->deviceCount;
        const SimPassThroughDrive* letter = passThrough ? &fixture->drives[i - fixture->deviceCount] : nullptr;
        const SimDrive& drive = passThrough ? letter->drive : fixture->devices[i].drive;
        for (const char* target : {kReadToc, kInquiryLabel}) {
            Seed seed;
            seed.target = target;
            seed.name = "e2e_" + stem + "_" + std::to_string(i + 1);
            seed.number = i % kMaxDeviceNumber + 1;
            std::vector<unsigned char> input = Input(seed, drive, letter);
            if (input.empty()) {
                std::printf("skipped: %s, drive %d: a knob the input layout does not carry\n", path.c_str(), i + 1);
                break;
            }
            Write(corpus, seed, input);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
        checkOnly = true;
        first = 2;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: make_corpus [--check] CORPUS-DIR SEEDS-FIXTURE [FIXTURE...]\n");
        return 2;
    }
    std::string corpus = argv[first];
    WriteSeedFixture(corpus, argv[first + 1]);
    for (int i = first + 2; i < argc; i++) {
        WriteFixtureSeeds(corpus, argv[i]);
    }
    return differences == 0 ? 0 : 1;
}
