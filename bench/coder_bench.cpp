// The LAZ arithmetic coder alone, on one core: symbols per second decoded
// and encoded with an adaptive model, and integers coded against a
// prediction as the point fields are. Each stream is one million values,
// encoded once before timing; every decoding iteration starts the stream
// and the models afresh, as a chunk does.
//
// The distributions: skewed (a geometric law over 256 symbols, as the
// corrector bands of a smooth survey see), flat (256 equally likely symbols,
// as pseudo-random points give), a small model of 8 symbols (the searched
// path, no lookup table), and integer correctors drawn from a two-sided
// geometric law of mean size 2^6 (one k model and its bands).
#include "laz/arithmetic_decoder.h"
#include "laz/arithmetic_encoder.h"
#include "laz/integer_decoder.h"
#include "laz/integer_encoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tessvane::laz::ArithmeticDecoder;
using tessvane::laz::ArithmeticEncoder;
using tessvane::laz::IntegerDecoder;
using tessvane::laz::IntegerEncoder;
using tessvane::laz::SymbolModel;

constexpr std::size_t count = 1'000'000;

std::vector<std::uint32_t> symbols(std::uint32_t alphabet, double ratio, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> weights(alphabet);
    for (std::uint32_t s = 0; s < alphabet; ++s) weights[s] = std::pow(ratio, double(s));
    std::discrete_distribution<std::uint32_t> pick(weights.begin(), weights.end());
    std::vector<std::uint32_t> out(count);
    for (auto &s : out) s = pick(rng);
    return out;
}

std::vector<std::uint8_t> encode_symbols(const std::vector<std::uint32_t> &values, std::uint32_t alphabet) {
    std::vector<std::uint8_t> stream;
    ArithmeticEncoder enc;
    SymbolModel model(alphabet);
    enc.start(stream);
    for (const std::uint32_t s : values) enc.encode_symbol(model, s);
    enc.finish();
    return stream;
}

void decode_symbols(benchmark::State &state, std::uint32_t alphabet, double ratio) {
    const std::vector<std::uint32_t> values = symbols(alphabet, ratio, 7);
    const std::vector<std::uint8_t> stream = encode_symbols(values, alphabet);
    SymbolModel model(alphabet);
    for (auto _ : state) {
        ArithmeticDecoder dec;
        model.reset();
        dec.start(stream.data(), stream.size());
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += dec.decode_symbol(model);
        benchmark::DoNotOptimize(sum);
        if (dec.overran()) state.SkipWithError("the stream did not decode");
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(count));
}

void encode_symbols_timed(benchmark::State &state, std::uint32_t alphabet, double ratio) {
    const std::vector<std::uint32_t> values = symbols(alphabet, ratio, 7);
    std::vector<std::uint8_t> stream;
    SymbolModel model(alphabet);
    for (auto _ : state) {
        stream.clear();
        model.reset();
        ArithmeticEncoder enc;
        enc.start(stream);
        for (const std::uint32_t s : values) enc.encode_symbol(model, s);
        enc.finish();
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(count));
}

std::vector<std::int32_t> correctors() {
    std::mt19937 rng(11);
    std::geometric_distribution<std::int32_t> size(1.0 / 64.0);
    std::bernoulli_distribution sign(0.5);
    std::vector<std::int32_t> out(count);
    for (auto &c : out) c = sign(rng) ? size(rng) : -size(rng);
    return out;
}

void decode_integers(benchmark::State &state) {
    const std::vector<std::int32_t> values = correctors();
    std::vector<std::uint8_t> stream;
    {
        ArithmeticEncoder enc;
        IntegerEncoder coder(32, 1);
        enc.start(stream);
        for (const std::int32_t v : values) coder.encode(enc, 0, v);
        enc.finish();
    }
    IntegerDecoder coder(32, 1);
    for (auto _ : state) {
        ArithmeticDecoder dec;
        coder.reset();
        dec.start(stream.data(), stream.size());
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += coder.decode(dec, 0);
        benchmark::DoNotOptimize(sum);
        if (dec.overran()) state.SkipWithError("the stream did not decode");
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(count));
}

}  // namespace

BENCHMARK_CAPTURE(decode_symbols, skewed_256, 256, 0.97)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_symbols, flat_256, 256, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_symbols, small_8, 8, 0.7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_symbols_timed, skewed_256, 256, 0.97)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_symbols_timed, flat_256, 256, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_integers)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
