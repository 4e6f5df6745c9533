// The VLRs and EVLRs of a LAS file as the CRS reader takes them, read with
// the LE helpers from the file's header fields, for tests on real samples.
#pragma once

#include "crs/crs_records.h"
#include "base/le_bytes.h"
#include "test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace crstest {

struct LasRecords {
    std::vector<tessvane::crs::VlrRecord> records;
    bool wktBit = false;
};

inline LasRecords las_records(const std::string &path) {
    const std::vector<std::uint8_t> b = testsupport::read_bytes(path);
    LasRecords out;
    const auto u16 = [&](std::size_t at) { return tessvane::load<std::uint16_t>(b.data() + at); };
    const auto u32 = [&](std::size_t at) { return tessvane::load<std::uint32_t>(b.data() + at); };
    out.wktBit = (u16(6) & 0x10) != 0;
    const auto user_id = [&](std::size_t at) {
        const char *text = reinterpret_cast<const char *>(b.data() + at);
        return std::string(text, strnlen(text, 16));
    };
    std::size_t at = u16(94);
    for (std::uint32_t i = 0, n = u32(100); i < n && at + 54 <= b.size(); ++i) {
        tessvane::crs::VlrRecord r;
        r.userId = user_id(at + 2);
        r.recordId = u16(at + 18);
        const std::size_t length = u16(at + 20);
        r.payload.assign(b.begin() + static_cast<long>(at + 54), b.begin() + static_cast<long>(at + 54 + length));
        out.records.push_back(std::move(r));
        at += 54 + length;
    }
    if (b[25] >= 4) {  // LAS 1.4: the EVLRs after the points
        at = static_cast<std::size_t>(tessvane::load<std::uint64_t>(b.data() + 235));
        for (std::uint32_t i = 0, n = u32(243); i < n && at + 60 <= b.size(); ++i) {
            tessvane::crs::VlrRecord r;
            r.userId = user_id(at + 2);
            r.recordId = u16(at + 18);
            const auto length = static_cast<std::size_t>(tessvane::load<std::uint64_t>(b.data() + at + 20));
            r.payload.assign(b.begin() + static_cast<long>(at + 60), b.begin() + static_cast<long>(at + 60 + length));
            r.extended = true;
            out.records.push_back(std::move(r));
            at += 60 + length;
        }
    }
    return out;
}

inline tessvane::crs::VlrRecord record(std::uint16_t id, std::vector<std::uint8_t> payload,
                                       std::string user = "LASF_Projection", bool extended = false) {
    return {std::move(user), id, std::move(payload), extended, ""};
}

inline std::vector<std::uint8_t> text_bytes(const std::string &text, bool terminated = true) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (terminated) bytes.push_back(0);
    return bytes;
}

inline std::vector<std::uint8_t> words(const std::vector<std::uint16_t> &values) {
    std::vector<std::uint8_t> bytes(2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) tessvane::store(bytes.data() + 2 * i, values[i]);
    return bytes;
}

inline std::vector<std::uint8_t> doubles(const std::vector<double> &values) {
    std::vector<std::uint8_t> bytes(8 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) tessvane::store(bytes.data() + 8 * i, values[i]);
    return bytes;
}

}  // namespace crstest
