// The range coder and the integer coder on their own: values worked out by
// hand, every operation through an encoder and back, the edges of the
// corrector bands, and damaged streams that must be noticed, not crash.
#include "laz/arithmetic_decoder.h"
#include "laz/arithmetic_encoder.h"
#include "laz/integer_encoder.h"
#include "laz/integer_decoder.h"
#include "laz_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace tessvane::laz {
namespace {

// Raw reads divide the interval evenly, so the first reads of a fresh
// stream give back its leading bytes.
TEST(ArithmeticDecoder, RawReadsOfAFreshStreamGiveItsLeadingBytes) {
    const std::vector<std::uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
    ArithmeticDecoder dec;
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    EXPECT_EQ(dec.read_byte(), 0x12);
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    EXPECT_EQ(dec.read_short(), 0x1234);
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    EXPECT_EQ(dec.read_bits(4), 0x1u);
    EXPECT_FALSE(dec.overran());
    // A fresh bit model is even: the upper half of the interval is a 1.
    BitModel bit;
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    EXPECT_EQ(dec.decode_bit(bit), 0u);
    const std::vector<std::uint8_t> high = {0x80, 0, 0, 0};
    ASSERT_TRUE(dec.start(high.data(), high.size()));
    EXPECT_EQ(dec.decode_bit(bit), 1u);
}

TEST(ArithmeticDecoder, RefusesFewerThanFourBytes) {
    const std::uint8_t bytes[3] = {1, 2, 3};
    ArithmeticDecoder dec;
    EXPECT_FALSE(dec.start(bytes, sizeof bytes));
    EXPECT_FALSE(dec.start(nullptr, 8));
    EXPECT_TRUE(dec.overran());
}

TEST(SymbolModel, TakesTwoTo2048Symbols) {
    for (const std::uint32_t bad : {0u, 1u, 2049u, 100000u}) EXPECT_THROW(SymbolModel{bad}, std::invalid_argument);
    for (const std::uint32_t good : {2u, 16u, 17u, 2048u}) EXPECT_EQ(SymbolModel{good}.symbols(), good);
}

// One coded value of each kind, in a script both sides follow.
struct Step {
    enum Kind { Bit, Symbol, Bits, Byte, Short, Int, Int64 } kind;
    std::uint32_t model;  // index of the model, or the number of raw bits
    std::uint64_t value;
};

const std::uint32_t model_sizes[] = {2, 3, 5, 16, 17, 64, 256, 516, 2048};

std::vector<Step> script(std::uint64_t seed, std::size_t length) {
    TestRandom rnd(seed);
    std::vector<Step> steps;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned kind = rnd.below(20);
        if (kind < 6) {
            // Skewed bits, so the model adapts far from even odds.
            steps.push_back({Step::Bit, rnd.below(3), rnd.chance(90) ? 0u : 1u});
        } else if (kind < 15) {
            const std::uint32_t m = rnd.below(std::size(model_sizes));
            // Mostly small symbols, so counts pile up and get halved.
            const std::uint32_t value = rnd.below(rnd.chance(85) ? 2 : model_sizes[m]);
            steps.push_back({Step::Symbol, m, value});
        } else if (kind < 17) {
            const std::uint32_t bits = 1 + rnd.below(32);
            steps.push_back({Step::Bits, bits, bits == 32 ? rnd.next() : rnd.next() & ((1u << bits) - 1)});
        } else if (kind == 17) {
            steps.push_back({Step::Byte, 0, rnd.below(256)});
        } else if (kind == 18) {
            const std::uint32_t value = rnd.next() & (rnd.chance(50) ? 0xFFFFu : ~0u);
            steps.push_back({rnd.chance(50) ? Step::Short : Step::Int, 0, value});
        } else {
            steps.push_back({Step::Int64, 0, (std::uint64_t{rnd.next()} << 32) | rnd.next()});
        }
        if (steps.back().kind == Step::Short) steps.back().value &= 0xFFFF;
    }
    return steps;
}

struct Models {
    BitModel bits[3];
    std::vector<SymbolModel> symbols;
    Models() {
        for (const auto size : model_sizes) symbols.emplace_back(size);
    }
};

std::vector<std::uint8_t> encode_script(const std::vector<Step> &steps) {
    std::vector<std::uint8_t> out;
    Models models;
    ArithmeticEncoder enc;
    enc.start(out);
    for (const auto &s : steps) {
        switch (s.kind) {
        case Step::Bit: enc.encode_bit(models.bits[s.model], static_cast<std::uint32_t>(s.value)); break;
        case Step::Symbol: enc.encode_symbol(models.symbols[s.model], static_cast<std::uint32_t>(s.value)); break;
        case Step::Bits: enc.write_bits(s.model, static_cast<std::uint32_t>(s.value)); break;
        case Step::Byte: enc.write_byte(static_cast<std::uint8_t>(s.value)); break;
        case Step::Short: enc.write_short(static_cast<std::uint16_t>(s.value)); break;
        case Step::Int: enc.write_int(static_cast<std::uint32_t>(s.value)); break;
        case Step::Int64: enc.write_int64(s.value); break;
        }
    }
    enc.finish();
    return out;
}

// Decodes the script's values; false at the first that differs.
bool decode_script(const std::vector<Step> &steps, ArithmeticDecoder &dec) {
    Models models;
    for (const auto &s : steps) {
        std::uint64_t got = 0;
        switch (s.kind) {
        case Step::Bit: got = dec.decode_bit(models.bits[s.model]); break;
        case Step::Symbol: got = dec.decode_symbol(models.symbols[s.model]); break;
        case Step::Bits: got = dec.read_bits(s.model); break;
        case Step::Byte: got = dec.read_byte(); break;
        case Step::Short: got = dec.read_short(); break;
        case Step::Int: got = dec.read_int(); break;
        case Step::Int64: got = dec.read_int64(); break;
        }
        if (got != s.value) return false;
    }
    return true;
}

// Long scripts go through count halving and the lookup of large models;
// the empty one is the shortest stream there is.
TEST(ArithmeticCoder, EveryOperationRoundTripsAndTakesExactlyTheBytesWritten) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{60000}}) {
        const auto steps = script(length, length);
        const auto bytes = encode_script(steps);
        ArithmeticDecoder dec;
        ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
        EXPECT_TRUE(decode_script(steps, dec)) << length << " steps";
        EXPECT_FALSE(dec.overran()) << length << " steps";
        EXPECT_EQ(dec.consumed(), bytes.size()) << length << " steps";
    }
}

TEST(ArithmeticDecoder, NoticesAStreamCutShort) {
    const auto steps = script(7, 2000);
    auto bytes = encode_script(steps);
    bytes.resize(bytes.size() - 4);
    ArithmeticDecoder dec;
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    decode_script(steps, dec);
    EXPECT_TRUE(dec.overran());
    EXPECT_EQ(dec.consumed(), bytes.size());
}

// An encoder's first four bytes always lie inside the full interval.
TEST(ArithmeticDecoder, AnImpossibleStartIsDamage) {
    const std::vector<std::uint8_t> bytes(16, 0xFF);
    ArithmeticDecoder dec;
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    EXPECT_TRUE(dec.overran());
    SymbolModel big(2048);
    for (int i = 0; i < 100; ++i) EXPECT_LT(dec.decode_symbol(big), 2048u);
    dec.read_bits(32);
    EXPECT_TRUE(dec.overran());
}

// Whatever the bytes, decoding stays inside them and every value inside its
// range.
TEST(ArithmeticDecoder, GarbageDecodesWithinBoundsAndEnds) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        TestRandom rnd(seed);
        std::vector<std::uint8_t> bytes(4 + rnd.below(64));
        for (auto &b : bytes) b = static_cast<std::uint8_t>(seed % 3 == 0 ? 0xFF : rnd.below(256));
        ArithmeticDecoder dec;
        ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
        Models models;
        for (int i = 0; i < 500; ++i) {
            const std::uint32_t m = rnd.below(std::size(model_sizes));
            EXPECT_LT(dec.decode_symbol(models.symbols[m]), model_sizes[m]);
            EXPECT_LE(dec.decode_bit(models.bits[0]), 1u);
            const std::uint32_t bits = 1 + rnd.below(19);
            EXPECT_LT(dec.read_bits(bits), 1u << bits);
        }
        EXPECT_LE(dec.consumed(), bytes.size());
        EXPECT_TRUE(dec.overran());
    }
}

struct IntegerLayout {
    std::uint32_t bits, contexts, bitsHigh, range;
};

// 32-bit values with their wrap-around, the 16- and 8-bit fields, bands
// wider than their model (low bits sent raw), a range that is no power of two.
const IntegerLayout integer_layouts[] = {
    {32, 1, 8, 0}, {32, 3, 4, 0}, {16, 4, 8, 0}, {8, 2, 8, 0}, {12, 1, 11, 0}, {0, 2, 8, 1000}, {0, 1, 8, 1024},
};

class IntegerCoder : public ::testing::TestWithParam<IntegerLayout> {};

TEST_P(IntegerCoder, ValuesAtEveryBandEdgeRoundTrip) {
    const IntegerLayout p = GetParam();
    const CorrectorLayout layout(p.bits, p.range);
    const std::int64_t span = layout.range == 0 ? (std::int64_t{1} << 32) : layout.range;
    // Values as stored (modulo the span) and predictions around them.
    std::vector<std::pair<std::int32_t, std::int32_t>> cases;  // prediction, value
    auto wrap = [&](std::int64_t v) {
        std::int64_t m = ((v % span) + span) % span;
        if (layout.range == 0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
        return static_cast<std::int32_t>(m);
    };
    const std::int64_t pivots[] = {0, 1, span / 2, span - 1, 12345 % span, std::numeric_limits<std::int32_t>::max()};
    for (const auto pivot : pivots) {
        for (std::uint32_t k = 0; k <= layout.bits && k < 33; ++k) {
            const std::int64_t edge = std::int64_t{1} << k;
            for (const std::int64_t delta : {edge, edge - 1, edge + 1, -edge, -edge + 1, -edge - 1, edge / 2})
                cases.emplace_back(wrap(pivot), wrap(pivot + delta));
        }
    }
    std::vector<std::uint8_t> bytes;
    ArithmeticEncoder enc;
    enc.start(bytes);
    IntegerEncoder ic(p.bits, p.contexts, p.bitsHigh, p.range);
    std::vector<std::uint32_t> ks;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ic.encode(enc, cases[i].first, cases[i].second, static_cast<std::uint32_t>(i % p.contexts));
        ks.push_back(ic.k());
    }
    enc.finish();

    ArithmeticDecoder dec;
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    IntegerDecoder id(p.bits, p.contexts, p.bitsHigh, p.range);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(id.decode(dec, cases[i].first, static_cast<std::uint32_t>(i % p.contexts)), cases[i].second)
            << "prediction " << cases[i].first << " value " << cases[i].second;
        ASSERT_EQ(id.k(), ks[i]);
    }
    EXPECT_FALSE(dec.overran());
    EXPECT_EQ(dec.consumed(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, IntegerCoder, ::testing::ValuesIn(integer_layouts), [](const auto &info) {
    const IntegerLayout &p = info.param;
    return "bits" + std::to_string(p.bits) + "_contexts" + std::to_string(p.contexts) + "_high" +
           std::to_string(p.bitsHigh) + "_range" + std::to_string(p.range);
});

TEST(IntegerCoder, CorrectorBandsMatchTheirWidth) {
    // k is the number of bits of the corrector: 0 for 0 and 1, 1 for -1 and 2,
    // 2 for -3..-2 and 3..4, and 32 only for the most negative 32-bit value.
    const std::pair<std::int32_t, std::uint32_t> expected[] = {
        {0, 0}, {1, 0}, {-1, 1}, {2, 1}, {-2, 2}, {-3, 2}, {3, 2}, {4, 2}, {5, 3}, {-4, 3},
        {std::numeric_limits<std::int32_t>::max(), 31}, {std::numeric_limits<std::int32_t>::min(), 32},
    };
    std::vector<std::uint8_t> bytes;
    ArithmeticEncoder enc;
    enc.start(bytes);
    IntegerEncoder ic(32);
    for (const auto &[corrector, k] : expected) {
        ic.encode(enc, 0, corrector);
        EXPECT_EQ(ic.k(), k) << corrector;
    }
    enc.finish();
}

TEST(IntegerDecoder, RefusesLayoutsNoModelFits) {
    EXPECT_THROW(IntegerDecoder(16, 0), std::invalid_argument);
    EXPECT_THROW(IntegerDecoder(16, 1, 0), std::invalid_argument);
    EXPECT_THROW(IntegerDecoder(16, 1, 12), std::invalid_argument);
    IntegerDecoder id(16, 2);
    const std::vector<std::uint8_t> bytes(8, 0);
    ArithmeticDecoder dec;
    ASSERT_TRUE(dec.start(bytes.data(), bytes.size()));
    EXPECT_THROW(id.decode(dec, 0, 2), std::out_of_range);
}

}  // namespace
}  // namespace tessvane::laz
