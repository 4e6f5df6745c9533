// What a chunk holds in front of its coded points: its first record, raw,
// and in a layered chunk (LAS 1.4 points) the chunk's own point count and
// the byte count of each of its layers. Those bytes alone say whether the
// chunk's structure holds together, before any point is decoded. The
// decoders refuse a chunk through these same checks, so a pass that reads
// only the frames (a whole-unit translation) refuses what they refuse, in
// the same words.
#pragma once

#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessvane::laz {

// Whether chunks of these items are layered (as decode_chunk() chooses).
bool layered_chunks(const LazItems &items);

// How many bytes a chunk's frame takes: the items' record, and for layered
// chunks the point count and a size per layer. 0 for layered items this
// codec has no layers for.
std::size_t chunk_frame_bytes(const LazItems &items);

// The name of layer `index` of a layered chunk of these items, for messages.
std::string layer_name(const LazItems &items, std::size_t index);

// Empty when a chunk of `size` bytes meant to hold `points` points (more
// than 0), whose first min(size, chunk_frame_bytes()) bytes are at `head`,
// has a whole frame: room for its first record; for points past the first,
// at least the 4 bytes a coded stream starts with (pointwise), or (layered)
// room for its count and layer sizes, layers that lie inside the chunk,
// none present with fewer than 4 bytes and a present X and Y layer.
// Otherwise what is wrong, as decode_chunk() says it. The items must be
// ones the decoders take (chunk_translate's shiftable_axes() checks).
std::string chunk_frame_problem(const LazItems &items, const std::uint8_t *head, std::size_t size,
                                std::uint64_t points);

// A layered chunk that counts other than `points` points of its own
// (`head` as above, records of `recordLength` bytes): what is wrong, as
// decode_chunk_at() says it; empty otherwise. The header's count sets how
// many points the last chunk of fixed size holds, so this is where a header
// that lies about the count shows.
std::string own_count_problem(const LazItems &items, std::size_t recordLength, const std::uint8_t *head,
                              std::size_t size, std::uint64_t points);

}  // namespace tessvane::laz
