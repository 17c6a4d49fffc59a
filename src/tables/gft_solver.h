#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace tolvar {

// Sampling tables of a hop from the centre of a transition cube whose
// permittivity changes only at horizontal planes. The cube is 24 cells on a
// side; plane p (0..24) lies p cells above the bottom face and the centre sits
// on plane 12. A layered medium keeps the mirror symmetries in x and y and the
// exchange of x and y, so the records keep one quarter of each horizontal face
// (12 x 12 panels) and one half of a vertical face (12 across, 24 up).
//
// Blocks are stored column by column: element (i, j) is at i + 12 j. In a
// quarter block i and j count panels in x and y from the face's edge on the
// negative side (index 0 touches the cube edge, 11 the face's centre line);
// in a half block i counts across from the vertical cube edge and j up from
// the bottom.
class gft_solver {
public:
    using quarter_block = Eigen::Matrix<float, 12, 12>;
    using half_block = Eigen::Matrix<float, 12, 24>;

    // Where to start the search for the cell of a unit draw in a cumulative
    // block: entry k is the first cell whose value, widened to double, is at
    // least k / 256, so that a draw in [k / 256, (k + 1) / 256) selects that
    // cell or one of the few after it. Built by `to_cdf` from the finished
    // block; the search checks an entry before it trusts it, so a block
    // changed afterwards still draws right, only slower.
    template <class Index>
    struct cdf_guide {
        static constexpr std::size_t buckets = 256;
        std::array<Index, buckets> first{};

        void build(const float* cdf, std::size_t n);
    };
    using quarter_guide = cdf_guide<std::uint8_t>;  // 144 cells
    using half_guide = cdf_guide<std::uint16_t>;    // 288 cells

    enum solver_code : int { green = 0, weight_z = 1, weight_x = 2 };

    // How a table's mean of a layered potential moves when the stack under
    // it changes, so that a hop can correct a table whose interfaces were
    // placed on planes for the heights the layout really has. With the
    // potential per cell, zero at the centre, a change d(z) of 1 / eps moves
    // the mean by the integral of d against the table's weight on the far
    // side of each height (beyond it away from the centre, negative below
    // the centre). Entry k is the running integral of that weight from the
    // bottom face up to k half cells, so an interface moved from a to b
    // between permittivities e1 (below) and e2 moves the mean by
    // (1/e1 - 1/e2) (R(b) - R(a)), R read linearly between entries.
    using layered_response = std::array<float, 49>;
    // R at a height of x cells, 0 <= x <= 24.
    static double response_at(const layered_response& r, double x) {
        const double half_cells = 2.0 * x;
        const int k = std::clamp(static_cast<int>(half_cells), 0, 47);
        const double low = static_cast<double>(r[static_cast<std::size_t>(k)]);
        const double high = static_cast<double>(r[static_cast<std::size_t>(k) + 1]);
        return low + (half_cells - k) * (high - low);
    }

    // Where the next point of a hop lands. After `to_cdf` each block holds the
    // running sum of its panels' probabilities over the block's total (the last
    // entry exactly 1) and `face_cdf` the cumulative share of the bottom face,
    // of bottom plus top, and 1. The shares count four copies of a quarter and
    // eight of a half.
    struct PDFGFT {
        float face_cdf[3];
        quarter_block block1;         // bottom face, z = -1
        quarter_block block2;         // top face, z = +1
        half_block side;              // one vertical face; the four are equivalent
        layered_response response{};  // of the probabilities, after calibration
        quarter_guide guide1, guide2;
        half_guide side_guide;

        void to_cdf();
        // Fills `response` from the finished table.
        void find_response();
        // Per-panel probabilities of one quarter of each horizontal face and one
        // half of a vertical face, as 576 native floats; nothing on a closed stream.
        void dump_matrix(std::ofstream& out) const;
    };

    // First-step weights along z: the z derivative (per half side) at the centre
    // of the potential a unit panel potential produces. Bottom weights are
    // negative, top weights positive, side weights of either sign; the blocks
    // hold cumulative magnitudes, `total` the magnitude summed over all 3,456
    // panels.
    struct PDFWVTz {
        float face_cdf[3];
        float total;
        std::uint8_t side_sign[288];  // 1 where the side panel's weight is >= 0
        quarter_block block1;
        quarter_block block2;
        half_block side;
        layered_response response{};  // of the signed weights, total and calibration included
        quarter_guide guide1, guide2;
        half_guide side_guide;

        void to_cdf();
        void find_response();
    };

    // First-step weights along x. The horizontal quarters and `sideA` (a face
    // y = const) are the halves with x < 0, where the weights are negative;
    // `sideB` is the face x = +1 (one half in y), where they are positive.
    // Mirror images in x carry the opposite sign.
    struct PDFWVTx {
        float face_cdf[4];
        float total;
        quarter_block block1;
        quarter_block block2;
        half_block sideA;
        half_block sideB;
        quarter_guide guide1, guide2;
        half_guide side_a_guide, side_b_guide;

        void to_cdf();
    };

    // The eigenvectors of the finite-difference z operator of the current
    // stack, with both cube faces held at zero.
    struct z_modes {
        float mu[24];                          // decay constants, 1 / side squared
        Eigen::Matrix<float, 24, 24> vectors;  // column n: eigenvector n by cell, bottom up
        float centre_value[24];                // value at the centre plane
        float centre_slope[24];                // z derivative there, per cell
    };

    // Computes one family's table for a cube with interfaces on `planes`
    // (strictly ascending, each in 1..23) and the layer permittivities
    // `layer_eps` (one more than planes, bottom up, positive and finite; only
    // their ratios matter). The table is left in the family's member. With no
    // plane all three families are recomputed for the homogeneous cube.
    // Throws sea::fatal_error for a stack outside that contract.
    void solve_pack(solver_code code, const std::vector<int>& planes, const std::vector<double>& layer_eps);
    // All three tables of the homogeneous cube.
    void solve_single();

    // Raw panel values of one family for the current stack (before `to_cdf`).
    // With no interface only the top quarter `block2` is filled.
    void find_GFT();
    void find_WVTz();
    void find_WVTx();

    // Z(12) / Z(24) of the layered solution of Z'' = L^2 Z with Z(0) = 0, for
    // the 21 odd mode pairs of `lnm`.
    static std::array<float, 21> find_phi_z_GFT(const std::vector<int>& planes,
                                                const std::vector<double>& eps);
    // 12 Z'(12) / Z(24) for the same modes; with an interface on plane 12 the
    // derivative is taken above it when `from_above`, else below it.
    static std::array<float, 21> find_phi_z_WVTz(const std::vector<int>& planes,
                                                 const std::vector<double>& eps, bool from_above);
    // Z(12) / Z(24) for the 36 even-odd mode pairs of `lnm_2`.
    static std::array<float, 36> find_phi_z_WVTx(const std::vector<int>& planes,
                                                 const std::vector<double>& eps);
    // Eigenvectors of the current stack's z operator. Warns (warn_complex_modes)
    // when the decomposition is complex beyond 1e-3.
    z_modes find_phi_z_FDM(bool with_slope) const;
    // The warning of a decomposition whose largest imaginary part (of values
    // or vectors) is `largest` > 1e-3, on the logger's warn channel, so that
    // it reaches the log file; nothing for a smaller part.
    static void warn_complex_modes(float largest);

    // Calibration of the raw tables of the current stack, before `to_cdf`.
    // A table is a discrete rule over 3,456 panel centres; the fields it
    // must carry exactly are the potential of a uniform flux density along
    // z in the stack itself (exact in any horizontal stack) and, across the
    // layers, a potential linear in x. The transition table's bottom share is
    // moved to the top by `gft_calibration` so that its mean of the first is
    // its centre value; the weight totals are scaled by `wvtz_calibration`
    // and `wvtx_calibration` so that their fluxes are exact. The panel
    // values are kept, except that a layered z table first rebalances its
    // side panels so that its weights sum to zero (a constant potential has
    // no flux; the x table is odd in x and sums to zero as built).
    void calibrate_gft(const std::vector<int>& planes, const std::vector<double>& eps);
    void calibrate_wvtz(const std::vector<int>& planes, const std::vector<double>& eps);
    void calibrate_wvtx();

    PDFGFT gft_result;
    PDFWVTz wvtz_result;
    PDFWVTx wvtx_result;
    int interface_count = 0;
    std::vector<int> planes;
    std::vector<int> plane_index = std::vector<int>(25, -1);
    std::vector<double> layer_eps = {1.0};
    double gft_calibration = 0.0;
    double wvtz_calibration = 1.0;
    double wvtx_calibration = 1.0;

    // Mode tables, single precision, filled at program start. Sine arguments
    // are the float product n x (pi / 48).
    // lnm[t(t+1)/2 + k], k <= t <= 5: pi sqrt((2t+1)^2 + (2k+1)^2) / 24, the
    // wave number per cell of the odd mode pair (2t+1, 2k+1).
    static const std::array<float, 21> lnm;
    // lnm_2[6 (l/2 - 1) + (m - 1)/2], even l in 2..12, odd m in 1..11: pi sqrt(l^2 + m^2) / 24.
    static const std::array<float, 36> lnm_2;
    // Bjt(j, t) = sin((2j+1)(2t+1) pi/48) / 12: odd mode 2t+1 at panel j of a half face.
    static const Eigen::Matrix<float, 12, 6> Bjt;
    // Csi(t, i) = sin((2t+2)(2i+1) pi/48) / 12: even mode 2t+2 at panel i.
    static const Eigen::Matrix<float, 6, 12> Csi;
    // Ssn(k, c) = (-1)^k sin((2k+1)(2c+1) pi/48) / 12: odd mode times its value at the face centre.
    static const Eigen::Matrix<float, 6, 12> Ssn;
    // Ssnp(k, c) = (-1)^(k+1) ((2k+2) pi/24) sin((2k+2)(2c+1) pi/48): even mode
    // times its derivative at the face centre, per half side.
    static const Eigen::Matrix<float, 6, 12> Ssnp;
};

}  // namespace tolvar
