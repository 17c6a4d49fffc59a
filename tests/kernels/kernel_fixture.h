#pragma once
// The walker state a kernel works on (common/fake_walker.h), and the
// comparisons of two kernels' hops from a cube's centre.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/fake_walker.h"
#include "kernels/hop_context.h"

namespace tolvar::test {

// Whether v is (2k + 1) / g - 1 for some k in 0..g-1, within a rounding.
inline bool is_panel_centre(double v, int g) {
    const double k = ((v + 1.0) * g - 1.0) / 2.0;
    return std::fabs(k - std::round(k)) < 1e-9 && std::round(k) >= 0 && std::round(k) <= g - 1;
}

// Where `draws` hops of two kernels from the cube's centre land, in the 18
// bins `bin` gives a walker's landing point: `first` hops walker `a`,
// `second` walker `b`.
struct landing_bins {
    std::array<double, 18> first{}, second{};

    // The two-sample chi-square statistic, of 17 degrees of freedom.
    double chi2() const {
        double sum = 0.0;
        for (std::size_t i = 0; i < 18; ++i)
            if (first[i] + second[i] > 0)
                sum += (first[i] - second[i]) * (first[i] - second[i]) / (first[i] + second[i]);
        return sum;
    }
};

template <class first_hop, class second_hop, class bin_of_walker>
landing_bins land_both(fake_walker& a, fake_walker& b, int draws, first_hop first, second_hop second,
                       bin_of_walker bin) {
    landing_bins r;
    for (int k = 0; k < draws; ++k) {
        a.point = b.point = {0.0, 0.0, 0.0};
        hop_context ca = a.context(), cb = b.context();
        first(ca);
        second(cb);
        ++r.first[static_cast<std::size_t>(bin(a))];
        ++r.second[static_cast<std::size_t>(bin(b))];
    }
    return r;
}

// Over `draws` hops of two kernels from the cube's centre with weight 1, the
// means of the weight times `phi` of the landing walker: `first` hops walker
// `t`, `second` walker `o`; and the standard error of their difference.
struct weighted_means {
    double first = 0, second = 0, sigma = 0;
};

template <class first_hop, class second_hop, class function_of_walker>
weighted_means weigh_both(fake_walker& t, fake_walker& o, int draws, first_hop first, second_hop second,
                          function_of_walker phi) {
    double st = 0, st2 = 0, so = 0, so2 = 0;
    for (int k = 0; k < draws; ++k) {
        t.point = o.point = {0.0, 0.0, 0.0};
        t.weight = o.weight = 1.0;
        hop_context ct = t.context(), co = o.context();
        first(ct);
        second(co);
        const double vt = t.weight * phi(t), vo = o.weight * phi(o);
        st += vt, st2 += vt * vt, so += vo, so2 += vo * vo;
    }
    const double mt = st / draws, mo = so / draws;
    return {mt, mo, std::sqrt((st2 / draws - mt * mt + so2 / draws - mo * mo) / draws)};
}

}  // namespace tolvar::test
