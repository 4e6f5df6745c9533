// Writes COPC files with the project's octree writer, for tests and for the
// independent readers' checks:
//   copc_fixture IN.las OUT.copc.laz [MAX_NODE_POINTS]
//     the records of an uncompressed LAS 1.4 file (any point format, turned
//     into 6, 7 or 8), its VLRs and EVLRs kept;
//   copc_fixture --random OUT.copc.laz FORMAT COUNT SEED [MAX_NODE_POINTS [MAX_PAGE_ENTRIES]]
//     COUNT pseudo-random records of LAS 1.4 format FORMAT (a small
//     MAX_PAGE_ENTRIES spreads the hierarchy over child pages).
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "tools/las_fixture.h"
#include "copc/octree_builder.h"
#include "base/platform.h"
#include "copc/record_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

using namespace tessvane;

namespace {

int convert(const std::string &in, const std::string &outPath, std::uint64_t maxNodePoints,
            std::uint64_t maxPageEntries = 0) {
    tessvane::platform::File input = tessvane::platform::File::open_for_reading(in);
    std::uint64_t fileSize = 0;
    if (!input.is_open() || !input.regular_file_size(fileSize)) throw std::runtime_error("cannot open " + in);
    auto readAt = [&](std::uint64_t at, std::size_t n, std::uint8_t *p) {
        return input.read_up_to_at(p, n, at) == static_cast<long long>(n);
    };
    std::vector<std::uint8_t> header(375);
    if (fileSize < 375 || !readAt(0, 375, header.data()) || header[25] != 4 || header[104] & 0xC0)
        throw std::runtime_error(in + " is not an uncompressed LAS 1.4 file");
    const std::uint16_t headerSize = tessvane::load<std::uint16_t>(header.data() + 94);
    const std::uint32_t offsetToData = tessvane::load<std::uint32_t>(header.data() + 96);
    const std::uint32_t vlrCount = tessvane::load<std::uint32_t>(header.data() + 100);
    const unsigned format = header[104];
    const std::uint16_t recordLength = tessvane::load<std::uint16_t>(header.data() + 105);
    const std::uint64_t count = tessvane::load<std::uint64_t>(header.data() + 247);
    const std::uint64_t firstEvlr = tessvane::load<std::uint64_t>(header.data() + 235);
    const std::uint32_t evlrCount = tessvane::load<std::uint32_t>(header.data() + 243);

    // The VLRs as they are (no bytes between them and the records are kept).
    std::vector<std::uint8_t> vlrs;
    std::uint64_t at = headerSize;
    for (std::uint32_t i = 0; i < vlrCount; ++i) {
        std::uint8_t vh[54];
        if (!readAt(at, 54, vh)) throw std::runtime_error("a VLR runs past the end");
        const std::size_t size = 54 + tessvane::load<std::uint16_t>(vh + 20);
        const std::size_t from = vlrs.size();
        vlrs.resize(from + size);
        if (!readAt(at, size, vlrs.data() + from)) throw std::runtime_error("a VLR runs past the end");
        at += size;
    }
    std::vector<std::uint8_t> evlrs;
    if (evlrCount && firstEvlr && firstEvlr < fileSize) {
        evlrs.resize(fileSize - firstEvlr);
        if (!readAt(firstEvlr, evlrs.size(), evlrs.data())) throw std::runtime_error("cannot read the EVLRs");
    }

    const unsigned target = copc::las14_format_for(format);
    const std::size_t outLength = copc::converted_record_length(format, recordLength);
    header[104] = std::uint8_t(target);
    tessvane::store(header.data() + 105, std::uint16_t(outLength));
    // The global encoding's internal waveform bit goes with the waveform.
    tessvane::store(header.data() + 6, std::uint16_t(tessvane::load<std::uint16_t>(header.data() + 6) & ~2u));
    tessvane::store(header.data() + 227, std::uint64_t(0));
    const laz::LazItems items = laz::standard_items(target, unsigned(outLength), laz::variable_chunk_size);
    std::vector<std::uint8_t> prefix = copc::make_copc_prefix(header.data(), vlrs, vlrCount, items);

    copc::Quantisation q;
    for (int a = 0; a < 3; ++a) {
        q.scale[a] = tessvane::load<double>(header.data() + 131 + 8 * a);
        q.offset[a] = tessvane::load<double>(header.data() + 155 + 8 * a);
    }
    const int fd = ::open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + outPath);
    tessvane::platform::File out(fd);
    copc::OctreeOptions options;
    if (maxNodePoints) options.maxNodePoints = maxNodePoints;
    if (maxPageEntries) options.maxPageEntries = maxPageEntries;
    copc::CopcWriter writer(out, std::move(prefix), items, outLength, q, outPath + ".spill", options);
    const std::size_t block = 1 << 16;
    std::vector<std::uint8_t> raw(block * recordLength), converted(block * outLength);
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block, count - done));
        if (!readAt(offsetToData + done * recordLength, n * recordLength, raw.data()))
            throw std::runtime_error("the records run past the end of " + in);
        copc::convert_records(format, raw.data(), recordLength, n, converted.data());
        writer.add(converted.data(), n);
        done += n;
    }
    const copc::CopcSummary summary = writer.finish(evlrs, evlrCount);
    if (!out.close()) throw std::runtime_error("cannot close " + outPath);
    std::printf("%s: %llu points, %llu nodes, %d levels, %llu bytes\n", outPath.c_str(),
                static_cast<unsigned long long>(summary.points), static_cast<unsigned long long>(summary.nodes),
                summary.depth, static_cast<unsigned long long>(summary.bytes));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() >= 5 && args[0] == "--random") {
            lasfixture::Layout layout;
            layout.versionMinor = 4;
            layout.format = std::atoi(args[2].c_str());
            const std::string las = args[1] + ".in.las";
            if (!lasfixture::write_random_las(las, layout, std::strtoull(args[3].c_str(), nullptr, 10),
                                              std::strtoull(args[4].c_str(), nullptr, 10)))
                throw std::runtime_error("cannot write " + las);
            const int status = convert(las, args[1], args.size() > 5 ? std::strtoull(args[5].c_str(), nullptr, 10) : 0,
                                       args.size() > 6 ? std::strtoull(args[6].c_str(), nullptr, 10) : 0);
            std::remove(las.c_str());
            return status;
        }
        if (args.size() == 2 || args.size() == 3) {
            try {
                return convert(args[0], args[1], args.size() > 2 ? std::strtoull(args[2].c_str(), nullptr, 10) : 0);
            } catch (...) {
                std::remove(args[1].c_str());
                throw;
            }
        }
        std::fprintf(stderr,
                     "usage: copc_fixture IN.las OUT.copc.laz [MAX_NODE_POINTS]\n"
                     "       copc_fixture --random OUT.copc.laz FORMAT COUNT SEED [MAX_NODE_POINTS [MAX_PAGE_ENTRIES]]\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "copc_fixture: %s\n", e.what());
        return 1;
    }
}
