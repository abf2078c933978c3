// The square of the plane that the picture shows, cut into grid_cells x grid_cells cells, and
// the class the trained network gives each cell: the arg-max of its probabilities at the
// cell's centre. Cells are numbered row by row from the top left, as the picture draws them:
// cell (row, column) is index row * grid_cells + column, and row 0 is the highest y.
#pragma once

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

// (grid_cells^2, 2): the x and y of every cell's centre, in cell order.
inline utils::Matrix<float> cell_centres(const Plane& plane = spiral_plane) {
    const double cell_width = (plane.high_x - plane.low_x) / static_cast<double>(grid_cells);
    const double cell_height = (plane.high_y - plane.low_y) / static_cast<double>(grid_cells);
    utils::Matrix<float> centres(grid_cells * grid_cells, 2, 0.0f);
    for (std::size_t row = 0; row < grid_cells; ++row) {
        for (std::size_t column = 0; column < grid_cells; ++column) {
            const std::size_t cell = row * grid_cells + column;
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
