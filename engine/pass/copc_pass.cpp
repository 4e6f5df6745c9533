#include "pass/copc_pass.h"

#include "pass/record_units.h"

#include "laz/chunk_table.h"
#include "crs/crs_proj.h"
#include "crs/crs_read.h"
#include "crs/crs_records.h"
#include "crs/crs_write.h"
#include "copc/extents_record.h"
#include "copc/extra_bytes_descriptors.h"
#include "format/format_text.h"
#include "copc/hierarchy.h"
#include "laz/item_encoder.h"
#include "format/las_fields.h"
#include "laz/laz_file.h"
#include "copc/octree_builder.h"
#include "copc/record_convert.h"
#include "pass/translated_chunks.h"
#include "pass/undecoded_translation.h"
#include "pass/unit_pipeline.h"
#include "format/vlr_records.h"
#include "motion/whole_unit_shift.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>

namespace tessvane {

namespace {

using tessvane::platform::File;

// Where the fields of a LAS header lie (the same in every version up to
// the box; LAS 1.3 and 1.4 add the rest).
namespace at {
constexpr std::size_t globalEncoding = header_field::global_encoding.offset;
constexpr std::size_t versionMinor = header_field::version_minor.offset;
constexpr std::size_t headerSize = header_field::header_size.offset;
constexpr std::size_t format = header_field::point_data_format.offset;
constexpr std::size_t recordLength = header_field::point_data_record_length.offset;
constexpr std::size_t legacyByReturn = header_field::legacy_points_by_return.offset;
constexpr std::size_t scale = header_field::x_scale.offset;
constexpr std::size_t boxEnd = header_size_las10;
constexpr std::size_t waveformStart = las13_field::start_of_waveform_data;
constexpr std::size_t evlrStart = las14_field::start_of_first_evlr;
constexpr std::size_t evlrCount = las14_field::number_of_evlrs;
constexpr std::size_t count = las14_field::number_of_point_records;
constexpr std::size_t byReturn = las14_field::points_by_return;
constexpr std::size_t header14 = header_size_las14;
}  // namespace at
static_assert(at::format == 104 && at::legacyByReturn == 111 && at::scale == 131 && at::byReturn == 255);

constexpr std::size_t info_payload_at = at::header14 + vlr_header.size;

bool waveform_format(unsigned format) { return format == 4 || format == 5 || format == 9 || format == 10; }


// A spill folder beside the output that does not exist yet.
std::string spill_folder_for(const std::string &output) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    return dir + "/." + name + ".spill-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// LAS, LAZ or COPC in; records moved, turned into format 6-8 and given to
// the octree writer; the writer writes the file when finished.
class CopcBuildPass final : public RecordPass {
public:
    CopcBuildPass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                  const CopcPassSettings &settings)
        : input_(input), fileSize_(fileSize), layout_(layout), output_(output), settings_(settings),
          read_(reader_of(input)) {
        const unsigned format = layout.format->id;
        if (waveform_format(format) && !settings.dropWaveform)
            throw refused(format_text("point format %u holds waveform data, which COPC cannot carry: give "
                                      "--drop-waveform to leave it out",
                                      format));
        outFormat_ = copc::las14_format_for(format);
        outLength_ = copc::converted_record_length(format, layout.recordLength);
        std::vector<std::uint8_t> bytes(layout.offsetToData);
        if (!bytes.empty() && !read_(0, bytes.size(), bytes.data()))
            throw failed(format_text("reading its header and VLRs failed: %s", std::strerror(errno)));
        input_quantisation(bytes.data());
        if (settings.inputCompressed) {
            lazInput_ = laz::read_laz_layout(read_, fileSize);
            table_ = laz::read_chunk_table(read_, lazInput_.dataEnd, lazInput_.offsetToPointData, lazInput_.pointCount,
                                           lazInput_.items);
            for (const laz::Chunk &c : table_.chunks) units_.push_back({c.firstPoint, c.points});
        } else {
            const std::uint64_t perUnit = std::max<std::uint64_t>(1, las_unit_bytes / layout.recordLength);
            for (std::uint64_t first = 0; first < layout.recordCount; first += perUnit)
                units_.push_back({first, std::min(perUnit, layout.recordCount - first)});
        }
        make_header(bytes);
        keep_evlrs(bytes.data());
        items_ = laz::standard_items(outFormat_, unsigned(outLength_), laz::variable_chunk_size);
    }

    MoveOutcome move(const CompiledMotion *motion) override {
        MoveOutcome outcome;
        copc::Quantisation q = quant_;
        if (motion != nullptr)
            for (int a = 0; a < 3; ++a) {
                q.scale[a] = motion->output().scale[a];
                q.offset[a] = motion->output().offset[a];
            }
        writer_.reset();
        writer_ = std::make_unique<copc::CopcWriter>(output_, copc::make_copc_prefix(header_.data(), vlrs_, vlrCount_, items_),
                                                     items_, outLength_, q, spill_folder_for(settings_.outputPath));
        const std::size_t length = layout_.recordLength;
        std::vector<StoredExtremes> written(unit_workers(units_.size(), settings_.threads));
        try {
            run_units(
                units_.size(), settings_.threads,
                [&](std::size_t u, std::size_t worker, UnitBuffers &buffers) {
                    const Unit &unit = units_[u];
                    read_unit(u, buffers.records);
                    if (motion != nullptr) {
                        const auto fault = motion->move_records(buffers.records.data(),
                                                                static_cast<std::size_t>(unit.points), length,
                                                                written[worker]);
                        if (fault) throw Unstorable{{unit.firstPoint + fault->record, fault->axis}};
                    }
                    buffers.encoded.resize(static_cast<std::size_t>(unit.points) * outLength_);
                    copc::convert_records(layout_.format->id, buffers.records.data(), length,
                                          static_cast<std::size_t>(unit.points), buffers.encoded.data());
                },
                [&](std::size_t u, UnitBuffers &buffers) {
                    writer_->add(buffers.encoded.data(), static_cast<std::size_t>(units_[u].points));
                    if (settings_.progress != nullptr) {
                        settings_.progress->records.fetch_add(units_[u].points, std::memory_order_relaxed);
                        const std::uint64_t read =
                            settings_.inputCompressed ? table_.chunks[u].bytes : units_[u].points * length;
                        settings_.progress->bytes.fetch_add(read, std::memory_order_relaxed);
                    }
                });
        } catch (const Unstorable &u) {
            writer_.reset();
            outcome.failure.kind = BlockFailure::unstorable;
            outcome.failure.fault = u.fault;
        }
        for (const StoredExtremes &e : written) outcome.written.include(e);
        return outcome;
    }

    MovedExtent scan(const CompiledMotion &motion) override {
        const UnitSource source{input_, layout_, settings_.inputCompressed, lazInput_, table_, read_};
        return source.scan(units_, settings_.threads, motion);
    }

    void finish(const std::uint8_t *header) override {
        if (!writer_) throw failed("the COPC output was never written");
        // The extents record's X, Y and Z: the box of the output's points.
        const Box box = box_of(header);
        if (extentsEvlrAt_) copc::set_xyz_extents(evlrs_.data() + *extentsEvlrAt_, box.min, box.max);
        const copc::CopcSummary summary = writer_->finish(evlrs_, evlrCount_);
        writer_.reset();
        if (extentsVlrAt_) {
            // The writer puts the caller's VLRs after the header and the info record.
            std::uint8_t xyz[copc::xyz_extents_size];
            copc::set_xyz_extents(xyz, box.min, box.max);
            const std::uint64_t at = at::header14 + vlr_header.size + copc::info_size + *extentsVlrAt_;
            if (!output_.write_all_at(xyz, sizeof xyz, at)) throw write_failure();
        }
        outcome_.nodes = summary.nodes;
        outcome_.depth = summary.depth;
        // The scale factors, offsets and box the move worked out.
        if (!output_.write_all_at(header + at::scale, at::boxEnd - at::scale, at::scale)) throw write_failure();
    }

    const CopcOutcome *copc_outcome() const override { return &outcome_; }

private:
    void input_quantisation(const std::uint8_t *header) {
        for (int a = 0; a < 3; ++a) {
            quant_.scale[a] = tessvane::load<double>(header + at::scale + 8 * a);
            quant_.offset[a] = tessvane::load<double>(header + at::scale + 24 + 8 * a);
        }
    }

    // The 375-byte LAS 1.4 header of the output and the VLRs it keeps.
    void make_header(const std::vector<std::uint8_t> &bytes) {
        header_.assign(at::header14, 0);
        std::memcpy(header_.data(), bytes.data(), std::min<std::size_t>({layout_.headerSize, at::header14, bytes.size()}));
        const unsigned minor = layout_.versionMinor;
        header_[at::versionMinor] = 4;
        tessvane::store(header_.data() + at::headerSize, std::uint16_t(at::header14));
        header_[at::format] = std::uint8_t(outFormat_);
        tessvane::store(header_.data() + at::recordLength, std::uint16_t(outLength_));
        // No waveform packets are carried: internal or external, the bits go.
        std::uint16_t encoding = tessvane::load<std::uint16_t>(header_.data() + at::globalEncoding);
        encoding = std::uint16_t(encoding & ~std::uint16_t{0x6});
        tessvane::store(header_.data() + at::globalEncoding, encoding);
        tessvane::store(header_.data() + at::waveformStart, std::uint64_t{0});
        if (minor < 4) {
            tessvane::store(header_.data() + at::evlrStart, std::uint64_t{0});
            tessvane::store(header_.data() + at::evlrCount, std::uint32_t{0});
            tessvane::store(header_.data() + at::count, std::uint64_t{layout_.recordCount});
            for (int r = 0; r < 15; ++r) {
                const std::uint64_t n = r < 5 ? tessvane::load<std::uint32_t>(bytes.data() + at::legacyByReturn + 4 * r) : 0;
                tessvane::store(header_.data() + at::byReturn + 8 * r, n);
            }
        }
        RecordPrefix prefix(bytes);
        prefix.remove_if([](const VlrPlace &v) {
            return v.is("laszip encoded", 22204) || v.is(copc::copc_user_id, copc::info_record_id) ||
                   (v.userId == "LASF_Spec" && v.recordId >= 100 && v.recordId < 355);
        });
        if (settings_.crsEdit != nullptr) {
            prefix.remove_if([](const VlrPlace &v) { return crs::is_crs_record(v.userId, v.recordId); });
            for (const NewVlr &v : settings_.crsEdit->records) prefix.add(v);
        } else {
            georeference_as_wkt(prefix);
        }
        current_extra_bytes_record(prefix);
        prefix.remove_if([&](const VlrPlace &v) {
            return v.is(copc::copc_user_id, copc::extents_record_id) && !extents_kept(v.payloadSize);
        });
        const std::vector<std::uint8_t> &kept = prefix.bytes();
        for (const VlrPlace &v : prefix.vlrs()) {
            if (v.is(copc::copc_user_id, copc::extents_record_id)) extentsVlrAt_ = vlrs_.size() + v.headerSize;
            vlrs_.insert(vlrs_.end(), kept.begin() + std::ptrdiff_t(v.offset), kept.begin() + std::ptrdiff_t(v.end()));
            ++vlrCount_;
        }
    }

    // COPC readers refuse the deprecated array types of extra bytes: each
    // such descriptor becomes the descriptors of its elements (the records'
    // bytes are the same). Counts the descriptors the output lists.
    void current_extra_bytes_record(RecordPrefix &prefix) {
        for (const VlrPlace &v : prefix.vlrs()) {
            if (!v.is("LASF_Spec", 4)) continue;
            const std::vector<std::uint8_t> payload = prefix.payload(v);
            extraBytesRewritten_ = copc::has_deprecated_extra_bytes(payload);
            NewVlr current{v.userId, v.recordId, description_of(prefix, v), copc::current_extra_bytes(payload)};
            extraBytesItems_ = current.payload.size() / copc::extra_bytes_descriptor_size;
            if (!extraBytesRewritten_) return;
            prefix.remove_if([](const VlrPlace &w) { return w.is("LASF_Spec", 4); });
            prefix.add(current);
            return;
        }
    }

    static std::string description_of(const RecordPrefix &prefix, const VlrPlace &v) {
        const char *text = reinterpret_cast<const char *>(prefix.bytes().data() + v.offset + vlr_header.description);
        return std::string(text, strnlen(text, description_size));
    }

    // The input's extents record is kept when it lists the dimensions of
    // the output's records: the input's own format (a move changes no other
    // field) and extra bytes described as they were. Its X, Y and Z are
    // the output's box (finish()). Otherwise it goes: it is optional, and
    // the pairs of extra bytes rewritten from a deprecated array, or of
    // fields a conversion changed, cannot be told.
    bool extents_kept(std::uint64_t payloadSize) const {
        return !extraBytesRewritten_ && unsigned(layout_.format->id) == outFormat_ &&
               copc::extents_fit(payloadSize, outFormat_, extraBytesItems_);
    }

    // A COPC file says its CRS in WKT (its header's WKT bit is set, as COPC
    // readers insist): the GeoTIFF keys of a LAS 1.0-1.3 input, which those
    // readers would then ignore, become the WKT record of the CRS they name,
    // so that the georeferencing is kept. Keys that name no CRS PROJ can
    // write refuse the file rather than leave it without one.
    static void georeference_as_wkt(RecordPrefix &prefix) {
        std::vector<crs::VlrRecord> records;
        bool keys = false, wkt = false;
        for (const VlrPlace &v : prefix.vlrs()) {
            if (!crs::is_crs_record(v.userId, v.recordId)) continue;
            records.push_back({v.userId, v.recordId, prefix.payload(v), false, {}});
            keys |= v.is("LASF_Projection", 34735);
            wkt |= v.is("LASF_Projection", 2112);
        }
        if (!keys || wkt) return;
        crs::ProjContext ctx;
        const crs::FileCrs found = crs::read_file_crs(ctx, records, false);
        if (!found.crs)
            throw refused("its GeoTIFF keys name no CRS that can be written as the WKT record a COPC file needs" +
                          (found.problem.empty() ? std::string() : ": " + found.problem));
        const crs::CrsRecordsOut out = crs::crs_records_for(ctx, *found.crs, 4);
        if (!out.refusal.empty()) throw refused("its CRS cannot be written as a COPC file's WKT record: " + out.refusal);
        prefix.remove_if([](const VlrPlace &v) { return crs::is_crs_record(v.userId, v.recordId); });
        for (const NewVlr &v : crs::as_new_vlrs(out)) prefix.add(v);
    }

    // The input's EVLRs but its hierarchy (the writer writes its own) and
    // any waveform data.
    void keep_evlrs(const std::uint8_t *header) {
        if (layout_.versionMinor < 4) return;
        const auto start = tessvane::load<std::uint64_t>(header + at::evlrStart);
        const auto count = tessvane::load<std::uint32_t>(header + at::evlrCount);
        if (count == 0 || start == 0) return;
        for (const VlrPlace &v : walk_evlrs(read_, start, count, fileSize_)) {
            if (v.is(copc::copc_user_id, copc::hierarchy_record_id) || v.is("LASF_Spec", 65535)) continue;
            if (settings_.crsEdit != nullptr && crs::is_crs_record(v.userId, v.recordId)) continue;
            const bool extents = v.is(copc::copc_user_id, copc::extents_record_id);
            if (extents && !extents_kept(v.payloadSize)) continue;
            const std::size_t at = evlrs_.size();
            if (extents) extentsEvlrAt_ = at + v.headerSize;
            evlrs_.resize(at + static_cast<std::size_t>(v.end() - v.offset));
            if (!read_(v.offset, evlrs_.size() - at, evlrs_.data() + at)) throw read_failure();
            ++evlrCount_;
        }
    }

    void read_unit(std::size_t u, std::vector<std::uint8_t> &records) {
        const UnitSource source{input_, layout_, settings_.inputCompressed, lazInput_, table_, read_};
        source.read_unit(u, units_[u], records);
    }

    File &input_;
    const std::uint64_t fileSize_;
    const LasLayout layout_;
    File &output_;
    const CopcPassSettings settings_;
    const laz::ReadAt read_;
    unsigned outFormat_ = 6;
    std::size_t outLength_ = 0;
    copc::Quantisation quant_;
    laz::LazFileLayout lazInput_;
    laz::ChunkTable table_;
    laz::LazItems items_;
    std::vector<Unit> units_;
    std::vector<std::uint8_t> header_;
    std::vector<std::uint8_t> vlrs_;
    std::uint32_t vlrCount_ = 0;
    std::vector<std::uint8_t> evlrs_;
    std::uint32_t evlrCount_ = 0;
    bool extraBytesRewritten_ = false;
    std::size_t extraBytesItems_ = 0;
    std::optional<std::size_t> extentsVlrAt_, extentsEvlrAt_;  // the record's payload in vlrs_ or evlrs_
    std::unique_ptr<copc::CopcWriter> writer_;
    CopcOutcome outcome_;
};

// COPC to COPC by whole stored units: the file copied byte for byte, then
// each chunk's raw first point moved in place (the coded bytes that follow
// code differences, which a shift leaves alone), and the info record's
// centre moved along. Hierarchy, chunk sizes and point order are the
// input's. No chunk is decoded: the input's hierarchy was read with every
// check, and the new box is the header's shifted by the same whole units.
// A header box that would leave 32 bits, or a chunk that cannot take the
// shift, hands the whole file to the rebuild.
class CopcTranslatePass final : public RecordPass {
public:
    CopcTranslatePass(File &input, std::uint64_t fileSize, const LasLayout &layout, File &output,
                      const CopcPassSettings &settings)
        : input_(input), fileSize_(fileSize), layout_(layout), output_(output), settings_(settings),
          read_(reader_of(input)) {
        lazInput_ = laz::read_laz_layout(read_, fileSize);
        const copc::Hierarchy hierarchy = copc::read_checked_hierarchy(read_, fileSize, layout_copc_);
        std::uint64_t first = 0;
        for (const copc::CopcNode &n : hierarchy.nodes) {
            table_.chunks.push_back({n.offset, n.byteSize, n.pointCount, first});
            first += n.pointCount;
        }
        outcome_.nodes = hierarchy.nodes.size();
        outcome_.depth = hierarchy.depth;
        outcome_.kept = true;
        std::uint8_t header[at::header14];
        if (!read_(0, sizeof header, header)) throw read_failure();
        for (int a = 0; a < 3; ++a) {
            quant_.scale[a] = tessvane::load<double>(header + at::scale + 8 * a);
            quant_.offset[a] = tessvane::load<double>(header + at::scale + 24 + 8 * a);
            header_max_[a] = tessvane::load<double>(header + at::scale + 48 + 16 * a);
            header_min_[a] = tessvane::load<double>(header + at::scale + 56 + 16 * a);
        }
        find_records(header);
    }

    MoveOutcome move(const CompiledMotion *motion) override {
        if (fallback_) return fallback_->move(motion);
        MoveOutcome outcome;
        std::optional<std::array<std::int64_t, 3>> shift;
        if (motion != nullptr && motion->is_vertical_turn())
            shift = chunk_shift(lazInput_.items, lazInput_.items, motion->vertical_turn());
        if (!shift || deprecatedExtraBytes_) return rebuild(motion);
        shift_ = *shift;
        // The stored extremes are the header box's, shifted: a box that would
        // leave 32 bits sends the file to the rebuild, which finds where.
        if (layout_.recordCount > 0) {
            const double centre[3] = {layout_copc_.info.centerX, layout_copc_.info.centerY, layout_copc_.info.centerZ};
            for (int a = 0; a < 3; ++a) {
                const double scale = quant_.scale[a], offset = quant_.offset[a];
                // Readers find every point inside the octree's cube: a header
                // box that understates the points does not hide one that
                // would leave 32 bits (a unit of slack for writers that round).
                const double half = layout_copc_.info.halfsize;
                const double cubeLow = std::floor((centre[a] - half - offset) / scale) - 1 + static_cast<double>(shift_[a]);
                const double cubeHigh = std::ceil((centre[a] + half - offset) / scale) + 1 + static_cast<double>(shift_[a]);
                if (!(cubeLow >= INT32_MIN && cubeHigh <= INT32_MAX)) return rebuild(motion);
                const double low = std::round((header_min_[a] - offset) / scale) + static_cast<double>(shift_[a]);
                const double high = std::round((header_max_[a] - offset) / scale) + static_cast<double>(shift_[a]);
                if (!(low >= INT32_MIN && high <= INT32_MAX && low <= high)) return rebuild(motion);
                outcome.written.min[a] = static_cast<std::int32_t>(low);
                outcome.written.max[a] = static_cast<std::int32_t>(high);
            }
            outcome.written.any = true;
        }
        check(copy_range(input_, 0, output_, 0, fileSize_));
        // Each chunk starts with its first record raw: all a shift changes.
        if (!shift_first_points(input_, output_, 0, lazInput_, table_, shift_)) return rebuild(motion);
        if (settings_.progress != nullptr) {
            settings_.progress->records.fetch_add(layout_.recordCount, std::memory_order_relaxed);
            settings_.progress->bytes.fetch_add(fileSize_, std::memory_order_relaxed);
        }
        return outcome;
    }

    MovedExtent scan(const CompiledMotion &motion) override {
        if (!fallback_) fallback_ = make_copc_build_pass(input_, fileSize_, layout_, output_, rebuild_settings());
        return fallback_->scan(motion);
    }

    void finish(const std::uint8_t *header) override {
        if (fallback_) return fallback_->finish(header);
        std::uint8_t centre[24];
        if (!read_(info_payload_at, sizeof centre, centre)) throw read_failure();
        for (int a = 0; a < 3; ++a) {
            const double scale = tessvane::load<double>(header + at::scale + 8 * a);
            const double c = tessvane::load<double>(centre + 8 * a) + static_cast<double>(shift_[a]) * scale;
            tessvane::store(centre + 8 * a, c);
        }
        if (!output_.write_all_at(centre, sizeof centre, info_payload_at)) throw write_failure();
        if (extentsAt_) {
            // The extents record's X, Y and Z move by the same whole units.
            std::uint8_t xyz[copc::xyz_extents_size];
            if (!read_(*extentsAt_, sizeof xyz, xyz)) throw read_failure();
            copc::shift_xyz_extents(xyz, shift_, quant_.scale, quant_.offset);
            if (!output_.write_all_at(xyz, sizeof xyz, *extentsAt_)) throw write_failure();
        }
        if (!output_.write_all_at(header, header_size_las10, 0)) throw write_failure();
    }

    const CopcOutcome *copc_outcome() const override {
        return fallback_ ? fallback_->copc_outcome() : &outcome_;
    }

private:
    CopcPassSettings rebuild_settings() const {
        CopcPassSettings s = settings_;
        s.inputCompressed = true;
        return s;
    }

    // The extents record (VLR or EVLR), whose X, Y and Z the shift moves,
    // and whether the extra bytes record holds a deprecated array type,
    // which only a rebuild writes anew (the record grows).
    void find_records(const std::uint8_t *header) {
        std::vector<VlrPlace> records = walk_vlrs(read_, layout_.headerSize, layout_.variableLengthRecords,
                                                  layout_.offsetToData);
        const auto evlrStart = tessvane::load<std::uint64_t>(header + at::evlrStart);
        const auto evlrCount = tessvane::load<std::uint32_t>(header + at::evlrCount);
        if (evlrStart != 0 && evlrCount != 0)
            for (const VlrPlace &v : walk_evlrs(read_, evlrStart, evlrCount, fileSize_)) records.push_back(v);
        for (const VlrPlace &v : records) {
            if (v.is(copc::copc_user_id, copc::extents_record_id) && v.payloadSize >= copc::xyz_extents_size)
                extentsAt_ = v.payload_offset();
            if (v.is("LASF_Spec", 4) && v.payloadSize <= (1u << 20)) {
                std::vector<std::uint8_t> payload(static_cast<std::size_t>(v.payloadSize));
                if (!payload.empty() && !read_(v.payload_offset(), payload.size(), payload.data())) throw read_failure();
                deprecatedExtraBytes_ = deprecatedExtraBytes_ || copc::has_deprecated_extra_bytes(payload);
            }
        }
    }

    MoveOutcome rebuild(const CompiledMotion *motion) {
        if (!output_.truncate(0)) throw write_failure();
        fallback_ = make_copc_build_pass(input_, fileSize_, layout_, output_, rebuild_settings());
        return fallback_->move(motion);
    }

    File &input_;
    const std::uint64_t fileSize_;
    const LasLayout layout_;
    File &output_;
    const CopcPassSettings settings_;
    const laz::ReadAt read_;
    laz::LazFileLayout lazInput_;
    copc::CopcLayout layout_copc_;
    laz::ChunkTable table_;
    std::array<std::int64_t, 3> shift_{};
    copc::Quantisation quant_;
    double header_min_[3] = {0, 0, 0}, header_max_[3] = {0, 0, 0};
    std::optional<std::uint64_t> extentsAt_;  // the extents record's payload
    bool deprecatedExtraBytes_ = false;
    CopcOutcome outcome_;
    std::unique_ptr<RecordPass> fallback_;
};

}  // namespace

bool copc_input(File &input, std::uint64_t fileSize) {
    return copc::find_copc(reader_of(input), fileSize).has_value();
}

CopcOutcome check_copc_input(File &input, std::uint64_t fileSize) {
    copc::CopcLayout layout;
    const copc::Hierarchy hierarchy = copc::read_checked_hierarchy(reader_of(input), fileSize, layout);
    return {hierarchy.nodes.size(), hierarchy.depth, true};
}

std::unique_ptr<RecordPass> make_copc_build_pass(File &input, std::uint64_t fileSize, const LasLayout &layout,
                                                 File &output, const CopcPassSettings &settings) {
    return std::make_unique<CopcBuildPass>(input, fileSize, layout, output, settings);
}

std::unique_ptr<RecordPass> make_copc_translate_pass(File &input, std::uint64_t fileSize, const LasLayout &layout,
                                                     File &output, const CopcPassSettings &settings) {
    return std::make_unique<CopcTranslatePass>(input, fileSize, layout, output, settings);
}

}  // namespace tessvane
