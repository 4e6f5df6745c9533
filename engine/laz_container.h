// What changes around the point records when a file changes form, LAS to
// LAZ or back: the LAZ VLR taken out of or put into the VLRs before the
// records, and the header fields that say where the records start, how many
// VLRs there are and whether the points are compressed. Everything else
// before the records passes through as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessvane {

// One VLR of the bytes before the records: where it starts and its size
// with its 54-byte header.
struct VlrPlace {
    std::size_t offset;
    std::size_t size;
    bool compression;  // the LAZ VLR
};

// The VLRs the header announces, from the end of the header; nothing and
// `problem` set when one runs past the records.
std::vector<VlrPlace> list_vlrs(const std::vector<std::uint8_t> &prefix, std::string &problem);

// The bytes before the records of a LAS file made from those of a LAZ file
// (`prefix`, its header and VLRs): the LAZ VLR removed, the format byte's
// compression flags cleared, the offset to the records and the VLR count
// updated. Empty and `problem` set when the VLRs are damaged.
std::vector<std::uint8_t> las_prefix(const std::vector<std::uint8_t> &prefix, std::string &problem);

// The bytes before the records of a LAZ file made from those of a LAS file
// with `lazVlrPayload` as its LAZ VLR's payload, put after the other VLRs
// (before any bytes that follow them). The format byte gets its compression
// flag.
std::vector<std::uint8_t> laz_prefix(const std::vector<std::uint8_t> &prefix, const std::vector<std::uint8_t> &lazVlrPayload,
                                     std::string &problem);

// In a header image, the fields that point past the records (LAS 1.3's
// start of waveform data, LAS 1.4's start of the first EVLR) moved along
// with what they point at: those at or past `oldTail` shift to start at
// `newTail` instead.
void move_tail_offsets(std::uint8_t *header, std::size_t headerSize, std::uint64_t oldTail, std::uint64_t newTail);

}  // namespace tessvane
