// Whether a LAZ file's chunks are in the form this codec writes them: the
// chunked compressor, the coder and the items (type, size, version) that
// standard_items() gives its point format and record length. Chunks in that
// form may be copied without decoding: their coding is what the field's
// readers all read, as this codec's own output is. Any other form (the
// pointwise compressor 1, which some readers do not read; a wave packet
// labelled version 2, which the reference reader refuses; older item
// versions; a VLR with options set) is coded anew, which only decoding it
// can do.
#pragma once

#include "laz/laszip_vlr.h"

#include <string>

namespace tessvane::laz {

// "" when `items` (of records of point format `pointFormat` and
// `recordLength` bytes) are in the written form; otherwise why not.
std::string unwritten_form(const LazItems &items, unsigned pointFormat, unsigned recordLength);

}  // namespace tessvane::laz
