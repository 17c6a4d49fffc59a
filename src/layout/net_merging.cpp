// The blocks step of the preprocessing: nets that share a name become one,
// long slanted prisms are cut into slabs, and the lists and counts of all
// nets and blocks are built.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/prism_cutting.h"
#include "layout/circuit_layout.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/thread_pool.h"

namespace tolvar {

using preprocessing::channel;

namespace {
// A prism whose longest slanted edge exceeds this many shortest edges is cut
// into separate blocks; one above refine_ratio keeps one block but gets boxes
// of two slabs, so its boxes follow the slant.
constexpr double split_ratio = 10.0;
constexpr double refine_ratio = 4.0;
// One block per this much of the ratio.
constexpr double ratio_per_piece = 5.0;
}  // namespace

void circuit_layout::process_blocks(const result_printer&) {
    const configure& settings = preprocessing::settings_of(*this);
    all_nets.reserve(raw.net_store.size());
    if (settings.enable_merge) merge_net();
    cut_at_window();
    if (settings.spacemgr.spacemgr_split_block) split_block();

    sea::writer& debug = channel(logger::debug);
    valid_net_count = 0;
    all_nets.clear();
    for (wire_net& net : raw.net_store) {
        all_nets.push_back(&net);
        if (net.name.find("signalGND") == std::string::npos && net.name != "GROUND") ++valid_net_count;
    }
    debug("valid net number: %d", valid_net_count).write('\n').flush();

    all_blocks.clear();
    all_blocks.reserve(raw.block_store.size());
    cuboid_count = 0;
    prism_count = 0;
    for (wire_block& b : raw.block_store) {
        all_blocks.push_back(&b);
        if (b.shape.cuboid()) ++cuboid_count;
        if (b.shape.prism()) ++prism_count;
    }

    // Blocks share a few layers: each layer is looked up once.
    std::vector<signed char> tsv_layer(raw.wire_block_layer_names.size(), -1);
    for (const wire_block& b : raw.block_store) {
        const std::string& layer = preprocessing::layer_name_of(*this, b);
        if (b.layer < 0) continue;  // no layer, so no TSV
        signed char& known = tsv_layer[static_cast<std::size_t>(b.layer)];
        if (known < 0) {
            const auto type = raw.layer_types.find(layer);
            known = layer == "tsv" || (type != raw.layer_types.end() && type->second == "tsv") ? 1 : 0;
        }
        if (known == 0) continue;
        has_tsv = true;
        debug("the file contains TSV.").write('\n').flush();
        break;
    }
}

void circuit_layout::merge_net() {
    // In place: the first net of each name stays where the later ones would
    // have put it and takes their blocks; the others are dropped from the
    // store. Which net is first of its name is found on the run's threads:
    // each thread takes the names of one share of the hash values, in store
    // order, so the answer is the same for any thread count.
    const std::size_t count = raw.net_store.size();
    const int wanted = preprocessing::settings_of(*this).spacemgr.thread_num;
    const std::size_t shares = wanted > 1 && count > 20000 ? 4 * static_cast<std::size_t>(wanted) : 1;
    std::vector<std::size_t> hashes(count);
    std::vector<std::uint32_t> first(count);
    const auto run = [&](auto&& work) {
        if (shares == 1) {
            work(0);
            return;
        }
        std::atomic<std::size_t> next{0};
        sea::thread_pool::temporary_run(wanted, [&](int) {
            for (std::size_t share = next++; share < shares; share = next++) work(share);
        });
    };
    run([&](std::size_t share) {
        for (std::size_t k = count * share / shares; k < count * (share + 1) / shares; ++k) {
            wire_net& n = raw.net_store[k];
            if (endswith(n.name, "__signalGND")) n.name = "signalGND";
            hashes[k] = std::hash<std::string_view>()(n.name);
        }
    });
    run([&](std::size_t share) {
        // An open-addressing table of the first net of each name, by store
        // position: no allocation per name.
        constexpr std::uint32_t empty = 0xffffffffu;
        std::size_t size = 16;
        while (size < 2 * (count / shares + 1)) size <<= 1;
        std::vector<std::uint32_t> slots(size, empty);
        for (std::size_t k = 0; k < count; ++k) {
            if (hashes[k] % shares != share) continue;
            for (std::size_t at = hashes[k] / shares & (size - 1);; at = (at + 1) & (size - 1)) {
                const std::uint32_t j = slots[at];
                if (j == empty) {
                    slots[at] = static_cast<std::uint32_t>(k);
                    first[k] = static_cast<std::uint32_t>(k);
                    break;
                }
                if (hashes[j] == hashes[k] && raw.net_store[j].name == raw.net_store[k].name) {
                    first[k] = j;
                    break;
                }
            }
        }
    });
    std::vector<std::size_t>().swap(hashes);

    // Where each kept net ends up in the store.
    std::vector<std::uint32_t> place(count);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        wire_net& n = raw.net_store[k];
        if (first[k] != k) {
            wire_net& into = raw.net_store[place[first[k]]];
            into.floating = into.floating || n.floating;
            into.blocks.insert(into.blocks.end(), n.blocks.begin(), n.blocks.end());
            continue;
        }
        place[k] = static_cast<std::uint32_t>(kept);
        wire_net& to = raw.net_store[kept++];
        if (&to != &n) to = std::move(n);
    }
    raw.net_store.erase(raw.net_store.begin() + static_cast<std::ptrdiff_t>(kept), raw.net_store.end());
    run([&](std::size_t share) {
        for (std::size_t k = kept * share / shares; k < kept * (share + 1) / shares; ++k) {
            wire_net& net = raw.net_store[k];
            for (wire_block* b : net.blocks) {
                b->net = &net;
                b->floating = net.floating;
            }
        }
    });
}

void circuit_layout::split_block() {
    const configure& settings = preprocessing::settings_of(*this);
    sea::writer& debug = channel(logger::debug);
    debug("origin block count: %lu", static_cast<unsigned long>(raw.block_store.size())).write('\n').flush();

    std::deque<wire_block> blocks;
    std::vector<shape_t> pieces;
    for (wire_block& b : raw.block_store) {
        const nprism_t* prism = b.shape.prism();
        const double ratio = prism ? get_ratio(*prism) : 0.0;
        if (!(ratio - sea::epsilon > split_ratio)) {
            blocks.push_back(b);
            continue;
        }
        const int wanted = static_cast<int>(std::ceil(ratio / ratio_per_piece));
        int count =
            wanted < settings.spacemgr.spacemgr_split_thr ? wanted : settings.spacemgr.spacemgr_split_thr;
        if (count < 1) count = 1;  // a limit below one piece still gives the prism one block
        pieces.clear();
        cut_prism_for_shape(*prism, count, pieces);
        for (const shape_t& piece : pieces) {
            wire_block& part = blocks.emplace_back(b.name, piece, b.layer);
            part.net = b.net;
            part.floating = b.floating;
        }
    }
    raw.block_store = std::move(blocks);
    debug("finally block count: %lu", static_cast<unsigned long>(raw.block_store.size())).write('\n').flush();

    // Every pointer to a block of the old store is stale: the net lists are
    // rebuilt in store order.
    for (wire_net& net : raw.net_store) net.blocks.clear();
    for (wire_block& b : raw.block_store) {
        if (b.net) b.net->blocks.push_back(&b);
        const nprism_t* prism = b.shape.prism();
        if (!prism || !(get_ratio(*prism) - sea::epsilon > refine_ratio)) continue;
        std::vector<cuboid_t> inner, outer;
        cut_prism(*prism, 2, inner, outer);
        b.shape.set_boxes(std::move(inner), std::move(outer));
    }
}

void circuit_layout::merge_valid_block() {
    sea::writer& debug = channel(logger::debug);
    for (wire_net& net : raw.net_store) {
        if (net.name != "RX9") continue;
        sea::double_wrapper left = -1e9, right = 1e9;
        for (const wire_block& b : raw.block_store) {
            if (b.name.find("signalGND") == std::string::npos ||
                preprocessing::layer_name_of(*this, b) != "M1")
                continue;
            const sea::double_wrapper max_x = b.shape.outer.max.x(), min_x = b.shape.outer.min.x();
            if (max_x.value < -sea::epsilon && max_x > left) left = max_x;
            if (min_x.value > sea::epsilon && min_x < right) right = min_x;
        }
        debug("left: %.12f, right: %.12f", left.value, right.value).write('\n').flush();
        std::vector<wire_block*> inside;
        for (wire_block* b : net.blocks)
            if (b->shape.outer.min.x() > left && b->shape.outer.max.x() < right) inside.push_back(b);
        debug("merged num: %lu", static_cast<unsigned long>(inside.size()));
        if (inside.size() >= 2) debug(", merged name %s", inside.front()->name.c_str());
        debug.write('\n').flush();
        if (inside.size() < 2) continue;
        const std::string name = inside.front()->name;
        for (wire_block* b : inside) b->name = name;
    }
}

}  // namespace tolvar
