// The variable-length records of a LAS file: the VLRs between the header and
// the point records, and LAS 1.4's extended VLRs after them. The one place
// that knows their headers' layout; it walks them, and edits the bytes before
// the records: removes, replaces or adds VLRs, keeping the header's offset to
// the records, its VLR count and the offsets of what follows the records
// true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessvane {

// Reads n bytes at `offset` into `out`; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, std::uint8_t *out)>;

// Where the fields of a record's header lie. A VLR's header has 54 bytes
// and a 16-bit payload length; an extended VLR's has 60 and a 64-bit one.
// Both start with a reserved u16, the user id (char[16]) and the record id
// (u16); the description (char[32]) follows the length.
struct RecordHeaderLayout {
    std::size_t userId = 2;
    std::size_t recordId = 18;
    std::size_t recordLength;
    std::size_t description;
    std::size_t size;
};
inline constexpr RecordHeaderLayout vlr_header{.recordLength = 20, .description = 22, .size = 54};
inline constexpr RecordHeaderLayout evlr_header{.recordLength = 20, .description = 28, .size = 60};
static_assert(vlr_header.description + 32 == vlr_header.size && evlr_header.description + 32 == evlr_header.size);

inline constexpr std::size_t user_id_size = 16;
inline constexpr std::size_t description_size = 32;

// Where one record lies: its header at `offset`, its payload after it.
struct VlrPlace {
    std::uint64_t offset = 0;
    std::uint64_t headerSize = vlr_header.size;
    std::uint64_t payloadSize = 0;
    std::string userId;  // without the zero padding
    std::uint16_t recordId = 0;

    std::uint64_t payload_offset() const { return offset + headerSize; }
    std::uint64_t end() const { return payload_offset() + payloadSize; }
    bool is(const char *user, std::uint16_t record) const { return userId == user && recordId == record; }
};

// The `count` VLRs from `start` (the header's size), each ending by `limit`
// (the offset to the point records). Throws Error (refused) naming the first
// that runs past it: "VLR 2 of 3 runs into the point records".
std::vector<VlrPlace> walk_vlrs(const ReadAt &read, std::uint64_t start, std::uint32_t count, std::uint64_t limit);

// The `count` extended VLRs from `start`, each ending by `limit` (the file's
// size). Throws Error (refused) naming the first that runs past it.
std::vector<VlrPlace> walk_evlrs(const ReadAt &read, std::uint64_t start, std::uint32_t count, std::uint64_t limit);

// For a LAS 1.4 header (`available` bytes of it at `header`) whose file of
// `fileSize` bytes ends before the extended VLRs the header announces do:
// "truncated: ..." with the bytes they need (as far as the headers that can
// be read tell) and how many are missing. Nothing when they all fit (or the
// header announces none).
std::optional<std::string> evlrs_cut_short(const ReadAt &read, const std::uint8_t *header, std::size_t available,
                                           std::uint64_t fileSize);

// Reads from a byte image in memory.
ReadAt read_from(const std::vector<std::uint8_t> &bytes);

// A VLR to write: its identity, description and payload.
struct NewVlr {
    std::string userId;
    std::uint16_t recordId = 0;
    std::string description;
    std::vector<std::uint8_t> payload;
};

// The bytes before the point records (header, VLRs, and any bytes between
// the last VLR and the records), editable VLR by VLR.
class RecordPrefix {
public:
    // Takes the bytes from the start of the file to the point records.
    // Throws Error (refused) when the header or a VLR runs into the records.
    explicit RecordPrefix(std::vector<std::uint8_t> bytes);

    const std::vector<VlrPlace> &vlrs() const { return vlrs_; }
    std::uint8_t *header() { return bytes_.data(); }
    const std::uint8_t *header() const { return bytes_.data(); }
    std::size_t header_size() const;

    // Removes every VLR for which `drop` is true.
    void remove_if(const std::function<bool(const VlrPlace &)> &drop);
    // Adds a VLR after the others (before any bytes that follow them), or
    // first when `first` is set. Throws Error (refused) for a payload too
    // long for a VLR.
    void add(const NewVlr &vlr, bool first = false);
    // The payload of a VLR listed by vlrs().
    std::vector<std::uint8_t> payload(const VlrPlace &vlr) const;

    // The bytes with the header's offset to the records and VLR count set.
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    void rewalk();

    std::vector<std::uint8_t> bytes_;
    std::vector<VlrPlace> vlrs_;
};

// A VLR's bytes, header and payload.
std::vector<std::uint8_t> encode_vlr(const NewVlr &vlr);

// In a header image, the fields that point past the records (LAS 1.3's
// start of waveform data, LAS 1.4's start of the first EVLR) moved along
// with what they point at: those at or past `oldTail` shift to start at
// `newTail` instead.
void move_tail_offsets(std::uint8_t *header, std::size_t headerSize, std::uint64_t oldTail, std::uint64_t newTail);

}  // namespace tessvane
