#pragma once
// The hop record of a walk's first hop: the hop point and weight, and for the
// correlated walk types P2, P4, P8 and P16 the 1, 3, 7 or 15 mirror images of
// the hop with their weights, from which the walk driver starts further walks
// without drawing the first hop again.
//
// `calculate_offset` builds the record from the sampled offset in the table
// frame (the layers' normal is z) and turns it into the walker's frame;
// `complete_hop_record` then places the points on the cube, takes the walk
// weight from entry 0 and moves the walker there.

#include <array>
#include <cstddef>
#include <cstdint>

#include "geometry/point.h"

namespace tolvar {

struct hop_context;

// A list of at most 16 entries in fixed storage: the record is rewritten on
// every first hop and never allocates.
template <class T>
class hop_list {
public:
    static constexpr std::size_t capacity = 16;

    void clear() noexcept { count_ = 0; }
    void push_back(const T& v) noexcept { items_[count_++] = v; }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    T& operator[](std::size_t i) noexcept { return items_[i]; }
    const T& operator[](std::size_t i) const noexcept { return items_[i]; }
    T* begin() noexcept { return items_.data(); }
    T* end() noexcept { return items_.data() + count_; }
    const T* begin() const noexcept { return items_.data(); }
    const T* end() const noexcept { return items_.data() + count_; }

private:
    std::array<T, capacity> items_{};
    std::size_t count_ = 0;
};

// Owned by the walker; one per thread.
struct hop_record {
    // Entry 0 the hop the walk makes, entries 1..n its mirror images. Unit-cube
    // offsets while `calculate_offset` runs, layout points after the completion.
    hop_list<basic_point<double, 3>> hop_points;
    hop_list<double> hop_weights;
    // a, b, c, d: the probabilities of the sampled cell, of its image across
    // the layers' mid-plane, of its image across the plane x = y, and of the
    // image both ways. The walk driver sets them to 1 at each group's start.
    double image_pdf[4] = {1.0, 1.0, 1.0, 1.0};
    // Images lying across the start plane carry the negated weight.
    bool image_weight_negated = true;

    // What the walk driver does at the start of every walk group.
    void reset_group() noexcept {
        for (double& p : image_pdf) p = 1.0;
        image_weight_negated = true;
    }
};

// Axes are codes 0 x, 1 y, 2 z and 3 for none, as the layer index keeps them.

// A table-frame offset in the cube's frame: the table's z goes onto the layer
// axis (3, no axis, leaves the offset as it is).
inline basic_point<double, 3> from_table_frame(std::uint64_t layer_axis, const basic_point<double, 3>& p) {
    if (layer_axis == 0) return {p[2], p[1], -p[0]};
    if (layer_axis == 1) return {p[0], p[2], -p[1]};
    return p;
}

// Number of mirror images of a walk type: 1, 3, 7, 15 for P2, P4, P8, P16
// when the walker records images, else 0.
std::size_t image_count(int walk_type, bool mirrored_walk) noexcept;

// Rebuilds the record from the sampled unit offset (table frame), the walk
// weight, `image_pdf` and `image_weight_negated`. `layer_axis` is the layout
// axis of the table's z (0, 1, 2, or 3 for none); `face_axis` the start axis
// in the table frame (0, 1, 2 or 3), where for 1 the offset comes with x and y
// exchanged so that the start normal is x. Leaves unit offsets in the walker's
// frame.
void calculate_offset(hop_context& ctx, const basic_point<double, 3>& offset, std::uint64_t layer_axis,
                      std::uint64_t face_axis);

// Places every entry on the cube (centre = the walker's point), gives the
// walk the weight of entry 0 and moves it there, counting the hop. With
// `sign_by_start_side` every weight is negated when entry 0 lies on the side
// of the cube that the start face's outward normal points to (the table
// kernels, whose weight tables hold magnitudes).
void complete_hop_record(hop_context& ctx, double half_size, bool sign_by_start_side);

}  // namespace tolvar
