// mklas: writes a synthetic LAS file of pseudo-random points.
//
//   mklas OUTPUT.las [RECORDS [FORMAT [VERSION_MINOR [GAP_BYTES [SEED]]]]] [OPTIONS]
//
// Defaults: 1000 records, format 3, version 1.2, no bytes between header and
// records, seed 1. The same arguments always give the same bytes, and the
// positional arguments alone give the bytes they always have. See `usage`
// for the options.
#include "tools/las_fixture.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char usage[] =
    "usage: mklas OUTPUT.las [RECORDS [FORMAT [VERSION_MINOR [GAP_BYTES [SEED]]]]] [OPTIONS]\n"
    "\n"
    "Writes a LAS 1.VERSION_MINOR file of RECORDS pseudo-random records of point\n"
    "format FORMAT, GAP_BYTES bytes of a pattern between header and records (no\n"
    "variable-length record announced) and SEED for the pseudo-random draws.\n"
    "Defaults: 1000 records, format 3, version 1.2, no gap, seed 1.\n"
    "\n"
    "  RECORDS        0-4294967295; with version 1.4 any 64-bit count that the\n"
    "                 disk holds (the file is written as a stream)\n"
    "  FORMAT         0-10; a version takes the formats it defines: 0 and 1 from\n"
    "                 1.0, 2 and 3 from 1.2, 4 and 5 from 1.3, 6 to 10 from 1.4\n"
    "  VERSION_MINOR  0-4\n"
    "  GAP_BYTES      0-4294901760\n"
    "  SEED           0-18446744073709551615\n"
    "\n"
    "Options, anywhere on the line (an argument beginning with \"--\" and a\n"
    "letter), the value after \"=\" or as the next argument:\n"
    "  --extra-bytes=N        N more bytes in each record after the format's own\n"
    "                         fields (no extra-bytes record describes them)\n"
    "  --header-padding=N     N bytes after the version's standard header\n"
    "                         (227 bytes up to 1.2, 235 for 1.3, 375 for 1.4)\n"
    "  --waveform-data=N      1.3 and 1.4: a waveform data packet record of N\n"
    "                         bytes after the records, the wave packets of\n"
    "                         formats 4, 5, 9 and 10 pointing inside it; in 1.4\n"
    "                         it is the first extended record and counts as one\n"
    "  --evlrs=COUNT          1.4: COUNT extended variable-length records at the\n"
    "                         end of the file, after any waveform data\n"
    "  --evlr-bytes=N         payload bytes of each of them (default 100)\n"
    "  --no-waveform-vectors  formats 4, 5, 9 and 10: leave the wave packets as\n"
    "                         pseudo-random bytes (any bit pattern) instead of\n"
    "                         plausible non-zero values\n"
    "  --any-pairing          accept any format with any version\n"
    "  --help                 this text\n";

bool parse(const char *text, unsigned long long max, unsigned long long &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value <= max;
}

// An option's number: as a positional one, without the sign strtoull takes
// (and wraps round).
bool parse_unsigned(const char *text, unsigned long long max, unsigned long long &value) {
    return text[0] >= '0' && text[0] <= '9' && parse(text, max, value);
}

// The earliest version that defines a format.
unsigned long long first_version_of(unsigned long long format) {
    return format <= 1 ? 0 : format <= 3 ? 2 : format <= 5 ? 3 : 4;
}

int refuse(const char *why) {
    std::fprintf(stderr, "mklas: %s\n", why);
    return 2;
}

// a + b, false when it does not fit in 63 bits (the largest file offset).
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t &sum) {
    constexpr std::uint64_t limit = INT64_MAX;
    if (a > limit || b > limit - a) return false;
    sum = a + b;
    return true;
}

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t &product) {
    constexpr std::uint64_t limit = INT64_MAX;
    if (a != 0 && b > limit / a) return false;
    product = a * b;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Options are the arguments that begin with "--" and a letter, with their
    // value after "=" or as the next argument; every other argument is a
    // positional one, as it always was (a SEED of -1 included).
    unsigned long long extra = 0, padding = 0, waveform = 0, evlrCount = 0, evlrSize = 100;
    bool vectors = true, anyPair = false, evlrSizeGiven = false;
    char *positional[7] = {};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!(arg[0] == '-' && arg[1] == '-' && ((arg[2] >= 'a' && arg[2] <= 'z') || (arg[2] >= 'A' && arg[2] <= 'Z')))) {
            if (count == 7) {
                std::fputs(usage, stderr);
                return 2;
            }
            positional[count++] = argv[i];
            continue;
        }
        const char *equals = std::strchr(arg, '=');
        const std::string name = equals != nullptr ? std::string(arg + 2, equals) : std::string(arg + 2);
        auto value = [&](unsigned long long max, unsigned long long &into) {
            const char *text = equals != nullptr ? equals + 1 : i + 1 < argc ? argv[++i] : nullptr;
            if (text != nullptr && parse_unsigned(text, max, into)) return true;
            std::fprintf(stderr, "mklas: bad value for --%s\n", name.c_str());
            return false;
        };
        auto flag = [&](bool &into) {
            if (equals == nullptr) return into = true;
            std::fprintf(stderr, "mklas: --%s takes no value\n", name.c_str());
            return false;
        };
        bool ok = true, noVectors = false;
        if (name == "extra-bytes") ok = value(0xFFFF, extra);
        else if (name == "header-padding") ok = value(0xFFFF, padding);
        else if (name == "waveform-data") ok = value(INT64_MAX, waveform);
        else if (name == "evlrs") ok = value(0xFFFFFFFEull, evlrCount);
        else if (name == "evlr-bytes") ok = evlrSizeGiven = value(INT64_MAX, evlrSize);
        else if (name == "no-waveform-vectors") {
            ok = flag(noVectors);
            vectors = !noVectors;
        } else if (name == "any-pairing") ok = flag(anyPair);
        else if (name == "help") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "mklas: unknown option %s\n\n%s", arg, usage);
            return 2;
        }
        if (!ok) return 2;
    }
    if (count < 1 || count > 6) {
        std::fputs(usage, stderr);
        return 2;
    }
    unsigned long long records = 1000, format = 3, minor = 2, gap = 0, seed = 1;
    const bool ok = (count <= 1 || parse(positional[1], ~0ull, records)) &&
                    (count <= 2 || parse(positional[2], 10, format)) && (count <= 3 || parse(positional[3], 4, minor)) &&
                    (count <= 4 || parse(positional[4], 0xFFFF0000ull, gap)) &&
                    (count <= 5 || parse(positional[5], ~0ull, seed));
    if (!ok) return refuse("bad argument (formats 0-10, versions 1.0-1.4)");
    if (!anyPair && minor < first_version_of(format))
        return refuse("bad argument (1.0 and 1.1 take formats 0 and 1, 1.2 formats 0-3, 1.3 formats 0-5; "
                      "--any-pairing lifts this)");
    if (minor < 4 && records > 0xFFFFFFFFull) return refuse("bad argument (more than 4294967295 records needs 1.4)");
    if (waveform > 0 && minor < 3) return refuse("--waveform-data needs version 1.3 or 1.4");
    if ((evlrCount > 0 || evlrSizeGiven) && minor < 4) return refuse("--evlrs and --evlr-bytes need version 1.4");
    if (evlrSizeGiven && evlrCount == 0) return refuse("--evlr-bytes needs --evlrs");

    lasfixture::Layout layout;
    layout.format = static_cast<int>(format);
    layout.versionMinor = static_cast<int>(minor);
    layout.gapBytes = static_cast<std::uint32_t>(gap);
    layout.waveformVectors = vectors;
    layout.waveformDataBytes = waveform;
    layout.evlrCount = static_cast<std::uint32_t>(evlrCount);
    layout.evlrBytes = evlrCount > 0 ? evlrSize : 0;
    if (lasfixture::record_length(layout.format) + extra > 0xFFFF)
        return refuse("--extra-bytes: the record length must fit in 16 bits");
    if (lasfixture::standard_header_size(layout.versionMinor) + padding > 0xFFFF)
        return refuse("--header-padding: the header size must fit in 16 bits");
    layout.extraBytes = static_cast<std::uint16_t>(extra);
    layout.headerPadding = static_cast<std::uint16_t>(padding);
    if (lasfixture::point_data_offset(layout) > 0xFFFFFFFFull)
        return refuse("the header and the gap must end within 4294967295 bytes");
    // The file's size must be a file offset.
    std::uint64_t size = 0, part = 0;
    const std::uint64_t evlrTotal = layout.evlrCount > 0 ? layout.evlrBytes + lasfixture::evlrHeaderSize : 0;
    const bool fits = multiply(records, lasfixture::record_length(layout), part) &&
                      add(part, lasfixture::point_data_offset(layout), size) &&
                      add(size, waveform > 0 ? waveform + lasfixture::evlrHeaderSize : 0, size) &&
                      multiply(layout.evlrCount, evlrTotal, part) && add(size, part, size);
    if (!fits) return refuse("the file would be larger than the largest file offset");

    if (!lasfixture::write_random_las(positional[0], layout, records, seed)) {
        std::fprintf(stderr, "mklas: cannot write %s: %s\n", positional[0], std::strerror(errno));
        return 1;
    }
    return 0;
}
