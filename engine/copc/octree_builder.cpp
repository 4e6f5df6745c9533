#include "copc/octree_builder.h"

#include "laz/chunk_encoder.h"
#include "format/las_fields.h"
#include "format/las_format.h"
#include "base/le_bytes.h"
#include "format/vlr_records.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>

namespace tessvane::copc {

using tessvane::load;
using tessvane::store;

namespace {

constexpr std::size_t header14Size = header_size_las14;
constexpr std::size_t vlrHeaderSize = vlr_header.size;
constexpr std::size_t evlrHeaderSize = evlr_header.size;
constexpr std::size_t legacyPointCountField = header_field::legacy_point_count.offset;
constexpr std::size_t firstEvlrField = las14_field::start_of_first_evlr;
constexpr std::size_t evlrCountField = las14_field::number_of_evlrs;
constexpr std::size_t pointCountField = las14_field::number_of_point_records;
constexpr std::size_t gpsTimeField = 22;  // f64 in every LAS 1.4 record

std::vector<std::uint8_t> record_header(std::size_t size, const char *user, std::uint16_t recordId,
                                        std::uint64_t length, const char *description) {
    std::vector<std::uint8_t> h(size, 0);
    std::memcpy(h.data() + 2, user, std::min<std::size_t>(16, std::strlen(user)));
    store(h.data() + 18, recordId);
    if (size == vlrHeaderSize)
        store(h.data() + 20, std::uint16_t(length));
    else
        store(h.data() + 20, length);
    std::memcpy(h.data() + size - 32, description, std::min<std::size_t>(32, std::strlen(description)));
    return h;
}

// Records spilled to a file, appended through a large buffer and read back in blocks.
class SpillFile {
public:
    SpillFile(std::string path, std::size_t recordLength) : path_(std::move(path)), recordLength_(recordLength) {
        // An ending signal removes it (and then its folder).
        const bool made = removal_.create(path_, tessvane::platform::PendingRemoval::Kind::file, [this] {
            file_ = std::fopen(path_.c_str(), "w+b");
            return file_ != nullptr;
        });
        if (!made) throw CopcError("cannot create the spill file " + path_, Error::Kind::failed);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~SpillFile() {
        std::fclose(file_);
        std::remove(path_.c_str());
    }
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // A pass over a spill file appends its records to the children's one
    // at a time: they are gathered in a small buffer of the file's own and
    // handed to stdio a buffer at a time, not in a locked call each.
    void append(const std::uint8_t *records, std::size_t count) {
        const std::size_t bytes = count * recordLength_;
        if (staged_.size() + bytes > stagedBytes) write_staged();
        if (bytes >= stagedBytes) {
            write_out(records, bytes);
        } else {
            if (staged_.capacity() < stagedBytes) staged_.reserve(stagedBytes);
            staged_.insert(staged_.end(), records, records + bytes);
        }
        count_ += count;
    }
    std::uint64_t count() const { return count_; }
    std::uint64_t bytes() const { return count_ * recordLength_; }

    // Calls f(records, count) for blocks of the records, in order.
    template <typename F>
    void for_each_block(F f) {
        write_staged();
        std::vector<std::uint8_t>().swap(staged_);
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
            throw CopcError("cannot read back the spill file " + path_, Error::Kind::failed);
        const std::size_t blockRecords = std::max<std::size_t>(1, (4u << 20) / recordLength_);
        std::vector<std::uint8_t> block(blockRecords * recordLength_);
        std::uint64_t left = count_;
        while (left > 0) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, blockRecords));
            if (std::fread(block.data(), recordLength_, n, file_) != n)
                throw CopcError("cannot read back the spill file " + path_, Error::Kind::failed);
            f(block.data(), n);
            left -= n;
        }
    }
    std::vector<std::uint8_t> load_all() {
        std::vector<std::uint8_t> all;
        all.reserve(bytes());
        for_each_block([&](const std::uint8_t *p, std::size_t n) { all.insert(all.end(), p, p + n * recordLength_); });
        return all;
    }

private:
    static constexpr std::size_t stagedBytes = std::size_t{64} << 10;

    void write_out(const std::uint8_t *p, std::size_t bytes) {
        if (bytes && std::fwrite(p, 1, bytes, file_) != bytes)
            throw CopcError("cannot write the spill file " + path_, Error::Kind::failed);
    }
    void write_staged() {
        write_out(staged_.data(), staged_.size());
        staged_.clear();
    }

    std::string path_;
    std::size_t recordLength_;
    std::vector<std::uint8_t> staged_;
    std::FILE *file_ = nullptr;
    tessvane::platform::PendingRemoval removal_;
    std::uint64_t count_ = 0;
};

}  // namespace

std::vector<std::uint8_t> make_copc_prefix(const std::uint8_t *header, const std::vector<std::uint8_t> &vlrs,
                                           std::uint32_t vlrCount, const laz::LazItems &items) {
    std::vector<std::uint8_t> out(header, header + header14Size);
    auto info = record_header(vlrHeaderSize, copc_user_id, info_record_id, info_size, "COPC info");
    out.insert(out.end(), info.begin(), info.end());
    out.resize(out.size() + info_size, 0);
    out.insert(out.end(), vlrs.begin(), vlrs.end());
    const std::vector<std::uint8_t> payload = laz::write_laz_vlr(items);
    auto lazHeader = record_header(vlrHeaderSize, laz::laz_vlr_user_id, laz::laz_vlr_record_id, payload.size(),
                                   "laz variable chunks");
    out.insert(out.end(), lazHeader.begin(), lazHeader.end());
    out.insert(out.end(), payload.begin(), payload.end());
    store(out.data() + 94, std::uint16_t(header14Size));
    store(out.data() + 96, std::uint32_t(out.size()));
    store(out.data() + 100, vlrCount + 2);
    out[104] = std::uint8_t((out[104] & 0x3F) | 0x80);
    // Formats 6-10 say their CRS in WKT: the global encoding's WKT bit, which COPC readers insist on.
    store(out.data() + 6, std::uint16_t(load<std::uint16_t>(out.data() + 6) | 0x10));
    return out;
}

// The octree's cube. When the three scales are whole multiples of the
// largest, it lies on the stored coordinate grid: along axis a a stored unit
// is scale[a]; the cube's side is `side` units of the largest scale, that
// is width[a] = side * ratio[a] stored units, and its lower face lies a
// third of a unit below stored position base[a]. `side` is the smallest
// number of the form m * 2^k (m < 64) that spans the points, so the cube is
// at most 1/32 wider than the cloud. A face of level e lies at
// base - 1/3 + j * width / 2^e units: a dyadic fraction plus a third, never
// a stored position, and at least 1 / (3 m) >= 1/192 of a unit from every
// one down to the deepest level (side / 2^e >= 1), so a point's cell is
// found exactly in integers and readers computing the cubes in doubles put
// it in the same one. Otherwise (`exact` false) cells are found from the
// coordinates in doubles, as readers compute them, and a point within
// rounding of a face goes to a cell whose closed cube holds it.
struct CubeGrid {
    bool exact = true;
    std::int64_t base[3] = {0, 0, 0};
    std::uint64_t ratio[3] = {1, 1, 1};
    std::uint64_t side = 1;
    // side = odd * 2^twos; oddThirds[a] = 3 * ratio[a] * odd: the width of a
    // cell of level twos in thirds of a unit.
    std::int32_t twos = 0;
    std::uint64_t oddThirds[3] = {3, 3, 3};
    std::int32_t levels = 0;  // the deepest level nodes can reach
    double min[3] = {0, 0, 0};
    double sideReal = 1;
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};

    // The index along axis a of the cell of level e (2^e cells a side) that
    // holds the stored coordinate, and where in that cell it lies (0 at the
    // lower face, 1 at the upper).
    std::uint64_t index(int a, std::int32_t stored, std::int32_t e, double &within) const {
        const std::uint64_t last = (std::uint64_t{1} << e) - 1;
        if (exact) {
            // Thirds of a unit from the lower face over a cell's width in
            // thirds, both scaled by 2^(e - twos) so that they stay integers:
            // below 2^50 for every level a node is split at (e - twos is at
            // most 5 + 8).
            const std::uint64_t thirds = 3 * std::uint64_t(std::int64_t{stored} - base[a]) + 1;
            const std::uint64_t num = e >= twos ? thirds << (e - twos) : thirds;
            const std::uint64_t den = e >= twos ? oddThirds[a] : oddThirds[a] << (twos - e);
            // Both below 2^53: exact in doubles, the quotient's floor off by one at most.
            const double q = double(num) / double(den);
            std::uint64_t k = std::uint64_t(q);
            if (k * den > num) --k;
            else if ((k + 1) * den <= num) ++k;
            within = std::clamp(q - double(k), 0.0, 1.0);
            return k;
        }
        const double p = stored * scale[a] + offset[a];
        const double cell = sideReal / double(std::uint64_t{1} << e);
        double k = std::floor((p - min[a]) / cell);
        k = std::clamp(k, 0.0, double(last));
        std::uint64_t i = std::uint64_t(k);
        if (i > 0 && p < min[a] + cell * double(i)) --i;
        if (i < last && p > min[a] + cell * double(i) + cell) ++i;
        within = std::clamp((p - min[a]) / cell - double(i), 0.0, 1.0);
        return i;
    }
};

// The smallest m * 2^k (m < 64) of at least `need`: a side whose nodes have
// whole sides down to level k, at most 1/32 more than `need`.
std::uint64_t round_side(std::uint64_t need) {
    std::uint64_t step = 1;
    while (need > 63 * step) step <<= 1;
    return (need + step - 1) / step * step;
}

struct CopcWriter::Impl {
    tessvane::platform::File &out;
    std::vector<std::uint8_t> prefix;
    laz::LazItems items;
    std::size_t recordLength;
    Quantisation q;
    std::string folder;
    tessvane::platform::PendingRemoval folderRemoval;  // the folder, should an ending signal come
    OctreeOptions options;

    std::unique_ptr<SpillFile> all;
    std::uint64_t spillCounter = 0;
    std::int32_t minStored[3] = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::max()};
    std::int32_t maxStored[3] = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::min()};
    double gpsMin = std::numeric_limits<double>::infinity();
    double gpsMax = -std::numeric_limits<double>::infinity();

    CubeGrid grid;
    std::int32_t gridBits = 7;  // log2(options.grid)
    // The sample of the node being made: the slot of each cell of its
    // grid^3 grid (emptySlot where none), and each slot's cell, how far its
    // point lies from the cell's centre and a hash of its coordinates.
    static constexpr std::uint32_t emptySlot = ~std::uint32_t{0};
    struct Slot {
        std::uint32_t cell;
        float distance;
        std::uint32_t hash;
        std::uint32_t points;  // offered to the cell
    };
    std::vector<std::uint32_t> slotOfCell;
    std::vector<std::uint32_t> columnMost;  // grid^2: the most points a cell of each column holds
    std::vector<Slot> slots;

    // Nodes made and not yet encoded; then where each chunk went.
    struct PendingNode {
        VoxelKey key;
        std::vector<std::uint8_t> records;
    };
    std::vector<PendingNode> batch;
    std::uint64_t batchBytes = 0;
    struct Encoding {
        std::vector<PendingNode> nodes;
        std::vector<std::vector<std::uint8_t>> chunks;
        std::future<void> done;  // last: waited for before the nodes go
    } encoding;
    std::uint64_t writeAt = 0;
    std::vector<HierarchyEntry> entries;
    std::vector<laz::ChunkSizes> chunkSizes;
    std::int32_t depth = 0;
    bool finished = false;

    Impl(tessvane::platform::File &o) : out(o) {}

    std::unique_ptr<SpillFile> new_spill() {
        return std::make_unique<SpillFile>(folder + "/spill" + std::to_string(spillCounter++) + ".bin", recordLength);
    }

    void write(const std::uint8_t *p, std::size_t n, std::uint64_t at) {
        if (n && !out.write_all_at(p, n, at)) throw CopcError("cannot write the COPC file at offset " + std::to_string(at), Error::Kind::failed);
    }

    bool can_split(const VoxelKey &key) const {
        return std::uint64_t(options.maxNodePoints) > 0 && key.d < grid.levels && key.d < options.maxDepth;
    }

    // A node's sample: each cell of the grid^3 grid over its cube keeps the
    // point nearest its centre (ties to the smaller hash of the
    // coordinates), whatever order the points come in, so a level is even in
    // 3D and the point a cell keeps has nothing to do with its elevation or
    // its place in the input.
    struct Offer {
        enum Kind { added, replaced, rejected } kind;
        std::uint32_t slot;
        unsigned octant;  // the child of the point not kept (the one displaced when replaced)
    };

    static std::uint32_t coordinate_hash(const std::uint8_t *r) {
        std::uint64_t h = load<std::uint64_t>(r) * 0x9E3779B97F4A7C15ull ^ load<std::uint32_t>(r + 8);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return std::uint32_t(h >> 32);
    }

    unsigned octant_of_cell(std::uint32_t cell) const {
        const std::uint32_t high = std::uint32_t{1} << (gridBits - 1);
        const std::uint32_t g = options.grid;
        return unsigned((cell / (g * g)) & high ? 1 : 0) | unsigned((cell / g) & high ? 2 : 0) |
               unsigned(cell & high ? 4 : 0);
    }

    // The point's sample cell in the node and how far it lies from the cell's centre.
    struct Located {
        std::uint32_t cell;
        float distance;
    };

    Located locate(const VoxelKey &key, const std::uint8_t *r) const {
        const std::int32_t keyCoord[3] = {key.x, key.y, key.z};
        const std::uint64_t g = options.grid;
        const std::int32_t fineLevel = key.d + gridBits;
        std::uint64_t cell = 0;
        double distance = 0;
        for (int a = 0; a < 3; ++a) {
            // The sample cell is the point's cell gridBits levels down.
            double within = 0;
            const std::uint64_t fine = grid.index(a, load<std::int32_t>(r + 4 * a), fineLevel, within);
            const std::uint64_t first = std::uint64_t(keyCoord[a]) << gridBits;
            std::uint64_t local = fine < first ? 0 : fine - first;
            if (local >= g) {  // only where cells come from doubles: the node's closed cube holds the point
                local = g - 1;
                within = 1;
            }
            cell = cell * g + local;
            distance += (within - 0.5) * (within - 0.5);
        }
        return {std::uint32_t(cell), float(distance)};
    }

    // Offers `count` records to the node's sample: handle(i, offer) for each.
    // Cells found a block ahead and their slots prefetched: the grid is
    // larger than the caches, and a cloud in no order would wait on memory
    // at every point.
    template <typename Handle>
    void offer_block(const VoxelKey &key, const std::uint8_t *records, std::size_t count, Handle handle) {
        constexpr std::size_t ahead = 64;
        Located located[ahead];
        for (std::size_t from = 0; from < count; from += ahead) {
            const std::size_t n = std::min(ahead, count - from);
            for (std::size_t j = 0; j < n; ++j) {
                located[j] = locate(key, records + (from + j) * recordLength);
                __builtin_prefetch(&slotOfCell[located[j].cell]);
            }
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint32_t slot = slotOfCell[located[j].cell];
                if (slot != emptySlot) __builtin_prefetch(&slots[slot]);
            }
            for (std::size_t j = 0; j < n; ++j)
                handle(from + j, offer(located[j], records + (from + j) * recordLength));
        }
    }

    // The same for records whose cells were found beforehand (`located`).
    template <typename Handle>
    void offer_located(const std::uint8_t *records, const Located *located, std::size_t count, Handle handle) {
        constexpr std::size_t ahead = 64;
        for (std::size_t from = 0; from < count; from += ahead) {
            const std::size_t n = std::min(ahead, count - from);
            for (std::size_t j = from; j < from + n; ++j) __builtin_prefetch(&slotOfCell[located[j].cell]);
            for (std::size_t j = from; j < from + n; ++j) {
                const std::uint32_t slot = slotOfCell[located[j].cell];
                if (slot != emptySlot) __builtin_prefetch(&slots[slot]);
            }
            for (std::size_t j = from; j < from + n; ++j) handle(j, offer(located[j], records + j * recordLength));
        }
    }

    // The cells of `count` records, found on every core. A pass over a
    // spill file makes one node from millions of points and hands nothing
    // to the encoders meanwhile, so the other cores would be idle; what a
    // record's cell is depends on the record alone, so the sample (offered
    // in the records' order afterwards) is the same whatever the threads.
    void locate_all(const VoxelKey &key, const std::uint8_t *records, std::size_t count,
                    std::vector<Located> &located) const {
        located.resize(count);
        const unsigned threads = options.threads ? options.threads : std::max(1u, tessvane::platform::processor_count());
        const std::size_t shares = std::min<std::size_t>(threads, (count + 8191) / 8192);
        tessvane::platform::run_shares(shares, [&](std::size_t share) {
            const std::size_t to = count * (share + 1) / shares;
            for (std::size_t i = count * share / shares; i < to; ++i) located[i] = locate(key, records + i * recordLength);
        });
    }

    Offer offer(const Located &at, const std::uint8_t *r) {
        const std::uint32_t cell = at.cell;
        const float d = at.distance;
        std::uint32_t &slot = slotOfCell[cell];
        if (slot == emptySlot) {
            slot = std::uint32_t(slots.size());
            slots.push_back({cell, d, coordinate_hash(r), 1});
            return {Offer::added, slot, 0};
        }
        Slot &held = slots[slot];
        if (held.points < emptySlot) ++held.points;
        if (d < held.distance || (d == held.distance && coordinate_hash(r) < held.hash)) {
            held.distance = d;
            held.hash = coordinate_hash(r);
            return {Offer::replaced, slot, octant_of_cell(held.cell)};
        }
        return {Offer::rejected, slot, octant_of_cell(cell)};
    }

    // The slots a node gives up to its children, sorted. In each column of
    // cells (same X and Y) the cell of the most points keeps its point, so
    // every column the cloud reaches keeps one; a cell of fewer keeps it
    // with the chance points / that most: within a column sparse cells
    // (canopy, walls, lone returns) are kept no more often for their points
    // than the dense one (the ground, a roof), so the sample keeps the
    // bands of elevation alike. Then, beyond maxNodePoints, those of the
    // largest hashes: an even thinning.
    std::vector<std::uint32_t> given_up_slots() {
        std::vector<std::uint32_t> givenUp, kept;
        const std::uint32_t g = options.grid;
        for (const Slot &slot : slots) columnMost[slot.cell / g] = std::max(columnMost[slot.cell / g], slot.points);
        for (std::uint32_t i = 0; i < slots.size(); ++i) {
            const double chance = double(slots[i].points) / double(columnMost[slots[i].cell / g]);
            const double draw = double(std::uint32_t(slots[i].hash * 0x9E3779B9u)) * 0x1p-32;
            (draw < chance ? kept : givenUp).push_back(i);
        }
        for (const Slot &slot : slots) columnMost[slot.cell / g] = 0;
        if (kept.size() > options.maxNodePoints) {
            const auto byHash = [&](std::uint32_t x, std::uint32_t y) {
                return slots[x].hash != slots[y].hash ? slots[x].hash < slots[y].hash : x < y;
            };
            std::nth_element(kept.begin(), kept.begin() + std::ptrdiff_t(options.maxNodePoints), kept.end(), byHash);
            givenUp.insert(givenUp.end(), kept.begin() + std::ptrdiff_t(options.maxNodePoints), kept.end());
            std::sort(givenUp.begin(), givenUp.end());
        }
        return givenUp;
    }

    void clear_sample() {
        for (const Slot &s : slots) slotOfCell[s.cell] = emptySlot;
        slots.clear();
    }

    // A node whose points are about as sparse as its sample (it would keep
    // at least half of them) keeps them all: a leaf no denser than twice
    // the level's spacing, wherever it lies.
    bool keeps_all(std::uint64_t count) const {
        return count <= options.maxNodePoints && 2 * std::uint64_t(slots.size()) >= count;
    }

    void build_in_memory(const VoxelKey &key, std::vector<std::uint8_t> records) {
        const std::uint64_t count = records.size() / recordLength;
        if (count <= 1 || !can_split(key)) {
            emit(key, std::move(records));
            return;
        }
        // Which child each record goes to (8: this node), then the children
        // filled at their exact sizes: the subtree is held at most twice.
        std::vector<std::uint8_t> octantOf(count, 8);
        std::vector<std::uint32_t> recordOfSlot;
        offer_block(key, records.data(), count, [&](std::size_t i, const Offer &o) {
            if (o.kind == Offer::added) {
                recordOfSlot.push_back(std::uint32_t(i));
            } else if (o.kind == Offer::replaced) {
                octantOf[recordOfSlot[o.slot]] = std::uint8_t(o.octant);
                recordOfSlot[o.slot] = std::uint32_t(i);
            } else {
                octantOf[i] = std::uint8_t(o.octant);
            }
        });
        if (keeps_all(count)) {
            clear_sample();
            emit(key, std::move(records));
            return;
        }
        for (const std::uint32_t s : given_up_slots()) octantOf[recordOfSlot[s]] = std::uint8_t(octant_of_cell(slots[s].cell));
        clear_sample();
        std::vector<std::uint8_t> mine;
        std::uint64_t childCount[8] = {};
        std::uint64_t mineCount = 0;
        for (std::size_t i = 0; i < count; ++i) octantOf[i] < 8 ? ++childCount[octantOf[i]] : ++mineCount;
        mine.reserve(mineCount * recordLength);
        std::array<std::vector<std::uint8_t>, 8> children;
        for (unsigned o = 0; o < 8; ++o) children[o].reserve(childCount[o] * recordLength);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t *r = records.data() + i * recordLength;
            std::vector<std::uint8_t> &to = octantOf[i] < 8 ? children[octantOf[i]] : mine;
            to.insert(to.end(), r, r + recordLength);
        }
        std::vector<std::uint8_t>().swap(octantOf);
        std::vector<std::uint8_t>().swap(records);
        emit(key, std::move(mine));
        for (unsigned o = 0; o < 8; ++o)
            if (!children[o].empty()) build_in_memory(key.child(o), std::move(children[o]));
    }

    void build_from_file(const VoxelKey &key, std::unique_ptr<SpillFile> source) {
        if (source->bytes() <= options.memoryBytes || source->count() <= options.maxNodePoints || !can_split(key)) {
            std::vector<std::uint8_t> records = source->load_all();
            source.reset();
            build_in_memory(key, std::move(records));
            return;
        }
        // More points than maxNodePoints: never all kept here.
        std::vector<std::uint8_t> mine;
        std::array<std::unique_ptr<SpillFile>, 8> children;
        const auto toChild = [&](unsigned octant, const std::uint8_t *r) {
            if (!children[octant]) children[octant] = new_spill();
            children[octant]->append(r, 1);
        };
        std::vector<Located> located;
        source->for_each_block([&](const std::uint8_t *records, std::size_t n) {
            locate_all(key, records, n, located);
            offer_located(records, located.data(), n, [&](std::size_t i, const Offer &o) {
                const std::uint8_t *r = records + i * recordLength;
                if (o.kind == Offer::added) {
                    mine.insert(mine.end(), r, r + recordLength);
                } else if (o.kind == Offer::replaced) {
                    std::uint8_t *held = mine.data() + std::size_t(o.slot) * recordLength;
                    toChild(o.octant, held);
                    std::memcpy(held, r, recordLength);
                } else {
                    toChild(o.octant, r);
                }
            });
        });
        source.reset();
        std::vector<Located>().swap(located);  // not held while the children are made
        const std::vector<std::uint32_t> surplus = given_up_slots();
        if (!surplus.empty()) {
            std::size_t kept = 0, next = 0;
            for (std::uint32_t s = 0; s < slots.size(); ++s) {
                const std::uint8_t *r = mine.data() + std::size_t(s) * recordLength;
                if (next < surplus.size() && surplus[next] == s) {
                    toChild(octant_of_cell(slots[s].cell), r);
                    ++next;
                } else {
                    std::memmove(mine.data() + kept++ * recordLength, r, recordLength);
                }
            }
            mine.resize(kept * recordLength);
        }
        clear_sample();
        emit(key, std::move(mine));
        for (unsigned o = 0; o < 8; ++o)
            if (children[o]) build_from_file(key.child(o), std::move(children[o]));
    }

    void emit(const VoxelKey &key, std::vector<std::uint8_t> records) {
        if (records.size() / recordLength > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            throw CopcError("an octree node holds more points than a COPC node can count");
        depth = std::max(depth, key.d + 1);
        batchBytes += records.size();
        batch.push_back({key, std::move(records)});
        if (batchBytes >= options.batchBytes) flush();
    }

    // Hands the nodes made so far to be encoded on every core while the next
    // ones are made; the batch handed over before is written first, so the
    // chunks follow in the order the nodes were made.
    void flush() {
        write_encoded();
        if (batch.empty()) return;
        encoding.nodes = std::move(batch);
        batch.clear();
        batchBytes = 0;
        encoding.chunks.assign(encoding.nodes.size(), {});
        encoding.done = std::async(std::launch::async, [this] { encode(encoding.nodes, encoding.chunks); });
    }

    void encode(const std::vector<PendingNode> &nodes, std::vector<std::vector<std::uint8_t>> &chunks) const {
        std::atomic<std::size_t> next{0};
        std::mutex failMutex;
        std::exception_ptr failure;
        const unsigned threads = options.threads ? options.threads : std::max(1u, tessvane::platform::processor_count());
        tessvane::platform::run_shares(std::min<std::size_t>(threads, nodes.size()), [&](std::size_t) {
            try {
                for (std::size_t i; (i = next++) < nodes.size();) {
                    const PendingNode &node = nodes[i];
                    laz::encode_chunk(items, node.records.data(), node.records.size() / recordLength, recordLength,
                                      chunks[i]);
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failMutex);
                if (!failure) failure = std::current_exception();
                next = nodes.size();
            }
        });
        if (failure) std::rethrow_exception(failure);
    }

    // Waits for the batch being encoded and writes its chunks.
    void write_encoded() {
        if (!encoding.done.valid()) return;
        encoding.done.get();
        for (std::size_t i = 0; i < encoding.nodes.size(); ++i) {
            const std::vector<std::uint8_t> &chunk = encoding.chunks[i];
            const std::uint64_t points = encoding.nodes[i].records.size() / recordLength;
            if (chunk.size() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                throw CopcError("an octree node's chunk is larger than a COPC node can say");
            write(chunk.data(), chunk.size(), writeAt);
            entries.push_back({encoding.nodes[i].key, writeAt, std::int32_t(chunk.size()), std::int32_t(points)});
            chunkSizes.push_back({std::uint32_t(points), std::uint32_t(chunk.size())});
            writeAt += chunk.size();
        }
        encoding.nodes.clear();
        encoding.chunks.clear();
    }

    // Fits the cube to the stored coordinates of the points.
    CopcInfo fit_cube(std::uint64_t points) {
        const double largest = std::max({q.scale[0], q.scale[1], q.scale[2]});
        for (int a = 0; a < 3; ++a) {
            if (!(q.scale[a] > 0)) throw CopcError("a coordinate scale that is not positive");
            const double ratio = std::round(largest / q.scale[a]);
            // Whole multiples to a few rounding steps: the cube's faces then
            // lie where the integers say to far less than a unit.
            if (ratio < 1 || ratio > 1e6 || std::fabs(ratio * q.scale[a] - largest) > 0x1p-48 * largest)
                grid.exact = false;
            else
                grid.ratio[a] = std::uint64_t(ratio);
        }
        CopcInfo info;
        double halfsize = 0;
        double centre[3];
        std::uint64_t span[3];
        std::uint64_t need = 1;
        for (int a = 0; a < 3; ++a) {
            span[a] = points ? std::uint64_t(std::int64_t{maxStored[a]} - minStored[a] + 1) : 1;
            need = std::max(need, (span[a] + grid.ratio[a] - 1) / grid.ratio[a]);
        }
        if (grid.exact) {
            grid.side = round_side(need);
            grid.levels = std::bit_width(grid.side) - 1;
            grid.twos = std::countr_zero(grid.side);
            halfsize = largest * double(grid.side) / 2;
            for (int a = 0; a < 3; ++a) {
                const std::int32_t low = points ? minStored[a] : 0;
                const std::uint64_t width = grid.ratio[a] * grid.side;
                grid.base[a] = std::int64_t{low} - std::int64_t((width - span[a]) / 2);
                grid.oddThirds[a] = 3 * grid.ratio[a] * (grid.side >> grid.twos);
                // The lower face a third of a unit below base: the centre half a width above it.
                centre[a] = q.offset[a] + q.scale[a] * (double(grid.base[a]) - 1.0 / 3 + double(width) / 2);
            }
        } else {
            // A margin of one unit of the largest scale keeps every point off the outer faces.
            for (int a = 0; a < 3; ++a) {
                const double lo = (points ? minStored[a] : 0) * q.scale[a] + q.offset[a];
                const double hi = (points ? maxStored[a] : 0) * q.scale[a] + q.offset[a];
                centre[a] = lo + (hi - lo) / 2;
                halfsize = std::max(halfsize, (hi - lo) / 2 + largest);
            }
            grid.sideReal = 2 * halfsize;
            grid.levels = 0;
            while (grid.levels < 40 && grid.sideReal / double(std::uint64_t{2} << grid.levels) >= largest)
                ++grid.levels;
            for (int a = 0; a < 3; ++a) {
                grid.min[a] = centre[a] - halfsize;
                grid.scale[a] = q.scale[a];
                grid.offset[a] = q.offset[a];
            }
        }
        info.centerX = centre[0];
        info.centerY = centre[1];
        info.centerZ = centre[2];
        info.halfsize = halfsize;
        info.spacing = 2 * halfsize / options.grid;
        if (gpsMin <= gpsMax) {
            info.gpstimeMinimum = gpsMin;
            info.gpstimeMaximum = gpsMax;
        }
        return info;
    }
};

CopcWriter::CopcWriter(tessvane::platform::File &out, std::vector<std::uint8_t> prefix, laz::LazItems items,
                       std::size_t recordLength, const Quantisation &quantisation, std::string spillFolder,
                       OctreeOptions options)
    : impl_(std::make_unique<Impl>(out)), spillFolder_(std::move(spillFolder)) {
    if (!has_copc_prefix(prefix.data(), prefix.size()) || prefix.size() < header14Size + vlrHeaderSize + info_size)
        throw CopcError("the header of a COPC file must be LAS 1.4 with the COPC info record as its first VLR");
    const unsigned format = prefix[104] & 0x3F;
    if (format < 6 || format > 8) throw CopcError("COPC holds point formats 6, 7 and 8 only, not " + std::to_string(format));
    if (load<std::uint32_t>(prefix.data() + 96) != prefix.size())
        throw CopcError("the offset to point data does not follow the header and VLRs given");
    if (!items.variable_chunks() || !items.layered())
        throw CopcError("COPC needs layered LAZ items with chunks of variable size");
    if (items.point_size() != recordLength)
        throw CopcError("the LAZ items do not add up to the record length");
    if (options.grid < 2 || options.grid > 256 || (options.grid & (options.grid - 1)) != 0)
        throw CopcError("a sample grid of a power of two from 2 to 256 cells a side");
    Impl &s = *impl_;
    std::error_code ec;
    // An ending signal removes it once the files in it are gone.
    const bool made = s.folderRemoval.create(spillFolder_, tessvane::platform::PendingRemoval::Kind::folder, [&] {
        return std::filesystem::create_directory(spillFolder_, ec) && !ec;
    });
    if (!made)
        throw CopcError("cannot create the spill folder " + spillFolder_ + " (it must not exist yet)", Error::Kind::failed);
    s.prefix = std::move(prefix);
    s.items = std::move(items);
    s.recordLength = recordLength;
    s.q = quantisation;
    s.folder = spillFolder_;
    s.options = options;
    s.gridBits = std::countr_zero(options.grid);
    try {
        s.all = s.new_spill();
    } catch (...) {
        std::filesystem::remove_all(spillFolder_, ec);
        throw;
    }
}

CopcWriter::~CopcWriter() {
    impl_.reset();  // closes and removes the spill files first
    std::error_code ec;
    std::filesystem::remove_all(spillFolder_, ec);
}

void CopcWriter::add(const std::uint8_t *records, std::size_t count) {
    Impl &s = *impl_;
    if (s.finished) throw CopcError("points added to a COPC file already written");
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *r = records + i * s.recordLength;
        for (int a = 0; a < 3; ++a) {
            const std::int32_t v = load<std::int32_t>(r + 4 * a);
            s.minStored[a] = std::min(s.minStored[a], v);
            s.maxStored[a] = std::max(s.maxStored[a], v);
        }
        const double t = load<double>(r + gpsTimeField);
        if (std::isfinite(t)) {
            s.gpsMin = std::min(s.gpsMin, t);
            s.gpsMax = std::max(s.gpsMax, t);
        }
    }
    s.all->append(records, count);
}

CopcSummary CopcWriter::finish(const std::vector<std::uint8_t> &evlrs, std::uint32_t evlrCount) {
    Impl &s = *impl_;
    if (s.finished) throw CopcError("a COPC file written twice");
    s.finished = true;
    const std::uint64_t points = s.all->count();
    CopcInfo info = s.fit_cube(points);

    s.writeAt = s.prefix.size() + 8;
    if (points > 0) {
        const std::uint64_t g = s.options.grid;
        s.slotOfCell.assign(g * g * g, Impl::emptySlot);
        s.columnMost.assign(g * g, 0);
        s.build_from_file(VoxelKey{}, std::move(s.all));
        s.flush();
        s.write_encoded();
    } else {
        s.all.reset();
        s.entries.push_back({VoxelKey{}, 0, 0, 0});
        s.depth = 1;
    }
    std::vector<std::uint32_t>().swap(s.slotOfCell);
    std::vector<std::uint32_t>().swap(s.columnMost);
    std::vector<Impl::Slot>().swap(s.slots);

    // The chunk table, and where it is.
    const std::uint64_t tableAt = s.writeAt;
    const std::vector<std::uint8_t> table = laz::encode_chunk_table(s.chunkSizes, true);
    s.write(table.data(), table.size(), tableAt);
    std::uint8_t tableOffset[8];
    store(tableOffset, std::int64_t(tableAt));
    s.write(tableOffset, 8, s.prefix.size());

    // The hierarchy EVLR, then the caller's.
    const std::uint64_t evlrAt = tableAt + table.size();
    std::uint64_t rootSize = 0;
    const std::vector<std::uint8_t> pages =
        write_hierarchy(s.entries, evlrAt + evlrHeaderSize, rootSize, s.options.maxPageEntries);
    const auto header = record_header(evlrHeaderSize, copc_user_id, hierarchy_record_id, pages.size(), "EPT hierarchy");
    s.write(header.data(), header.size(), evlrAt);
    s.write(pages.data(), pages.size(), evlrAt + evlrHeaderSize);
    const std::uint64_t tailAt = evlrAt + evlrHeaderSize + pages.size();
    s.write(evlrs.data(), evlrs.size(), tailAt);

    info.rootHierOffset = evlrAt + evlrHeaderSize;
    info.rootHierSize = rootSize;
    write_info(s.prefix.data() + header14Size + vlrHeaderSize, info);
    // Formats 6-10 keep their counts in the 64-bit fields only: the legacy count and counts by return are 0.
    std::memset(s.prefix.data() + legacyPointCountField, 0, 4 + 5 * 4);
    store(s.prefix.data() + firstEvlrField, evlrAt);
    store(s.prefix.data() + evlrCountField, evlrCount + 1);
    store(s.prefix.data() + pointCountField, points);
    s.write(s.prefix.data(), s.prefix.size(), 0);

    CopcSummary summary;
    summary.points = points;
    summary.nodes = s.chunkSizes.size();
    summary.depth = s.depth;
    summary.bytes = tailAt + evlrs.size();
    summary.info = info;
    std::error_code ec;
    std::filesystem::remove_all(spillFolder_, ec);
    return summary;
}

}  // namespace tessvane::copc
