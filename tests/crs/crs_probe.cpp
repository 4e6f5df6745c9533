// crs_probe: the CRS engine driven from text, for checks against other CRS
// software (tests/interop/check_crs_with_pyproj.py).
//
//   crs_probe transform SOURCE TARGET [--allow-ballpark] [--epoch YEAR]
//       reads "x y z" lines on standard input, writes the transformed
//       points (17 significant digits), or "refused: REASON" and status 2;
//       first line "operation: NAME".
//   crs_probe records TARGET VERSION_MINOR [--epoch YEAR] [--coordinate-metadata]
//       writes "wktbit 0|1" and one "record USER_ID RECORD_ID HEX" line per
//       CRS record for a LAS 1.VERSION_MINOR file, or "refused: REASON".
#include "crs/crs_transform.h"
#include "crs/crs_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace tessvane::crs;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: crs_probe transform SOURCE TARGET [--allow-ballpark] [--epoch YEAR] < points\n"
                 "       crs_probe records TARGET VERSION_MINOR [--epoch YEAR] [--coordinate-metadata]\n");
    return 1;
}

int transform(int argc, char **argv) {
    TransformOptions options;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--allow-ballpark") == 0) options.allowBallpark = true;
        else if (std::strcmp(argv[i], "--epoch") == 0 && i + 1 < argc) options.epoch = std::atof(argv[++i]);
        else return usage();
    }
    try {
        const CrsTransform plan(crs_from_user(argv[2]), crs_from_user(argv[3]), options);
        std::printf("operation: %s\n", plan.operation_name().c_str());
        auto worker = plan.worker();
        double x, y, z;
        while (std::cin >> x >> y >> z) {
            if (worker.transform(&x, &y, &z, 1) != 1) std::printf("untransformable\n");
            else std::printf("%.17g %.17g %.17g\n", x, y, z);
        }
    } catch (const CrsError &e) {
        std::printf("refused: %s\n", e.what());
        return 2;
    }
    return 0;
}

int records(int argc, char **argv) {
    CrsWriteOptions options;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--epoch") == 0 && i + 1 < argc) options.epoch = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--coordinate-metadata") == 0) options.epochForm = EpochForm::coordinateMetadata;
        else return usage();
    }
    try {
        ProjContext ctx;
        const CrsRecordsOut out = crs_records_for(ctx, crs_from_user(argv[2]), std::atoi(argv[3]), options);
        if (!out.refusal.empty()) {
            std::printf("refused: %s\n", out.refusal.c_str());
            return 2;
        }
        std::printf("wktbit %d\n", out.wktBit ? 1 : 0);
        for (const VlrRecord &record : out.records) {
            std::printf("record %s %u ", record.userId.c_str(), record.recordId);
            for (std::uint8_t byte : record.payload) std::printf("%02x", byte);
            std::printf("\n");
        }
    } catch (const CrsError &e) {
        std::printf("refused: %s\n", e.what());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "transform") == 0) return transform(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "records") == 0) return records(argc, argv);
    return usage();
}
