#include "pass/undecoded_translation.h"

#include "pass/record_units.h"

#include "laz/chunk_frame.h"
#include "laz/chunk_translate.h"
#include "base/le_bytes.h"
#include "pass/mover.h"
#include "pass/record_pass.h"

#include <algorithm>
#include <climits>
#include <cmath>


namespace tessvane {

namespace {

using tessvane::platform::File;

// Chunks of at least this many bytes on average are copied by the kernel in
// one go and their first points rewritten one by one; smaller ones (a first
// point every few hundred bytes) go through a buffer of whole chunks, their
// first points rewritten in it.
constexpr std::uint64_t kernel_copy_chunk_bytes = std::uint64_t{64} << 10;
constexpr std::size_t window_bytes = std::size_t{4} << 20;

// The one 32-bit stored value whose coordinate is exactly `bound`.
std::optional<std::int32_t> only_stored_value(double bound, double scale, double offset) {
    // As box_of_stored() computes a bound from a stored value.
    const auto coordinate = [&](std::int64_t s) { return scale * static_cast<double>(s) + offset; };
    const double q = std::round((bound - offset) / scale);
    if (!(q > -2147483650.0 && q < 2147483650.0)) return std::nullopt;
    const auto near = static_cast<std::int64_t>(q);
    for (std::int64_t s = near - 1; s <= near + 1; ++s) {
        if (coordinate(s) != bound) continue;
        // The coordinate grows with s (or falls, for a negative scale) and
        // rounding keeps that order: no value beyond a neighbour that is off
        // the bound can be on it.
        if (coordinate(s - 1) == bound || coordinate(s + 1) == bound) return std::nullopt;
        if (s < INT32_MIN || s > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(s);
    }
    return std::nullopt;
}

class ChunkShifter {
public:
    ChunkShifter(File &input, File &output, std::uint64_t to, const laz::LazFileLayout &layout,
                 const laz::ChunkTable &table, const std::array<std::int64_t, 3> &shift,
                 const StoredExtremes *inside = nullptr)
        : input_(input), output_(output), layout_(layout), table_(table), shift_(shift),
          from_(table.chunks.front().offset), to_(to), frame_(laz::chunk_frame_bytes(layout.items)), inside_(inside) {}

    std::size_t frame() const { return frame_; }

    // Chunks [first, last): copied by the kernel, then each first point read,
    // checked, moved and written in place.
    bool copy_then_patch(std::size_t first, std::size_t last) {
        const laz::Chunk &a = table_.chunks[first], &b = table_.chunks[last - 1];
        check(copy_range(input_, a.offset, output_, out(a.offset), b.offset + b.bytes - a.offset));
        return patch(first, last, static_cast<std::int64_t>(to_) - static_cast<std::int64_t>(from_));
    }

    // Chunks [first, last): each first point read, checked, moved and
    // written `moveBy` bytes from where it lies in the input.
    bool patch(std::size_t first, std::size_t last, std::int64_t moveBy) {
        std::vector<std::uint8_t> head(frame_);
        for (std::size_t i = first; i < last; ++i) {
            const laz::Chunk &c = table_.chunks[i];
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frame_, c.bytes));
            if (input_.read_up_to_at(head.data(), n, c.offset) != static_cast<long long>(n)) throw read_failure();
            if (!shift_frame(i, head.data(), n)) return false;
            const auto at = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.offset) + moveBy);
            if (!output_.write_all_at(head.data(), layout_.recordLength, at)) throw write_failure();
        }
        return true;
    }

    // Chunks [first, last), no more than a window's bytes: read into a
    // buffer, first points moved there, written back in one go.
    bool copy_through_buffer(std::size_t first, std::size_t last, std::vector<std::uint8_t> &buffer) {
        const laz::Chunk &a = table_.chunks[first], &b = table_.chunks[last - 1];
        const std::size_t bytes = static_cast<std::size_t>(b.offset + b.bytes - a.offset);
        buffer.resize(bytes);
        if (input_.read_up_to_at(buffer.data(), bytes, a.offset) != static_cast<long long>(bytes)) throw read_failure();
        for (std::size_t i = first; i < last; ++i) {
            const laz::Chunk &c = table_.chunks[i];
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frame_, c.bytes));
            if (!shift_frame(i, buffer.data() + (c.offset - a.offset), n)) return false;
        }
        if (!output_.write_all_at(buffer.data(), bytes, out(a.offset))) throw write_failure();
        return true;
    }

private:
    std::uint64_t out(std::uint64_t inputOffset) const { return to_ + (inputOffset - from_); }

    // Chunk `i`'s frame, its first `n` bytes at `head`: checked as the
    // decoders check it, then its first point moved.
    bool shift_frame(std::size_t i, std::uint8_t *head, std::size_t n) const {
        const laz::Chunk &c = table_.chunks[i];
        laz::check_chunk_frame_at(layout_, table_, i, head);
        // A first point outside the header's box: the box does not tell the
        // points' extremes, and only decoding them does.
        if (inside_ != nullptr && n >= 12)
            for (int axis = 0; axis < 3; ++axis) {
                const auto v = tessvane::load<std::int32_t>(head + 4 * axis);
                if (v < inside_->min[axis] || v > inside_->max[axis]) return false;
            }
        return laz::translate_chunk(layout_.items, head, n, c.points, shift_).empty();
    }

    File &input_;
    File &output_;
    const laz::LazFileLayout &layout_;
    const laz::ChunkTable &table_;
    const std::array<std::int64_t, 3> shift_;
    const std::uint64_t from_, to_;
    const std::size_t frame_;
    const StoredExtremes *inside_;  // the stored extremes the header's box gives
};

}  // namespace

std::optional<StoredExtremes> stored_extremes_of_box(const Box &box, const Quantisation &quant) {
    StoredExtremes e;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(box.min[axis] <= box.max[axis])) return std::nullopt;
        const auto low = only_stored_value(box.min[axis], quant.scale[axis], quant.offset[axis]);
        const auto high = only_stored_value(box.max[axis], quant.scale[axis], quant.offset[axis]);
        if (!low || !high) return std::nullopt;
        e.min[axis] = std::min(*low, *high);  // a negative scale turns the box over
        e.max[axis] = std::max(*low, *high);
    }
    e.any = true;
    return e;
}

std::optional<StoredExtremes> shifted_extremes(const StoredExtremes &extremes, const std::array<std::int64_t, 3> &shift) {
    StoredExtremes e = extremes;
    for (int axis = 0; axis < 3; ++axis) {
        const std::int64_t low = std::int64_t{extremes.min[axis]} + shift[axis];
        const std::int64_t high = std::int64_t{extremes.max[axis]} + shift[axis];
        if (low < INT32_MIN || high > INT32_MAX) return std::nullopt;
        e.min[axis] = static_cast<std::int32_t>(low);
        e.max[axis] = static_cast<std::int32_t>(high);
    }
    return e;
}

bool shift_first_points(File &input, File &output, std::int64_t moveBy, const laz::LazFileLayout &layout,
                        const laz::ChunkTable &table, const std::array<std::int64_t, 3> &shift) {
    if (table.chunks.empty()) return true;
    ChunkShifter shifter(input, output, table.chunks.front().offset, layout, table, shift);
    if (shifter.frame() == 0) return false;
    return shifter.patch(0, table.chunks.size(), moveBy);
}

std::optional<ShiftedChunks> copy_shifted_chunks(File &input, File &output, std::uint64_t to,
                                                 const laz::LazFileLayout &layout, const laz::ChunkTable &table,
                                                 bool variable, const std::array<std::int64_t, 3> &shift,
                                                 const StoredExtremes *inside) {
    ShiftedChunks result;
    result.end = to;
    const std::vector<laz::Chunk> &chunks = table.chunks;
    if (chunks.empty()) return result;
    // Items that cannot take the shift make every chunk of more than one
    // point decode: seen before a byte is copied.
    const laz::ShiftableAxes axes = laz::shiftable_axes(layout.items);
    if (!axes.why[0].empty()) return std::nullopt;  // items not decoded: the decoding path says why
    const bool many = std::any_of(chunks.begin(), chunks.end(), [](const laz::Chunk &c) { return c.points > 1; });
    for (int axis = 0; axis < 3; ++axis)
        if (many && shift[axis] != 0 && !axes.axis[axis]) return std::nullopt;

    ChunkShifter shifter(input, output, to, layout, table, shift, inside);
    if (shifter.frame() == 0) return std::nullopt;
    const std::uint64_t bytes = chunks.back().offset + chunks.back().bytes - chunks.front().offset;
    bool done = true;
    if (bytes / chunks.size() >= kernel_copy_chunk_bytes) {
        done = shifter.copy_then_patch(0, chunks.size());
    } else {
        std::vector<std::uint8_t> buffer;
        for (std::size_t first = 0; done && first < chunks.size();) {
            std::size_t last = first + 1;
            while (last < chunks.size() &&
                   chunks[last].offset + chunks[last].bytes - chunks[first].offset <= window_bytes)
                ++last;
            const bool alone = chunks[first].bytes > window_bytes;
            done = alone ? shifter.copy_then_patch(first, last) : shifter.copy_through_buffer(first, last, buffer);
            first = last;
        }
    }
    if (!done) {
        if (!output.truncate(to)) throw write_failure();
        return std::nullopt;
    }
    result.sizes.reserve(chunks.size());
    for (const laz::Chunk &c : chunks)
        result.sizes.push_back({variable ? static_cast<std::uint32_t>(c.points) : 0u, static_cast<std::uint32_t>(c.bytes)});
    result.end = to + bytes;
    return result;
}

}  // namespace tessvane
