// Reading speed of the two CAP3D text readers (the default reader and the
// grammar reader of "--using-parser 0") on generated layouts in the language
// both accept: conductors of 10 boxes each, about 100 bytes per box, so 1M
// boxes make a file of about 100 MB. The figures show that reading is linear
// in the file size, and how the two readers compare; the binary form (about
// 60 bytes per box) is read beside the text form of the same layout. The dump
// of the same layout, once preprocessed, is measured beside it: writing the
// layout back should cost no more than reading it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "cap3d/cap3d_parser.h"
#include "cap3d/lex_yacc.h"
#include "cap3d/number_prefix.h"
#include "layout/circuit_layout.h"
#include "layout/layout_pipeline.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "support/writer.h"

namespace {

std::string generated_layout(long blocks) {
    std::string path =
        "/tmp/tolvar_cap3d_bench_" + std::to_string(::getpid()) + "_" + std::to_string(blocks) + ".cap3d";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return path;
    std::fprintf(f, "<cap3d>\n<window> v1(-1,-1,0) v2(1e4,1e4,20) </window>\n");
    std::fprintf(f, "<layer> name M1 id 0 type interconnect </layer>\n");
    for (long i = 0; i < blocks; ++i) {
        if (i % 10 == 0) std::fprintf(f, "<conductor>\nname net%ld\n", i / 10);
        std::fprintf(f,
                     "<block> name b%ld layer 0 basepoint(%.3f, %.3f, 1.5) v1(0.75, 0, 0) v2(0, 0.25, 0) "
                     "hvector(0, 0, 0.5) </block>\n",
                     i, (i % 1000) * 1.25, (i / 1000) * 0.5);
        if (i % 10 == 9 || i + 1 == blocks) std::fprintf(f, "</conductor>\n");
    }
    std::fprintf(f, "<task> <capacitance> net0 </capacitance> </task>\n</cap3d>\n");
    std::fclose(f);
    return path;
}

// The layout of generated_layout as binary records in the reader's byte order.
class binary_file {
public:
    explicit binary_file(std::FILE* f) : f_(f) { std::fwrite("CAP3D_BINARY\0", 1, 13, f); }
    template <class... T>
    void record(std::uint8_t kind, const std::string& name, T... fields) {
        std::string payload;
        (append(payload, fields), ...);
        payload += name;
        const auto length = static_cast<std::int16_t>(payload.size() + 3);
        std::fwrite(&length, 2, 1, f_);
        std::fputc(kind, f_);
        std::fwrite(payload.data(), 1, payload.size(), f_);
    }

private:
    template <class T>
    static void append(std::string& out, T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        out.append(raw, sizeof(T));
    }
    std::FILE* f_;
};

std::string generated_binary_layout(long blocks) {
    std::string path =
        "/tmp/tolvar_cap3d_bench_" + std::to_string(::getpid()) + "_" + std::to_string(blocks) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path;
    binary_file b(f);
    b.record(3, "", -1.0, -1.0, 0.0, 1e4, 1e4, 20.0, std::uint8_t{2});
    b.record(2, "M1", std::int16_t{0}, std::uint8_t{1}, std::uint8_t{0}, 0.0, 0.0);
    for (long i = 0; i < blocks; ++i) {
        // Names are formatted into a buffer: GCC 12 misreads a short string
        // literal joined to a std::string as an overlapping copy (-Wrestrict).
        char net[32], name[32];
        std::snprintf(net, sizeof net, "net%ld", i / 10);
        if (i % 10 == 0) b.record(8, net, std::uint8_t{0});
        std::snprintf(name, sizeof name, "b%ld", i);
        b.record(10, name, (i % 1000) * 1.25, (i / 1000) * 0.5, 1.5, 0.75, 0.25, 0.5, std::int16_t{0});
        // The closing record names the conductor it ends, as the reader
        // checks.
        if (i % 10 == 9 || i + 1 == blocks) b.record(9, net, std::uint8_t{0});
    }
    b.record(5, "net0", std::uint8_t{0});
    std::fclose(f);
    return path;
}

bool read_default(const std::string& path, tolvar::circuit_layout& layout) {
    tolvar::Cap3dParser parser(layout.raw, 1, true, false);
    return parser.parse(path, "");
}

bool read_grammar(const std::string& path, tolvar::circuit_layout& layout) {
    static const tolvar::configure settings;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    namespace ly = tolvar::lex_yacc;
    ly::yyraw = &layout.raw;
    ly::yylayer = &layout.raw.wire_block_layer_names;
    ly::yyconfig = &settings;
    ly::yyin = in;
    const bool ok = ly::yyparse() == 0;
    ly::yylex_destroy();
    std::fclose(in);
    return ok;
}

template <bool (*Read)(const std::string&, tolvar::circuit_layout&)>
void read_layout(benchmark::State& state, const std::string& path) {
    tolvar::logger::instance().initialize(3, stdout);
    const long blocks = state.range(0);
    long bytes = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes = std::ftell(f);
        std::fclose(f);
    }
    for (auto _ : state) {
        {
            tolvar::circuit_layout layout;
            bool ok = Read(path, layout);
            if (!ok || layout.raw.block_store.size() != static_cast<std::size_t>(blocks))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(layout.raw.block_store.size());
            state.PauseTiming();  // freeing a million blocks is not reading
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    std::remove(path.c_str());
}
template <bool (*Read)(const std::string&, tolvar::circuit_layout&)>
void BM_ReadTextLayout(benchmark::State& state) {
    read_layout<Read>(state, generated_layout(state.range(0)));
}
void BM_ReadBinaryLayout(benchmark::State& state) {
    read_layout<read_default>(state, generated_binary_layout(state.range(0)));
}
BENCHMARK_TEMPLATE(BM_ReadTextLayout, read_default)
    ->Name("BM_ReadTextLayout/default")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_TEMPLATE(BM_ReadTextLayout, read_grammar)
    ->Name("BM_ReadTextLayout/grammar")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ReadBinaryLayout)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The plain dump of the preprocessed layout to a file, from the first byte to
// the last one flushed.
void BM_DumpLayout(benchmark::State& state) {
    tolvar::logger::instance().initialize(3, stdout);
    const long blocks = state.range(0);
    const std::string path = generated_layout(blocks);
    tolvar::circuit_layout layout;
    tolvar::Cap3dParser parser(layout.raw, 1, true, false);
    if (!parser.parse(path, "")) state.SkipWithError("read failed");
    std::remove(path.c_str());
    tolvar::result_printer printer;
    tolvar::run_preprocessing(layout, printer);

    const std::string dump_path = path + ".brask";
    long bytes = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(dump_path.c_str(), "w");
        if (!f) {
            state.SkipWithError("cannot open the dump file");
            break;
        }
        {
            tolvar::sea::file_writer w(f);
            layout.write_dump(w);
            w.flush();
        }
        bytes = std::ftell(f);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    std::remove(dump_path.c_str());
}
BENCHMARK(BM_DumpLayout)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The numbers of a generated layout ("%.4f" coordinates and small integers),
// read by the C library's strtod and by the reader's number conversion,
// which gives the same values.
const char* const number_words[] = {"1250.0000", "0.5000", "3.2500", "-12.7500", "10",  "0",
                                    "0.75",      "1e-3",   "2",      "487.1250", "1.5", "-0.0625"};

void BM_NumberWordsByStrtod(benchmark::State& state) {
    for (auto _ : state)
        for (const char* w : number_words) benchmark::DoNotOptimize(std::strtod(w, nullptr));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(number_words)));
}
BENCHMARK(BM_NumberWordsByStrtod);

void BM_NumberWordsByReader(benchmark::State& state) {
    for (auto _ : state)
        for (const char* w : number_words) {
            double v = 0.0;
            benchmark::DoNotOptimize(tolvar::read_number_prefix(w, v));
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(number_words)));
}
BENCHMARK(BM_NumberWordsByReader);

}  // namespace

BENCHMARK_MAIN();
