// An output's CRS records in place of its input's: the VLRs before the
// records edited, and the EVLRs after them copied without the CRS ones, so
// that the output describes one CRS, the new one, and keeps every other
// record as it was.
#pragma once

#include "base/platform.h"
#include "format/vlr_records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessvane {

struct CrsEdit {
    std::vector<NewVlr> records;  // the new CRS VLRs, in order
    bool wktBit = false;          // the header's WKT bit (global encoding bit 4)
};

// The bytes before the records (header and VLRs) with every CRS VLR taken
// out, `edit`'s records added after the others and the WKT bit as `edit`
// says; the header's offset to the records and VLR count follow.
std::vector<std::uint8_t> edit_crs_records(std::vector<std::uint8_t> prefix, const CrsEdit &edit);

// What follows the records of a file (LAS 1.3 waveform data, LAS 1.4
// EVLRs), as the output gets it: pieces of the input written one after the
// other from the output's end of records.
class OutputTail {
public:
    // The input's bytes [oldTail, fileSize) whole.
    OutputTail(std::uint64_t oldTail, std::uint64_t fileSize);
    // The same without the LAS 1.4 EVLRs `drop` picks (those that are CRS
    // records, for without_crs_evlrs); `header` the input's header image of
    // `headerSize` bytes. Throws Error (refused) for EVLRs that run out of
    // the file.
    static OutputTail without_evlrs(const ReadAt &read, const std::uint8_t *header, std::size_t headerSize,
                                    std::uint64_t oldTail, std::uint64_t fileSize,
                                    const std::function<bool(const VlrPlace &)> &drop);
    static OutputTail without_crs_evlrs(const ReadAt &read, const std::uint8_t *header, std::size_t headerSize,
                                        std::uint64_t oldTail, std::uint64_t fileSize);

    std::uint64_t size() const;
    // Copies the pieces to `newTail` on: in large blocks, by the kernel where it can.
    void write(tessvane::platform::File &input, tessvane::platform::File &output, std::uint64_t newTail) const;
    // Sets the output header's fields that point past the records (waveform
    // data start, first EVLR, EVLR count) for a tail written at `newTail`.
    void fix_header(std::uint8_t *header, std::size_t headerSize, std::uint64_t newTail) const;

private:
    struct Piece {
        std::uint64_t from, to;
    };
    // Where an input offset past the records lands in the output.
    std::uint64_t moved(std::uint64_t at, std::uint64_t newTail) const;

    std::uint64_t oldTail_;
    std::vector<Piece> pieces_;
    std::uint32_t removedEvlrs_ = 0;
};

}  // namespace tessvane
