// The square of the plane that the picture shows, cut into grid_cells x grid_cells cells, and
// the class the trained network gives each cell: the arg-max of its probabilities at the
// cell's centre. Cells are numbered row by row from the top left, as the picture draws them:
// cell (row, column) is index row * grid_cells + column, and row 0 is the highest y.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "containers/matrix.hpp"    // utils::Matrix
#include "model/classifier.hpp"     // model::Classifier

namespace plot {

constexpr std::size_t grid_cells = 200;  // cells along each side
constexpr double plane_low = -1.25;      // both coordinates run from plane_low to plane_high:
constexpr double plane_high = 1.25;      // the arms reach radius 1, the noise adds 0.15

// The rectangle of the plane that a map shows.
struct Plane {
    double low_x, high_x, low_y, high_y;
};
constexpr Plane spiral_plane{plane_low, plane_high, plane_low, plane_high};

// The plane around a table of two features: their range, a twentieth wider on each side.
inline Plane plane_around(const utils::Matrix<float>& points) {
    Plane plane{0.0, 1.0, 0.0, 1.0};
    if (points.rows() == 0 || points.cols() != 2) return plane;
    float low_x = points(0, 0), high_x = low_x, low_y = points(0, 1), high_y = low_y;
    for (std::size_t r = 0; r < points.rows(); ++r) {
        low_x = std::min(low_x, points(r, 0));
        high_x = std::max(high_x, points(r, 0));
        low_y = std::min(low_y, points(r, 1));
        high_y = std::max(high_y, points(r, 1));
    }
    const auto widened = [](float low, float high, double& from, double& to) {
        const double margin = std::max(static_cast<double>(high - low), 1e-6) / 20;
        from = static_cast<double>(low) - margin;
        to = static_cast<double>(high) + margin;
    };
    widened(low_x, high_x, plane.low_x, plane.high_x);
    widened(low_y, high_y, plane.low_y, plane.high_y);
    return plane;
}

// (side^2, 2): the x and y of every cell's centre, in cell order, for a grid of side x side.
inline utils::Matrix<float> cell_centres(const Plane& plane = spiral_plane, std::size_t side = grid_cells) {
    const double cell_width = (plane.high_x - plane.low_x) / static_cast<double>(side);
    const double cell_height = (plane.high_y - plane.low_y) / static_cast<double>(side);
    utils::Matrix<float> centres(side * side, 2, 0.0f);
    for (std::size_t row = 0; row < side; ++row) {
        for (std::size_t column = 0; column < side; ++column) {
            const std::size_t cell = row * side + column;
            centres(cell, 0) = static_cast<float>(plane.low_x + (static_cast<double>(column) + 0.5) * cell_width);
            centres(cell, 1) = static_cast<float>(plane.high_y - (static_cast<double>(row) + 0.5) * cell_height);
        }
    }
    return centres;
}

// The class of every cell: the first arg-max of its probabilities (not of its scores: two
// scores that differ by less than a rounding step can give equal probabilities). Prediction
// reads only the network's parameters, so this may run at any moment of the training.
inline std::vector<long> classify_cells(const model::Classifier& network, const Plane& plane = spiral_plane) {
    return network.predict(cell_centres(plane)).data;
}

}  // namespace plot
