#include "laz/chunk_decoder.h"

#include "laz/arithmetic_decoder.h"
#include "laz/chunk_frame.h"
#include "laz/item_decoder.h"
#include "laz/layered_decoder.h"
#include "laz/laz_error.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tessvane::laz {

void decode_chunk(const LazItems &items, const std::uint8_t *coded, std::size_t size, std::uint64_t points,
                  std::uint8_t *records, std::size_t recordLength) {
    if (items.items.empty()) throw LazError("the LAZ item list is empty");
    if (layered_chunks(items)) {
        decode_layered_chunk(items, coded, size, points, records, recordLength);
        return;
    }
    const std::size_t pointSize = items.point_size();
    if (pointSize != recordLength)
        throw LazError("the LAZ items take " + std::to_string(pointSize) + " bytes, the records " +
                       std::to_string(recordLength));
    if (points == 0) return;
    if (const std::string problem = chunk_frame_problem(items, coded, size, points); !problem.empty())
        throw LazError(problem);

    std::memcpy(records, coded, pointSize);
    if (points == 1) return;

    std::vector<std::unique_ptr<ItemDecoder>> decoders;
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (const auto &item : items.items) {
        decoders.push_back(make_item_decoder(item));
        decoders.back()->prime(records + offset);
        offsets.push_back(offset);
        offset += item.size;
    }

    ArithmeticDecoder dec;
    if (!dec.start(coded + pointSize, size - pointSize))
        throw LazError("the chunk ends after its first point, before the coded points (" + std::to_string(size) +
                       " bytes for " + std::to_string(points) + " points)");
    std::uint8_t *record = records;
    for (std::uint64_t i = 1; i < points; ++i) {
        record += recordLength;
        for (std::size_t k = 0; k < decoders.size(); ++k) decoders[k]->decode(dec, record + offsets[k]);
        if (dec.overran())
            throw LazError("the chunk is truncated or damaged: point " + std::to_string(i + 1) + " of " +
                           std::to_string(points) + " needs more than its " + std::to_string(size) + " bytes");
    }
    // A chunk of a chunked file ends where its stream does (arithmetic_decoder.h,
    // stream_end_problem()); the one stream of a pointwise file runs to the
    // end of the point data, whatever follows it.
    if (items.chunked())
        if (const std::string problem = stream_end_problem(dec, "its coded points"); !problem.empty())
            throw LazError(problem);
}

}  // namespace tessvane::laz
