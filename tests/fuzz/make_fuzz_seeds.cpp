// make_fuzz_seeds: writes the starting corpus of each fuzz target, made with
// the project's own LAS generator, into FOLDER/<target>/.
//
//   make_fuzz_seeds FOLDER
//
// The same folder always gets the same files.
#include "lidar/LiDAR.h"
#include "lidar/las_bytes.h"
#include "fixtures/las_fixture.h"
#include "laz/chunk_encoder.h"
#include "crs/crs_records.h"
#include "laz/laz_container.h"
#include "laz/item_encoder.h"
#include "copc/octree_builder.h"
#include "move_file_input.h"
#include "tool_run_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

bool failed = false;

void make_folder(const std::string &path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
        failed = true;
    }
}

void write(const std::string &path, const Bytes &bytes) {
    if (!lasfixture::write_file(path, bytes)) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        failed = true;
    }
}

Bytes operator+(Bytes a, const std::string &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes operator+(const std::string &a, const Bytes &b) { return Bytes(a.begin(), a.end()) + std::string(b.begin(), b.end()); }

// Small valid files: every accepted version and format, with and without
// bytes between header and records, and one of each refused kind.
std::vector<Bytes> las_files() {
    std::vector<Bytes> files;
    const std::pair<int, int> kinds[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    std::uint64_t seed = 1;
    for (const auto &[minor, format] : kinds) {
        lasfixture::Layout layout;
        layout.versionMinor = minor;
        layout.format = format;
        layout.gapBytes = format == 1 ? 40 : 0;
        layout.variableLengthRecords = layout.gapBytes > 0 ? 1 : 0;
        files.push_back(lasfixture::make_las(layout, lasfixture::random_points(3, seed++, layout)));
    }
    lasfixture::Layout layout;
    layout.format = 0;
    files.push_back(lasfixture::make_las(layout, {}));  // no records
    Bytes unsupported = lasfixture::make_las(layout, lasfixture::random_points(2, 9, layout));
    unsupported[offsetof(LAS12Header, VersionMinor)] = 1;
    unsupported[offsetof(LAS12Header, PointDataFormatID)] = 2;
    files.push_back(unsupported);
    return files;
}

// A COPC file written by the project's octree writer: `count` random
// records of `format`, small nodes and pages of at most 4 entries so that
// the hierarchy has child pages.
bool write_copc(const std::string &path, int format, std::size_t count, std::uint64_t seed) {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = format;
    const std::size_t length = lasfixture::record_length(layout);
    const auto points = lasfixture::random_points(count, seed, layout);
    Bytes records(count * length);
    for (std::size_t i = 0; i < count; ++i) lasfixture::fill_record(records.data() + i * length, layout, points[i], i);
    const Bytes header = lasfixture::make_header(layout, count, points);
    const auto items = tessvane::laz::standard_items(unsigned(format), unsigned(length), tessvane::laz::variable_chunk_size);
    tessvane::copc::OctreeOptions options;
    options.maxNodePoints = 16;
    options.grid = 2;
    options.maxPageEntries = 4;
    options.threads = 1;
    try {
        tessvane::platform::File out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        tessvane::copc::CopcWriter writer(out, tessvane::copc::make_copc_prefix(header.data(), {}, 0, items), items,
                                          length, tessvane::copc::Quantisation{}, path + ".spill", options);
        writer.add(records.data(), count);
        writer.finish();
        return out.close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s: %s\n", path.c_str(), e.what());
        return false;
    }
}

std::string number(const std::string &name, std::size_t i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s-%02zu", name.c_str(), i);
    return buffer;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: make_fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    const std::string root = argv[1];
    make_folder(root);
    const std::vector<Bytes> files = las_files();

    // The validator: [name length][name][extension length][extension][content].
    make_folder(root + "/las_checks");
    for (std::size_t i = 0; i < files.size(); ++i)
        write(root + "/las_checks/" + number("las", i), std::string("\x05x.las\x03las", 10) + files[i]);
    write(root + "/las_checks/txt", std::string("\x09x.las.txt\x03txt", 14) + files[0]);

    // The tool run: six numbers, then the file.
    make_folder(root + "/tool_run");
    const std::string up = toolrun::encode_text("0") + toolrun::encode_text("0") + toolrun::encode_text("1") +
                           toolrun::encode_text("0") + toolrun::encode_text("0") + toolrun::encode_text("0");
    const std::string turn = toolrun::encode_double(10) + toolrun::encode_double(-20) + toolrun::encode_double(0.5) +
                             toolrun::encode_double(30) + toolrun::encode_double(500500) +
                             toolrun::encode_double(4000500);
    for (std::size_t i = 0; i < files.size(); ++i) {
        write(root + "/tool_run/" + number("up", i), up + files[i]);
        write(root + "/tool_run/" + number("turn", i), turn + files[i]);
    }

    // The per-file move of tessvane-move: flags and six numbers, then a file
    // of any version and point format.
    make_folder(root + "/move_file");
    const std::string shift = movefile::encode(false, {0, 0, 0, 1.5, -2.25, 0.5});
    const std::string turn14 = movefile::encode(false, {-33.5, 500500, 4000500, 10, 20, 1});
    const std::string far = movefile::encode(true, {0, 0, 0, 2000000, 0, 0});
    int made = 0;
    for (int minor = 0; minor <= 4; ++minor)
        for (int format = 0; format <= 10; ++format) {
            if (minor < 3 && format > 3) continue;
            lasfixture::Layout layout;
            layout.versionMinor = minor;
            layout.format = format;
            layout.extraBytes = static_cast<std::uint16_t>(format % 3);
            if (minor >= 3) layout.waveformDataBytes = 40;
            if (minor >= 4) layout.evlrCount = 1;
            if (minor >= 4) layout.evlrBytes = 16;
            const Bytes file = lasfixture::make_las(layout, lasfixture::random_points(3 + format, 9, layout));
            const std::string &prefix = made % 3 == 0 ? shift : made % 3 == 1 ? turn14 : far;
            write(root + "/move_file/" + number("las", static_cast<std::size_t>(made++)), prefix + file);
        }
    write(root + "/move_file/identity", movefile::encode(false, {0, 0, 0, 0, 0, 0}) + files[0]);

    // Reprojection the certified way: parameters (see certified_map_fuzz.cpp),
    // then bytes that seed the points.
    make_folder(root + "/certified_map");
    const std::string parameters[] = {
        std::string("\x40\x03\x03\x01\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16),
        std::string("\xff\x04\x05\x02\x03\x10\x00\xf0\xff\x07\x00\x09\x00\x02\x00\x00", 16),
        std::string("\x10\x06\x07\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16),
        std::string("\x80\x02\x00\x03\x04\x00\x00\x00\x00\x30\x75\x30\x75\x01\x00\x00", 16)};
    for (std::size_t i = 0; i < std::size(parameters); ++i) {
        const std::string seed = parameters[i] + "points";
        write(root + "/certified_map/" + number("map", i), Bytes(seed.begin(), seed.end()));
    }

    // The LAZ codec: a chunk of each point format, and whole LAZ files, made
    // by the project's own encoder (formats 0-5) from the generator's records.
    make_folder(root + "/laz_decode");
    for (unsigned format = 0; format <= 5; ++format) {
        lasfixture::Layout layout;
        layout.versionMinor = format <= 3 ? 2 : 3;
        layout.format = static_cast<int>(format);
        const Bytes las = lasfixture::make_las(layout, lasfixture::random_points(40, 3, layout));
        const std::size_t length = lasfixture::record_length(layout);
        const tessvane::laz::LazItems items = tessvane::laz::standard_items(format, length, 20);
        Bytes chunk;
        tessvane::laz::encode_chunk(items, las.data() + lasfixture::point_data_offset(layout), 40, length, chunk);
        const Bytes selector = {static_cast<std::uint8_t>(format | 0x10), 39};
        write(root + "/laz_decode/" + number("chunk", format), selector + std::string(chunk.begin(), chunk.end()));

        // The whole file: its header and VLRs with the compression record, then the point data.
        const std::size_t dataAt = lasfixture::point_data_offset(layout);
        Bytes file = tessvane::laz_prefix(Bytes(las.begin(), las.begin() + static_cast<std::ptrdiff_t>(dataAt)),
                                          tessvane::laz::write_laz_vlr(items));
        const Bytes data = tessvane::laz::encode_point_data(items, las.data() + dataAt, 40, length, file.size());
        file.insert(file.end(), data.begin(), data.end());
        write(root + "/laz_decode/" + number("file", format), Bytes{static_cast<std::uint8_t>(format), 0} + std::string(file.begin(), file.end()));
    }

    // The LAZ translation and turn: small LAZ files of every point format
    // made by the project's codec, in chunks of 20, 1 and of variable size,
    // each with a translation of whole units (Z too in formats 6-10 and
    // chunks of one point), of half a unit, one that takes the points out of
    // 32 bits, or a small turn (by layers in formats 6-10).
    make_folder(root + "/laz_translate");
    std::size_t translations = 0;
    for (unsigned format = 0; format <= 10; ++format) {
        lasfixture::Layout layout;
        layout.versionMinor = format <= 3 ? 2 : format <= 5 ? 3 : 4;
        layout.format = static_cast<int>(format);
        const Bytes las = lasfixture::make_las(layout, lasfixture::random_points(40, 5 + format, layout));
        const std::size_t length = lasfixture::record_length(layout);
        const std::size_t dataAt = lasfixture::point_data_offset(layout);
        const std::pair<std::uint32_t, std::vector<std::uint32_t>> chunkings[] = {
            {20, {}}, {1, {}}, {tessvane::laz::variable_chunk_size, {1, 7, 32}}};
        for (const auto &[chunkSize, sizes] : chunkings) {
            const tessvane::laz::LazItems items = tessvane::laz::standard_items(format, length, chunkSize);
            Bytes file = tessvane::laz_prefix(Bytes(las.begin(), las.begin() + static_cast<std::ptrdiff_t>(dataAt)),
                                              tessvane::laz::write_laz_vlr(items));
            const Bytes data = tessvane::laz::encode_point_data(items, las.data() + dataAt, 40, length, file.size(), sizes);
            file.insert(file.end(), data.begin(), data.end());
            const double z = format >= 6 || chunkSize == 1 ? 3 : 0;
            const double shifts[][6] = {{0, 0, 0, 10, -20, z},
                                        {0, 0, 0, 0.005, 0, 0},
                                        {0, 0, 0, 2000000, 0, 0},
                                        {0.25, 500500, 0, 1.5, 0, 0}};
            const double(&shift)[6] = shifts[translations % 4];
            write(root + "/laz_translate/" + number("laz", translations++),
                  movefile::encode(false, shift) + file);
        }
    }

    // The header refresh: the files as they are, and with a partial record at the end.
    make_folder(root + "/header_refresh");
    for (std::size_t i = 0; i < files.size(); ++i) {
        write(root + "/header_refresh/" + number("las", i), files[i]);
        write(root + "/header_refresh/" + number("partial", i), files[i] + std::string(7, '\x81'));
    }

    // The argument checks: a selector byte, then the text.
    make_folder(root + "/arg_checks");
    const std::pair<const char *, std::string> texts[] = {
        {"number", std::string("\x00-12.5", 6)}, {"not-number", std::string("\x00" "1e5", 4)},
        {"yes", "\x01Y"},                        {"not-yes", "\x01yes"},
        {"asc", "\x05grid.asc"},                 {"flt", "\x0Bgrid.flt"},
        {"flt-alone", "\x05grid.flt"},           {"short", "\x02.asc"},
    };
    for (const auto &[name, text] : texts) write(root + "/arg_checks/" + name, Bytes(text.begin(), text.end()));

    // The motion parsers: a selector byte (0 matrix text, 1 matrix file, 2
    // control points), then the text.
    make_folder(root + "/motion_parse");
    const std::pair<const char *, std::string> motions[] = {
        {"matrix", "\x00" "0,-1,0,10,1,0,0,20,0,0,1,30,0,0,0,1"},
        {"matrix-12", "\x00" "1,0,0,0.5,0,1,0,-2,0,0,1,3e1"},
        {"matrix-singular", "\x00" "1,2,3,0,2,4,6,0,0,0,1,0"},
        {"matrix-file", "\x01" "0.9998 -0.0175 0 12.5\n0.0175 0.9998 0 -3\n0 0 1 0.25\n0 0 0 1\n"},
        {"matrix-file-commas", "\x01" "1, 0, 0, 0\r\n0, 1, 0, 0\r\n0, 0, 1, 0\r\n"},
        {"control", "\x02" "from_x,from_y,from_z,to_x,to_y,to_z,name\n"
                    "512000,5400000,100,512010.1,5400020.2,100.5,A\n"
                    "512800,5400100,120,512810.0,5400119.9,120.4,B\n"
                    "512300,5400900,90,512310.3,5400920.1,90.6,C\n"
                    "\n# checked\n"
                    "512500,5400500,300,512510.2,5400520.0,300.5,D\n"},
        {"control-line", "\x02" "1,1,1,2,2,2\n2,2,2,3,3,3\n3,3,3,4,4,4\n"},
    };
    for (const auto &[name, text] : motions) write(root + "/motion_parse/" + name, Bytes(text.begin(), text.end()));

    // tessvane-move's command line: the arguments a line each (or
    // NUL-separated), CRSs by EPSG code so that PROJ answers from its database.
    make_folder(root + "/move_options");
    const std::pair<const char *, std::string> commandLines[] = {
        {"matrix-then-to-crs", "--matrix=1,0,0,10,0,1,0,20,0,0,1,0\n--to-crs=EPSG:32633\n-o\nout.las\na.las"},
        {"to-crs-helmert-to-crs", "--to-crs=EPSG:4978\n--helmert=0,0,4.5,0,0,0.554,0.219\n"
                                  "--helmert-convention=position-vector\n--to-crs=EPSG:4326\n-o\nout.las\na.las"},
        {"turn-to-crs", "-r\n30\n-c\n500500,4000500\n--to-crs=EPSG:32633\n-t\n1,2,3\n-oout\na.las\nb.laz"},
        {"heights-keep", "--to-crs=EPSG:5498\n--heights=keep\n-o\nout.las\na.las"},
        {"from-vertical-ellipsoidal", "--to-crs=EPSG:5498\n--from-vertical-crs=ellipsoidal\n-o\nout.las\na.las"},
        {"from-vertical-crs", "--from-crs=EPSG:4269\n--from-vertical-crs=EPSG:5703\n--to-crs=EPSG:5498\n-o\nout.las\na.las"},
        {"heights-and-vertical", "--heights=keep\n--from-vertical-crs=EPSG:5703\n--to-crs=EPSG:5498\n-o\nx\na.las"},
        {"operation-index", "--from-crs=EPSG:4267\n--to-crs=EPSG:4269\n--operation=1\n-o\nout.las\na.las"},
        {"operation-code", "--to-crs=EPSG:4326\n--operation=EPSG:15958\n-o\nout.las\na.las"},
        {"operation-pipeline", "--to-crs=EPSG:32633\n--operation=+proj=pipeline +step +proj=unitconvert +xy_in=deg "
                               "+xy_out=rad +step +proj=utm +zone=33\n-o\nout.las\na.las"},
        {"operation-several", "--operation=1\n--to-crs=EPSG:4269\n--scale=2\n--pivot=0,0,0\n--to-crs=EPSG:4326\n-o\nx\na.las"},
        {"list-operations", "--list-operations\n--from-crs=EPSG:4267\n--to-crs=EPSG:4269"},
        {"set-crs-epoch", "--set-crs=EPSG:7789\n--epoch=2023.5\n-o\nout.las\na.las"},
        {"many", "--rotate-3d=z:30,x:1\n--pivot=1,2,3\n--scale=1.0001\n--to-crs=EPSG:32633\n--epoch=2020.5\n"
                 "--scale-factors=0.01,0.01,0.01\n--allow-ballpark\n--drop-untransformable\n--to=laz\n--chunk-size=1000\n"
                 "-j2\n--report=r.json\n--slice=1/4\n--files-from=list.txt\n-q\n-v\n--no-progress\n--progress\n"
                 "--resume\n--drop-waveform\n-o\nout\n--\na.las\n-b.las"},
        {"invert", "--rotate-3d=z:30\n--pivot=1,2,3\n--invert\n--keep-offsets\n-o\nout\na.las"},
        {"fit-only", "--fit=control.csv\n--fit-model=rigid\n--max-residual=0.5\n--fit-only\n--to-crs=EPSG:4326"},
        {"merge-reports", std::string("--merge-reports\0-o\0all.json\0a.json\0b.json", 41)},
        {"help", "--to-crs=EPSG:4326\n--help\n--version"},
    };
    for (const auto &[name, text] : commandLines)
        write(root + "/move_options/" + name, Bytes(text.begin(), text.end()));

    // The CRS records: two 16-bit lengths, a key directory, a table of
    // doubles, then ASCII text (also read as WKT).
    make_folder(root + "/crs_records");
    const auto crs_seed = [](const Bytes &directory, std::size_t doubles, const std::string &rest) {
        Bytes seed = {static_cast<std::uint8_t>(directory.size()), static_cast<std::uint8_t>(directory.size() >> 8),
                      static_cast<std::uint8_t>(doubles * 8), 0};
        seed.insert(seed.end(), directory.begin(), directory.end());
        for (std::size_t i = 0; i < doubles; ++i) {
            std::uint8_t value[8];
            tessvane::store(value, 41.75 + static_cast<double>(i));
            seed.insert(seed.end(), value, value + 8);
        }
        return seed + rest;
    };
    using tessvane::crs::geokey_directory_bytes;
    write(root + "/crs_records/projected", crs_seed(geokey_directory_bytes({{1024, 1}, {1025, 1}, {3072, 2992}, {3076, 9002}}), 0,
                                                    "GEOGCS[\"NAD83\"]"));
    write(root + "/crs_records/compound", crs_seed(geokey_directory_bytes({{1024, 1}, {3072, 26910}, {4096, 5703}}), 2,
                                                   "NAD83|"));
    Bytes userDefined = geokey_directory_bytes({{1024, 1}, {1026, 0}, {3072, 32767}, {3078, 0}});
    tessvane::store<std::uint16_t>(userDefined.data() + 18, 34737);  // the citation in the ASCII table
    tessvane::store<std::uint16_t>(userDefined.data() + 20, 6);
    tessvane::store<std::uint16_t>(userDefined.data() + 34, 34736);  // a parameter among the doubles
    write(root + "/crs_records/user-defined", crs_seed(userDefined, 1, "Oregon|"));
    // Keys that define the projected CRS by parameters: short keys in the
    // directory, numbers in the table of doubles, for each method read.
    const auto parameter_seed = [](const std::vector<std::pair<std::uint16_t, std::uint16_t>> &shorts,
                                   const std::vector<std::pair<std::uint16_t, double>> &numbers) {
        std::vector<std::pair<std::uint16_t, int>> order;  // key id, index among the numbers or -1
        for (const auto &[id, value] : shorts) order.push_back({id, -1});
        for (std::size_t i = 0; i < numbers.size(); ++i) order.push_back({numbers[i].first, static_cast<int>(i)});
        std::sort(order.begin(), order.end());
        Bytes directory(8 * (order.size() + 1));
        const auto put = [&](std::size_t word, std::uint16_t value) { tessvane::store(directory.data() + 2 * word, value); };
        put(0, 1);
        put(1, 1);
        put(3, static_cast<std::uint16_t>(order.size()));
        for (std::size_t k = 0; k < order.size(); ++k) {
            const auto [id, number] = order[k];
            put(4 + 4 * k, id);
            put(6 + 4 * k, 1);
            if (number >= 0) {
                put(5 + 4 * k, 34736);
                put(7 + 4 * k, static_cast<std::uint16_t>(number));
            } else {
                for (const auto &[shortId, value] : shorts)
                    if (shortId == id) put(7 + 4 * k, value);
            }
        }
        Bytes seed = {static_cast<std::uint8_t>(directory.size()), static_cast<std::uint8_t>(directory.size() >> 8),
                      static_cast<std::uint8_t>(numbers.size() * 8), 0};
        seed.insert(seed.end(), directory.begin(), directory.end());
        for (const auto &[id, value] : numbers) {
            std::uint8_t bytes[8];
            tessvane::store(bytes, value);
            seed.insert(seed.end(), bytes, bytes + 8);
        }
        return seed;
    };
    write(root + "/crs_records/tm-parameters",
          parameter_seed({{1024, 1}, {2048, 4326}, {3072, 32767}, {3074, 32767}, {3075, 1}, {3076, 9001}},
                         {{3080, -81}, {3081, 0}, {3082, 500000}, {3083, 0}, {3092, 0.9996}}));
    write(root + "/crs_records/lcc2sp-parameters-feet",
          parameter_seed({{1024, 1}, {2048, 32767}, {2050, 6152}, {2054, 9102}, {3072, 32767}, {3074, 32767}, {3075, 8},
                          {3076, 9002}},
                         {{2057, 6378137}, {2059, 298.257222101}, {2061, 0}, {3078, 43}, {3079, 45.5}, {3084, -120.5},
                          {3085, 41.75}, {3086, 1312335.958}, {3087, 0}}));
    write(root + "/crs_records/lcc1sp-parameters",
          parameter_seed({{1024, 1}, {2048, 4242}, {3072, 32767}, {3075, 9}, {4096, 5703}, {4099, 9002}},
                         {{3080, -77}, {3081, 18}, {3082, 250000}, {3083, 150000}, {3092, 1}}));
    write(root + "/crs_records/albers-parameters",
          parameter_seed({{1024, 1}, {2048, 32767}, {2050, 6269}, {2056, 7019}, {3072, 32767}, {3075, 11}},
                         {{3078, 29.5}, {3079, 45.5}, {3080, -96}, {3081, 23}, {3082, 0}, {3083, 0}}));
    write(root + "/crs_records/polar-parameters",
          parameter_seed({{1024, 1}, {2048, 32767}, {2054, 32767}, {2056, 32767}, {3072, 32767}, {3075, 15},
                          {3076, 32767}},
                         {{2055, 0.0174532925199433}, {2057, 6378137}, {2058, 6356752.314245}, {3077, 1},
                          {3081, -71}, {3082, 0}, {3083, 0}, {3095, 0}}));
    write(root + "/crs_records/epoch", crs_seed(Bytes(), 0,
                                                "COORDINATEMETADATA[GEOGCRS[\"ITRF2014\"],EPOCH[2020.5]]"));
    write(root + "/crs_records/remark", crs_seed(Bytes(), 0,
                                                 "GEOGCRS[\"ITRF2014\",REMARK[\"Coordinate epoch: 2021.25\"]]"));
    // WKT records read without PROJ: a WKT1 compound with its parts'
    // identifiers, a WKT2 CRS with its own, a bound CRS, quotes doubled.
    write(root + "/crs_records/wkt1-compound",
          crs_seed(Bytes(), 0,
                   "COMPD_CS[\"UTM + NAVD88\",PROJCS[\"WGS 84 / UTM zone 17N\",GEOGCS[\"WGS 84\",AUTHORITY[\"EPSG\","
                   "\"4326\"]],UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"32617\"]],VERT_CS[\"NAVD88 height\",AUTHORITY["
                   "\"EPSG\",\"5703\"]]]"));
    write(root + "/crs_records/wkt2-id",
          crs_seed(Bytes(), 0,
                   "PROJCRS[\"NAD83 / Oregon GIC Lambert (ft)\",BASEGEOGCRS[\"NAD83\",ID[\"EPSG\",4269]],"
                   "CS[Cartesian,2],AXIS[\"(E)\",east],ID[\"ESRI\",1],ID[\"EPSG\",2992]]"));
    write(root + "/crs_records/wkt2-bound",
          crs_seed(Bytes(), 0,
                   "BOUNDCRS[SOURCECRS[GEOGCRS[\"a \"\"b\"\"\",ID[\"EPSG\",4326]]],TARGETCRS[GEOGCRS[\"WGS 84\"]],"
                   "ABRIDGEDTRANSFORMATION[\"t\",METHOD[\"m\"]]]"));

    // The COPC hierarchy: whole COPC files of formats 6-8.
    make_folder(root + "/copc_hierarchy");
    failed = !write_copc(root + "/copc_hierarchy/f6", 6, 200, 1) || failed;
    failed = !write_copc(root + "/copc_hierarchy/f7-one", 7, 1, 2) || failed;
    failed = !write_copc(root + "/copc_hierarchy/f8", 8, 60, 3) || failed;
    return failed ? 1 : 0;
}
